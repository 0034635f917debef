#pragma once

// Lookups turn a counter's numeric value into text when it is rendered: an
// exact lookup maps single values, a mask lookup maps bits and renders the
// texts of every bit set, joined by ";". They live by name in a
// LookupStorage and are written as "lookup:" lines of extended counter-set
// files.
//
// Threads: a storage and its lookups are filled while a file is read, then
// only read. The set of sanitized characters is filled once per storage
// under its once flag, so any thread may sanitize. Copies of a storage
// share the lookup objects; a shared default is never changed in place
// (copy on write, see getLookup).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_set>

#include "common/zur_export.h"

namespace zur::data {

class ZUR_EXPORT Lookup {
public:
    enum Type : int32_t { Exact = 0, Mask = 1 };
    static constexpr unsigned long kDirectEntries = 100;

    Lookup() = default;
    explicit Lookup(Type lookupType) : type(lookupType) {}

    void insert(unsigned long key, const std::string& value);
    // Writes the text of `value`; false (nothing written) when there is none.
    bool serialize(std::ostream& out, unsigned long value) const;
    std::string get(unsigned long value) const;
    // Adds the entries of `other` when both are of one type and this one is
    // modifiable.
    void concat(const Lookup& other);
    void printEntry(const std::string& name, unsigned long key, const std::string& value,
                    std::ostream& out) const;
    void print(const std::string& name, std::ostream& out) const;
    // Names and texts as JSON strings ('/' unescaped).
    void printJson(const std::string& name, std::ostream& out) const;

    bool modifiable = true;
    Type type = Exact;
    std::map<unsigned long, std::string> entries;
    std::array<std::string, kDirectEntries> directEntries;
};

class ZUR_EXPORT LookupStorage {
public:
    LookupStorage() = default;
    // Copies share the lookups; the sanitized characters start unfilled.
    LookupStorage(const LookupStorage& other) : lookups(other.lookups) {}
    LookupStorage& operator=(const LookupStorage& other)
    {
        lookups = other.lookups;
        return *this;
    }

    std::shared_ptr<Lookup> get(const std::string& name) const;
    // Null when the name is taken by a lookup of the other type.
    std::shared_ptr<Lookup> getLookup(const std::string& name, Lookup::Type type);
    // Null for a line that is no lookup line; throws yrn::http::ErrorBadRequest
    // for a malformed one, changing nothing.
    std::shared_ptr<Lookup> insert(const std::string& line);
    void insert(const LookupStorage& other);
    void setDefault();
    // Throws yrn::http::ErrorBadRequest for a text that is no key.
    static unsigned long getKey(const std::string& text);
    std::string sanitizeLookupValue(const std::string& value) const;
    void print(std::ostream& out) const;
    void printJson(std::ostream& out) const;

    std::map<std::string, std::shared_ptr<Lookup>> lookups;
    mutable std::unordered_set<char> sanitizedChars;
    mutable std::once_flag sanitizedCharsOnce;
};

} // namespace zur::data
