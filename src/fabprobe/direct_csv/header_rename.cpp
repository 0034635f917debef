/*
 * Supplies the texts that head and fill CSV columns: renamed titles, the label names of a type's
 * metadata file, and label values put in the order of a given name list. The rename table is read
 * from the environment once and serves all later calls, while the two metadata functions keep no
 * state of their own.
 */
#include "fabprobe/direct_csv/header_rename.h"

#include <unordered_map>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "metadata/zur_metadata_file.h"
#include "metadata/zur_metadata_labels.h"
#include "serializers/zur_csv_text.h"

namespace zur::direct_csv {

namespace {

std::unordered_map<std::string, std::string> buildRenames()
{
    // This view keeps the first piece for a column and reads the plain name.
    const char* value = zur_getenv_plain("PROMETHEUS_CSV_HEADER_RENAME");
    if (!value) return {};
    const auto renames = zur::data::parseCsvHeaderRenameText(value, true);
    return {renames.begin(), renames.end()};
}

} // namespace

// Returns a reference into the table or, when the title has no rename, to the argument itself, so
// a caller passing a temporary must copy the result within the same expression. Changing the
// variable after the first call has no effect.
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
