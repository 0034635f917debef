// Section switches and the declaration of the port counters.
#include <cstdlib>
#include <mutex>

#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_export_api.h"

namespace {

// Settles a section's switch once; an HTTP thread may ask first.
std::mutex g_status_mutex;

// Running record offset of the declaration in progress.
uint32_t g_record_offset = 0;
const char kGroup[] = "fabprobe_counters";

} // namespace

int get_all_counters_meta_count(void)
{
    return FABPROBE_COUNTER_SECTIONS;
}

// A settled status of 0 or 1 returns without the lock. A negative one takes the mutex and is read
// again, since another thread may have settled it during the wait; the release store pairs with
// the acquire loads. A null entry counts as disabled.
int get_data_section_status(meta_entry_t* entry)
{
    if (!entry) return 0;
    int status = __atomic_load_n(&entry->status, __ATOMIC_ACQUIRE);
    if (status >= 0) return status;
    std::lock_guard<std::mutex> lock(g_status_mutex);
    status = __atomic_load_n(&entry->status, __ATOMIC_ACQUIRE);
    if (status < 0) {
        // With a null or empty skip_env the host is not asked and the section is enabled.
        const bool skipped =
            entry->skip_env && *entry->skip_env && fabprobe::HostBool(entry->skip_env, false);
        status = skipped ? 0 : 1;
        __atomic_store_n(&entry->status, status, __ATOMIC_RELEASE);
    }
    return status;
}

// Expects idx_to_meta_data to have a slot for each index the API returns. A refused counter is
// logged and takes no record bytes, and the result is still true.
bool init_counters_set(zur_api_context_t* context, zur_api_provider_t* provider, const counter_data* rows,
                       int count, uint64_t base_offset)
{
    auto* record = static_cast<export_api_context_t*>(provider->data);
    for (int i = 0; i < count; ++i) {
        const counter_data& row = rows[i];
        zur_api_counter_info_t info{};
        info.name = row.name;
        info.description = row.description;
        info.units = "";
        // Types other than double and char array are declared as UINT64; length carries the row's
        // real byte count.
        info.data_type = row.type == VAR_TYPE_DOUBLE       ? ZUR_DATA_TYPE_FP64
                         : row.type == VAR_TYPE_CHAR_ARRAY ? ZUR_DATA_TYPE_STRING
                                                           : ZUR_DATA_TYPE_UINT64;
        info.counting_type = static_cast<int32_t>(row.counting_type);
        info.offset = 0;
        info.length = row.size;
        int32_t index = -1;
        if (!zur_api_add_counter(context, &info, kGroup, &index) || index < 0) {
            zur_log_error("Failed to add counter %s to schema", row.name);
            continue;
        }
        counter_meta_idx_t& entry = record->idx_to_meta_data[index];
        entry.block_offset = static_cast<uint32_t>(base_offset + row.offset);
        entry.record_offset = g_record_offset;
        entry.type = row.type;
        entry.size = row.size;
        // Values are packed without padding: accepted sizes 8, 2 and 4 get record offsets 0, 8 and
        // 10.
        g_record_offset += row.size;
        record->num_counters = static_cast<uint32_t>(index) + 1;
    }
    return true;
}

bool init_counters(zur_api_context_t* context, zur_api_provider_t* provider)
{
    if (!context || !provider || !provider->data) return false;
    auto* record = static_cast<export_api_context_t*>(provider->data);
    size_t rows = 0;
    for (meta_entry_t& section : all_counters_meta)
        if (get_data_section_status(&section)) rows += static_cast<size_t>(section.count);
    free(record->idx_to_meta_data);
    // calloc may return null for zero elements, which the check below would take for a failure, so
    // one entry is the minimum.
    record->idx_to_meta_data =
        static_cast<counter_meta_idx_t*>(calloc(rows ? rows : 1, sizeof(counter_meta_idx_t)));
    if (!record->idx_to_meta_data) {
        fabprobe::Print("[ExportAPI] Failed to allocate idx_to_meta_data");
        return false;
    }
    auto* layout = new std::map<uint32_t, uint64_t>();
    uint64_t block_size = 0;
    for (meta_entry_t& section : all_counters_meta) {
        if (!get_data_section_status(&section)) continue;
        // Only the first section of a member adds to the block. Members 82, 90, 82 with sizes 289,
        // 60, 289 get bases 0, 289, 0 and a total of 349.
        if (layout->emplace(section.member, block_size).second) block_size += section.struct_size;
    }
    delete record->offset_to_base_map;
    record->offset_to_base_map = layout;
    record->allocated_data_block_size = block_size;
    fabprobe::Print(
        "[ExportAPI] [DEBUG] Total allocated_data_block_size=%zu, offset_to_base_map contains %zu "
        "unique structs",
        static_cast<size_t>(block_size), layout->size());
    g_record_offset = 0;
    record->num_counters = 0;
    for (meta_entry_t& section : all_counters_meta) {
        if (!get_data_section_status(&section)) continue;
        // at() finds the member because a settled status does not change between the passes.
        init_counters_set(context, provider, section.counters, section.count, layout->at(section.member));
    }
    return true;
}
