/*
 * Checks the CSV writer by feeding it counter sets over a small in-memory block and comparing the
 * complete text, or the writer's own placement, row and byte-count fields, with literals. Values
 * puts 5, 7 and 9 at fixed byte offsets, and the counters of each set read them back by those
 * offsets. The writer holds its rows until generateOutput, because the header needs the columns of
 * later sets too, so a test serializes first and renders afterwards. The log function, the
 * timestamp offset and the payload variable are process-wide, so the tests that change them reset
 * them before they end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "csv_fixture.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_file.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "text_readers.h"

namespace {

using zur::data::FastCSVSerializer;
using zur::test::Block;
using zur::test::CapturedLog;
using zur::test::kCsvTime;
using zur::test::MakeCounter;
using zur::test::MakeSet;

const zur::prometheus::Tag kTag("nic");

// Both switches default to on. A test that wants counter columns alone passes false twice, which
// removes timestamp and source_id from the header.
zur::data::RenderOptions Options(bool timestamps = true, bool sourceId = true)
{
    zur::data::RenderOptions options;
    options.printTimestamps = timestamps;
    options.useSourceIdAsLabel = sourceId;
    return options;
}

// A counter made for offset 16 prints 5, one for 24 prints 7 and one for 32 prints 9. Offsets here
// and in the MakeCounter calls must change together.
Block Values()
{
    Block block;
    block.put<uint64_t>(16, 5).put<uint64_t>(24, 7).put<uint64_t>(32, 9);
    return block;
}

// The cast holds because the tests that call this build their writer over a std::ostringstream;
// with another stream type it would be undefined behaviour.
std::string Output(FastCSVSerializer& writer)
{
    writer.generateOutput();
    return static_cast<std::ostringstream&>(writer.stream).str();
}

TEST(FastCsvSerializer, PlacementIsFixedByTheFirstBlockOfItsSet)
{
    const Block block = Values();
    auto ab =
        MakeSet("ab", {MakeCounter("a", 16, ZUR_BUILTIN_UINT64), MakeCounter("b", 24, ZUR_BUILTIN_UINT64)});
    auto bc =
        MakeSet("bc", {MakeCounter("b", 24, ZUR_BUILTIN_UINT64), MakeCounter("c", 32, ZUR_BUILTIN_UINT64)});
    auto options = Options();
    // The dash makes a cell without a counter visible, so a missing value can be told from a
    // shifted column.
    options.emptyDataField = "-";
    std::ostringstream out;
    FastCSVSerializer writer(options, nullptr, out);
    // The first call creates columns a and b; the second finds b already there and adds only c.
    // The third reuses the placement stored for ab, which was made before c existed, so its row is
    // filled up with a dash at the end.
    writer.serializeCounterSet("host1", kTag, ab, block.data(), 1700000000000000ULL);
    writer.serializeCounterSet("host1", kTag, bc, block.data(), 1700000000000000ULL);
    writer.serializeCounterSet("host1", kTag, ab, block.data(), 1700000000000000ULL);
    EXPECT_EQ(writer.placements.size(), 2u);
    // The four cells are timestamp, source_id, a and b. Column c came later and is not added to
    // the stored placement.
    EXPECT_EQ(writer.placements.at(ab.id_).cells.size(), 4u);
    EXPECT_EQ(Output(writer), "timestamp,source_id,a,b,c\n"
                              "1700000000000,host1,5,7,-\n"
                              "1700000000000,host1,-,7,9\n"
                              "1700000000000,host1,5,7,-\n");
}

TEST(FastCsvSerializer, SourceIdAndTagCounters)
{
    const Block block = Values();
    const struct {
        const char* name;
        bool sourceIdOption;
        bool tagOption;
        const char* expected;
    } cases[] = {
        // Without the switch the first counter named source_id in any case
        // becomes the column showing the source id, its value unshown.
        {"Source_ID", false, false, "a,Source_ID\n5,host1\n"},
        // With it the counter shares the column and its value wins.
        {"source_id", true, false, "source_id,a\n7,5\n"},
        // A counter named tag shows its value in the tag column.
        {"tag", false, true, "tag,a\n7,5\n"},
    };
    for (const auto& c : cases) {
        // The named counter reads offset 24, so a 7 in its column means its own value was printed,
        // while host1 means the source id took its place.
        auto set = MakeSet(
            "t", {MakeCounter("a", 16, ZUR_BUILTIN_UINT64), MakeCounter(c.name, 24, ZUR_BUILTIN_UINT64)});
        auto options = Options(false, c.sourceIdOption);
        options.useTagAsLabel = c.tagOption;
        std::ostringstream out;
        FastCSVSerializer writer(options, nullptr, out);
        writer.serializeCounterSet("host1", kTag, set, block.data(), kCsvTime);
        EXPECT_EQ(Output(writer), c.expected) << c.name;
    }
}

// A storage with one file for every type: its first row names the
// metadata columns; the rows per block come from `rows` in order.
class FileStorage : public zur::data::MetadataStorage {
public:
    FileStorage() : file(std::make_shared<zur::data::MetadataFile>())
    {
        // Only the names site and rack matter here, as they become header columns; the values s
        // and r do not show up in the expected text.
        file->rows_["k1"] = {{"site", "s"}, {"rack", "r"}};
    }
    std::shared_ptr<zur::data::MetadataFile> getMetadataFileForTypeName(const std::string&) const override
    {
        return file;
    }
    std::map<std::string, std::string> getMetadata(const std::string&, const zur::data::CounterSet&,
                                                   const zur_counters_data_t*) const override
    {
        // Each call hands out the next row, so a test must supply one row per serialized block; a
        // further call makes at() throw std::out_of_range.
        return rows.at(next++);
    }
    std::shared_ptr<zur::data::MetadataFile> file;
    std::vector<std::map<std::string, std::string>> rows;
    // Mutable because getMetadata is a const override and still has to advance this position.
    mutable size_t next = 0;
};

TEST(FastCsvSerializer, MetadataColumnsAreFilledByLabelName)
{
    const Block block = Values();
    FileStorage storage;
    storage.rows = {{{"rack", "r1"}, {"site", "s1"}},
                    {},
                    // Other names than the file's first row: the rack column
                    // gets rack, site stays empty, zone is not shown.
                    {{"rack", "r3"}, {"zone", "z3"}},
                    {{"rack", "r,4"}, {"site", "s\"4"}}};
    // The second list holds the label counters. With useLabels on, port is printed ahead of the
    // metadata columns, and the plain counter a comes last.
    auto set = MakeSet("t", {MakeCounter("a", 16, ZUR_BUILTIN_UINT64)},
                       {MakeCounter("port", 24, ZUR_BUILTIN_UINT64)});
    auto options = Options(false, false);
    options.useLabels = true;
    options.emptyDataField = "-";
    std::ostringstream out;
    FastCSVSerializer writer(options, &storage, out);
    for (int i = 0; i < 4; ++i)
        writer.serializeCounterSet("host1", kTag, set, block.data(), kCsvTime);
    const std::string text = Output(writer);
    EXPECT_EQ(text, "port,rack,site,a\n"
                    "7,r1,s1,5\n"
                    "7,-,-,5\n"
                    "7,r3,-,5\n"
                    "7,\"r,4\",\"s\"\"4\",5\n");
    // Reading the text back undoes the quoting: the header and four blocks give five rows, so
    // rows[4] is the block with the comma and the quote. The size is asserted first because the
    // index would otherwise run past the end.
    const auto rows = zur::test::PythonCsvRows(text);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4], (std::vector<std::string>{"7", "r,4", "s\"4", "5"}));
}

TEST(FastCsvSerializer, WithoutRowsNothingIsWrittenEvenWithColumns)
{
    std::ostringstream out;
    FastCSVSerializer writer(Options(), nullptr, out);
    // The column exists before any row does, and Options() asks for two more, yet the header waits
    // for a stored row.
    writer.addColumn("x");
    writer.generateOutput();
    EXPECT_EQ(out.str(), "");
}

TEST(FastCsvSerializer, EmptyRowsAreDroppedWithAWarningAtMostEvery10Seconds)
{
    CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
    const Block block = Values();
    // No counters, and both built-in columns switched off below, so each stored row has no data at
    // all.
    const auto empty = MakeSet("t", {});
    const std::string warning = "FastCSVSerializer::generateOutput: row.data is empty";
    const int64_t offset = zur_timestamp_get_offset();
    auto render = [&] {
        std::ostringstream out;
        FastCSVSerializer writer(Options(false, false), nullptr, out);
        writer.serializeCounterSet("h", kTag, empty, block.data(), kCsvTime);
        writer.serializeCounterSet("h", kTag, empty, block.data(), kCsvTime);
        writer.generateOutput();
        return out.str();
    };
    // A header line with no columns, then no rows.
    EXPECT_EQ(render(), "\n");
    // The limiter is shared by the whole process, so this may be 0 if an earlier warning still
    // holds it back. The later checks therefore compare with this count and not with a fixed
    // number.
    const size_t first = CapturedLog::count(warning);
    EXPECT_LE(first, 1u);
    render();
    // Offsets are in microseconds: 5 s is still inside the 10 s window, while the 25 s set further
    // down lies beyond it.
    zur_timestamp_set_offset(offset + 5000000);
    render();
    EXPECT_EQ(CapturedLog::count(warning), first);
    zur_timestamp_set_offset(offset + 25000000);
    render();
    EXPECT_EQ(CapturedLog::count(warning), first + 1);
    zur_timestamp_set_offset(offset);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST(FastCsvSerializer, PayloadLimitCountsStoredRowBytesWithCommasButNoLineFeeds)
{
    // Rows "5,7," are four bytes: 262144 of them reach 1 MiB exactly.
    const Block block = Values();
    auto set =
        MakeSet("t", {MakeCounter("a", 16, ZUR_BUILTIN_UINT64), MakeCounter("b", 24, ZUR_BUILTIN_UINT64)});
    // The limit has to be in the environment while the writer is constructed. It is removed right
    // after, and the limit still applies to the calls below.
    setenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT", "1", 1);
    std::ostringstream out;
    FastCSVSerializer writer(Options(false, false), nullptr, out);
    unsetenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT");
    for (int i = 0; i < 262144; ++i)
        writer.serializeCounterSet("h", kTag, set, block.data(), kCsvTime);
    // 262144 rows of 4 bytes give 1048576. Reaching the limit exactly is still accepted; only the
    // next row is refused.
    EXPECT_EQ(writer.bufferedBytes, 1048576u);
    try {
        // The refused row is not stored, so the message gives the size before it and the row count
        // below stays at 262144.
        writer.serializeCounterSet("h", kTag, set, block.data(), kCsvTime);
        ADD_FAILURE() << "no error";
    } catch (const yrn::http::ErrorPayloadSizeLimitExceeded& e) {
        EXPECT_STREQ(e.what(), "Payload size 1048576 exceeded limit 1048576");
    }
    EXPECT_EQ(writer.rows.size(), 262144u);
}

TEST(FastCsvSerializer, Prints128BitCountersByTheirStringFormat)
{
    Block block;
    // Bytes 0 to 15 in rising order make the expected digits follow storage order, so a byte swap
    // of either half would show at once.
    for (int i = 0; i < 16; ++i)
        block.bytes[16 + i] = static_cast<unsigned char>(i);
    const struct {
        uint32_t type;
        uint32_t format;
        const char* expected;
    } cases[] = {
        {ZUR_BUILTIN_UINT128, ZUR_STRING_FORMAT_DEFAULT, "0x000102030405060708090a0b0c0d0e0f"},
        {ZUR_BUILTIN_INT128, ZUR_STRING_FORMAT_UUID, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
    };
    for (const auto& c : cases) {
        auto counter = MakeCounter("id", 16, c.type);
        counter.string_format_ = c.format;
        std::ostringstream out;
        zur::data::printCounterValueAs128(counter, block.data(), out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

} // namespace
