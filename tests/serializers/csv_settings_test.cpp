// The CSV settings read once per process: this program runs with the
// header rename set (one bad piece) and the CSV aliases off.
#include <gtest/gtest.h>

#include <sstream>

#include "common/captured_log.h"
#include "prometheus_fixture.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"

namespace {

using zur::test::CapturedLog;
using zur::test::MakeCounter;
using zur::test::MakeSet;

const bool kEnvironment = [] {
    setenv("PROMETHEUS_CSV_HEADER_RENAME", "source_id:host,bad,timestamp:time,b:x\"y", 1);
    setenv("PROMETHEUS_USE_ALIASES_FOR_CSV", "false", 1);
    return true;
}();

const char* const kBadPiece = "HEADER_RENAME expects to get a list of key,vals delimited by':', got: 'bad'";

TEST(CsvSettings, HeaderRenameAndNamesInsteadOfCaptions)
{
    ASSERT_TRUE(kEnvironment);
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    zur::test::Block block;
    block.put<uint64_t>(16, 5).put<uint64_t>(24, 7);
    auto set = MakeSet(
        "t", {MakeCounter("a_name", 16, ZUR_BUILTIN_UINT64), MakeCounter("b", 24, ZUR_BUILTIN_UINT64)});
    set.counters_[0].caption_ = "a_caption";
    for (int i = 0; i < 2; ++i) {
        std::ostringstream out;
        CsvSerializer writer(false, true, false, false, nullptr, out, false);
        writer.serializeCounterSet("h", zur::prometheus::Tag(), set, block.data(), 1700000000000000ULL);
        writer.generateOutput();
        EXPECT_EQ(out.str(), "time,host,a_name,\"x\"\"y\"\n1700000000000,h,5,7\n");
    }
    EXPECT_EQ(CapturedLog::count(kBadPiece), 1u);
    // The fast writer parses the same setting into a map of its own; its
    // aliases come from the render options.
    for (int i = 0; i < 2; ++i) {
        zur::data::RenderOptions options;
        options.printTimestamps = true;
        std::ostringstream out;
        zur::data::FastCSVSerializer writer(options, nullptr, out);
        writer.serializeCounterSet("h", zur::prometheus::Tag(), set, block.data(), 1700000000000000ULL);
        writer.generateOutput();
        EXPECT_EQ(out.str(), "time,a_caption,\"x\"\"y\"\n1700000000000,5,7\n");
    }
    EXPECT_EQ(CapturedLog::count(kBadPiece), 2u);
    // The fixed writer shows captions as they are.
    zur::data::RenderOptions options;
    options.printTimestamps = true;
    std::ostringstream fixed;
    FixedCSVSerializer writer(options, nullptr, fixed);
    writer.serializeCounterSet("h", zur::prometheus::Tag(), set, block.data(), 1700000000000000ULL);
    EXPECT_EQ(fixed.str(), "timestamp,a_caption,b\n1700000000000,5,7\n");
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

} // namespace
