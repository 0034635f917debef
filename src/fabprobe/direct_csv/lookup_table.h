#pragma once

// Named tables that turn raw values into texts: exact (one text per key)
// and mask (every entry sharing a bit with the value, joined by ';').
// Owned by one request's serializer; loaded and read on its thread.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zur::direct_csv {

class LookupTable {
public:
    bool loadFromFile(const std::string& path);
    void loadFromLines(const std::vector<std::string>& lines);
    void appendFromLines(const std::vector<std::string>& lines);
    bool parseLookupLine(const std::string& line, const std::string& source, int lineNumber);
    static bool parseLookupKey(const std::string& text, const std::string& source, int lineNumber,
                               uint64_t& key);

    std::string lookup(const std::string& name, uint64_t value) const;
    bool hasLookup(const std::string& name) const;

private:
    void clear();
    size_t addLines(const std::vector<std::string>& lines);

    std::unordered_map<std::string, std::unordered_map<uint64_t, std::string>> exact_;
    std::unordered_map<std::string, std::vector<std::pair<uint64_t, std::string>>> masks_;
};

} // namespace zur::direct_csv
