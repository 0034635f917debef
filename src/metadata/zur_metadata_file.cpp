#include "metadata/zur_metadata_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/zur_env.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "common/zur_url_display.h"
#include "filters/zur_filter_text.h"
#include "sets/zur_counter_value.h"

namespace zur::string {

std::string escapeJsonString(const std::string& text)
{
    std::string quoted;
    zur::json::AppendString(quoted, text, zur::json::Slashes::kPlain);
    return quoted.substr(1, quoted.size() - 2);
}

} // namespace zur::string

namespace zur::data {

namespace {

const char kTag[] = "[metadata file]";

int ReadIntSetting(const char* name, int fallback)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (!text || std::sscanf(text, "%d", &value) != 1) return fallback;
    return value;
}

} // namespace

MetadataTypeNames::OrderedMutexLock::OrderedMutexLock(std::mutex& a, std::mutex& b)
    : first_(std::less<std::mutex*>()(&a, &b) ? &a : &b), second_(first_ == &a ? &b : &a)
{
    first_->lock();
    if (second_ != first_) second_->lock();
}

MetadataTypeNames::OrderedMutexLock::~OrderedMutexLock()
{
    first_->unlock();
    if (second_ != first_) second_->unlock();
}

MetadataTypeNames::MetadataTypeNames(const MetadataTypeNames& other)
{
    OrderedMutexLock lock(mutex, other.mutex);
    names = other.names;
}

MetadataTypeNames& MetadataTypeNames::operator=(const MetadataTypeNames& other)
{
    if (this == &other) return *this;
    OrderedMutexLock lock(mutex, other.mutex);
    names = other.names;
    return *this;
}

bool MetadataTypeNames::operator==(const MetadataTypeNames& other) const
{
    if (this == &other) return true;
    OrderedMutexLock lock(mutex, other.mutex);
    if (names.size() != other.names.size()) return false;
    for (const std::string& name : names)
        if (!other.names.count(name)) return false;
    return true;
}

std::string MetadataTypeNames::str(bool quoted) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (names.empty()) return {};
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += "', '";
        text += name;
    }
    return quoted ? "'" + text + "'" : text;
}

void MetadataTypeNames::attach(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    names.insert(name);
}

MetadataFile::MetadataFile(const std::string& source, const MetadataKeyGroups& groups,
                           const MetadataTypeNames* typeNames)
    : sources_{source}, index_fields_(groups)
{
    if (typeNames) type_names_ = *typeNames;
    check_file_rate_sec_ = ReadIntSetting("ZUR_METADATA_CHECK_FILE_RATE_SEC", 0);
}

bool MetadataFile::empty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sources_.empty() && rows_.empty();
}

bool MetadataFile::wasUpdated()
{
    if (!refreshable_) return false;
    if (check_file_rate_sec_ == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = zur_take_timestamp();
    if (now >= last_update_usec_ &&
        (now - last_update_usec_) / 1000000u < static_cast<uint64_t>(check_file_rate_sec_)) {
        zur_log_debug("%s too early for check", kTag);
        return false;
    }
    last_update_usec_ = now;
    return true;
}

void MetadataFile::with_indexFields(const MetadataKeyGroups& fields)
{
    std::lock_guard<std::mutex> lock(mutex_);
    index_defined_ = true;
    if (fields.empty()) return;
    if (fields != index_fields_) {
        rows_.clear();
        source_keys_.clear();
        counter_index_cache_.clear();
    }
    index_fields_ = fields;
    source_id_index_ = -1;
    for (size_t i = 0; i < index_fields_.size() && source_id_index_ < 0; ++i)
        for (const std::string& name : index_fields_[i])
            if (zur::data::filter::EqualsIgnoringAsciiCase(name, source_id_field_name_)) {
                source_id_index_ = static_cast<int64_t>(i);
                break;
            }
}

bool MetadataFile::with_metadata(const std::string& source, const MetadataRows& rows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sources_.begin(), sources_.end(), source);
    const bool known = it != sources_.end();
    if (index_defined_ && rows.empty() && known) return true;
    index_defined_ = true;
    size_t position = static_cast<size_t>(it - sources_.begin());
    if (!known) sources_.push_back(source);

    auto previous = source_keys_.find(position);
    if (previous != source_keys_.end()) {
        for (const std::string& key : previous->second)
            rows_.erase(key);
        source_keys_.erase(previous);
    }
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& [key, labels] : rows) {
        keys.push_back(key);
        rows_.emplace(key, labels);
    }
    source_keys_[position] = std::move(keys);
    last_update_usec_ = zur_take_timestamp();
    return true;
}

const std::vector<CounterSet::CounterIndex>& MetadataFile::getCounterIndexKey(const CounterSet& counterSet)
{
    auto cached = counter_index_cache_.find(counterSet.id_);
    if (cached != counter_index_cache_.end()) return cached->second;

    std::vector<CounterSet::CounterIndex> key;
    for (size_t group = 0; group < index_fields_.size(); ++group) {
        if (static_cast<int64_t>(group) == source_id_index_) {
            key.push_back({0, kSourceIdPosition});
            continue;
        }
        for (const std::string& name : index_fields_[group]) {
            if (name == typename_field_name_) {
                key.push_back({0, kTypeNamePosition});
                break;
            }
            const CounterSet::CounterIndex index = counterSet.getCounterIndex(name, false);
            if (index.kind != 0) {
                key.push_back(index);
                break;
            }
        }
    }
    if (key.size() < index_fields_.size()) {
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            zur_log_debug("%s counter set of type name = '%s' does not contain fields:", kTag,
                          counterSet.type_name_.c_str());
            for (const auto& group : index_fields_)
                for (const std::string& name : group)
                    zur_log_debug("[metadata file] \t %s", name.c_str());
        }
        key.clear();
    }
    return counter_index_cache_.emplace(counterSet.id_, std::move(key)).first->second;
}

MetadataLabels MetadataFile::getMetadata(const std::string& sourceId, const CounterSet& counterSet,
                                         const zur_counters_data_t* block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!index_defined_ || rows_.empty()) return {};
    if (source_id_index_ != -1 && index_fields_.size() == 1)
        return find(sourceId, sourceId, counterSet.type_name_);

    const auto& key = getCounterIndexKey(counterSet);
    if (key.empty()) {
        zur_log_debug("%s Labels were not found for source_id = %s type name = %s", kTag, sourceId.c_str(),
                      counterSet.type_name_.c_str());
        return {};
    }
    // Reused per thread: a lookup allocates nothing once the text has grown.
    thread_local std::string text;
    text.clear();
    for (const CounterSet::CounterIndex& entry : key) {
        if (entry.kind == 1 && entry.position < counterSet.label_counters_.size())
            appendCounterValue(text, counterSet.label_counters_[entry.position], block, 24);
        else if (entry.kind == 2 && entry.position < counterSet.counters_.size())
            appendCounterValue(text, counterSet.counters_[entry.position], block, 24);
        else if (entry.kind == 0 && entry.position == kSourceIdPosition)
            text += sourceId;
        else if (entry.kind == 0 && entry.position == kTypeNamePosition)
            text += counterSet.type_name_;
        text += '_';
    }
    // Trimmed in place: the lookup allocates nothing under the file's lock.
    text.pop_back();
    if (text.compare(0, 2, "0x") == 0) text.erase(0, 2);
    return find(text, sourceId, counterSet.type_name_);
}

const MetadataLabels& MetadataFile::find(const std::string& key, const std::string& sourceId,
                                         const std::string& typeName) const
{
    auto it = rows_.find(key);
    if (it == rows_.end()) {
        zur_log_debug("%s Labels were not found for key '%s' of source_id = '%s' and type name = '%s'", kTag,
                      key.c_str(), sourceId.c_str(), typeName.c_str());
        return empty_labels_;
    }
    if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
        zur_log_debug("%s Labels found for key '%s' of source_id = '%s' and type name = '%s'", kTag,
                      key.c_str(), sourceId.c_str(), typeName.c_str());
        for (const auto& [name, value] : it->second)
            zur_log_debug("%s value \t label [%s=\"%s\"]", kTag, name.c_str(), value.c_str());
    }
    return it->second;
}

std::vector<const MetadataRows::value_type*> MetadataFile::sortedRows() const
{
    std::vector<const MetadataRows::value_type*> rows;
    rows.reserve(rows_.size());
    for (const auto& row : rows_)
        rows.push_back(&row);
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->first < b->first; });
    return rows;
}

std::ostream& MetadataFile::serializeTxt(std::ostream& out, const std::string& typeName) const
{
    if (!typeName.empty()) {
        out << "#" << kKeyIndexesWord << " ";
        for (size_t g = 0; g < index_fields_.size(); ++g) {
            if (g) out << ",";
            for (size_t a = 0; a < index_fields_[g].size(); ++a)
                out << (a ? "=" : "") << index_fields_[g][a];
        }
        out << "\n";
    }
    for (const auto* row : sortedRows()) {
        out << row->first;
        for (const auto& [name, value] : row->second)
            out << "|" << name << "|" << value;
        out << "\n";
    }
    return out;
}

void MetadataFile::serializeToJson(std::ostream& out) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (rows_.empty()) return;
    // Names in ascending order, so the text depends on content only.
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> namesLock(type_names_.mutex);
        names.assign(type_names_.names.begin(), type_names_.names.end());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i)
        joined += (i ? "', '" : "") + names[i];
    out << "\"" << zur::string::escapeJsonString(joined) << "\": {" << std::endl;
    bool firstRow = true;
    for (const auto* row : sortedRows()) {
        if (!firstRow) out << "," << std::endl;
        firstRow = false;
        out << "  \"" << zur::string::escapeJsonString(row->first) << "\": {" << std::endl;
        bool firstLabel = true;
        for (const auto& [name, value] : row->second) {
            if (!firstLabel) out << "," << std::endl;
            firstLabel = false;
            out << "    \"" << zur::string::escapeJsonString(name) << "\": \""
                << zur::string::escapeJsonString(value) << "\"";
        }
        out << std::endl << "  }";
    }
    out << std::endl << "}";
}

void MetadataFile::serializeAsCounterMetadata(std::ostream& out, const std::string&) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string index;
    if (!index_fields_.empty() && !index_fields_[0].empty()) index = index_fields_[0][0];
    if (index.empty()) {
        zur_log_warning(
            "[metadata file] No index field defined for counter metadata serialization, using 'index'");
        index = "index";
    }
    using zur::string::escapeJsonString;
    out << "\"counters\": {\n";
    out << "  \"name_match_labels\": [{\n";
    out << "    \"pattern\": \"^$MATCH:\",\n";
    out << "    \"index_names\": [\"" << escapeJsonString(index) << "\"],\n";
    out << "    \"matches_and_labels\": [\n";
    bool firstRow = true;
    for (const auto* row : sortedRows()) {
        if (!firstRow) out << ",\n";
        firstRow = false;
        out << "      {\n";
        out << "        \"pattern_match\": [\"" << escapeJsonString(row->first) << "\"],\n";
        out << "        \"labels\": {\n";
        bool firstLabel = true;
        for (const auto& [name, value] : row->second) {
            if (name == index) continue;
            if (!firstLabel) out << ",\n";
            firstLabel = false;
            out << "          \"" << escapeJsonString(name) << "\": \"" << escapeJsonString(value) << "\"";
        }
        out << "\n";
        out << "        }\n";
        out << "      }";
    }
    out << "\n    ]\n  }]\n}";
}

std::ostream& operator<<(std::ostream& out, const MetadataFile& file)
{
    if (file.rows_.empty()) {
        if (file.sources_.empty()) return out << "no file or url";
        for (const std::string& source : file.sources_)
            out << "Source URI:" << zur_url_display_form(source) << "\n";
        return out << "No metadata\n";
    }
    out << "Key fields: [index, field] \n";
    for (size_t i = 0; i < file.index_fields_.size(); ++i) {
        out << "\t[" << i << " '";
        for (size_t a = 0; a < file.index_fields_[i].size(); ++a)
            out << (a ? "=" : "") << file.index_fields_[i][a];
        out << "']\n";
    }
    for (size_t s = 0; s < file.sources_.size(); ++s) {
        out << "Source URI:" << zur_url_display_form(file.sources_[s]) << "\n";
        auto keys = file.source_keys_.find(s);
        if (keys == file.source_keys_.end()) continue;
        for (const std::string& key : keys->second) {
            auto row = file.rows_.find(key);
            if (row == file.rows_.end()) continue;
            out << "\tKey=" << key << "\n";
            for (const auto& [name, value] : row->second)
                out << "\t\t label [" << name << "=" << value << "]\n";
        }
    }
    return out;
}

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
