// The storage's side of the level labels: creating and replacing them,
// dynamic counter metadata (also from a saved metadata JSON document), and
// the level-label lookup of a series.

#include <fstream>
#include <sstream>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "metadata/zur_metadata_labels.h"

namespace zur::data {

namespace {

const char kTag[] = "[metadata storage]";

// Level labels made without options: the PCI address label only.
const LevelLabelsConfig kOptionlessConfig{std::string(), true, false};

} // namespace

bool MetadataStorage::createLevelLabels(const LevelLabelsConfig& config, const zur_custom_options* options)
{
    if (options) options_ = options;
    if (!options_) {
        zur_log_error("%s Missing ZUR options dictionary for level labels", kTag);
        return false;
    }
    std::vector<LevelLabels::DynamicCounterMetadata> carried;
    if (level_labels_) carried = level_labels_->dynamic_counter_metadata_;
    try {
        level_labels_ = std::make_shared<LevelLabels>(config, options_);
        for (const auto& entry : carried)
            level_labels_->addCounterMetadata(entry.index_name, entry.entries);
        level_labels_->apply(*this);
        return true;
    } catch (const std::exception& e) {
        level_labels_.reset();
        // An error: the caller's set-up fails on it.
        zur_log_error("%s Failed to create level labels: %s", kTag, e.what());
        return false;
    } catch (...) {
        level_labels_.reset();
        zur_log_error("%s Failed to create level labels: %s", kTag, "unknown exception");
        return false;
    }
}

void MetadataStorage::setLevelLabelsOpts(const zur_custom_options* options)
{
    if (!options) return;
    std::shared_ptr<LevelLabels> rebuilt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const zur_custom_options* previous = options_;
        options_ = options;
        if (previous || !level_labels_) return;
        const auto carried = level_labels_->dynamic_counter_metadata_;
        try {
            rebuilt = std::make_shared<LevelLabels>(kOptionlessConfig, options);
            for (const auto& entry : carried)
                rebuilt->addCounterMetadata(entry.index_name, entry.entries);
            level_labels_ = rebuilt;
        } catch (const std::exception& e) {
            zur_log_error("%s Failed to refresh level labels after registering options: %s", kTag, e.what());
            level_labels_.reset();
            return;
        }
    }
    try {
        rebuilt->apply(*this);
    } catch (const std::exception& e) {
        zur_log_error("%s Failed applying level labels after registering options: %s", kTag, e.what());
        std::lock_guard<std::mutex> lock(mutex_);
        level_labels_.reset();
    }
}

bool MetadataStorage::ensureLevelLabelsForCounterMetadata(const std::string& purpose)
{
    if (level_labels_) return true;
    try {
        level_labels_ = std::make_shared<LevelLabels>(kOptionlessConfig, options_);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("%s Failed to create level labels (%s): %s", kTag, purpose.c_str(), e.what());
        return false;
    }
}

void MetadataStorage::addCounterMetadataToLevelLabels(const std::string& indexName,
                                                      const std::map<std::string, MetadataLabels>& entries)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ensureLevelLabelsForCounterMetadata("dynamic counter metadata"))
        level_labels_->addCounterMetadata(indexName, entries);
}

bool MetadataStorage::loadFromFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            zur_log_info("%s Metadata file %s does not exist (expected on first run), skipping load", kTag,
                         path.c_str());
            return true;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::optional<zur::json::Document> document = zur::json::TryParse(text.str());
        if (!document) {
            zur_log_error("%s Failed to parse metadata file %s", kTag, path.c_str());
            return false;
        }
        if (!document->is_object()) {
            zur_log_error("%s Invalid metadata file format %s", kTag, path.c_str());
            return false;
        }
        const zur::json::Document* content = &*document;
        auto inner = document->find("metadata_content");
        if (inner != document->end() && inner->is_object()) content = &*inner;
        auto counters = content->find("counters");
        if (counters == content->end() || !counters->is_object()) return true;
        auto blocks = counters->find("name_match_labels");
        if (blocks == counters->end() || !blocks->is_array() || blocks->empty()) return true;

        for (const auto& entry : *blocks) {
            if (!entry.is_object()) continue;
            auto names = entry.find("index_names");
            auto matches = entry.find("matches_and_labels");
            if (names == entry.end() || !names->is_array() || names->empty() || !names->front().is_string())
                continue;
            if (matches == entry.end() || !matches->is_array()) continue;
            std::map<std::string, MetadataLabels> patterns;
            for (const auto& match : *matches) {
                if (!match.is_object()) continue;
                auto pattern = match.find("pattern_match");
                auto labels = match.find("labels");
                if (pattern == match.end() || !pattern->is_array() || pattern->empty() ||
                    !pattern->front().is_string())
                    continue;
                if (labels == match.end() || !labels->is_object()) continue;
                MetadataLabels map;
                for (const auto& [name, value] : labels->items())
                    if (value.is_string()) map[name] = value.get<std::string>();
                if (!map.empty()) patterns[pattern->front().get<std::string>()] = std::move(map);
            }
            if (patterns.empty()) continue;
            if (!ensureLevelLabelsForCounterMetadata("load metadata file")) return false;
            level_labels_->addCounterMetadata(names->front().get<std::string>(), patterns);
        }
        return true;
    } catch (const std::exception& e) {
        zur_log_error("%s Exception loading metadata from file %s: %s", kTag, path.c_str(), e.what());
        return false;
    }
}

std::string MetadataStorage::serializeMetadataJson() const
{
    if (!level_labels_) {
        zur_log_debug("[metadata storage] No level labels to serialize");
        return {};
    }
    std::ostringstream out;
    level_labels_->serializeMetadataJson(out);
    return out.str();
}

std::map<std::string, std::string>
MetadataStorage::resolveDeviceLabels(const std::string& sourceId,
                                     const std::unordered_map<std::string, std::string>& labels) const
{
    std::shared_ptr<MetadataFile> file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = source_files_.find(sourceId);
        if (it == source_files_.end()) return {};
        file = it->second;
    }
    std::string field;
    {
        std::lock_guard<std::mutex> lock(file->mutex_);
        if (file->index_fields_.empty() || file->index_fields_.front().empty()) return {};
        field = file->index_fields_.front().front();
    }
    auto value = labels.find(field);
    if (value == labels.end()) return {};
    std::lock_guard<std::mutex> lock(file->mutex_);
    auto row = file->rows_.find(value->second);
    return row == file->rows_.end() ? std::map<std::string, std::string>{} : row->second;
}

std::map<std::string, std::string> MetadataStorage::resolveLevelLabels(const MetadataStorage* storage,
                                                                       const std::string& sourceId,
                                                                       const std::vector<std::string>& names,
                                                                       const std::vector<std::string>& values)
{
    std::unordered_map<std::string, std::string> labels;
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        labels[names[i]] = values[i];
    return resolveLevelLabels(storage, sourceId, labels);
}

} // namespace zur::data
