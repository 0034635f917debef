// The outside diagnostics tool's fabric, as the plug-in uses it. The tool
// defines everything declared here; the plug-in only reads.
#pragma once

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <vector>

class IBNode {
public:
    uint64_t guid = 0;
    uint32_t createIndex = 0; // the node's index in the tool's stores
};

class IBPort;

class IBFabric {
public:
    // The switch nodes, in the tool's order; an entry may be null.
    std::vector<IBNode*> Switches;

    static int OpenFile(const std::string& file_name, std::ofstream& sout, bool to_append,
                        std::string& err_message, bool add_header = false,
                        std::ios_base::openmode mode = std::ios_base::out);
};
