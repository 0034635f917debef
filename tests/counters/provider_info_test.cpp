/*
 * Checks the C functions that name run statuses, hold status messages and describe an event
 * provider as JSON or as text lines. The two status records treat their message differently: the
 * provider info copies the caller's text, while the event status record takes over a heap string
 * and frees it. The destroy functions and the status setter accept null records.
 */
#include "counters/zur_provider_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_json.h"

namespace {

TEST(ProviderInfo, RunStatusTexts)
{
    // The known statuses run from 0 to 5; values on either side, such as 6 and -1, give "unknown".
    const struct {
        int32_t status;
        const char* text;
    } cases[] = {
        {0, "created"}, {1, "initialized"}, {2, "running"}, {3, "stopped"},
        {4, "failed"},  {5, "not found"},   {6, "unknown"}, {-1, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(zur_provider_run_status_to_string(c.status), c.text) << c.status;
}

TEST(ProviderInfo, SetStatusCopiesAndClearsMessage)
{
    zur_provider_info_t* info = zur_provider_info_create();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->status, 0);
    EXPECT_EQ(info->status_message, nullptr);
    char text[] = "Start failed";
    zur_provider_info_set_status(info, 4, text);
    // Changing the caller's buffer afterwards shows that the record holds its own copy. A later
    // null message clears it.
    text[0] = 'X';
    EXPECT_EQ(info->status, 4);
    EXPECT_STREQ(info->status_message, "Start failed");
    zur_provider_info_set_status(info, 2, nullptr);
    EXPECT_EQ(info->status, 2);
    EXPECT_EQ(info->status_message, nullptr);
    zur_provider_info_set_status(nullptr, 1, "x");
    zur_provider_info_destroy(info);
    zur_provider_info_destroy(nullptr);
}

TEST(ProviderInfo, EventProviderStatusRecord)
{
    zur_event_provider_status_t* status = zur_event_provider_status_create();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->num_samples, 0u);
    EXPECT_EQ(status->status_message, nullptr);
    EXPECT_EQ(status->status_set, 0u);
    // Must be heap memory, since destroying the record frees it; a string literal here would break
    // that.
    status->status_message = strdup("owned by the record");
    zur_event_provider_status_destroy(status);
    zur_event_provider_status_destroy(nullptr);
}

TEST(ProviderInfo, DescriptionAsJsonAndLines)
{
    zur_event_provider_t record{};
    record.name = "perf_event";
    record.description = "PMU \"events\"";
    // The version is packed with major in the low byte, minor from bit 8 and patch from bit 16: 1
    // + 1792 + 196608 = 198401 reads as 1.7.3.
    record.version = 1u | (7u << 8) | (3u << 16);

    json_value_t* value = zur_event_provider_jsonify_info(&record);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(zur::json::CompactText(value->document),
              R"({"name":"perf_event","description":"PMU \"events\"","version":"1.7.3"})");
    json_value_free(value);
    EXPECT_EQ(zur_event_provider_jsonify_info(nullptr), nullptr);

    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    zur_event_provider_print_info(&record, stream);
    // The stream's buffer and size are dependable after a flush or close, so it is closed before
    // they are read. The buffer is then freed by the caller.
    fclose(stream);
    EXPECT_EQ(std::string(text, size), "Provider             : perf_event\n"
                                       "Description          : PMU \"events\"\n"
                                       "Version              : 1.7.3\n");
    free(text);
}

} // namespace
