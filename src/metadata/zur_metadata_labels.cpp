#include "metadata/zur_metadata_labels.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "common/zur_url_display.h"
#include "sets/zur_counter_set.h"

namespace zur::data {

namespace {

const char kTag[] = "[metadata storage]";
const char kBlanks[] = " \t\n\r\v\f";

std::string Trim(const std::string& text)
{
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string::npos) return {};
    const size_t end = text.find_last_not_of(kBlanks);
    return text.substr(start, end - start + 1);
}

bool ReadIntSetting(const char* name, int& out)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (!text || std::sscanf(text, "%d", &value) != 1) return false;
    out = value;
    return true;
}

// The value after "#", spaces and `word`, when the line is that directive.
bool DirectiveValue(const std::string& line, const std::string& word, std::string& value)
{
    size_t pos = 1;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (line.compare(pos, word.size(), word) != 0) return false;
    value = line.substr(pos + word.size());
    return true;
}

std::vector<std::string> CutRow(const std::string& line)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t bar = line.find('|', start);
        pieces.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return pieces;
}

} // namespace

std::vector<std::string> splitMetadataList(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        std::string piece =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

MetadataKeyGroups parseMetadataKeyGroups(const std::string& text)
{
    MetadataKeyGroups groups;
    for (const std::string& group : splitMetadataList(text, ','))
        groups.push_back(splitMetadataList(group, '='));
    return groups;
}

void MetadataStorage::Stack::push(const std::string& name)
{
    if (uris_.size() >= max_length_ && !warned_) {
        zur_log_warning(
            "[metadata storage] Maximum metadata stack size (%zu) reached. This might lead to performance "
            "issues. To increase the limit, set ZUR_METADATA_STACK_MAX_LENGTH environment variable.",
            max_length_);
        warned_ = true;
    }
    uris_.push_back(name);
    pending_.push_back(false);
    rows_.emplace_back();
    type_names_.push_back(current_type_names_);
}

void MetadataStorage::Stack::pop()
{
    uris_.pop_back();
    pending_.pop_back();
    rows_.pop_back();
    type_names_.pop_back();
}

MetadataStorage::MetadataStorage()
{
    stack_.current_type_names_.attach(kNameForAllType);
    int maxLength = 0;
    if (ReadIntSetting("ZUR_METADATA_STACK_MAX_LENGTH", maxLength) && maxLength >= 0) {
        stack_.max_length_ = static_cast<size_t>(maxLength);
        zur_log_debug("[metadata storage] setting max length of metadata stack to %d", maxLength);
    }
    stack_.uris_.reserve(stack_.max_length_);
    stack_.pending_.reserve(stack_.max_length_);
    stack_.rows_.reserve(stack_.max_length_);
    stack_.type_names_.reserve(stack_.max_length_);

    ReadIntSetting("ZUR_METADATA_CHECK_FILE_RATE_SEC", check_file_rate_sec_);
    ReadIntSetting("ZUR_METADATA_GENERATION_INTERVAL", generation_interval_sec_);
    ReadIntSetting("ZUR_METADATA_GENERATION_TIMEOUT", generation_timeout_sec_);
    if (const char* text = zur_getenv("ZUR_METADATA_COMMAND")) command_ = text;
    if (const char* text = zur_getenv("ZUR_METADATA_COMMAND2")) command2_ = text;
    const char* keyText = zur_getenv("ZUR_METADATA_KEY_FIELDS");
    const std::string keyFields = keyText ? keyText : "port_guid,port_number=port_num";
    key_fields_ = parseMetadataKeyGroups(keyFields);

    default_file_ = std::make_shared<MetadataFile>(std::string(), MetadataKeyGroups{}, nullptr);

    zur_log_info("%s Metadata storage configuration:", kTag);
    zur_log_info("%s  Refresh interval: %d seconds", kTag, check_file_rate_sec_);
    zur_log_info("%s  Generation interval: %d seconds", kTag, generation_interval_sec_);
    zur_log_info("%s  Generation command: %s", kTag, command_.empty() ? "not set" : command_.c_str());
    zur_log_info("%s  Generation command2: %s", kTag, command2_.empty() ? "not set" : command2_.c_str());
    zur_log_info("%s  Generation timeout: %d seconds", kTag, generation_timeout_sec_);
    zur_log_info("%s  Key fields: %s", kTag, keyFields.c_str());
}

std::map<std::string, std::string> MetadataStorage::getMetadata(const std::string& sourceId,
                                                                const CounterSet& counterSet,
                                                                const zur_counters_data_t* block) const
{
    std::shared_ptr<MetadataFile> file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file = files_.find(counterSet.type_name_);
        if (!file) file = default_file_;
    }
    std::map<std::string, std::string> labels = file->getMetadata(sourceId, counterSet, block);
    if (!labels.empty() || sourceId.empty()) return labels;
    std::shared_ptr<MetadataFile> perSource;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (source_files_.empty()) return labels;
        auto it = source_files_.find(sourceId);
        if (it != source_files_.end()) perSource = it->second;
    }
    return perSource ? perSource->getMetadata(sourceId, counterSet, block) : labels;
}

// The storage's lock is released before the caller takes the file's.
std::shared_ptr<MetadataFile> MetadataStorage::getMetadataFileForTypeName(const std::string& typeName) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<MetadataFile> file = files_.find(typeName);
    return file ? file : default_file_;
}

std::map<std::string, std::string>
MetadataStorage::resolveLevelLabels(const MetadataStorage* storage, const std::string& sourceId,
                                    const std::unordered_map<std::string, std::string>& labels)
{
    std::map<std::string, std::string> result = processConstantLabels();
    if (storage && !sourceId.empty())
        for (auto& [name, value] : storage->deviceLabels(sourceId, labels))
            result.emplace(name, value);
    return result;
}

std::map<std::string, std::string>
MetadataStorage::deviceLabels(const std::string& sourceId,
                              const std::unordered_map<std::string, std::string>& labels) const
{
    return resolveDeviceLabels(sourceId, labels);
}

bool MetadataStorage::insert(const std::string& source, const std::string& typeName)
{
    if (source.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto info = std::make_shared<ReaderInfo>();
    info->reader = createMetadataReader(source);
    info->type_names.push_back(MetadataTypeNames({typeName}));
    auto known = readers_.find(source);
    if (known == readers_.end()) {
        readers_.emplace(source, info);
    } else {
        bool registered = false;
        for (const auto& names : known->second->type_names)
            registered = registered || names.names.count(typeName);
        auto range = extra_roots_.equal_range(source);
        for (auto it = range.first; it != range.second; ++it)
            registered = registered || it->second->type_names.front().names.count(typeName);
        if (!registered) extra_roots_.emplace(source, info);
    }
    zur_log_info("%s Received file path '%s' and type_name '%s'.", kTag, zur_url_display_form(source).c_str(),
                 typeName.c_str());
    const MetadataTypeNames names({typeName});
    auto file = std::make_shared<MetadataFile>(source, key_fields_, &names);
    return files_.insert(typeName, std::move(file), true);
}

bool MetadataStorage::insert(const std::string& typeName, std::shared_ptr<MetadataFile> file)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.insert(typeName, std::move(file), true);
}

std::shared_ptr<MetadataReader> MetadataStorage::add(const std::string& source)
{
    auto known = readers_.find(source);
    if (known != readers_.end()) return known->second->reader;
    auto info = std::make_shared<ReaderInfo>();
    info->reader = createMetadataReader(source);
    // Keyed by the reader's name, which the parse stack and the files' source
    // lists hold ("file:" references name their path).
    auto named = readers_.find(info->reader->name());
    if (named != readers_.end()) return named->second->reader;
    info->type_names.push_back(stack_.current_type_names_);
    if (!stack_.uris_.empty()) {
        auto includer = readers_.find(stack_.uris_.back());
        if (includer != readers_.end()) info->parent = includer->second;
    }
    readers_.emplace(info->reader->name(), info);
    return info->reader;
}

bool MetadataStorage::read(const std::shared_ptr<MetadataReader>& reader, bool force)
{
    stack_.push(reader->name());
    bool result = false;
    const bool updated = reader->wasUpdated();
    if ((updated || (force && reader->status())) && reader->open()) {
        result = parse(*reader);
        reader->close();
    }
    stack_.pop();
    return result;
}

bool MetadataStorage::parse(MetadataReader& reader)
{
    std::istream& in = reader.read();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    const std::string name = reader.name();
    if (size <= 0) {
        in.clear();
        if (stack_.current_file_) stack_.current_file_->with_metadata(name, {});
        return true;
    }
    changed_ = true;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        if (line.empty()) continue;
        std::string value;
        if (line[0] != '#') {
            stack_.pending_.back() = true;
            std::vector<std::string> pieces = CutRow(line);
            if (pieces.size() % 2 == 0) {
                zur_log_error("%s Unable to parse line '%s', items_size: %zu", kTag, line.c_str(),
                              pieces.size());
                continue;
            }
            MetadataLabels labels;
            for (size_t i = 1; i + 1 < pieces.size(); i += 2)
                labels.emplace(pieces[i], pieces[i + 1]);
            stack_.rows_.back()[pieces[0]] = std::move(labels);
        } else if (DirectiveValue(line, MetadataFile::kKeyIndexesWord, value)) {
            stack_.key_indexes_ = parseMetadataKeyGroups(value);
            if (stack_.pending_.back()) {
                zur_log_warning(
                    "%s %s defined in data block in uri='%s'. Will ignore. Should defined before data.", kTag,
                    MetadataFile::kKeyIndexesWord.c_str(), zur_url_display_form(name).c_str());
            } else {
                stack_.pending_.back() = true;
                if (stack_.current_file_) stack_.current_file_->with_indexFields(stack_.key_indexes_);
            }
        } else if (DirectiveValue(line, MetadataFile::kTypeNameWord, value)) {
            updateState(value);
            stack_.pending_.back() = false;
        } else if (DirectiveValue(line, MetadataFile::kIncludeWord, value)) {
            const std::string reference = Trim(value);
            if (reference.empty()) continue;
            // A source open in this reading would read itself again inside
            // its own reading, without end.
            const auto included = add(reference);
            const auto open = [&](const std::string& n) {
                return std::find(stack_.uris_.begin(), stack_.uris_.end(), n) != stack_.uris_.end();
            };
            if (open(reference) || open(included->name())) {
                if (stack_.cycle_warned_.insert(reference).second)
                    zur_log_warning("%s Source '%s' includes itself; the include is skipped.", kTag,
                                    zur_url_display_form(reference).c_str());
                continue;
            }
            read(included, true);
        }
    }
    if (stack_.pending_.back()) {
        if (stack_.current_file_) stack_.current_file_->with_metadata(name, stack_.rows_.back());
        stack_.rows_.back().clear();
        stack_.pending_.back() = false;
    }
    return true;
}

bool MetadataStorage::updateState(const std::string& text)
{
    for (size_t i = 0; i < stack_.uris_.size(); ++i) {
        if (!stack_.pending_[i]) continue;
        if (stack_.current_file_) stack_.current_file_->with_metadata(stack_.uris_[i], stack_.rows_[i]);
        stack_.pending_[i] = false;
        stack_.rows_[i].clear();
    }
    log();
    std::vector<std::string> list = splitMetadataList(text, ',');
    MetadataTypeNames names;
    if (list.empty())
        names.names.insert(kNameForAllType);
    else
        names.names.insert(list.begin(), list.end());
    const std::string source = stack_.uris_.empty() ? std::string() : stack_.uris_.back();
    stack_.current_file_ = resolveMetadataFile(source, stack_.key_indexes_, names);
    if (!stack_.type_names_.empty()) stack_.type_names_.back() = names;
    stack_.current_type_names_ = names;
    InsertFileToStorage(true);
    return true;
}

std::shared_ptr<MetadataFile> MetadataStorage::resolveMetadataFile(const std::string& source,
                                                                   const MetadataKeyGroups& groups,
                                                                   const MetadataTypeNames& typeNames)
{
    zur_log_info("%s Resolving metadata file for type names: '%s'", kTag, typeNames.str(false).c_str());
    std::set<std::string> keys;
    {
        std::lock_guard<std::mutex> lock(typeNames.mutex);
        keys.insert(typeNames.names.begin(), typeNames.names.end());
    }
    for (const auto& [key, file] : files_.valuesByKey) {
        if (!keys.count(key) || !file) continue;
        std::lock_guard<std::mutex> lock(file->type_names_.mutex);
        file->type_names_.names.erase(key);
    }
    return std::make_shared<MetadataFile>(source, groups, &typeNames);
}

void MetadataStorage::InsertFileToStorage(bool)
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(stack_.current_type_names_.mutex);
        names.assign(stack_.current_type_names_.names.begin(), stack_.current_type_names_.names.end());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        files_.insert(name, stack_.current_file_, false);
}

std::shared_ptr<MetadataFile> MetadataStorage::getMetadataFile(const MetadataTypeNames& typeNames) const
{
    for (const auto& [key, file] : files_.valuesByKey)
        if (file && file->type_names_ == typeNames) return file;
    return nullptr;
}

std::shared_ptr<MetadataFile> MetadataStorage::getMetadataFile(const std::string& key) const
{
    auto it = files_.valuesByKey.find(key);
    return it == files_.valuesByKey.end() ? nullptr : it->second;
}

std::shared_ptr<MetadataStorage::ReaderInfo> MetadataStorage::parent(const std::string& source) const
{
    auto it = readers_.find(source);
    if (it == readers_.end()) return nullptr;
    std::shared_ptr<ReaderInfo> info = it->second;
    // A chain longer than the readers can only be a loop of parents.
    for (size_t steps = 0; info->parent && steps <= readers_.size(); ++steps)
        info = info->parent;
    return info;
}

void MetadataStorage::cleanAfterRun(const std::string& source, std::vector<std::string>& sources) const
{
    std::set<std::string> names;
    auto it = readers_.find(source);
    names.insert(source);
    if (it != readers_.end()) {
        std::shared_ptr<ReaderInfo> info = it->second->parent;
        for (size_t steps = 0; info && steps <= readers_.size(); ++steps, info = info->parent)
            names.insert(info->reader->name());
    }
    sources.erase(
        std::remove_if(sources.begin(), sources.end(), [&](const std::string& s) { return names.count(s); }),
        sources.end());
}

bool MetadataStorage::treeChanged(const std::shared_ptr<ReaderInfo>& root)
{
    bool changed = root->reader->wasUpdated();
    if (!root->reader->status()) return false;
    const std::string& rootName = root->reader->name();
    for (const auto& [name, info] : readers_) {
        if (name == rootName || !info->parent) continue;
        auto top = parent(name);
        if (top && top->reader->name() == rootName && info->reader->wasUpdated()) changed = true;
    }
    return changed;
}

bool MetadataStorage::readRoot(const std::shared_ptr<ReaderInfo>& root)
{
    stack_.rows_.clear();
    stack_.uris_.clear();
    stack_.pending_.clear();
    stack_.type_names_.clear();
    stack_.key_indexes_.clear();
    stack_.current_type_names_ = root->type_names.front();
    stack_.key_indexes_ = key_fields_;
    stack_.current_file_ = getMetadataFile(stack_.current_type_names_);
    if (!stack_.current_file_) {
        zur_log_error("%s MetadataFile must be, because was added in method insert for file %s", kTag,
                      zur_url_display_form(root->reader->name()).c_str());
        return false;
    }
    // Every source of the tree is read again when any of them changed, so
    // the files the re-read makes get the rows of unchanged includes too.
    if (!treeChanged(root)) return root->reader->status();
    if (read(root->reader, true)) {
        log();
        InsertFileToStorage(false);
    }
    // A fetch that failed reads as an empty text but still fails the pass.
    return root->reader->status();
}

bool MetadataStorage::fileRefresh(const std::shared_ptr<MetadataFile>& file)
{
    std::vector<std::string> sources;
    {
        std::lock_guard<std::mutex> lock(file->mutex_);
        sources = file->sources_;
    }
    bool ok = true;
    while (!sources.empty()) {
        const std::string s = sources.front();
        std::shared_ptr<ReaderInfo> root = parent(s);
        if (!root) {
            zur_log_error("%s parent not found for uri %s", kTag, zur_url_display_form(s).c_str());
            break;
        }
        std::vector<std::shared_ptr<ReaderInfo>> roots{root};
        auto range = extra_roots_.equal_range(root->reader->name());
        for (auto it = range.first; it != range.second; ++it)
            roots.push_back(it->second);
        for (const auto& r : roots)
            ok = readRoot(r) && ok;
        cleanAfterRun(s, sources);
    }
    return ok;
}

bool MetadataStorage::refresh()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refresh_unsafely(nullptr);
}

bool MetadataStorage::refresh_unsafely(const std::string* expectedMd5)
{
    const uint64_t now = zur_take_timestamp();
    if (now >= last_refresh_usec_ && static_cast<int64_t>((now - last_refresh_usec_) / 1000000u) <
                                         static_cast<int64_t>(check_file_rate_sec_))
        return true;
    status_.clear();
    last_refresh_usec_ = now;
    if (!command_.empty() && !generate()) status_ += "Failed to generate metadata file. ";

    changed_ = false;
    bool result = true;
    // Files first collected: a pass registers new files under the keys it walks.
    std::map<std::string, std::shared_ptr<MetadataFile>> ordered(files_.valuesByKey.begin(),
                                                                 files_.valuesByKey.end());
    for (const auto& [key, file] : ordered)
        if (file && file->wasUpdated()) result = fileRefresh(file) && result;
    if (!files_.valuesByKey.empty() && !result) status_ += "Unable refresh metadata storage.";
    if (!status_.empty()) return result;
    status_ = "Metadata storage Status: OK";
    if (!dt_address_.empty()) {
        std::string previous = md5_;
        if (md5_.empty() || changed_) calculateMd5();
        if (expectedMd5) previous = *expectedMd5;
        if (previous != md5_) sendMetadata();
    }
    return result;
}

std::string MetadataStorage::serializeTxt() const
{
    std::map<std::string, std::shared_ptr<MetadataFile>> ordered(files_.valuesByKey.begin(),
                                                                 files_.valuesByKey.end());
    std::map<const MetadataFile*, std::string> rendered;
    std::string allTypes;
    bool haveAllTypes = false;
    // MD5 text -> (block text, keys in the order met).
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& [key, file] : ordered) {
        if (!file) continue;
        auto known = rendered.find(file.get());
        if (known == rendered.end()) {
            std::ostringstream text;
            file->serializeTxt(text, key);
            char md5[33] = {};
            const std::string block = text.str();
            zur_HexMD5(block.data(), block.size(), md5);
            known = rendered.emplace(file.get(), md5).first;
            if (key.empty()) {
                allTypes = block;
                haveAllTypes = true;
                continue;
            }
            auto& group = groups[md5];
            if (group.first.empty() && group.second.empty()) group.first = block;
            group.second.push_back(key);
            continue;
        }
        if (key.empty()) continue;
        groups[known->second].second.push_back(key);
    }
    std::string out = haveAllTypes ? allTypes : std::string();
    for (const auto& [md5, group] : groups) {
        if (group.second.empty()) continue;
        out += "#" + MetadataFile::kTypeNameWord + " ";
        for (size_t i = 0; i < group.second.size(); ++i)
            out += (i ? "," : "") + group.second[i];
        out += "\n" + group.first;
    }
    return out;
}

bool MetadataStorage::GetFilePath(const std::string& id, std::string& out)
{
    const char* file = zur_getenv("ZUR_METADATA_FILE");
    if (!file || !*file) return false;
    const std::string path = file;
    const size_t slash = path.rfind('/');
    // A bare file name keeps the labels file beside it, not at "/".
    out = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    out += "/labels_";
    for (const char c : id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_';
        out += keep ? c : '_';
    }
    out += ".txt";
    return true;
}

} // namespace zur::data
