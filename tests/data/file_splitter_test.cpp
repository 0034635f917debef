/*
 * Checks that a data file is cut into one output per schema partition, first in memory and then on
 * disk. The in-memory tests hand FileBuilder bytes and hand-made partitions to SplitFileData, then
 * read values back at fixed offsets or expect a refusal. The disk tests go through SplitFile,
 * which finds the partitions by the schema id in the file's header and derives the output paths
 * from the BinFileEntry. The last test gets its partition map from BuildAllPartitions, so it
 * covers the way from schema file to split data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/zur_schema_splitter.h"
#include "file_tools_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zur::data;
using zur::test::FileBuilder;
using zur::test::LogCapture;
using zur::test::TempDir;

// The offset counts from the first value byte, not from the start of the block. The 16 added to
// block_size covers magic, padding and timestamp, so Contiguous(16, 8, 2) takes the third 64-bit
// value and yields 24-byte blocks.
SchemaPartition Contiguous(uint64_t offset, uint64_t size, uint8_t id)
{
    SchemaPartition p;
    // One byte is enough to tell the ids apart. The name is the id's text, which SplitFile puts
    // into output paths.
    p.schema_id.bytes[0] = id;
    p.name = p.schema_id.str();
    p.data_offset = offset;
    p.data_size = size;
    p.block_size = static_cast<uint32_t>(16 + size);
    return p;
}

// Slices are packed back to back in the output: {0, 8} and {16, 8} give 16 value bytes and a
// 32-byte block, without the 8 bytes between them. The names are independent of the slices, so one
// name can go with two slices.
SchemaPartition Scattered(std::vector<CounterSlice> slices, std::vector<std::string> names, uint8_t id)
{
    SchemaPartition p;
    p.schema_id.bytes[0] = id;
    p.name = p.schema_id.str();
    for (const CounterSlice& s : slices)
        p.data_size += s.byte_size;
    p.block_size = static_cast<uint32_t>(16 + p.data_size);
    p.counter_count = slices.size();
    // Moved only now, because the size sum and the count above still read the slices.
    p.scatter_slices = std::move(slices);
    p.counter_names = std::move(names);
    return p;
}

// Copying instead of casting the pointer lets the offset be unaligned. The caller must keep offset
// + 8 within the vector.
uint64_t U64(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint64_t v;
    std::memcpy(&v, bytes.data() + offset, 8);
    return v;
}

TEST(FileSplitter, BlocksAreCutPerPartition)
{
    FileBuilder file(40);
    // These header times differ from the block timestamps 10 and 20. The outputs must show 10 and
    // 20, so the range comes from the counters blocks and not from the input header.
    file.times(1, 99);
    // A 40-byte block holds 16 bytes of head and three values. The 'E' block must not reach the
    // outputs, which is why two blocks per output are expected below.
    file.counters(10, {1, 2, 3}).block('E').counters(20, {4, 5, 6});
    file.bytes[256 + 4] = 0x77;           // input padding is not copied
    file.raw({'Z', 'U', 'R', 'D', 0, 0}); // a partial tail is ignored
    const std::vector<SchemaPartition> parts = {Contiguous(0, 16, 1), Contiguous(16, 8, 2),
                                                Scattered({{0, 8}, {16, 8}}, {"m"}, 3)};
    std::vector<OutputFileData> out;
    ASSERT_TRUE(SchemaSplitter::SplitFileData(file.bytes, parts, out));
    ASSERT_EQ(out.size(), 3u);
    // The 16-byte head plus 16, 8 and 8 + 8 value bytes.
    const std::vector<size_t> block_sizes = {32, 24, 32};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(out[i].data.size(), 256 + 2 * block_sizes[i]) << i;
        const auto* h = reinterpret_cast<const zur_data_file_header_t*>(out[i].data.data());
        EXPECT_EQ(h->block_size, block_sizes[i]);
        EXPECT_EQ(h->counters_schema_id[0], i + 1);
        EXPECT_EQ(h->file_size, out[i].data.size());
        EXPECT_EQ(h->first_timestamp, 10u);
        EXPECT_EQ(h->last_timestamp, 20u);
        EXPECT_STREQ(h->source_id, "host1");
        EXPECT_EQ(out[i].counter_blocks, 2u);
        // Bytes 4 to 7 must be zero here although the input has 0x77 at byte 4 of its first block.
        EXPECT_EQ(std::memcmp(out[i].data.data() + 256, "ZURD\0\0\0\0", 8), 0) << i;
        EXPECT_EQ(U64(out[i].data, 256 + 8), 10u);
    }
    // Partition 0 keeps the first two values, so 1 and 2 follow the head directly. Partition 1
    // keeps the third; its second block starts at 256 + 24 and holds 6. Partition 2 joins the
    // first and third, so 3 sits right behind 1, and 6 is the second value of the block at 256 +
    // 32.
    EXPECT_EQ(U64(out[0].data, 256 + 16), 1u);
    EXPECT_EQ(U64(out[0].data, 256 + 24), 2u);
    EXPECT_EQ(U64(out[1].data, 256 + 24 + 16), 6u);
    EXPECT_EQ(U64(out[2].data, 256 + 16), 1u);
    EXPECT_EQ(U64(out[2].data, 256 + 24), 3u);
    EXPECT_EQ(U64(out[2].data, 256 + 32 + 24), 6u);

    FileBuilder events(40);
    // Without a counters block the outputs are bare 256-byte headers, and the time range falls
    // back to the input header. The vector still holds the first split's results, so this also
    // shows that they are replaced.
    events.times(5, 6).block('E');
    ASSERT_TRUE(SchemaSplitter::SplitFileData(events.bytes, parts, out));
    for (const OutputFileData& o : out) {
        EXPECT_EQ(o.data.size(), 256u);
        EXPECT_EQ(o.first_timestamp, 5u);
        EXPECT_EQ(o.last_timestamp, 6u);
    }
}

TEST(FileSplitter, SlicesMustFitTheBlock)
{
    FileBuilder file(40); // 24 value bytes
    file.counters(1);
    struct Case {
        const char* what;
        SchemaPartition partition;
        bool ok;
        const char* message;
    };
    SchemaPartition short_block = Contiguous(0, 8, 4);
    // Contiguous gave 24 bytes; 20 leaves room for 4 value bytes where the partition needs 8.
    short_block.block_size = 20;
    // The far offset is 2^64 - 3. Adding the size 8 to it wraps round to 5, which looks smaller
    // than 24, so a bounds check on the plain sum would let it through.
    const std::vector<Case> cases = {
        {"ends at the block end", Contiguous(16, 8, 1), true, nullptr},
        {"one byte further", Contiguous(17, 8, 1), false,
         "Partition 0 data slice exceeds block bounds: offset=17 size=8 block_data_size=24"},
        {"offset far out", Contiguous(~0ull - 2, 8, 1), false, "data slice exceeds block bounds"},
        {"slice at the end", Scattered({{0, 8}, {16, 8}}, {"m"}, 2), true, nullptr},
        {"slice one further", Scattered({{0, 8}, {17, 8}}, {"m"}, 2), false,
         "Partition 0 scatter_slice[1] exceeds block bounds: src_offset=17 byte_size=8 block_data_size=24"},
        {"partition block too small for its data", short_block, false, "does not hold its 8 value bytes"},
    };
    for (const Case& c : cases) {
        std::vector<OutputFileData> out(1);
        // A marker that must survive a refusal: a failed split leaves the caller's vector as it
        // was.
        out[0].counter_blocks = 42;
        LogCapture log;
        EXPECT_EQ(SchemaSplitter::SplitFileData(file.bytes, {c.partition}, out), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(out[0].counter_blocks, 42u) << c.what;
            EXPECT_EQ(log.count(c.message), 1u) << c.what;
        }
    }
    // A block of 8 bytes cannot even hold the 16-byte head. The partition list is empty in these
    // last cases, so the refusal comes from the input alone.
    FileBuilder tiny(8);
    std::vector<OutputFileData> out;
    LogCapture log;
    EXPECT_FALSE(SchemaSplitter::SplitFileData(tiny.bytes, {}, out));
    EXPECT_EQ(log.count("Unreasonable block_size=8"), 1u);
    EXPECT_FALSE(SchemaSplitter::SplitFileData(std::vector<uint8_t>(100, 0), {}, out));
    EXPECT_EQ(log.count("Input data too small for header"), 1u);
    std::vector<uint8_t> bad = file.bytes;
    bad[0] = 'X';
    EXPECT_FALSE(SchemaSplitter::SplitFileData(bad, {}, out));
    EXPECT_EQ(log.count("Invalid file header"), 1u);
}

TEST(FileSplitter, OutputPathsMirrorTheInputTree)
{
    TempDir dir;
    uint8_t id[16] = {0xab};
    FileBuilder file(40);
    file.schemaId(id).counters(1, {1, 2, 3}).counters(2, {4, 5, 6});
    const std::string in = dir.path() + "/in/2024/0101/host1";
    fs::create_directories(in);
    file.save(in + "/tagA1.bin");
    ASSERT_TRUE(BinFileIO::WriteFileGz(in + "/tagA2.bin.gz", file.bytes.data(), file.bytes.size()));

    PartitionMap map;
    const SchemaPartition rx = Scattered({{0, 8}}, {"rx_bytes"}, 1);
    // The counter name matters only in PerMetric mode, where it becomes a directory name. The
    // other modes name outputs after the partition id, so all three partitions are written there.
    const SchemaPartition bad = Scattered({{8, 8}}, {".."}, 2);
    const SchemaPartition plain = Contiguous(16, 8, 3);
    map[SchemaId(id).str()] = {rx, bad, plain};
    const std::string out = dir.path() + "/out";
    const BinFileEntry entry{in + "/tagA1.bin", "tagA1.bin", "2024/0101/host1/tagA1.bin", false};
    // Outputs keep the directory part of the entry's relative path, below the output root.
    const std::string base = out + "/2024/0101/host1/";

    EXPECT_EQ(SchemaSplitter::SplitFile(entry, out, map, false, false, SubdirMode::None), 3u);
    for (const SchemaPartition& p : {rx, bad, plain})
        EXPECT_TRUE(fs::exists(base + "tagA1_s" + p.name + ".bin")) << p.name;
    EXPECT_EQ(SchemaSplitter::SplitFile(entry, out, map, false, true, SubdirMode::None), 3u);
    // With this flag the partition name becomes a directory and the file keeps its own name,
    // instead of getting the "_s" suffix.
    EXPECT_TRUE(fs::exists(base + rx.name + "/tagA1.bin"));
    {
        LogCapture log;
        EXPECT_EQ(SchemaSplitter::SplitFile(entry, out, map, false, true, SubdirMode::PerMetric), 2u);
        EXPECT_EQ(log.count("Failed to create metric directory " + base + "..: "), 1u);
    }
    EXPECT_TRUE(fs::exists(base + "rx_bytes/tagA1.bin"));
    // This is where base + ".." would lead, so the refused name must not have written one level
    // up.
    EXPECT_FALSE(fs::exists(out + "/2024/0101/tagA1.bin"));

    // The independent reader sees whole chunks of the partition's size.
    const nlohmann::json read = zur::test::ReadDataFiles({base + "rx_bytes/tagA1.bin"});
    const nlohmann::json& f = read[base + "rx_bytes/tagA1.bin"];
    EXPECT_EQ(f["block_size"], 24);
    EXPECT_EQ(f["file_size"], f["actual_size"]);
    EXPECT_EQ(f["counters_schema_id"], rx.name);
    EXPECT_EQ(f["chunk_magics"], (nlohmann::json{"ZURD", "ZURD"}));

    // A gzip input always gives gzip outputs.
    const BinFileEntry gz{in + "/tagA2.bin.gz", "tagA2.bin.gz", "2024/0101/host1/tagA2.bin.gz", true};
    EXPECT_EQ(SchemaSplitter::SplitFile(gz, out, map, false, false, SubdirMode::None), 3u);
    const std::string gz_out = base + "tagA2_s" + plain.name + ".bin.gz";
    ASSERT_TRUE(fs::exists(gz_out));
    bool ok = false;
    // Reading to the end makes Python raise an error on a damaged or cut stream, which shows as a
    // non-zero exit.
    zur::test::RunCommand(
        "/usr/bin/python3 -c \"import gzip,sys; gzip.open(sys.argv[1]).read()\" '" + gz_out + "'", &ok);
    EXPECT_TRUE(ok);

    // A schema that is not in the map needs no split: nothing, silently.
    FileBuilder other(40);
    other.counters(1);
    other.save(in + "/other.bin");
    LogCapture log(ZUR_LOG_LEVEL_ERROR);
    EXPECT_EQ(SchemaSplitter::SplitFile({in + "/other.bin", "other.bin", "other.bin", false}, out, map, false,
                                        false, SubdirMode::None),
              0u);
    EXPECT_TRUE(log.lines().empty());
    // A folder standing at an output path: that partition is not counted.
    fs::create_directories(out + "/flat_s" + rx.name + ".bin");
    // The output name follows the entry, not the path that is read: tagA1.bin is opened but flat_s
    // files come out. The relative path has no directory, so they land directly in the output
    // root.
    EXPECT_EQ(SchemaSplitter::SplitFile({in + "/tagA1.bin", "flat.bin", "flat.bin", false}, out, map, false,
                                        false, SubdirMode::None),
              2u);
    EXPECT_EQ(log.count("[SchemaSplitter] Failed to write " + out + "/flat_s" + rx.name + ".bin"), 1u);
}

TEST(FileSplitter, UnescapedTwinSplitsLikeItsEscapedForm)
{
    TempDir dir;
    const std::string schemas = dir.path() + "/schemas";
    fs::create_directories(schemas);
    // The slashes in the names matter: without one, both written forms would be the same text and
    // share one MD5 id.
    const zur::json::Document doc =
        zur::test::CountersSchemaDoc({{"g/1", {{"a=1:rx/s"}, {"a=2:rx/s"}, {"tx"}}}});
    const std::string escaped = zur::test::WriteSchemaFile(schemas, doc);
    const std::string plain = zur::test::WriteSchemaFile(schemas, doc, zur::json::Slashes::kPlain);
    PartitionMap map;
    ASSERT_TRUE(SchemaSplitter::BuildAllPartitions(schemas, dir.path() + "/parts", map, 1, ""));
    for (const std::string& id : {escaped, plain}) {
        FileBuilder file(40);
        // The header must carry the id of this schema file, since that is the key SplitFile looks
        // up in the map.
        file.schemaId(zur::test::IdBytes(id).data()).counters(1, {1, 2, 3});
        file.save(dir.path() + "/" + id + ".bin");
        // One output folder per id keeps the file counts of the two rounds apart.
        const std::string out = dir.path() + "/out_" + id;
        EXPECT_EQ(SchemaSplitter::SplitFile({dir.path() + "/" + id + ".bin", id + ".bin", id + ".bin", false},
                                            out, map, false, false, SubdirMode::None),
                  2u)
            << id;
        EXPECT_EQ(zur::test::FilesUnder(out).size(), 2u);
    }
}

} // namespace
