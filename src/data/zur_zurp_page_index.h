#pragma once

// The read side of packed pages: an index of the "ZURP" blocks laid back to
// back in a caller's buffer (position, sizes, encoding, time range), time
// queries over it, and the payload or decoded content of one page.
//
// The index never owns or copies the buffer: every call that reads page
// bytes takes the buffer again, and it must be the one Build walked. The
// const calls may run on several threads at once; Build must not run
// alongside any other call on the same index.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/zur_export.h"

namespace zur::data {

class ZUR_EXPORT ZurpPageIndex {
public:
    struct PageEntry {
        uint64_t offset = 0; // of the page's "ZURP" in the buffer
        uint32_t compressed_size = 0;
        uint8_t header_size = 0;
        uint8_t encoding = 0;
        uint64_t uncompressed_size = 0; // 0 for 'U' and when unknown
        uint64_t first_timestamp = 0;
        uint64_t last_timestamp = 0;
    };

    // Indexes the pages from the start of the buffer up to the first one
    // that is not whole; true when at least one was found.
    bool Build(const uint8_t* buffer, size_t length);

    // Time queries treat the entries as sorted by time.
    size_t LowerBound(uint64_t time) const;
    std::pair<size_t, size_t> FindOverlapping(uint64_t from, uint64_t to) const;
    std::vector<size_t> GetPagesForQuery(uint64_t from, uint64_t to, uint64_t step, uint64_t lookback) const;

    std::pair<const uint8_t*, size_t> GetCompressedPayload(const uint8_t* buffer, size_t page_index) const;
    uint64_t TotalUncompressedSize() const;
    bool DecompressPage(const uint8_t* buffer, size_t page_index, std::vector<uint8_t>& out) const;

    // The counters block size of decoded page data: the smallest stride s
    // (from 16, in steps of 4) that divides the length and finds a counters
    // block at every multiple of s; the length when none does; 0 when the
    // data does not start with a counters block.
    static size_t DetectCounterBlockStride(const uint8_t* data, size_t length);

    const std::vector<PageEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

private:
    std::vector<PageEntry> entries_;
};

} // namespace zur::data
