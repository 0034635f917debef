#pragma once

// Reads an extended counter-set file (".xcset") into its counter, filter
// and lookup lines, following include lines relative to the including
// file. Pure: used by one request on its thread; owns nothing beyond the
// result it returns.

#include <cstddef>
#include <string>
#include <vector>

namespace zur::direct_csv {

struct XcsetParseResult {
    struct CounterSpec {
        std::string columnName;
        std::string counterName;
        std::string typeName;
        std::string lookupName;
        bool isLabel = false;
        bool asHex = false;
        bool operator==(const CounterSpec&) const = default;
    };
    struct FilterSpec {
        std::string field;
        std::string op;
        std::string value;
        std::vector<std::string> values;
        bool operator==(const FilterSpec&) const = default;
    };

    std::vector<CounterSpec> counters;
    std::vector<FilterSpec> filters;
    std::vector<std::string> lookupLines;
    std::vector<std::string> sourceFiles;
    // The parse stopped at XcsetParser::kMaxFileOpens; the lists are partial
    // and the request must fail.
    bool openLimitReached = false;
};

// Trims " \t\r\n" at both ends, as the set-file readers do.
std::string trimSetLine(const std::string& text);

class XcsetParser {
public:
    // A self-including chain spelled with growing "./" prefixes escapes the
    // cycle rule; this bounds the files one parse may open.
    static constexpr size_t kMaxFileOpens = 1000;

    static XcsetParseResult parse(const std::string& path);
    // stack: the chain of files being read, outermost first; opensLeft: the
    // remaining open budget of the whole parse.
    static XcsetParseResult parseWithStack(const std::string& path, std::vector<std::string>& stack,
                                           size_t& opensLeft);

    static bool parseIncludeLine(const std::string& line, std::string& path);
    static bool parseFilterLine(const std::string& line, XcsetParseResult::FilterSpec& filter);
    static bool parseLookupLine(const std::string& line);
    static bool parseCounterLine(const std::string& line, XcsetParseResult::CounterSpec& counter);
    static std::string parentDir(const std::string& path);
    static std::string fileName(const std::string& path);
    // Only set files are followed: an include naming anything else would
    // hand the lines of an arbitrary file back as column titles.
    static bool isIncludableSetFile(const std::string& path);
};

} // namespace zur::direct_csv
