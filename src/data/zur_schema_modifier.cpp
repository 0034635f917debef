/*
 * Grows a counters schema by a given number of pad counters and saves it under its new id.
 * ExpandSchema loads the schema from the input folder, lets CreatePadCounter derive numbered
 * copies from each group's own counters, then brings size and offsets up to date before it
 * computes the id. The JSON is written after that, and the result is filled only once the file is
 * saved. Owning handles release the C structures on every early return.
 */
#include "data/zur_schema_modifier.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_writer.h"

namespace zur::data {

namespace {

struct SchemaDeleter {
    void operator()(zur_counters_schema_t* s) const { zur_destroy_counters_schema(s); }
};
struct JsonDeleter {
    void operator()(json_value_t* v) const { json_value_free(v); }
};
struct CounterDeleter {
    void operator()(zur_counter_info_t* c) const
    {
        zur_destroy_counter_info(c);
        free(c);
    }
};

// Null becomes an empty string, so pad counters have no null description or units. If the copy
// fails, an empty string is tried instead; that can fail too, so callers still check for null.
char* CopyOrEmpty(const char* text)
{
    char* copy = strdup(text ? text : "");
    return copy ? copy : strdup("");
}

} // namespace

SchemaModifier::SchemaModifier(std::string input_schema_dir, std::string output_schema_dir,
                               uint64_t counters_to_add)
    : input_dir_(std::move(input_schema_dir)), output_dir_(std::move(output_schema_dir)),
      counters_to_add_(counters_to_add)
{
}

zur_counter_info_t* SchemaModifier::CreatePadCounter(const zur_counter_info_t& source, size_t copy_number,
                                                     uint32_t running_number)
{
    // Zeroed memory means that strings not yet set are null when a later step fails and hands the
    // half-filled counter to CounterDeleter.
    auto* counter = static_cast<zur_counter_info_t*>(calloc(1, sizeof(zur_counter_info_t)));
    if (!counter) {
        zur_log_error("[schema_modifier] Failed to allocate counter info");
        return nullptr;
    }
    char name[256];
    // The copy number has at least three digits: source rx gives rx_000 for copy 0, rx_012 for
    // copy 12 and rx_1000 for copy 1000.
    snprintf(name, sizeof(name), "%s_%03zu", source.name ? source.name : "", copy_number);
    counter->name = strdup(name);
    if (!counter->name) {
        zur_log_error("[schema_modifier] Failed to strdup counter name");
        free(counter);
        return nullptr;
    }
    counter->description = CopyOrEmpty(source.description);
    if (!counter->description) {
        zur_log_error("[schema_modifier] Failed to allocate description");
        CounterDeleter()(counter);
        return nullptr;
    }
    counter->units = CopyOrEmpty(source.units);
    if (!counter->units) {
        zur_log_error("[schema_modifier] Failed to allocate units");
        CounterDeleter()(counter);
        return nullptr;
    }
    counter->id = running_number;
    counter->data_type = source.data_type;
    counter->counting_type = source.counting_type;
    counter->length = source.length;
    counter->hidden = source.hidden;
    counter->string_format = source.string_format;
    counter->mandatory = false;
    // Index and offset stay zero here; ExpandSchema has the offsets worked out for the whole
    // schema once all pads are in place.
    counter->index = 0;
    counter->offset = 0;
    return counter;
}

bool SchemaModifier::ExpandSchema(const SchemaId& schema_id, SchemaExpansionResult& result) const
{
    const std::string old_id = schema_id.str();
    std::unique_ptr<zur_counters_schema_t, SchemaDeleter> schema(
        zur_counters_load_schema_from_dir(schema_id.data(), input_dir_.c_str()));
    if (!schema) {
        zur_log_error("[schema_modifier] Failed to load schema %s from %s", old_id.c_str(),
                      input_dir_.c_str());
        return false;
    }
    const uint32_t old_size = zur_counters_schema_size_of_counters(schema.get());
    const uint32_t groups = schema->num_groups;
    if (groups == 0) {
        zur_log_error("[schema_modifier] Schema %s has no groups", old_id.c_str());
        return false;
    }
    // The first groups share out the remainder, one extra counter each. With 10 counters and 4
    // groups, per is 2 and remainder is 2, so groups 0 and 1 get 3 and groups 2 and 3 get 2.
    const uint64_t per = counters_to_add_ / groups;
    const uint64_t remainder = counters_to_add_ % groups;
    uint32_t running = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        // Sources are collected before padding starts, so a pad is never copied from another pad.
        // A group with no named counter fails the whole expansion, even if its share would be
        // zero.
        std::vector<const zur_counter_info_t*> named;
        for (uint32_t c = 0; group && c < group->num_counters; ++c)
            if (group->counters[c] && group->counters[c]->name) named.push_back(group->counters[c]);
        if (named.empty()) {
            zur_log_error("[schema_modifier] Group %u has no counters to derive from", g);
            return false;
        }
        const uint64_t count = per + (g < remainder ? 1 : 0);
        for (uint64_t k = 0; k < count; ++k) {
            // Goes through all the names before raising the copy number: with names a, b and c, k
            // = 4 gives b_001. The handle still owns the pad after it is added and destroys it at
            // the end of the pass, so this relies on the group not keeping the pointer.
            std::unique_ptr<zur_counter_info_t, CounterDeleter> pad(
                CreatePadCounter(*named[k % named.size()], k / named.size(), running));
            if (!pad) {
                zur_log_error("[schema_modifier] Failed to create pad counter %zu for group %u",
                              static_cast<size_t>(k), g);
                return false;
            }
            ++running;
            if (!zur_add_counter_to_group(group, pad.get())) {
                zur_log_error("[schema_modifier] Failed to add counter to group %u", g);
                return false;
            }
        }
    }
    schema->size = zur_counters_schema_size_of_counters(schema.get());
    zur_log_info(
        "[schema_modifier] Distributed %zu counters across %u groups (%zu per group + %zu remainder)",
        static_cast<size_t>(counters_to_add_), groups, static_cast<size_t>(per),
        static_cast<size_t>(remainder));
    if (!zur_counters_schema_update_counter_offsets(schema.get())) {
        zur_log_error("[schema_modifier] Failed to update counter offsets for %s", old_id.c_str());
        return false;
    }
    const uint32_t new_size = zur_counters_schema_size_of_counters(schema.get());
    schema->size = new_size;
    // Must come before the id is computed, or an id cached for the unpadded schema could end up
    // naming the new file.
    zur_counters_schema_invalidate_cached_id(schema.get());
    SchemaId new_id;
    if (!zur_calc_counters_schema_id(new_id.data(), schema.get())) {
        zur_log_error("[schema_modifier] Failed to compute new schema ID for %s", old_id.c_str());
        return false;
    }
    const std::string new_text = new_id.str();
    zur_log_info("[schema_modifier] %s -> %s (block_size: %u -> %u)", old_id.c_str(), new_text.c_str(),
                 old_size + 16, new_size + 16);
    std::unique_ptr<json_value_t, JsonDeleter> json(zur_counters_schema_jsonify(schema.get()));
    if (!json) {
        zur_log_error("[schema_modifier] Failed to jsonify schema %s", old_id.c_str());
        return false;
    }
    zur::SchemaWriter writer;
    writer.setSchemaPath(output_dir_);
    writer.setDataRoot(".");
    // A schema file that is not there must not be reported as written: the
    // rewriter would then make data files whose schema does not exist.
    if (!writer.SaveSchema(json->document)) {
        zur_log_error("[schema_modifier] Failed to write schema_%s.json", new_text.c_str());
        return false;
    }
    zur_log_info("[schema_modifier] Wrote schema_%s.json", new_text.c_str());
    // schema_id may refer to a member of result. Copying it before new_schema_id is overwritten
    // lets the new id of one expansion be the input of the next; the test skips a copy onto
    // itself.
    if (&result.original_schema_id != &schema_id) result.original_schema_id = schema_id;
    result.new_schema_id = new_id;
    result.original_block_size = old_size + 16;
    result.new_block_size = new_size + 16;
    result.counters_added = counters_to_add_;
    return true;
}

} // namespace zur::data
