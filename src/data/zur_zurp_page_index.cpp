/*
 * Walks a buffer of packed pages once, keeps a record of each whole page, and answers time queries
 * from those records. Build fills entries_ and has to run first; the queries search it by
 * bisection and give page indexes, which GetCompressedPayload and DecompressPage turn into bytes.
 * Records hold offsets, not pointers, so the caller passes the same buffer again.
 * DetectCounterBlockStride stands apart and works on data already decoded.
 */
#include "data/zur_zurp_page_index.h"

#include <string.h>

#include <algorithm>

#include "common/zur_log.h"
#include "data/zur_data_page.h"
#include "data/zur_packed_page.h"

namespace zur::data {

namespace {

// Magic, H, encoding, payload length and both timestamps.
constexpr size_t kMinPageHead = 26;

// Fields sit at offsets such as 6, 10 and 18 of a page with no alignment promised, so the value is
// copied out, in host byte order.
template <typename T> T readAt(const uint8_t* p)
{
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Bytes from the packed page header (offset + 4) to the page's end.
size_t headerAvailable(const ZurpPageIndex::PageEntry& e)
{
    return static_cast<size_t>(e.header_size) + e.compressed_size + 4;
}

} // namespace

bool ZurpPageIndex::Build(const uint8_t* buffer, size_t length)
{
    // Old records go first, so a failed Build leaves an empty index, not the last buffer's pages.
    entries_.clear();
    if (!buffer || length < kMinPageHead) return false;
    size_t p = 0;
    while (length - p >= kMinPageHead) {
        const uint8_t* block = buffer + p;
        if (zur_data_block_get_type(block) != ZUR_PAGE_BLOCK) break;
        const size_t header_size = block[4];
        const size_t payload = readAt<uint32_t>(block + 6);
        // The header size counts from byte 4; the 8 is the two four-byte marks at the ends. A
        // header of 22 and a payload of 100 make 130 bytes, with the closing mark at 126.
        const size_t page_size = header_size + payload + 8;
        // The length test must come before memcmp, which would read past the buffer on a cut-off
        // page. It also keeps p within length, so length - p cannot wrap.
        if (length - p < page_size || memcmp(block + 4 + header_size + payload, "zurp", 4) != 0) break;
        PageEntry e;
        e.offset = p;
        e.compressed_size = static_cast<uint32_t>(payload);
        e.header_size = static_cast<uint8_t>(header_size);
        e.encoding = block[5];
        e.uncompressed_size = zur_zurp_uncompressed_data_size(block + 4, page_size - 4);
        e.first_timestamp = readAt<uint64_t>(block + 10);
        e.last_timestamp = readAt<uint64_t>(block + 18);
        entries_.push_back(e);
        p += page_size;
    }
    if (entries_.empty()) {
        zur_log_warning("[zurp_reader] No valid ZURP pages found");
        return false;
    }
    return true;
}

size_t ZurpPageIndex::LowerBound(uint64_t time) const
{
    // With pages ending at 10, 20 and 30, time 20 gives index 1 and time 31 gives 3, the number of
    // pages.
    const auto it = std::partition_point(entries_.begin(), entries_.end(),
                                         [time](const PageEntry& e) { return e.last_timestamp < time; });
    return static_cast<size_t>(it - entries_.begin());
}

std::pair<size_t, size_t> ZurpPageIndex::FindOverlapping(uint64_t from, uint64_t to) const
{
    if (entries_.empty()) return {0, 0};
    const size_t first = LowerBound(from);
    if (first == entries_.size()) return {first, first};
    // The result is a half-open index range, while both times are inclusive: pages 0-10, 11-20 and
    // 21-30 asked for 15 to 21 give {1, 3}.
    const auto it =
        std::partition_point(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
                             [to](const PageEntry& e) { return e.first_timestamp <= to; });
    return {first, static_cast<size_t>(it - entries_.begin())};
}

std::vector<size_t> ZurpPageIndex::GetPagesForQuery(uint64_t from, uint64_t to, uint64_t step,
                                                    uint64_t lookback) const
{
    std::vector<size_t> pages;
    if (entries_.empty()) return pages;
    // With a lookback shorter than the step there are gaps between the windows, so each step is
    // searched by itself. From 100 to 250 with step 100 and lookback 10, the windows are 90-100,
    // 190-200 and 240-250.
    if (lookback != 0 && lookback < step) {
        if (to < from) return pages;
        uint64_t t = from;
        for (;;) {
            const auto [first, end] = FindOverlapping(lookback > t ? 0 : t - lookback, t);
            for (size_t i = first; i < end; ++i)
                if (pages.empty() || pages.back() != i) pages.push_back(i);
            // Comparing the distance left keeps t + step from overflowing. A remainder shorter
            // than a step moves t to the end, which so gets its own window.
            if (to - t >= step) {
                t += step;
            } else if (t == to) {
                break;
            } else {
                t = to;
            }
        }
        return pages;
    }
    const auto [first, end] = FindOverlapping(lookback > from ? 0 : from - lookback, to);
    for (size_t i = first; i < end; ++i)
        pages.push_back(i);
    return pages;
}

std::pair<const uint8_t*, size_t> ZurpPageIndex::GetCompressedPayload(const uint8_t* buffer,
                                                                      size_t page_index) const
{
    if (page_index >= entries_.size()) {
        zur_log_error("[zurp_reader] page_idx %zu out of range (%zu pages)", page_index, entries_.size());
        return {nullptr, 0};
    }
    const PageEntry& e = entries_[page_index];
    return {buffer + e.offset + 4 + e.header_size, e.compressed_size};
}

uint64_t ZurpPageIndex::TotalUncompressedSize() const
{
    uint64_t total = 0;
    for (const PageEntry& e : entries_)
        total += e.uncompressed_size;
    return total;
}

bool ZurpPageIndex::DecompressPage(const uint8_t* buffer, size_t page_index, std::vector<uint8_t>& out) const
{
    if (page_index >= entries_.size()) {
        zur_log_error("[zurp_reader] page_idx %zu out of range (%zu pages)", page_index, entries_.size());
        return false;
    }
    const PageEntry& e = entries_[page_index];
    const uint8_t* header = buffer + e.offset + 4;
    // A size of 0 is an error here, and the index also holds 0 for 'U' pages; their bytes come
    // from GetCompressedPayload. Up to this point a failure leaves `out` as it was.
    const uint64_t size = zur_zurp_uncompressed_data_size(header, headerAvailable(e));
    if (size == 0) {
        zur_log_error("[zurp_reader] Page %zu: uncompressed size is 0", page_index);
        return false;
    }
    out.resize(static_cast<size_t>(size));
    if (!zur_zurp_uncompress(header, headerAvailable(e), out.data(), out.size())) {
        zur_log_error("[zurp_reader] Page %zu: decompression failed", page_index);
        return false;
    }
    return true;
}

size_t ZurpPageIndex::DetectCounterBlockStride(const uint8_t* data, size_t length)
{
    if (!data || length < 4 || zur_data_block_get_type(data) != ZUR_COUNTERS_BLOCK) return 0;
    // A value byte 0x44 ('D') at a 4-aligned position is no block start: a
    // stride must divide the data and find a counters block at every step.
    for (size_t s = 16; s < length; s += 4) {
        // For 96 bytes with blocks at 0, 32 and 64, strides 16 and 24 divide the length but miss a
        // block at their first step, and 32 is returned.
        if (length % s != 0) continue;
        bool every = true;
        for (size_t k = s; k < length; k += s) {
            if (zur_data_block_get_type(data + k) != ZUR_COUNTERS_BLOCK) {
                every = false;
                break;
            }
        }
        if (every) return s;
    }
    return length;
}

} // namespace zur::data
