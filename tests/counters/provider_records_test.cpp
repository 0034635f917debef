/*
 * Pins the binary layout of the records that cross the plug-in boundary, since a plug-in compiled
 * on its own reads and writes them by offset and not by field name. Two tests walk a table of
 * field name, actual offset and expected offset, then check the total size; a third covers the
 * status record, the page hint and the numeric values of flags and return codes. No record is
 * built and no plug-in is loaded, so the tests share no state. The expected numbers assume
 * eight-byte pointers.
 */
#include "data/zur_provider.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Plug-ins built apart fill these records; the host reads them. The
// static_asserts beside the declarations pin sizes; here every field's
// offset is checked against the order and widths plug-ins are built with.
TEST(ProviderRecords, CounterProviderFieldOffsets)
{
    // index and initialized share the first eight bytes; from offset 8 on the entries sit eight
    // bytes apart, so a narrower member there is followed by padding. Swapping two callbacks keeps
    // the record size but shows up here as two wrong rows.
    const struct {
        const char* field;
        size_t offset;
        size_t expected;
    } fields[] = {
        {"index", offsetof(zur_provider_t, index), 0},
        {"initialized", offsetof(zur_provider_t, initialized), 4},
        {"name", offsetof(zur_provider_t, name), 8},
        {"description", offsetof(zur_provider_t, description), 16},
        {"num_components", offsetof(zur_provider_t, num_components), 24},
        {"components", offsetof(zur_provider_t, components), 32},
        {"num_samples", offsetof(zur_provider_t, num_samples), 40},
        {"data", offsetof(zur_provider_t, data), 48},
        {"initialize", offsetof(zur_provider_t, initialize), 56},
        {"finalize", offsetof(zur_provider_t, finalize), 64},
        {"set_components_status", offsetof(zur_provider_t, set_components_status), 72},
        {"get_components_status", offsetof(zur_provider_t, get_components_status), 80},
        {"create_counter_group", offsetof(zur_provider_t, create_counter_group), 88},
        {"free_counter_group", offsetof(zur_provider_t, free_counter_group), 96},
        {"add_counter_to_group", offsetof(zur_provider_t, add_counter_to_group), 104},
        {"start_counter_group", offsetof(zur_provider_t, start_counter_group), 112},
        {"stop_counter_group", offsetof(zur_provider_t, stop_counter_group), 120},
        {"read_counter_group_values", offsetof(zur_provider_t, read_counter_group_values), 128},
        {"post_read", offsetof(zur_provider_t, post_read), 136},
        {"pre_read", offsetof(zur_provider_t, pre_read), 144},
        {"get_blocks_per_progress", offsetof(zur_provider_t, get_blocks_per_progress), 152},
    };
    // EXPECT keeps the loop going after a mismatch, so a field inserted in the middle also reports
    // the shifted rows behind it by name.
    for (const auto& f : fields)
        EXPECT_EQ(f.offset, f.expected) << f.field;
    // The last callback starts at 152 and takes eight bytes, giving 160. A field appended at the
    // end leaves the offsets above intact and is caught by the size.
    EXPECT_EQ(sizeof(zur_provider_t), 160u);
}

TEST(ProviderRecords, EventProviderFieldOffsets)
{
    // name has to start on a multiple of eight, so it sits at 8 even if version is narrower than
    // that.
    const struct {
        const char* field;
        size_t offset;
        size_t expected;
    } fields[] = {
        {"version", offsetof(zur_event_provider_t, version), 0},
        {"name", offsetof(zur_event_provider_t, name), 8},
        {"description", offsetof(zur_event_provider_t, description), 16},
        {"statistics", offsetof(zur_event_provider_t, statistics), 24},
        {"reserved", offsetof(zur_event_provider_t, reserved), 32},
        {"initialize", offsetof(zur_event_provider_t, initialize), 40},
        {"initialize_push", offsetof(zur_event_provider_t, initialize_push), 48},
        {"start", offsetof(zur_event_provider_t, start), 56},
        {"progress", offsetof(zur_event_provider_t, progress), 64},
        {"stop", offsetof(zur_event_provider_t, stop), 72},
        {"finalize", offsetof(zur_event_provider_t, finalize), 80},
        {"get_sources", offsetof(zur_event_provider_t, get_sources), 88},
        {"get_page_hint", offsetof(zur_event_provider_t, get_page_hint), 96},
        {"command", offsetof(zur_event_provider_t, command), 104},
        {"get_configuration", offsetof(zur_event_provider_t, get_configuration), 112},
        {"on_disable", offsetof(zur_event_provider_t, on_disable), 120},
        {"on_enable", offsetof(zur_event_provider_t, on_enable), 128},
        {"set_host_context", offsetof(zur_event_provider_t, set_host_context), 136},
        {"get_runtime_status", offsetof(zur_event_provider_t, get_runtime_status), 144},
        {"data", offsetof(zur_event_provider_t, data), 152},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.offset, f.expected) << f.field;
    EXPECT_EQ(sizeof(zur_event_provider_t), 160u);
}

TEST(ProviderRecords, StatusRecordAndPageHint)
{
    EXPECT_EQ(sizeof(zur_event_provider_status_t), 24u);
    EXPECT_EQ(offsetof(zur_event_provider_status_t, num_samples), 0u);
    EXPECT_EQ(offsetof(zur_event_provider_status_t, status_message), 8u);
    // The eight bytes from 16 to the end at 24 hold status_set and the padding that keeps the
    // record a multiple of eight.
    EXPECT_EQ(offsetof(zur_event_provider_status_t, status_set), 16u);
    EXPECT_EQ(sizeof(zur_page_hint_t), 24u);
    EXPECT_EQ(offsetof(zur_page_hint_t, auto_stop_timeout), 16u);
    // An OR of 7 means the three flags together cover bits 0 to 2. If two one-bit flags had the
    // same value, a bit would stay clear, as in 1 | 2 | 2 = 3.
    EXPECT_EQ(ZUR_PAGE_HINT_BLOCK_SIZE | ZUR_PAGE_HINT_SHARE | ZUR_PAGE_HINT_COUNTERS, 7);
    // Progress codes are compiled into plug-ins as plain integers, so renumbering them would
    // change what an existing plug-in reports.
    EXPECT_EQ(ZUR_PROGRESS_ERROR, -1);
    EXPECT_EQ(ZUR_PROGRESS_BATCH_HAS_MORE_DATA, 4);
}

} // namespace
