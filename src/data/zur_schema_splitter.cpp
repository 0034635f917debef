/*
 * Cuts a counters schema into smaller partition schemas, by whole groups, by runs of counters or
 * by base counter names, and writes a schema file for each. The partition builders decode the JSON
 * for offsets and sizes, then trim a copy of the same JSON for each part and take the part's id
 * from that copy. WritePartitionSchemas builds the copies again from the fields kept in each
 * partition, so both sides must cut alike. BuildAllPartitions does this for a folder of schema
 * files, by base name.
 */
#include "data/zur_schema_splitter.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>

#include "common/zur_file_replace.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_manager.h"

namespace fs = std::filesystem;

namespace zur::data {

namespace {

using Doc = zur::json::Document;

// Partition schema files are replaced whole through a temporary file whose
// name BuildAllPartitions never lists (it does not start with "schema_").
constexpr const char* kTemporaryPrefix = ".partition_schema.";

struct SchemaDeleter {
    void operator()(zur_counters_schema_t* s) const { zur_destroy_counters_schema(s); }
};
using SchemaPtr = std::unique_ptr<zur_counters_schema_t, SchemaDeleter>;
struct JsonDeleter {
    void operator()(json_value_t* v) const { json_value_free(v); }
};
using JsonPtr = std::unique_ptr<json_value_t, JsonDeleter>;

// The pointer leads into the document, so it is good only while that document lives and its
// counter_groups member stays in place. Null covers a document that is no object as well as a
// missing or non-array member.
Doc* GroupsOf(Doc& doc)
{
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("counter_groups");
    return it != doc.end() && it->is_array() ? &*it : nullptr;
}

const Doc* GroupsOf(const Doc& doc)
{
    if (!doc.is_object()) return nullptr;
    auto it = doc.find("counter_groups");
    return it != doc.end() && it->is_array() ? &*it : nullptr;
}

// Null stands for a group without a usable counters array; the callers count such a group as
// having no counters.
Doc* CountersOf(Doc& group)
{
    if (!group.is_object()) return nullptr;
    auto it = group.find("counters");
    return it != group.end() && it->is_array() ? &*it : nullptr;
}

// A missing or non-string name gives an empty string, the same text the decoded side uses for a
// null name, so both sides select alike.
std::string NameOf(const Doc& counter)
{
    if (!counter.is_object()) return {};
    auto it = counter.find("name");
    return it != counter.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The 128-bit types take 16 bytes whatever their length says, and a string takes exactly its
// length, even zero. For other types a zero length means 8: length 4 gives 4, length 0 gives 8.
uint64_t ValueSize(const zur_counter_info_t& c)
{
    if (c.data_type == ZUR_DATA_TYPE_UINT128 || c.data_type == ZUR_DATA_TYPE_INT128) return 16;
    if (c.data_type == ZUR_DATA_TYPE_STRING) return c.length;
    return c.length ? c.length : 8;
}

// Turns a decoding exception into null, so that callers have a single failure to test for.
SchemaPtr Decode(const Doc& doc)
{
    try {
        return SchemaPtr(CountersSchemaFromJson(doc, nullptr));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Borrows info from the decoded schema, so a FlatCounter must not outlive it. The offset is the
// one in the full schema, not in a partition.
struct FlatCounter {
    const zur_counter_info_t* info;
    uint64_t offset;
    uint64_t size;
};

// Lists the counters group by group in schema order and leaves out null groups and counters.
// BuildPartitionsByCounterLimit uses positions in this list as counter positions in the JSON, so
// the order must stay the same as there.
std::vector<FlatCounter> Flatten(const zur_counters_schema_t& schema)
{
    std::vector<FlatCounter> all;
    for (uint32_t g = 0; g < schema.num_groups; ++g) {
        const zur_counter_group_t* group = schema.groups[g];
        for (uint32_t c = 0; group && c < group->num_counters; ++c) {
            const zur_counter_info_t* info = group->counters[c];
            if (info) all.push_back({info, info->offset, ValueSize(*info)});
        }
    }
    return all;
}

// Gives the partition its id from the subset (which it frees).
bool Identify(json_value_t* subset, SchemaPartition& partition)
{
    // Takes ownership before any test, so the subset is freed on failure as well as on success.
    JsonPtr owned(subset);
    if (!subset || !zur_type_system_get_json_schema_id(partition.schema_id.data(), subset)) return false;
    partition.name = partition.schema_id.str();
    return true;
}

json_value_t* Wrap(Doc doc)
{
    return zur::json::NewValue(std::move(doc));
}

// Every counter whose base name is wanted adds a slice, in schema order.
void NameSlices(const zur_counters_schema_t& schema, const std::set<std::string>& names,
                SchemaPartition& partition)
{
    // Expects a fresh partition, since slices and sizes are added to what it holds. Neighbouring
    // slices are not merged: two matching 8-byte counters at offsets 0 and 24 give two slices, a
    // data_size of 16 and a block_size of 32.
    for (const FlatCounter& c : Flatten(schema)) {
        if (names.count(SchemaSplitter::BaseCounterName(c.info->name ? c.info->name : "")) == 0) continue;
        partition.scatter_slices.push_back({c.offset, c.size});
        partition.data_size += c.size;
    }
    // The slices carry their own offsets into the full data, so there is no single start to
    // record.
    partition.data_offset = 0;
    partition.counter_count = partition.scatter_slices.size();
    partition.block_size = static_cast<uint32_t>(partition.data_size + 16);
}

} // namespace

// Works on a copy and leaves the input as it was; the caller owns the result. A range past the
// last group gives a schema with an empty group list, not null.
json_value_t* SchemaSplitter::BuildSubsetSchemaJson(const json_value_t* schema, size_t first_group,
                                                    size_t group_count)
{
    if (!schema) return nullptr;
    Doc copy = schema->document;
    Doc* groups = GroupsOf(copy);
    if (!groups) return nullptr;
    // Runs from the back so that an erase does not shift the groups still to be visited.
    // Subtracting first_group, once g is known to be no smaller, avoids the overflow that
    // first_group + group_count could have. First 2 and count 2 keep groups 2 and 3.
    for (size_t g = groups->size(); g-- > 0;)
        if (g < first_group || g - first_group >= group_count) groups->erase(g);
    return Wrap(std::move(copy));
}

// Counter positions run on across groups, so a range may begin or end inside a group; such a group
// is kept with only part of its counters.
json_value_t* SchemaSplitter::BuildSubsetSchemaJsonByCounterRange(const json_value_t* schema,
                                                                  size_t first_counter, size_t counter_count)
{
    if (!schema) return nullptr;
    Doc copy = schema->document;
    Doc* groups = GroupsOf(copy);
    if (!groups) return nullptr;
    const size_t start = first_counter;
    // A count that would overflow is capped, which makes the range reach to the last counter.
    const size_t stop = counter_count > SIZE_MAX - start ? SIZE_MAX : start + counter_count;
    std::vector<size_t> begins;
    size_t total = 0;
    // Start positions are taken before anything is erased, because the trimming below changes the
    // counter lists they are summed from.
    for (Doc& group : *groups) {
        begins.push_back(total);
        const Doc* counters = CountersOf(group);
        total += counters ? counters->size() : 0;
    }
    for (size_t g = groups->size(); g-- > 0;) {
        Doc& group = (*groups)[g];
        Doc* counters = CountersOf(group);
        const size_t begin = begins[g];
        const size_t end = begin + (counters ? counters->size() : 0);
        if (end <= start || begin >= stop) {
            groups->erase(g);
            continue;
        }
        if (!counters) continue;
        // Turns the global range into one local to this group. With groups of 4 and 6 counters,
        // first 3 and count 4 (stop 7), the first group keeps its counter 3 and the second, which
        // begins at 4, keeps 0 to 2.
        const size_t keep_from = start > begin ? start - begin : 0;
        const size_t keep_to = std::min(stop, end) - begin;
        for (size_t c = counters->size(); c-- > 0;)
            if (c < keep_from || c >= keep_to) counters->erase(c);
        // The stated count has to follow the shortened list, as it is part of the JSON the
        // partition id is taken from.
        group["num_counters"] = static_cast<double>(counters->size());
    }
    return Wrap(std::move(copy));
}

// Names are compared by base name, so all labelled variants of a wanted counter stay together. If
// nothing matches, the result is a schema with no groups, not null.
json_value_t* SchemaSplitter::BuildSubsetSchemaJsonByNames(const json_value_t* schema,
                                                           const std::vector<std::string>& names)
{
    if (!schema) return nullptr;
    const std::set<std::string> wanted(names.begin(), names.end());
    Doc copy = schema->document;
    Doc* groups = GroupsOf(copy);
    if (!groups) return nullptr;
    for (size_t g = groups->size(); g-- > 0;) {
        Doc& group = (*groups)[g];
        Doc* counters = CountersOf(group);
        if (counters) {
            for (size_t c = counters->size(); c-- > 0;)
                if (wanted.count(BaseCounterName(NameOf((*counters)[c]))) == 0) counters->erase(c);
            if (!counters->empty()) {
                group["num_counters"] = static_cast<double>(counters->size());
                continue;
            }
        }
        // Reached when the group has no counters array or none of its counters was wanted.
        groups->erase(g);
    }
    return Wrap(std::move(copy));
}

// Strips leading key=value: labels one at a time, then at most one plain prefix.
// "port=1:lane=2:rx:bytes" becomes "lane=2:rx:bytes", then "rx:bytes", then "bytes". A name
// without a colon is returned whole, and "port=1:" gives an empty string.
std::string SchemaSplitter::BaseCounterName(const std::string& name)
{
    std::string text = name;
    for (;;) {
        const size_t colon = text.find(':');
        if (colon == std::string::npos) return text;
        const size_t equals = text.find('=');
        // The equals sign must come before the colon and have a key in front of it. In "a:b=c" it
        // comes later, so "a" counts as a plain prefix and "b=c" is returned.
        if (equals != std::string::npos && equals > 0 && equals < colon) {
            text.erase(0, colon + 1);
            if (text.empty()) return text;
            continue;
        }
        return text.substr(colon + 1);
    }
}

// An empty list is returned when the groups already fit in one partition, and also on failure.
// With 5 groups and a limit of 2, the partitions hold groups 0-1, 2-3 and 4.
std::vector<SchemaPartition> SchemaSplitter::BuildPartitions(const json_value_t* schema, size_t max_groups)
{
    const size_t m = max_groups == 0 ? 1 : max_groups;
    if (!schema) return {};
    const Doc* groups_json = GroupsOf(schema->document);
    if (!groups_json) return {};
    const size_t groups = groups_json->size();
    if (groups <= m) return {};
    SchemaPtr decoded = Decode(schema->document);
    if (!decoded) {
        zur_log_error("[SchemaSplitter] Failed to load counters schema from JSON");
        return {};
    }
    std::vector<SchemaPartition> partitions;
    for (size_t i = 0; i < groups; i += m) {
        const size_t c = std::min(m, groups - i);
        const size_t last = i + c - 1;
        json_value_t* subset = BuildSubsetSchemaJson(schema, i, c);
        if (!subset) {
            zur_log_error("[SchemaSplitter] Failed to build subset schema JSON (groups %zu-%zu)", i, last);
            return {};
        }
        SchemaPartition p;
        if (!Identify(subset, p)) {
            zur_log_error("[SchemaSplitter] Failed to compute schema ID for groups %zu-%zu", i, last);
            return {};
        }
        p.first_group = i;
        p.group_count = c;
        // Positions come from the JSON list, so they are checked against the decoded schema before
        // use.
        const zur_counter_group_t* first = i < decoded->num_groups ? decoded->groups[i] : nullptr;
        const zur_counter_group_t* final = last < decoded->num_groups ? decoded->groups[last] : nullptr;
        if (!first || !final || first->num_counters == 0 || final->num_counters == 0) {
            zur_log_error("[SchemaSplitter] Empty counter group in range %zu-%zu", i, last);
            return {};
        }
        // The partition is one unbroken byte range, which relies on offsets rising in schema
        // order. If the first counter is at 64 and the last, 8 bytes long, at 120, data_size is 64
        // and block_size 80.
        const zur_counter_info_t* end_counter = final->counters[final->num_counters - 1];
        p.data_offset = first->counters[0]->offset;
        p.data_size = end_counter->offset + ValueSize(*end_counter) - p.data_offset;
        p.block_size = static_cast<uint32_t>(p.data_size + 16);
        partitions.push_back(std::move(p));
    }
    return partitions;
}

// Splits by position in the flattened counter list, ignoring group borders: 10 counters with a
// limit of 4 give 0-3, 4-7 and 8-9. A schema that already fits gives an empty list.
std::vector<SchemaPartition> SchemaSplitter::BuildPartitionsByCounterLimit(const json_value_t* schema,
                                                                           size_t max_counters)
{
    const size_t m = max_counters == 0 ? 1 : max_counters;
    SchemaPtr decoded = schema ? Decode(schema->document) : nullptr;
    if (!decoded) {
        zur_log_error("[SchemaSplitter] Failed to load counters schema from JSON");
        return {};
    }
    if (decoded->num_groups == 0) return {};
    const std::vector<FlatCounter> all = Flatten(*decoded);
    const size_t n = all.size();
    if (n <= m) return {};
    std::vector<SchemaPartition> partitions;
    for (size_t i = 0; i < n; i += m) {
        const size_t c = std::min(m, n - i);
        const size_t last = i + c - 1;
        json_value_t* subset = BuildSubsetSchemaJsonByCounterRange(schema, i, c);
        if (!subset) {
            zur_log_error("[SchemaSplitter] Failed to build counter-range subset (counters %zu-%zu)", i,
                          last);
            return {};
        }
        SchemaPartition p;
        if (!Identify(subset, p)) {
            zur_log_error("[SchemaSplitter] Failed to compute schema ID for counters %zu-%zu", i, last);
            return {};
        }
        p.data_offset = all[i].offset;
        p.data_size = all[last].offset + all[last].size - p.data_offset;
        p.block_size = static_cast<uint32_t>(p.data_size + 16);
        // WritePartitionSchemas adds up these counts to find where each range starts, so they must
        // be set for counter-range partitions.
        p.counter_count = c;
        partitions.push_back(std::move(p));
    }
    zur_log_info("[SchemaSplitter] Counter-level split: %zu counters -> %zu partitions (%zu max per file)", n,
                 partitions.size(), m);
    return partitions;
}

// Limits distinct base names, not counters, so a partition can hold many more counters than
// max_names.
std::vector<SchemaPartition> SchemaSplitter::BuildPartitionsByCounterName(const json_value_t* schema,
                                                                          size_t max_names)
{
    const size_t m = max_names == 0 ? 1 : max_names;
    SchemaPtr decoded = schema ? Decode(schema->document) : nullptr;
    if (!decoded) {
        zur_log_error("[SchemaSplitter] Failed to load counters schema from JSON");
        return {};
    }
    if (decoded->num_groups == 0) return {};
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const FlatCounter& c : Flatten(*decoded)) {
        std::string base = BaseCounterName(c.info->name ? c.info->name : "");
        // Keeps names in the order they first appear, which decides what partition each falls
        // into; the set only filters repeats. The insert copies the name, so it can still be moved
        // into the list.
        if (seen.insert(base).second) names.push_back(std::move(base));
    }
    const size_t u = names.size();
    if (u <= m) return {};
    std::vector<SchemaPartition> partitions;
    for (size_t i = 0; i < u; i += m) {
        const size_t c = std::min(m, u - i);
        const std::vector<std::string> chunk(names.begin() + i, names.begin() + i + c);
        json_value_t* subset = BuildSubsetSchemaJsonByNames(schema, chunk);
        if (!subset) {
            zur_log_error("[SchemaSplitter] Failed to build name-subset schema for names %zu-%zu", i,
                          i + c - 1);
            return {};
        }
        SchemaPartition p;
        if (!Identify(subset, p)) {
            zur_log_error("[SchemaSplitter] Failed to compute schema ID for name partition %zu", i);
            return {};
        }
        // The names are kept because the writer picks its way of cutting by them and needs them to
        // rebuild this subset.
        p.counter_names = chunk;
        NameSlices(*decoded, std::set<std::string>(chunk.begin(), chunk.end()), p);
        partitions.push_back(std::move(p));
    }
    zur_log_info("[SchemaSplitter] Name-based split: %zu unique names -> %zu partitions (%zu max names per "
                 "partition)",
                 u, partitions.size(), m);
    return partitions;
}

// Partitions with counter names are cut by name, whatever counter_range says; the flag only
// decides between groups and counter ranges for the others. For counter ranges the full list must
// be passed in its original order. Returns false at the first file that cannot be replaced, and
// files written before it stay.
bool SchemaSplitter::WritePartitionSchemas(const json_value_t* schema,
                                           const std::vector<SchemaPartition>& partitions,
                                           const std::string& output_dir, bool counter_range)
{
    uint64_t counters_before = 0;
    for (const SchemaPartition& p : partitions) {
        // Counts are added up before any skip below, or a file that already exists would shift the
        // ranges after it. Counts 4, 4 and 2 give starts 0, 4 and 8.
        const uint64_t start = counters_before;
        counters_before += p.counter_count;
        const std::string path = (fs::path(output_dir) / ("schema_" + p.name + ".json")).string();
        // symlink_status does not follow links, so a link whose target is gone also counts as
        // existing.
        if (fs::exists(fs::symlink_status(path))) continue; // an existing schema file is never rewritten
        json_value_t* subset = nullptr;
        if (!p.counter_names.empty())
            subset = BuildSubsetSchemaJsonByNames(schema, p.counter_names);
        else if (!counter_range)
            subset = BuildSubsetSchemaJson(schema, p.first_group, p.group_count);
        else
            subset = BuildSubsetSchemaJsonByCounterRange(schema, start, p.counter_count);
        JsonPtr owned(subset);
        if (!subset) continue;
        std::string text;
        try {
            text = zur::json::CanonicalText(subset->document);
        } catch (const std::exception&) {
            continue;
        }
        // Replaced whole: a crash mid-write never leaves a file whose bytes
        // do not hash to its name.
        const zur::common::CheckedReplaceResult written =
            zur::common::FileReplacer::replaceChecked(path, text, kTemporaryPrefix);
        if (!written.committed) {
            zur_log_error("[SchemaSplitter] Failed to write %s: %s", path.c_str(),
                          written.error.empty() ? strerror(errno) : written.error.c_str());
            return false;
        }
        zur_log_info("[SchemaSplitter] Created subset schema: %s", p.name.c_str());
    }
    return true;
}

// Fills the map with one entry per schema that was split, keyed by schema id. On false, entries
// and files made for earlier schemas remain. With a metric_name, each schema gives at most one
// partition and max_names plays no part.
bool SchemaSplitter::BuildAllPartitions(const std::string& schema_dir, const std::string& output_dir,
                                        PartitionMap& map, size_t max_names, const std::string& metric_name)
{
    const size_t m = max_names == 0 ? 1 : max_names;
    // The filesystem calls used here throw on error, so a missing schema_dir reaches the caller as
    // an exception, not as false.
    fs::create_directories(output_dir);
    for (const fs::directory_entry& entry : fs::directory_iterator(schema_dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string file_name = entry.path().filename().string();
        // A name such as schema_map.json passes the first two tests, so names containing "map" are
        // ruled out separately.
        if (file_name.rfind("schema_", 0) != 0 || file_name.find(".json") == std::string::npos ||
            file_name.find("map") != std::string::npos)
            continue;
        const std::string path = entry.path().string();
        std::optional<Doc> doc = zur::json::TryParseFile(path);
        if (!doc) {
            zur_log_error("[SchemaSplitter] Failed to parse %s", path.c_str());
            return false;
        }
        JsonPtr value(zur::json::NewValue(std::move(*doc)));
        SchemaId content_id;
        if (!zur_type_system_get_json_schema_id(content_id.data(), value.get())) {
            zur_log_error("[SchemaSplitter] Failed to compute schema ID for %s", path.c_str());
            return false;
        }
        // Key by the form whose id the file is named after: data files of a
        // producer that leaves '/' unescaped carry that form's id.
        std::string key = content_id.str();
        const std::string named = zur::SchemaManager::extractSchemaIdFromFileName(file_name);
        if (!named.empty() && named != key) {
            uint8_t named_id[ZUR_SCHEMA_ID_SIZE];
            // The file name's id is used only if it parses and the document has a form that
            // matches it; otherwise the id computed from the content stays the key.
            if (zur_schema_from_id_string(named.c_str(), named_id) &&
                zur::SchemaManager::matchingForm(value->document, SchemaId(named_id)))
                key = named;
        }

        std::vector<SchemaPartition> partitions;
        if (metric_name.empty()) {
            partitions = BuildPartitionsByCounterName(value.get(), m);
        } else {
            SchemaPartition p;
            SchemaPtr decoded = Decode(value->document);
            // metric_name is compared as given with the base names of the counters, without being
            // reduced to a base name itself.
            if (decoded && Identify(BuildSubsetSchemaJsonByNames(value.get(), {metric_name}), p)) {
                p.counter_names = {metric_name};
                NameSlices(*decoded, {metric_name}, p);
                // A subset without a match is still a document that can get an id, so the slice
                // count decides whether the metric occurs in this schema.
                if (p.counter_count > 0) partitions.push_back(std::move(p));
            }
        }
        // A schema that needs no split, or lacks the metric, gets no map entry.
        if (partitions.empty()) continue;
        WritePartitionSchemas(value.get(), partitions, output_dir, false);
        // Read before the move below, which leaves the vector's contents unspecified.
        const size_t count = partitions.size();
        map[key] = std::move(partitions);
        zur_log_info("[SchemaSplitter] Schema %s: %zu partitions", key.c_str(), count);
    }
    return true;
}

} // namespace zur::data
