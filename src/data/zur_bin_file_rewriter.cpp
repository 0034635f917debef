#include "data/zur_bin_file_rewriter.h"

#include <string.h>

#include <algorithm>

#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "data/zur_data_file_header.h"
#include "data/zur_schema.h"

namespace zur::data {

namespace {

constexpr uint32_t kMaxBlockSize = 125829120;

struct Scan {
    std::vector<ScannedBlock> schemas;
    std::vector<ScannedBlock> counters;
    std::vector<ScannedBlock> events;
    std::vector<ScannedBlock> others;
};

bool ScanInput(const std::vector<uint8_t>& input, uint32_t old_size, Scan& scan)
{
    const size_t size = input.size();
    size_t pos = ZUR_DATA_FILE_HEADER_SIZE;
    while (size - pos >= 4) {
        const uint8_t* block = input.data() + pos;
        const size_t left = size - pos;
        const zur_data_block_type_t type = zur_data_block_get_type(block);
        if (type == ZUR_SCHEMAS_BLOCK) {
            uint16_t length = 0;
            if (left >= ZUR_SCHEMA_BLOCK_SIZE) memcpy(&length, block + 4, sizeof(length));
            // A length of 0 would never move the scan on.
            if (left < ZUR_SCHEMA_BLOCK_SIZE || length == 0 || length > left) {
                zur_log_warning("[BinFileRewriter] Truncated schema block at offset %zu", pos);
                return false;
            }
            scan.schemas.push_back({pos, length, 0});
            pos += length;
            continue;
        }
        if (left < old_size) {
            switch (type) {
            case ZUR_COUNTERS_BLOCK:
                zur_log_warning("[BinFileRewriter] Truncated counters block at offset %zu", pos);
                break;
            case ZUR_EVENTS_BLOCK:
                zur_log_warning("[BinFileRewriter] Truncated events block at offset %zu", pos);
                break;
            case ZUR_BLOB_BLOCK:
            case ZUR_PAGE_BLOCK:
            case ZUR_CNTX_BLOCK:
                zur_log_warning("[BinFileRewriter] Truncated block at offset %zu", pos);
                break;
            default: zur_log_warning("[BinFileRewriter] Truncated unknown block at offset %zu", pos); break;
            }
            return false;
        }
        switch (type) {
        case ZUR_COUNTERS_BLOCK: {
            uint64_t timestamp = 0;
            memcpy(&timestamp, block + 8, sizeof(timestamp));
            scan.counters.push_back({pos, old_size, timestamp});
            break;
        }
        case ZUR_EVENTS_BLOCK: scan.events.push_back({pos, old_size, 0}); break;
        case ZUR_BLOB_BLOCK:
        case ZUR_PAGE_BLOCK:
        case ZUR_CNTX_BLOCK: scan.others.push_back({pos, old_size, 0}); break;
        default: break;
        }
        pos += old_size;
    }
    return true;
}

// Appends the old block grown to `new_size`: with zeros, or, for a counters
// block, with its values (bytes 16 to old) repeated from their start.
void AppendGrown(std::vector<uint8_t>& out, const uint8_t* block, uint32_t old_size, uint32_t new_size,
                 bool repeat_values)
{
    const size_t start = out.size();
    out.insert(out.end(), block, block + old_size);
    out.resize(start + new_size, 0);
    const size_t values = old_size - ZUR_COUNTERS_DATA_HEADER_SIZE;
    if (!repeat_values || values == 0) return;
    uint8_t* dst = out.data() + start + old_size;
    size_t remaining = new_size - old_size;
    while (remaining > 0) {
        const size_t n = std::min(remaining, values);
        memcpy(dst, block + ZUR_COUNTERS_DATA_HEADER_SIZE, n);
        dst += n;
        remaining -= n;
    }
}

} // namespace

bool BinFileRewriter::RewriteAndSplitStreaming(const std::vector<uint8_t>& input,
                                               const SchemaMapping& mapping, const Writer& writer)
{
    const uint32_t old_size = mapping.original_block_size;
    const uint32_t new_size = mapping.new_block_size;
    if (old_size == 0) {
        zur_log_error("[BinFileRewriter] old_block_size is 0");
        return false;
    }
    if (new_size < old_size) {
        zur_log_error("[BinFileRewriter] new_block_size (%u) < old (%u)", new_size, old_size);
        return false;
    }
    if (input.size() <= ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("[BinFileRewriter] no data after header");
        return false;
    }
    if (old_size < 16 || old_size > kMaxBlockSize) {
        zur_log_error("[BinFileRewriter] unreasonable block_size=%u", old_size);
        return false;
    }
    Scan scan;
    if (!ScanInput(input, old_size, scan)) return false;
    zur_log_debug("[BinFileRewriter] Scan: counters=%zu schema=%zu events=%zu other=%zu",
                  scan.counters.size(), scan.schemas.size(), scan.events.size(), scan.others.size());

    const uint32_t ratio = new_size / old_size;
    size_t files = 1, per_file = 0, remainder = 0;
    if (!scan.counters.empty()) {
        files = std::min<size_t>(scan.counters.size(), std::max<uint32_t>(ratio, 1));
        per_file = scan.counters.size() / files;
        remainder = scan.counters.size() % files;
    }
    zur_log_debug("[BinFileRewriter] Split: %zu files, %zu blocks/file, %zu remainder, ratio=%u", files,
                  per_file, remainder, ratio);

    uint8_t new_id[ZUR_SCHEMA_ID_SIZE];
    if (!zur_schema_from_id_string(mapping.new_schema_id.c_str(), new_id)) {
        zur_log_error("[BinFileRewriter] invalid new schema ID: %s", mapping.new_schema_id.c_str());
        return false;
    }
    zur_data_file_header_t in_header;
    memcpy(&in_header, input.data(), sizeof(in_header));
    size_t schemas_bytes = 0;
    for (const ScannedBlock& b : scan.schemas)
        schemas_bytes += b.size;

    size_t next = 0;
    for (size_t k = 0; k < files; ++k) {
        const size_t take = per_file + (k < remainder ? 1 : 0);
        size_t reserve = ZUR_DATA_FILE_HEADER_SIZE + schemas_bytes + static_cast<size_t>(new_size) * take;
        if (k == 0) reserve += static_cast<size_t>(new_size) * (scan.events.size() + scan.others.size());
        OutputFileData file;
        file.data.reserve(reserve);
        file.data.resize(ZUR_DATA_FILE_HEADER_SIZE + schemas_bytes);
        memcpy(file.data.data(), input.data(), ZUR_DATA_FILE_HEADER_SIZE);
        size_t at = ZUR_DATA_FILE_HEADER_SIZE;
        for (const ScannedBlock& b : scan.schemas) {
            memcpy(file.data.data() + at, input.data() + b.offset, b.size);
            at += b.size;
        }
        if (k == 0) {
            for (const ScannedBlock& b : scan.events)
                AppendGrown(file.data, input.data() + b.offset, old_size, new_size, false);
            for (const ScannedBlock& b : scan.others)
                AppendGrown(file.data, input.data() + b.offset, old_size, new_size, false);
        }
        uint64_t first = 0, last = 0;
        for (size_t i = 0; i < take; ++i) {
            const ScannedBlock& b = scan.counters[next + i];
            AppendGrown(file.data, input.data() + b.offset, old_size, new_size, true);
            first = i == 0 ? b.timestamp : std::min(first, b.timestamp);
            last = i == 0 ? b.timestamp : std::max(last, b.timestamp);
        }
        next += take;
        if (take == 0) {
            first = in_header.first_timestamp;
            last = in_header.last_timestamp;
        }
        if (k == 0) first = std::min(first, in_header.first_timestamp);
        if (k == files - 1) last = std::max(last, in_header.last_timestamp);

        zur_data_file_header_t* header = reinterpret_cast<zur_data_file_header_t*>(file.data.data());
        memcpy(header->counters_schema_id, new_id, sizeof(new_id));
        header->block_size = new_size;
        header->file_size = file.data.size();
        header->first_timestamp = first;
        header->last_timestamp = last;
        file.first_timestamp = first;
        file.last_timestamp = last;
        file.counter_blocks = take;
        if (!writer(std::move(file), k, files)) {
            zur_log_error("[BinFileRewriter] Writer callback failed at file %zu/%zu", k, files);
            return false;
        }
    }
    zur_log_debug("[BinFileRewriter] Done: %zu output files, %zu counter blocks rewritten", files,
                  scan.counters.size());
    return true;
}

bool BinFileRewriter::RewriteAndSplit(const std::vector<uint8_t>& input, const SchemaMapping& mapping,
                                      std::vector<OutputFileData>& out)
{
    out.clear();
    return RewriteAndSplitStreaming(input, mapping,
                                    [&out](OutputFileData&& file, size_t index, size_t count) {
                                        if (index == 0) out.reserve(count);
                                        out.push_back(std::move(file));
                                        return true;
                                    });
}

} // namespace zur::data
