#include "metadata/zur_metadata_label_counters.h"

#include <memory>
#include <mutex>

#include "metadata/zur_metadata_labels.h"
#include "sets/zur_counter_set_template.h"

namespace zur::data {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::vector<Counter> makeMetadataLabelCounters(const MetadataStorage& storage,
                                               const std::set<std::string>& typeNames, bool includeAllTypes)
{
    std::vector<std::string> names;
    if (includeAllTypes) names.push_back(MetadataStorage::kNameForAllType);
    names.insert(names.end(), typeNames.begin(), typeNames.end());
    std::vector<Counter> counters;
    std::set<std::string> produced;
    for (const std::string& typeName : names) {
        std::shared_ptr<MetadataFile> file;
        {
            std::lock_guard<std::mutex> lock(storage.mutex_);
            file = storage.files_.find(typeName);
        }
        if (!file) continue;
        std::set<std::string> labels;
        {
            std::lock_guard<std::mutex> lock(file->mutex_);
            if (file->hasContent()) labels = file->labelNames();
        }
        for (const std::string& label : labels) {
            const std::string lower = Lower(label);
            if (!produced.insert(lower).second) continue;
            Counter counter(lower, label, "", 0, 0, 0u, 0u);
            counter.template_kind_ = kTemplateKindMetadataLabel;
            counters.push_back(std::move(counter));
        }
    }
    return counters;
}

} // namespace zur::data
