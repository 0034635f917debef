// Stand-in body of the metadata file until the files are read: the lookup
// the CSV writer needs, over whatever rows a caller put in.

#include "metadata/zur_metadata_file.h"

namespace zur::data {

std::vector<std::string> MetadataFile::firstRowLabelNames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    if (rows_.empty()) return names;
    for (const auto& label : rows_.begin()->second)
        names.push_back(label.first);
    return names;
}

} // namespace zur::data
