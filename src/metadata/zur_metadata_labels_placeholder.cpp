#include "metadata/zur_metadata_labels.h"

namespace zur::data {

// No metadata files are loaded yet: no labels.
std::map<std::string, std::string> MetadataStorage::getMetadata(const std::string&, const CounterSet&,
                                                                const zur_counters_data_t*) const
{
    return {};
}

} // namespace zur::data
