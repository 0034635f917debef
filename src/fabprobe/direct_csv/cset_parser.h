#pragma once

// Reads a counter-set file against the counter registry: every selection
// line is a filter pattern, optionally titled ("title = pattern"). The
// result follows the registry's order. Callers hold
// zur_api_data_write_lock (the registry reads section statuses).

#include <cstdint>
#include <string>
#include <vector>

namespace zur::direct_csv {

class CsetParser {
public:
    struct CounterSpec {
        std::string columnName;
        std::string counterName;
        bool operator==(const CounterSpec&) const = default;
    };

    static std::vector<CounterSpec> parse(const std::string& path);
    static void parsePatternLine(const std::string& line, std::string& pattern, std::string& title);
    static bool fieldMatchesToken(const std::string& pattern, const std::string& name);
};

// A filter pattern compiled once into its token lists.
class FilterPattern {
public:
    explicit FilterPattern(const std::string& pattern);
    bool matches(const std::string& name) const;
    // For "^name$" of letters, digits and '_': the lower-cased name, which
    // is then the only text it matches (case-insensitively); else empty.
    const std::string& exactName() const { return exact_; }

private:
    std::string exact_;
    char incl_[32][128];
    char excl_[32][128];
    uint64_t inclCount_ = 0;
    uint64_t exclCount_ = 0;
};

// Cuts at the first '#', trims blanks, tabs, CR and LF; true when a
// selection line is left (not a meta_field_add:/meta_field_alias: line).
bool isSelectionLine(std::string& line);

} // namespace zur::direct_csv
