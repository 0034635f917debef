/*
 * Keeps the last sample of each node and port in memory and carries it from one run to the next
 * through a binary file. read_output_file checks the header and feeds the records into the map
 * through ApplyRecord; create_record_file writes the map back in the same layout. All of it works
 * on the caller's map from GUID to a heap record, which get_prev_data_per_guid creates and grows
 * on demand and destroy_prev_data frees. The file has to be loaded before
 * update_context_with_prev_timestamp can find a time from an earlier run.
 */
#include "fabprobe/export_api/fabprobe_prev_data.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_file_replace.h"
#include "fabprobe/export_api/fabprobe_env.h"

namespace {

// The array has five bytes with its terminator. Four go into the file and are compared; the
// terminator lets the error message print it as text.
const char kMagic[] = "ZURR";
constexpr uint16_t kVersion = 1;
// A port number is 16 bits; -1 marks a timestamp record.
constexpr int32_t kLowestPort = -1;
// Bounds the port of a loaded record before it becomes an array index, so a damaged file cannot
// ask for billions of slots.
constexpr int32_t kHighestPort = 65535;

void Append(std::string& out, const void* bytes, size_t size)
{
    out.append(static_cast<const char*>(bytes), size);
}

// guid_text must point to a full 32-byte buffer, because all 32 bytes are copied whatever the
// length of the text. A null slot leaves the sample fields at zero, as timestamp records need.
void AppendRecord(std::string& out, uint64_t node_timestamp, const char* guid_text, int32_t port,
                  const pm_prev_data_t* slot)
{
    prev_run_info_t record{};
    record.timestamp = node_timestamp;
    memcpy(record.guid, guid_text, sizeof(record.guid));
    record.port = port;
    if (slot) {
        record.sample_timestamp = slot->timestamp;
        record.xmit_wait = slot->xmit_wait;
        record.xmit_data = slot->xmit_data;
        record.xmit_pkts = slot->xmit_pkts;
    }
    Append(out, &record, sizeof(record));
}

} // namespace

// Records and their arrays come from calloc and realloc, hence free; the map itself must have been
// created with new. The caller's pointer is invalid afterwards.
void destroy_prev_data(GuidToPrevDataMap* map)
{
    if (!map) return;
    for (auto& [guid, record] : *map) {
        if (!record) continue;
        free(record->pm_data);
        free(record);
    }
    delete map;
}

// Finds or creates the node's record and makes sure that port is a valid index into pm_data, or
// returns null when memory runs out. The record keeps its address while it is in the map, but
// pm_data may move when it grows, so a slot pointer must not be kept across calls. A port of -1
// passes without growth.
prev_data_t* get_prev_data_per_guid(GuidToPrevDataMap* map, uint64_t guid, int port)
{
    if (!map) return nullptr;
    prev_data_t* record = nullptr;
    auto it = map->find(guid);
    if (it != map->end()) {
        record = it->second;
    } else {
        record = static_cast<prev_data_t*>(calloc(1, sizeof(prev_data_t)));
        if (!record) {
            fabprobe::Print("[ExportAPI] Failed to allocate prev_data_t");
            return nullptr;
        }
        record->pm_data =
            static_cast<pm_prev_data_t*>(calloc(FABPROBE_PREV_DATA_SLOTS, sizeof(pm_prev_data_t)));
        // The record joins the map after both allocations succeed, so a failure here leaves no
        // half-built entry behind.
        if (!record->pm_data) {
            fabprobe::Print("[ExportAPI] Failed to allocate pm_data array");
            free(record);
            return nullptr;
        }
        record->num_ports = FABPROBE_PREV_DATA_SLOTS;
        auto [pos, inserted] = map->emplace(guid, record);
        if (!inserted) {
            fabprobe::Print("[ExportAPI] prev_data_guid map already contains entry for %lx",
                            static_cast<unsigned long>(guid));
            free(record->pm_data);
            free(record);
            record = pos->second;
        }
    }
    if (port >= record->num_ports) {
        const int64_t doubled = 2 * int64_t{record->num_ports};
        // Doubling keeps repeated growth rare, and port + 1 covers a larger jump: from 44 slots,
        // port 50 gives 88 and port 100 gives 101. The 64-bit arithmetic keeps the doubling from
        // overflowing.
        const int64_t wanted = doubled > int64_t{port} + 1 ? doubled : int64_t{port} + 1;
        void* grown = realloc(record->pm_data, static_cast<size_t>(wanted) * sizeof(pm_prev_data_t));
        // A failed realloc leaves the old array and num_ports as they were, so the record stays
        // usable for lower ports.
        if (!grown) {
            fabprobe::Print("[ExportAPI] Failed to realloc prev_data_t");
            return nullptr;
        }
        record->pm_data = static_cast<pm_prev_data_t*>(grown);
        // realloc does not clear the added part; zeroing it makes new slots look like the
        // calloc'ed ones, with no sample yet.
        memset(record->pm_data + record->num_ports, 0,
               static_cast<size_t>(wanted - record->num_ports) * sizeof(pm_prev_data_t));
        record->num_ports = static_cast<int32_t>(wanted);
    }
    return record;
}

// An empty map returns early and leaves an existing file untouched. Port records cover every slot,
// including those never sampled, which go out as zeros.
void create_record_file(GuidToPrevDataMap* map, uint64_t run_timestamp, const char* path, record_t kind)
{
    if (!map || map->empty() || !path) return;
    std::string content;
    // A size hint for nodes with the default slots: one node gives 20 + 44 * 76 = 3364 bytes.
    // Nodes with more ports just make the string grow.
    content.reserve(FABPROBE_RECORD_HEADER_SIZE +
                    map->size() * FABPROBE_PREV_DATA_SLOTS * sizeof(prev_run_info_t));
    uint8_t header[FABPROBE_RECORD_HEADER_SIZE] = {};
    // Magic at bytes 0 to 3, version at 6 and 7, run timestamp at 8 to 15; the remaining bytes
    // stay zero. read_output_file relies on the same places.
    memcpy(header, kMagic, 4);
    memcpy(header + 6, &kVersion, sizeof(kVersion));
    memcpy(header + 8, &run_timestamp, sizeof(run_timestamp));
    Append(content, header, sizeof(header));
    for (auto& [guid, record] : *map) {
        char guid_text[32] = {};
        // Sixteen zero-padded digits without a 0x prefix: 0x1a becomes 000000000000001a. The rest
        // of the buffer stays zero, so equal GUIDs give equal 32 bytes, which the reader's
        // comparison uses.
        snprintf(guid_text, sizeof(guid_text), "%016lx", static_cast<unsigned long>(guid));
        if (kind == RECORD_TIMESTAMP) {
            AppendRecord(content, record->timestamp, guid_text, -1, nullptr);
        } else if (kind == RECORD_PORT) {
            for (int32_t slot = 0; record->pm_data && slot < record->num_ports; ++slot)
                AppendRecord(content, record->timestamp, guid_text, slot, &record->pm_data[slot]);
        } else {
            fabprobe::Print("[ExportAPI] [ERROR] unsupported file type: %d", static_cast<int>(kind));
        }
    }
    // A temporary file renamed over the old one: a failed write keeps the
    // last good file whole.
    std::string error;
    if (zur::common::FileReplacer::replace(path, content, &error) != zur::common::ReplaceStatus::kOk)
        fabprobe::Print("[ExportAPI] Failed to create a file: %s to save last files written, error: %s", path,
                        error.c_str());
}

namespace {

// Applies one record whose GUID text is already parsed.
void ApplyRecord(GuidToPrevDataMap* map, const prev_run_info_t* record, unsigned long guid,
                 prev_data_t** cached = nullptr)
{
    if (record->port < kLowestPort || record->port > kHighestPort) {
        fabprobe::Print("[ExportAPI] warning: skipped entry of prev_data for guid %lx, invalid port: %d",
                        guid, record->port);
        return;
    }
    // The cached node skips the map lookup while the port fits. Port 44 on a node of 44 slots
    // takes the slow path, which grows the array and returns the same node.
    prev_data_t* node = cached && *cached && record->port < (*cached)->num_ports
                            ? *cached
                            : get_prev_data_per_guid(map, guid, record->port);
    if (cached) *cached = node;
    if (!node) {
        fabprobe::Print("[ExportAPI] warning: failed to allocate prev_data for guid %lx", guid);
        return;
    }
    // Both kinds of record carry the node's time, so the last record applied for a node decides
    // it. Port -1 must return before the indexing below.
    node->timestamp = record->timestamp;
    if (record->port == -1) return;
    pm_prev_data_t& slot = node->pm_data[record->port];
    slot.timestamp = record->sample_timestamp;
    slot.xmit_wait = record->xmit_wait;
    slot.xmit_data = record->xmit_data;
    slot.xmit_pkts = record->xmit_pkts;
}

// The GUID text is read only within its 32 bytes.
bool ParseGuid(const prev_run_info_t* record, unsigned long* guid)
{
    // One byte more than the field, so the text is terminated even when all 32 bytes are used.
    char text[sizeof(record->guid) + 1] = {};
    memcpy(text, record->guid, sizeof(record->guid));
    if (sscanf(text, "%lx", guid) == 1) return true;
    fabprobe::Print("[ExportAPI] warning: failed to read entry from prev_data, invalid GUID: %s", text);
    return false;
}

} // namespace

void add_to_prev_data(GuidToPrevDataMap* map, const prev_run_info_t* record)
{
    if (!map || !record) return;
    unsigned long guid = 0;
    if (ParseGuid(record, &guid)) ApplyRecord(map, record, guid);
}

void read_output_file(GuidToPrevDataMap* map, uint64_t* run_timestamp, const char* path)
{
    if (!map || !path) return;
    FILE* file = fopen(path, "rb");
    if (!file) {
        // A file that does not exist just means there is nothing to load, so it is not reported.
        if (errno != ENOENT)
            fabprobe::Print("[ExportAPI] Failed to open file %s for reading last files written", path);
        return;
    }
    uint8_t header[FABPROBE_RECORD_HEADER_SIZE];
    if (fread(header, 1, sizeof(header), file) != sizeof(header)) {
        fabprobe::Print("[ExportAPI] [ERROR] unable to read data from file %s", path);
        fclose(file);
        return;
    }
    if (memcmp(header, kMagic, 4) != 0) {
        char got[5] = {};
        memcpy(got, header, 4);
        fabprobe::Print("[ExportAPI] Invalid prev_info file %s - expected magic: %s, got %s", path, kMagic,
                        got);
        fclose(file);
        return;
    }
    uint16_t version;
    memcpy(&version, header + 6, sizeof(version));
    if (version != kVersion) {
        fabprobe::Print("[ExportAPI] Invalid prev_info file %s - expected version: %d, got %d", path,
                        kVersion, version);
        fclose(file);
        return;
    }
    // Written once magic and version have matched; on the earlier returns the caller's value stays
    // unchanged.
    if (run_timestamp) memcpy(run_timestamp, header + 8, sizeof(*run_timestamp));
    // Records come grouped by node: a GUID text like the one before is not
    // parsed again.
    std::vector<prev_run_info_t> chunk(4096);
    char last_text[sizeof(prev_run_info_t::guid)] = {};
    unsigned long last_guid = 0;
    bool have_last = false;
    prev_data_t* last_node = nullptr;
    for (;;) {
        const size_t count = fread(chunk.data(), sizeof(prev_run_info_t), chunk.size(), file);
        for (size_t i = 0; i < count; ++i) {
            const prev_run_info_t& record = chunk[i];
            // have_last covers the first record, when last_text holds no text yet. After a failed
            // parse it is false, so the next record is parsed even if its text is the same.
            if (!have_last || memcmp(last_text, record.guid, sizeof(last_text)) != 0) {
                have_last = ParseGuid(&record, &last_guid);
                memcpy(last_text, record.guid, sizeof(last_text));
                // The cached node belongs to the previous GUID; keeping it would store this record
                // under the wrong node.
                last_node = nullptr;
                if (!have_last) continue;
            }
            ApplyRecord(map, &record, last_guid, &last_node);
        }
        if (count < chunk.size()) break; // end of file; a partial last record is dropped
    }
    fclose(file);
}

void update_timestamp_in_record(zur_api_context_t* context, uint64_t guid, GuidToPrevDataMap* map)
{
    const uint64_t timestamp = context ? zur_api_get_file_timestamp(context) : 0;
    // Port 0 fits any record, so this finds or creates the node without growing it.
    prev_data_t* record = timestamp ? get_prev_data_per_guid(map, guid, 0) : nullptr;
    if (!record) {
        fabprobe::Print("[ExportAPI] [WARNING] Failed to get file timestamp");
        return;
    }
    record->timestamp = timestamp;
}

void update_context_with_prev_timestamp(zur_api_context_t* context, const zur_api_params_t* params,
                                        const char* guid_text, GuidToPrevDataMap* map)
{
    unsigned long guid = 0;
    // This text must start with 0x, unlike the GUID text in the record file.
    if (!context || !params || !guid_text || !map || sscanf(guid_text, "0x%lx", &guid) != 1) return;
    auto it = map->find(guid);
    if (it == map->end() || !it->second) return;
    const uint64_t timestamp = it->second->timestamp;
    // The subtraction is unsigned: with a limit of 100 and a current time of 1000, 950 is
    // accepted, while a stored time of 1010 wraps to a huge value and is refused.
    if (zur_api_get_timestamp() - timestamp < params->file_time_limit)
        zur_api_set_first_timestamp(context, timestamp);
}
