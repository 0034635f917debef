/*
 * Computes the page limit from the largest record and the wanted size, then turns that limit and
 * an optional hint into page and block sizes that are multiples of 256 where pages are concerned.
 */
#include "counters/zur_plugin_manager_page_size.h"

#include "data/zur_data_page.h"

namespace zur::plugins {

namespace {

constexpr uint64_t kPageAlign = 256;
constexpr uint64_t kPageHeader = 720;
constexpr uint64_t kCountersOverhead = kPageHeader + 16;
constexpr uint64_t kEventsOverhead = kPageHeader + 256 + 16;

uint64_t RoundUp(uint64_t value)
{
    return (value + kPageAlign - 1) / kPageAlign * kPageAlign;
}

uint64_t RoundDown(uint64_t value)
{
    return value / kPageAlign * kPageAlign;
}

} // namespace

PageLimit ComputePageLimit(bool counters, uint32_t record_size, uint64_t wanted)
{
    PageLimit result;
    // A 100-byte record gives 836 for counters, rounded up to 1024, and 1092 for events, rounded
    // up to 1280.
    const uint64_t minimum =
        RoundUp(uint64_t{record_size} + (counters ? kCountersOverhead : kEventsOverhead));
    result.minimum = static_cast<uint32_t>(minimum);
    // The limit is kept in 32 bits.
    result.limit = static_cast<uint32_t>(wanted >= minimum ? wanted : minimum);
    result.raised = wanted < minimum;
    return result;
}

PageLayout ComputePageLayout(const zur_page_hint_t* hint, uint32_t limit)
{
    PageLayout layout;
    if (hint) {
        if ((hint->flags & ZUR_PAGE_HINT_BLOCK_SIZE) && hint->block_size != 0)
            layout.block_size = hint->block_size;
        if (hint->flags & ZUR_PAGE_HINT_SHARE) layout.share = hint->share_pages != 0;
        if (hint->flags & ZUR_PAGE_HINT_COUNTERS) layout.counters_hint = hint->counters_hint != 0;
    }
    if (layout.counters_hint) {
        layout.page_size = RoundDown(limit);
    } else if (layout.block_size != 0) {
        // A hinted block sets the page size by itself, whatever the limit: 4096 plus 720 is 4816,
        // rounded up to 4864.
        layout.page_size = RoundUp(uint64_t{layout.block_size} + kPageHeader);
    } else {
        layout.page_size = RoundDown(limit);
        // Cannot underflow for a limit from ComputePageLimit, whose minimum is at least 768.
        layout.block_size = static_cast<uint32_t>(layout.page_size - kPageHeader);
    }
    return layout;
}

} // namespace zur::plugins
