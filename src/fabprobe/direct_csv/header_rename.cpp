#include "fabprobe/direct_csv/header_rename.h"

#include <unordered_map>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "metadata/zur_metadata_file.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::direct_csv {

namespace {

std::unordered_map<std::string, std::string> buildRenames()
{
    std::unordered_map<std::string, std::string> renames;
    const char* value = zur_getenv_plain("PROMETHEUS_CSV_HEADER_RENAME");
    if (!value) return renames;
    const std::string text(value);
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = piece.find(':');
        if (colon == std::string::npos)
            zur_log_error("HEADER_RENAME expects to get a list of key,vals delimited by':', got: '%s'",
                          piece.c_str());
        else
            renames.emplace(piece.substr(0, colon), piece.substr(colon + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return renames;
}

} // namespace

const std::string& HeaderRename::displayName(const std::string& title)
{
    static const std::unordered_map<std::string, std::string> renames = buildRenames();
    const auto it = renames.find(title);
    return it == renames.end() ? title : it->second;
}

std::vector<std::string> metadataFieldNames(const zur::data::MetadataStorage* storage,
                                            const std::string& typeName)
{
    if (!storage) return {};
    const std::shared_ptr<zur::data::MetadataFile> file = storage->getMetadataFileForTypeName(typeName);
    return file ? file->firstRowLabelNames() : std::vector<std::string>{};
}

std::vector<std::string> metadataValuesOrdered(const std::vector<std::string>& names,
                                               const std::map<std::string, std::string>& values,
                                               const std::string& missing)
{
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        const auto it = values.find(name);
        out.push_back(it == values.end() ? missing : it->second);
    }
    return out;
}

} // namespace zur::direct_csv
