#pragma once

// Reads a field-set file (".fset") into its sections: the record kind each
// names, its field patterns, column titles and constant columns. Pure and
// stateless; any thread may call it.

#include <string>
#include <unordered_map>
#include <vector>

namespace zur::direct_csv {

struct FsetParseResult {
    struct Section {
        std::string name;
        std::vector<std::string> fields;
        std::unordered_map<std::string, std::string> metaFieldAdds;
        std::unordered_map<std::string, std::string> aliases; // title -> field name
        // The titles of `aliases` by their last line, in file order, so a
        // field named under several titles gets its last one.
        std::vector<std::string> aliasOrder;
        // The names of `metaFieldAdds` in the order of their first line.
        std::vector<std::string> metaFieldAddOrder;
    };
    std::vector<Section> sections;
    // 0 read, 1 not opened, 2 a malformed line stopped reading, 3 no section
    int status = 0;
};

class FsetParser {
public:
    static FsetParseResult parse(const std::string& path);
    static bool parseSectionHeader(const std::string& line, std::string& name);
    static bool parseMetaFieldAdd(const std::string& line, std::string& name, std::string& value);
    static bool parseMetaFieldAlias(const std::string& line, std::string& title, std::string& field);
};

} // namespace zur::direct_csv
