#pragma once

// Column title renames (PROMETHEUS_CSV_HEADER_RENAME, read once) and the
// metadata label columns shared by every direct CSV view.

#include <map>
#include <string>
#include <vector>

namespace zur::data {
class MetadataStorage;
}

namespace zur::direct_csv {

class HeaderRename {
public:
    // Thread-safe; the table is built on the first call.
    static const std::string& displayName(const std::string& title);
};

// Label names of the first row of the metadata file serving typeName.
std::vector<std::string> metadataFieldNames(const zur::data::MetadataStorage* storage,
                                            const std::string& typeName);

std::vector<std::string> metadataValuesOrdered(const std::vector<std::string>& names,
                                               const std::map<std::string, std::string>& values,
                                               const std::string& missing);

} // namespace zur::direct_csv
