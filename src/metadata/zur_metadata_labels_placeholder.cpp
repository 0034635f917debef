#include "metadata/zur_metadata_labels.h"

namespace zur::data {

// No metadata files are loaded yet: no labels.
std::map<std::string, std::string> MetadataStorage::getMetadata(const std::string&, const CounterSet&,
                                                                const zur_counters_data_t*) const
{
    return {};
}

// No level labels are loaded yet, and the constant labels are not handed
// to this folder yet: only what a storage resolves.
std::map<std::string, std::string>
MetadataStorage::resolveLevelLabels(const MetadataStorage* storage, const std::string& sourceId,
                                    const std::unordered_map<std::string, std::string>& labels)
{
    std::map<std::string, std::string> result;
    if (storage && !sourceId.empty())
        for (auto& [name, value] : storage->deviceLabels(sourceId, labels))
            result.emplace(name, value);
    return result;
}

std::map<std::string, std::string>
MetadataStorage::deviceLabels(const std::string&, const std::unordered_map<std::string, std::string>&) const
{
    return {};
}

// No metadata files are registered yet.
std::shared_ptr<MetadataFile> MetadataStorage::getMetadataFileForTypeName(const std::string&) const
{
    return nullptr;
}

} // namespace zur::data
