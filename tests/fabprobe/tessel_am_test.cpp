// The aggregation-manager plug-in: the file's life cycle by modification
// time, the conversion of its JSON into the record, and the worker writing
// one event per new version until the stop.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_tessel_am_plugin.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

// Feeds the plug-in a JSON file whose modification time is set by hand, so that a new version does
// not depend on the clock. Three tests call the field table, the poll and the conversion directly;
// the last one starts the real worker and reads back the events it wrote. The path and the
// settings are in the environment before a worker starts. The modification time last seen outlives
// a poll and even a worker, so tests that write the file use times not used before.
constexpr size_t kRecord = 312;

class TesselAmTest : public InProcess {
public:
    static void SetUpTestSuite()
    {
        InProcess::SetUpTestSuite();
        // Built after the base set-up because it needs root_.
        file_ = root_ + "/am.json";
        // Read once per process, on the worker's first run.
        setenv("ZUR_EXPORT_API_TESSELAM_DATA_FILE", file_.c_str(), 1);
        // With an hour between polls a worker looks at the file once and then sleeps through the
        // rest of a test.
        setenv("ZUR_EXPORT_API_TESSELAM_RATE_SEC", "3600", 1);
        setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", "am/{{source}}{{id}}.bin", 1);
    }

protected:
    // Writes the file and sets its modification time.
    static void Put(const std::string& text, time_t seconds, long nanoseconds)
    {
        // The temporary stream is flushed and closed at the end of this statement. Were it still
        // open at utimensat, a later flush would replace the chosen time with the current one.
        std::ofstream(file_, std::ios::trunc) << text;
        // utimensat takes the access time first and the modification time second; both get the
        // same value.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
    }
    static std::string Poll()
    {
        char* text = get_tesselam_data_if_changed(file_.c_str());
        std::string out = text ? text : "<none>";
        free(text);
        return out;
    }
    static void Layout(tessel_am_events_extra_t& extra)
    {
        // The layout the provider builds: fields in order, 64 then 8 bytes.
        extra.field_count = kTesselAmFields;
        uint32_t offset = 0;
        // Field 0 takes bytes 0 to 63 and field i starts at 64 + 8 * (i - 1). Field 31 thus starts
        // at 304 and ends at 312, which is kRecord.
        for (int i = 0; i < kTesselAmFields; ++i) {
            const bool text = i == 0;
            extra.layout[i] = {offset, text ? 64u : 8u, text ? uint32_t{'c'} : uint32_t{'u'}};
            offset += extra.layout[i].length;
        }
        extra.record_size = offset;
    }
    static inline std::string file_;
};

TEST_F(TesselAmTest, FieldsAndLayout)
{
    const zur_api_event_field_info_t* f = tessel_am_info_fields();
    EXPECT_STREQ(f[0].field_name, "metadata_host");
    EXPECT_EQ(f[0].array_length, 64u);
    EXPECT_EQ(fabprobe::plugin::RecordSize(f, kTesselAmFields), kRecord);
    // rfind with position 0 can match only at the start, so this counts the descriptions that
    // begin with the dotted prefix.
    int top_level = 0;
    for (int i = 0; i < kTesselAmFields; ++i)
        if (std::string(f[i].description).rfind("history_ended_jobs_duration_in_hours_histogram.", 0) == 0)
            ++top_level;
    EXPECT_EQ(top_level, 6);
    EXPECT_STREQ(f[31].description, "history_ended_jobs_duration_in_hours_histogram.bucket_infinity");
}

TEST_F(TesselAmTest, FileLifeCycleByModificationTime)
{
    Put("{\"a\":1}", 1700000000, 100);
    EXPECT_EQ(Poll(), "{\"a\":1}");
    EXPECT_EQ(Poll(), "<none>") << "unchanged";
    // Another version within the same second is seen.
    Put("{\"a\":2}", 1700000000, 200);
    EXPECT_EQ(Poll(), "{\"a\":2}");
    // Identical content with a new time is another version.
    Put("{\"a\":2}", 1700000001, 0);
    EXPECT_EQ(Poll(), "{\"a\":2}");
    // One byte over the limit; the 4096 spaces further down are returned whole. Blank text passes
    // there, so the poll judges the size and leaves the JSON to the conversion.
    const std::string big(4097, ' ');
    Put(big, 1700000002, 0);
    std::string out = Printed([] { EXPECT_EQ(Poll(), "<none>"); });
    EXPECT_NE(
        out.find("[ExportAPI][TesselAM] [ExportAPI] tesselam json file exceeds 4K - going to ignore it"),
        std::string::npos);
    EXPECT_EQ(Poll(), "<none>") << "stays ignored until it changes";
    Put(std::string(4096, ' '), 1700000003, 0);
    EXPECT_EQ(Poll().size(), 4096u);
    std::filesystem::remove(file_);
    out = Printed([] { EXPECT_EQ(Poll(), "<none>"); });
    EXPECT_NE(out.find("[ExportAPI][TesselAM] [WARNING] could not open TESSEL_AM file:  " + file_),
              std::string::npos);
}

TEST_F(TesselAmTest, ConversionTable)
{
    tessel_am_events_extra_t extra{};
    Layout(extra);
    std::vector<uint8_t> record(kRecord, 0);
    // Counts fields as the table does, with the text as field 0: field 1 is at byte 64, field 2 at
    // 72. Field 0 itself must be read as bytes.
    auto u64 = [&](int field) { return fabprobe::Load<uint64_t>(record.data(), 64 + 8 * (field - 1)); };
    const std::string host70(70, 'h');
    // One call covers the edges: 70 characters are cut to 64, 12.9 loses its fraction, 1e30 and
    // -1e300 lie outside the range, and a quoted 7 is not taken as a number.
    ASSERT_EQ(convert_json_to_struct(&extra,
                                     ("{\"metadata\":{\"host\":\"" + host70 +
                                      "\",\"timestamp\":12.9},\"active_jobs\":-1,"
                                      "\"history\":{\"jobs_ended_successfully\":1e30},"
                                      "\"history_ended_jobs_duration_in_hours_histogram\":{\"bucket_1\":"
                                      "9223372036854775808,\"bucket_12\":-1e300},"
                                      "\"trees_level_histogram\":{\"bucket_0\":\"7\"}}")
                                         .c_str(),
                                     record.data()),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), 64), std::string(64, 'h'))
        << "no NUL";
    EXPECT_EQ(u64(1), 12u);
    EXPECT_EQ(u64(2), UINT64_MAX) << "-1 is its two's complement";
    EXPECT_EQ(u64(25), UINT64_MAX) << "clamped at 2^64";
    EXPECT_EQ(u64(26), 1ull << 63);
    // -2^63 in two's complement has just the top bit set, so this equals field 26, which got there
    // from the positive value 2^63.
    EXPECT_EQ(u64(27), 1ull << 63) << "clamped at -2^63";
    EXPECT_EQ(u64(14), 0u) << "not a number";
    // A later file without the text keeps it; missing numbers become 0.
    ASSERT_EQ(convert_json_to_struct(&extra, "{\"active_sat_jobs\":3}", record.data()), 1);
    EXPECT_EQ(record[0], 'h');
    EXPECT_EQ(u64(1), 0u);
    EXPECT_EQ(u64(3), 3u);
    ASSERT_EQ(convert_json_to_struct(&extra, "{\"metadata\":{\"host\":5}}", record.data()), 1);
    EXPECT_EQ(record[0], 0) << "a non-string clears the text";
    // A failed parse returns -1 and prints the text it was given on a line of its own.
    const std::string out =
        Printed([&] { EXPECT_EQ(convert_json_to_struct(&extra, "{oops", record.data()), -1); });
    EXPECT_NE(
        out.find("[ExportAPI][TesselAM] Error: Failed to parse JSON string\n[ExportAPI][TesselAM] {oops"),
        std::string::npos)
        << out;
}

// Every version becomes an event of its own page; a stop during the
// one-hour polling period returns at once.
TEST_F(TesselAmTest, WorkerWritesNewVersionsAndStopsFromItsSleep)
{
    // This time differs from those of the earlier tests, so the version is new even if they ran in
    // the same process.
    Put("{\"active_jobs\":5,\"metadata\":{\"host\":\"am1\"}}", 1800000000, 1);
    init_tessel_am_plugin();
    ASSERT_NE(global_ctx_tessel_am_data, nullptr);
    const std::string folder = root_ + "/data/am";
    auto events = [&] { return fabprobe_test::ReadEvents(folder, kRecord).size(); };
    // One deadline serves both waits. When it passes, the loops end and the size check below fails
    // instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (events() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    finalize_tessel_am_plugin();
    // 30 seconds is far below the polling period of 3600, so a stop that waited for the sleep to
    // run out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(global_ctx_tessel_am_data, nullptr);
    // A second worker sees only a new modification time.
    Put("{\"active_jobs\":6}", 1800000000, 2);
    // The first worker would not have looked again for an hour; a new one polls as it starts.
    init_tessel_am_plugin();
    while (events() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finalize_tessel_am_plugin();
    const auto written = fabprobe_test::ReadEvents(folder, kRecord);
    ASSERT_EQ(written.size(), 2u);
    // active_jobs is field 2, hence byte 64 + 8 = 72.
    EXPECT_EQ(fabprobe::Load<uint64_t>(written[0].bytes.data(), 72), 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(written[0].bytes.data()), "am1");
    EXPECT_EQ(fabprobe::Load<uint64_t>(written[1].bytes.data(), 72), 6u);
    EXPECT_EQ(written[1].bytes[0], 0) << "a new worker starts from a zeroed record";
}

} // namespace
