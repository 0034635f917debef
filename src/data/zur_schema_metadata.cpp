#include "data/zur_schema_metadata.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_log.h"

namespace {

using zur::json::Document;

constexpr const char kPlaceholder[] = "$MATCH";

const Document* ArrayMember(const Document& object, const char* key)
{
    const Document* member = zur::json::Member(object, key);
    return member && member->is_array() ? member : nullptr;
}

std::string StringAt(const Document* array, size_t i)
{
    if (!array || i >= array->size() || !(*array)[i].is_string()) return std::string();
    return (*array)[i].get<std::string>();
}

// The pattern with its anchors removed and the placeholders replaced.
std::string ExpandPattern(std::string pattern, const Document* values, bool* exact)
{
    *exact = false;
    if (!pattern.empty() && pattern.front() == '^') pattern.erase(0, 1);
    if (!pattern.empty() && pattern.back() == '$') {
        pattern.pop_back();
        *exact = true;
    }
    std::string out;
    size_t k = 0;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, sizeof(kPlaceholder) - 1, kPlaceholder) == 0) {
            out += StringAt(values, k++);
            i += sizeof(kPlaceholder) - 1;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

metadata_kv_t* CopyPairs(const std::vector<std::pair<std::string, std::string>>& pairs, int* count)
{
    *count = 0;
    if (pairs.empty()) return nullptr;
    auto* out = static_cast<metadata_kv_t*>(calloc(pairs.size(), sizeof(metadata_kv_t)));
    if (!out) return nullptr;
    for (size_t i = 0; i < pairs.size(); ++i) {
        out[i].key = strdup(pairs[i].first.c_str());
        out[i].value = strdup(pairs[i].second.c_str());
        if (!out[i].key || !out[i].value) {
            for (size_t j = 0; j <= i; ++j) {
                free(out[j].key);
                free(out[j].value);
            }
            free(out);
            return nullptr;
        }
    }
    *count = static_cast<int>(pairs.size());
    return out;
}

void FreePairs(metadata_kv_t* pairs, int count)
{
    if (!pairs) return;
    for (int i = 0; i < count; ++i) {
        free(pairs[i].key);
        free(pairs[i].value);
    }
    free(pairs);
}

bool BuildEntry(const Document& element, const Document& match, const std::string& pattern,
                metadata_entry_t* entry)
{
    const Document* values = ArrayMember(match, "pattern_match");
    bool exact = false;
    const std::string name = ExpandPattern(pattern, values, &exact);
    entry->name = strdup(name.c_str());
    if (!entry->name) return false;
    entry->name_length = name.size();
    entry->exact = exact;

    const Document* names = ArrayMember(match, "index_names");
    if (!names) names = ArrayMember(element, "index_names");
    if (names) {
        const Document* index_values = ArrayMember(match, "index_values");
        const size_t n = names->size() < values->size() ? names->size() : values->size();
        std::vector<std::pair<std::string, std::string>> pairs;
        for (size_t i = 0; i < n; ++i) {
            std::string value = index_values && i < index_values->size() && (*index_values)[i].is_string()
                                    ? (*index_values)[i].get<std::string>()
                                    : StringAt(values, i);
            pairs.emplace_back(StringAt(names, i), std::move(value));
        }
        entry->index_pairs = CopyPairs(pairs, &entry->num_index_pairs);
    }
    const Document* labels = zur::json::Member(match, "labels");
    if (labels && labels->is_object()) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (auto it = labels->begin(); it != labels->end(); ++it) {
            pairs.emplace_back(it.key(),
                               it.value().is_string() ? it.value().get<std::string>() : std::string());
        }
        entry->label_pairs = CopyPairs(pairs, &entry->num_label_pairs);
    }
    return true;
}

metadata_t* LoadFile(const std::string& path)
{
    zur_log_debug("Loading metadata from %s", path.c_str());
    if (access(path.c_str(), F_OK) != 0) return nullptr;
    std::optional<Document> document = zur::json::TryParseFile(path);
    if (!document) {
        zur_log_error("Failed to parse metadata JSON %s", path.c_str());
        return nullptr;
    }
    const Document* content = zur::json::Member(*document, "metadata_content");
    const Document* counters = content ? zur::json::Member(*content, "counters") : nullptr;
    const Document* elements = counters ? ArrayMember(*counters, "name_match_labels") : nullptr;
    if (!elements || elements->empty()) return nullptr;
    size_t room = 0;
    for (const Document& element : *elements) {
        const Document* matches = element.is_object() ? ArrayMember(element, "matches_and_labels") : nullptr;
        if (matches) room += matches->size();
    }
    if (room == 0) return nullptr;
    auto* table = static_cast<metadata_t*>(calloc(1, sizeof(metadata_t)));
    if (!table) return nullptr;
    table->entries = static_cast<metadata_entry_t*>(calloc(room, sizeof(metadata_entry_t)));
    if (!table->entries) {
        free(table);
        return nullptr;
    }
    size_t filled = 0;
    for (size_t e = 0; e < elements->size() && filled < room; ++e) {
        const Document& element = (*elements)[e];
        if (!element.is_object()) continue;
        const Document* pattern = zur::json::Member(element, "pattern");
        if (!pattern || !pattern->is_string()) {
            zur_log_warning("metadata: name_match_labels[%zu] missing 'pattern'; skipping", e);
            continue;
        }
        const Document* matches = ArrayMember(element, "matches_and_labels");
        if (!matches) continue;
        const std::string text = pattern->get<std::string>();
        for (const Document& match : *matches) {
            if (filled >= room) break;
            if (!match.is_object() || !ArrayMember(match, "pattern_match")) continue;
            if (BuildEntry(element, match, text, &table->entries[filled])) ++filled;
        }
    }
    table->count = static_cast<int>(filled);
    zur_log_info("Loaded metadata with %d entries from %s", table->count, path.c_str());
    return table;
}

} // namespace

metadata_t* metadata_load_for_schema(const char* directory, const char* schema_name)
{
    if (!directory || !schema_name || !schema_name[0]) return nullptr;
    try {
        return LoadFile(std::string(directory) + "/metadata_" + schema_name + ".json");
    } catch (...) {
        return nullptr;
    }
}

metadata_t* metadata_load_for_schema_via_schema_dir(const char* schema_directory, const char* schema_name)
{
    if (!schema_directory || !schema_name || !schema_name[0]) return nullptr;
    if (!schema_directory[0]) return metadata_load_for_schema("", schema_name);
    try {
        std::string dir = schema_directory;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        const size_t slash = dir.rfind('/');
        std::string metadata_dir;
        if (slash == std::string::npos) {
            metadata_dir = "./metadata";
        } else {
            metadata_dir = (slash == 0 ? dir.substr(0, 1) : dir.substr(0, slash)) + "/metadata";
        }
        metadata_t* table = metadata_load_for_schema(metadata_dir.c_str(), schema_name);
        return table ? table : metadata_load_for_schema(schema_directory, schema_name);
    } catch (...) {
        return metadata_load_for_schema(schema_directory, schema_name);
    }
}

metadata_t* metadata_load_from_dir(const char* directory)
{
    if (!directory) return nullptr;
    try {
        std::vector<std::string> found;
        if (DIR* dir = opendir(directory)) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.size() >= 15 && name.compare(0, 9, "metadata_") == 0 &&
                    name.compare(name.size() - 5, 5, ".json") == 0) {
                    found.push_back(name);
                }
            }
            closedir(dir);
        }
        if (found.size() != 1) {
            zur_log_debug("No metadata JSON found in %s", directory);
            return nullptr;
        }
        return LoadFile(std::string(directory) + "/" + found.front());
    } catch (...) {
        return nullptr;
    }
}

void metadata_free(metadata_t* table)
{
    if (!table) return;
    for (int i = 0; i < table->count; ++i) {
        metadata_entry_t& entry = table->entries[i];
        free(entry.name);
        FreePairs(entry.index_pairs, entry.num_index_pairs);
        FreePairs(entry.label_pairs, entry.num_label_pairs);
    }
    free(table->entries);
    free(table);
}

const metadata_entry_t* metadata_find_entry(const metadata_t* table, const char* counter_name)
{
    if (!table || !counter_name) return nullptr;
    const metadata_entry_t* candidate = nullptr;
    for (int i = 0; i < table->count; ++i) {
        const metadata_entry_t* entry = &table->entries[i];
        if (!entry->name) continue;
        if (entry->exact) {
            if (strcmp(entry->name, counter_name) == 0) return entry;
            continue;
        }
        if (entry->name_length > 0 && strncmp(entry->name, counter_name, entry->name_length) == 0 &&
            (!candidate || entry->name_length > candidate->name_length)) {
            candidate = entry;
        }
    }
    return candidate;
}

const char* metadata_display_name(const metadata_entry_t* entry, const char* counter_name)
{
    if (!counter_name || !entry || entry->exact || !entry->name) return counter_name;
    if (strncmp(entry->name, counter_name, entry->name_length) != 0) return counter_name;
    const char* rest = counter_name + entry->name_length;
    return *rest ? rest : counter_name;
}

json_value_t* metadata_enrich_counters_json(json_value_t* value, const metadata_t* table)
{
    if (!value || !table) return value;
    Document& root = value->document;
    Document* groups = zur::json::Member(root, "groups");
    if (!root.is_object() || !groups || !groups->is_array()) return value;
    for (Document& group : *groups) {
        Document* sets = zur::json::Member(group, "counter_sets");
        if (!sets || !sets->is_array()) continue;
        for (Document& set : *sets) {
            if (!set.is_object()) continue;
            try {
                Document rows = Document::array();
                for (auto it = set.begin(); it != set.end(); ++it) {
                    const metadata_entry_t* entry = metadata_find_entry(table, it.key().c_str());
                    const char* display = metadata_display_name(entry, it.key().c_str());
                    Document row = Document::object();
                    row[display] = it.value();
                    if (entry && entry->num_index_pairs > 0) {
                        Document indexes = Document::object();
                        for (int i = 0; i < entry->num_index_pairs; ++i) {
                            indexes[entry->index_pairs[i].key] = entry->index_pairs[i].value;
                        }
                        row["indexes"] = std::move(indexes);
                    }
                    if (entry && entry->num_label_pairs > 0) {
                        Document labels = Document::object();
                        for (int i = 0; i < entry->num_label_pairs; ++i) {
                            labels[entry->label_pairs[i].key] = entry->label_pairs[i].value;
                        }
                        row["labels"] = std::move(labels);
                    }
                    rows.push_back(std::move(row));
                }
                set = std::move(rows);
            } catch (...) {
                zur_log_error("metadata_enrich: replace_value failed");
            }
        }
        if (group.is_object()) group.erase("labels");
    }
    return value;
}
