#pragma once

// Interned texts of a metrics store (metric names, label names, label
// values) as 64-bit ids with reference counts. An id is the text's Boost
// string hash (seed 0), so ids are stable across runs and processes. The
// maps are mutable so that the store's const operations can intern; there
// is no lock: the store's owner serialises every call.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/zur_export.h"

namespace zur::data::metrics {

class ZUR_EXPORT SymbolTable {
public:
    class ZUR_EXPORT SymbolNotFoundError : public std::runtime_error {
    public:
        explicit SymbolNotFoundError(uint64_t id);
    };

    SymbolTable();

    // The text's id, one more reference (the text is added with one).
    uint64_t get_or_add_symbol(const std::string& text) const;
    // Throws SymbolNotFoundError for an unknown id.
    const std::string& get_symbol(uint64_t id) const;
    // One reference less; at zero the symbol is removed. Unknown ids are ignored.
    void decrement_ref_count(uint64_t id) const;
    // Removes every symbol the predicate rejects, whatever its count.
    void retain_if(const std::function<bool(uint64_t)>& keep) const;

    static uint64_t hash_text(std::string_view text);

    mutable std::unordered_map<uint64_t, std::string> symbols;
    mutable std::unordered_map<std::string, uint64_t> ids;
    mutable std::unordered_map<uint64_t, uint64_t> ref_counts;
    uint64_t reserved_key;
};

} // namespace zur::data::metrics

namespace zur::data {

// One-to-one map kept in both directions; the store's label-set keys and
// indexes. Not locked.
template <typename K, typename V> class ReverseIndex {
public:
    V getValue(const K& key) const
    {
        auto it = forward.find(key);
        if (it == forward.end()) throw std::runtime_error("[ReverseIndex] Key not found.");
        return it->second;
    }
    K getKey(const V& value) const
    {
        auto it = reverse.find(value);
        if (it == reverse.end()) throw std::runtime_error("[ReverseIndex] Value not found.");
        return it->second;
    }
    void addMapping(const K& key, const V& value)
    {
        if (forward.count(key) || reverse.count(value))
            throw std::runtime_error("[ReverseIndex] Duplicate key or value detected.");
        forward.emplace(key, value);
        reverse.emplace(value, key);
    }
    void eraseKey(const K& key)
    {
        auto it = forward.find(key);
        if (it == forward.end()) return;
        reverse.erase(it->second);
        forward.erase(it);
    }

    std::unordered_map<K, V> forward;
    std::unordered_map<V, K> reverse;
};

} // namespace zur::data
