/*
 * Exercises cutting counter files into partitions and joining small files again. A
 * SplitAccumulator looks up each input's schema in a partition map, copies the matching slice of
 * its counter blocks into one buffer per partition, and writes a buffer out when a size or time
 * limit is reached, when the layout changes, or at Finalize. MergePartitionDirectory works on a
 * folder of finished files: it writes a temporary file, renames it, and removes the sources after
 * that. The inputs are small files built here, with timestamps chosen so that output names and
 * limits can be worked out by hand.
 */
#include "data/zur_split_accumulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_tools_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zur::data;
using zur::test::FileBuilder;
using zur::test::LogCapture;
using zur::test::TempDir;

// Describes one slice of a counter block. Only the first byte of the schema id is set, which is
// enough to tell partitions apart, and the printed id serves as the name found in output paths.
SchemaPartition Part(uint64_t offset, uint64_t size, uint8_t id, std::vector<std::string> names = {})
{
    SchemaPartition p;
    p.schema_id.bytes[0] = id;
    p.name = p.schema_id.str();
    p.data_offset = offset;
    p.data_size = size;
    // Each output block carries 16 bytes in front of its counter data: 84 bytes of data make a
    // block of 100, and 8 make one of 24.
    p.block_size = static_cast<uint32_t>(16 + size);
    p.counter_names = std::move(names);
    return p;
}

class SplitAccumulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Schema A: blocks of 108 bytes cut into partitions of 100 and 24
        // bytes; schema B has as many partitions, the first of 92 bytes.
        a_.bytes[0] = 0xa;
        b_.bytes[0] = 0xb;
        map_[a_.str()] = {Part(0, 84, 1, {"big"}), Part(84, 8, 2, {"small"})};
        // The second partition equals that of schema A in id, offset and size, so blocks from both
        // schemas can share an output file. The first one differs in both id and size.
        map_[b_.str()] = {Part(0, 76, 3, {"big"}), Part(84, 8, 2, {"small"})};
    }

    // Writes an input file with a single counter block and returns the entry for it. The running
    // number in the name keeps inputs with equal timestamps from overwriting each other.
    BinFileEntry File(const SchemaId& id, uint64_t timestamp)
    {
        FileBuilder file(108);
        file.schemaId(id.bytes).times(timestamp, timestamp).counters(timestamp, {timestamp});
        const std::string name = std::to_string(next_++) + ".bin";
        file.save(in_ + "/" + name);
        return {in_ + "/" + name, name, name, false};
    }

    // The output folder does not exist until something is written, so a missing folder is reported
    // as an empty list.
    std::vector<std::string> Out()
    {
        return fs::exists(out_) ? zur::test::FilesUnder(out_) : std::vector<std::string>();
    }

    TempDir dir_;
    // Members are initialised in the order they are declared, so dir_ has to stay above this one.
    std::string in_ = [this] {
        fs::create_directories(dir_.path() + "/in");
        return dir_.path() + "/in";
    }();
    std::string out_ = dir_.path() + "/out";
    SchemaId a_, b_;
    PartitionMap map_;
    int next_ = 0;
};

TEST_F(SplitAccumulatorTest, ByteLimitCountsTheHeaderAfterWholeOutputs)
{
    // The limit is 1000 bytes per output file, and the 256-byte file header counts towards it.
    // After seven blocks the first partition stands at 256 + 700 = 956; the eighth brings it to
    // 1056 and causes the write.
    SplitAccumulator acc(map_, out_, false, 1000, false, SubdirMode::None, 0);
    for (uint64_t t = 1; t <= 7; ++t)
        ASSERT_TRUE(acc.Append(File(a_, t * 100)));
    EXPECT_TRUE(Out().empty());
    ASSERT_TRUE(acc.Append(File(a_, 800)));
    // Output files are named after the earliest timestamp they hold, here 100.
    const std::string big = "100_s" + map_[a_.str()][0].name + ".bin";
    EXPECT_EQ(Out(), (std::vector<std::string>{big}));
    EXPECT_EQ(fs::file_size(out_ + "/" + big), 256u + 8 * 100);
    EXPECT_TRUE(acc.buffers()[0].data.empty());
    // Each partition is measured on its own: the second stands at 256 + 8 * 24 = 448 bytes and
    // keeps collecting.
    EXPECT_EQ(acc.buffers()[1].counter_blocks, 8u);

    ASSERT_TRUE(acc.Finalize());
    // The count covers the file written on reaching the limit as well as the one from Finalize.
    EXPECT_EQ(acc.files_written(), 2u);
    const std::string small = out_ + "/100_s" + map_[a_.str()][1].name + ".bin";
    const nlohmann::json read = zur::test::ReadDataFiles({small, out_ + "/" + big});
    EXPECT_EQ(read[small]["block_size"], 24);
    EXPECT_EQ(read[small]["first_timestamp"], 100);
    EXPECT_EQ(read[small]["last_timestamp"], 800);
    EXPECT_EQ(read[small]["file_size"], read[small]["actual_size"]);
    EXPECT_EQ(read[small]["chunk_magics"].size(), 8u);
    EXPECT_EQ(read[out_ + "/" + big]["block_size"], 100);
}

TEST_F(SplitAccumulatorTest, NoLimitsWritesOneFilePerPartitionAtTheEnd)
{
    SplitAccumulator acc(map_, out_, true, 0, true, SubdirMode::None, 0);
    EXPECT_TRUE(acc.Finalize()); // nothing taken yet
    // The inputs arrive out of order on purpose. The outputs are still called 100, after the
    // smallest timestamp and not after the first one taken.
    for (uint64_t t : {300, 100, 200})
        ASSERT_TRUE(acc.Append(File(a_, t)));
    EXPECT_TRUE(Out().empty());
    ASSERT_TRUE(acc.Finalize());
    EXPECT_EQ(Out(), (std::vector<std::string>{map_[a_.str()][0].name + "/100.bin.gz",
                                               map_[a_.str()][1].name + "/100.bin.gz"}));

    // The last argument limits the time span of a file. 1100 is 100 after the start and keeps
    // collecting; 1150 reaches 150 exactly and triggers the write, with that block included. In
    // PerMetric mode the counter name becomes the folder.
    SplitAccumulator metric(map_, out_ + "/m", false, 0, false, SubdirMode::PerMetric, 150);
    ASSERT_TRUE(metric.Append(File(a_, 1000)));
    ASSERT_TRUE(metric.Append(File(a_, 1100)));
    ASSERT_TRUE(metric.Append(File(a_, 1150))); // 150 after the first: flushed
    EXPECT_EQ(metric.files_written(), 2u);
    EXPECT_EQ(zur::test::FilesUnder(out_ + "/m"),
              (std::vector<std::string>{"big/1000.bin", "small/1000.bin"}));
}

TEST_F(SplitAccumulatorTest, LaterFilesOfOtherLayoutsOrUnknownSchemas)
{
    SplitAccumulator acc(map_, out_, false, 0, false, SubdirMode::None, 0);
    ASSERT_TRUE(acc.Append(File(a_, 100)));
    SchemaId unknown;
    unknown.bytes[0] = 0xc;
    {
        LogCapture log;
        // An unknown schema is refused without harming what is already buffered, as the appends
        // after it show.
        EXPECT_FALSE(acc.Append(File(unknown, 150)));
        EXPECT_EQ(log.count("[SplitAccumulator] Schema " + unknown.str() +
                            " not in partition map (2 schemas "
                            "registered)"),
                  1u);
    }
    ASSERT_TRUE(acc.Append(File(a_, 200)));
    // B's first partition has another subset schema and block size: A's
    // blocks are written first, B's start a file of their own.
    ASSERT_TRUE(acc.Append(File(b_, 300)));
    // Only the first partition is written at this point, because the layout of the second is the
    // same in both schemas and its buffer goes on.
    EXPECT_EQ(Out(), (std::vector<std::string>{"100_s" + map_[a_.str()][0].name + ".bin"}));
    ASSERT_TRUE(acc.Finalize());
    const std::string a_big = out_ + "/100_s" + map_[a_.str()][0].name + ".bin";
    const std::string b_big = out_ + "/300_s" + map_[b_.str()][0].name + ".bin";
    const std::string small = out_ + "/100_s" + map_[a_.str()][1].name + ".bin";
    const nlohmann::json read = zur::test::ReadDataFiles({a_big, b_big, small});
    EXPECT_EQ(read[a_big]["block_size"], 100);
    EXPECT_EQ(read[a_big]["chunk_magics"].size(), 2u);
    EXPECT_EQ(read[b_big]["block_size"], 92);
    EXPECT_EQ(read[b_big]["counters_schema_id"], map_[b_.str()][0].name);
    EXPECT_EQ(read[small]["chunk_magics"].size(), 3u); // same layout in both schemas: one file
    EXPECT_EQ(read[small]["last_timestamp"], 300);

    // A first file with an unknown schema fails while the accumulator is still being set up, and
    // so logs another message than the one above.
    SplitAccumulator fresh(map_, out_, false, 0, false, SubdirMode::None, 0);
    LogCapture log;
    EXPECT_FALSE(fresh.Append(File(unknown, 1)));
    EXPECT_EQ(log.count("Schema " + unknown.str() + " not found in partition map"), 1u);
    // The header is 256 bytes, so shorter data is turned away before it is read.
    EXPECT_FALSE(fresh.InitFromFile(std::vector<uint8_t>(10)));
    EXPECT_EQ(log.count("Insufficient data for header: got 10 bytes, need 256"), 1u);
}

TEST_F(SplitAccumulatorTest, FlushFailuresKeepOrDropTheBuffer)
{
    // A file where the output folder should be: the buffer is kept.
    zur::test::WriteBytes(dir_.path() + "/blocked", {1});
    SplitAccumulator blocked(map_, dir_.path() + "/blocked", false, 0, false, SubdirMode::None, 0);
    // Appending works although the output path is unusable, since nothing is written before a
    // flush.
    ASSERT_TRUE(blocked.Append(File(a_, 100)));
    LogCapture log;
    EXPECT_FALSE(blocked.Finalize());
    // One message for each partition: Finalize carries on with the second after the first has
    // failed, and reports false at the end.
    EXPECT_EQ(log.count("Failed to create directory '" + dir_.path() + "/blocked'"), 2u);
    EXPECT_EQ(log.count("Finalize: FlushPartition failed for partition 1"), 1u);
    // The folder could not be created, so no write was tried and the data is still there for
    // another attempt.
    EXPECT_FALSE(blocked.buffers()[0].data.empty());

    // A folder at the output path: the write fails and the buffer is emptied.
    SplitAccumulator acc(map_, out_, false, 0, false, SubdirMode::None, 0);
    ASSERT_TRUE(acc.Append(File(a_, 100)));
    // This is the exact name the first partition would get, so the parent folder is fine and only
    // writing the file fails.
    fs::create_directories(out_ + "/100_s" + map_[a_.str()][0].name + ".bin");
    EXPECT_FALSE(acc.FlushPartition(0));
    EXPECT_TRUE(acc.buffers()[0].data.empty());
    // After the failed write the buffer was emptied, so a second flush succeeds without writing
    // anything. The true result does not mean that the earlier data reached the disk.
    EXPECT_TRUE(acc.FlushPartition(0)); // nothing left to write
}

class MergeTest : public ::testing::Test {
protected:
    // Each file gets two counter blocks, one at each end of its time range, so a merged file must
    // hold twice as many blocks as it had sources.
    void Write(const std::string& name, uint64_t first, uint64_t last, bool gz = false)
    {
        FileBuilder file(32);
        file.times(first, last).counters(first).counters(last);
        const std::string path = dir_.path() + "/" + name;
        if (gz)
            ASSERT_TRUE(BinFileIO::WriteFileGz(path, file.bytes.data(), file.bytes.size()));
        else
            file.save(path);
    }
    std::vector<std::string> Files() { return zur::test::FilesUnder(dir_.path()); }
    TempDir dir_;
};

TEST_F(MergeTest, WindowsGroupFilesAndSourcesGoOnlyAfterTheRename)
{
    Write("100.bin", 100, 150);
    Write("200.bin", 200, 250);
    Write("900.bin", 900, 950);
    zur::test::WriteBytes(dir_.path() + "/notes.txt", {1});
    zur::test::WriteBytes(dir_.path() + "/.bin", {1});
    // The window is 500 wide and starts at the first file: 200 to 250 falls inside the window from
    // 100, while 900 opens a new one. The result reads as three files taken in and two left. The
    // .txt file and the one named just ".bin" are neither counted nor touched.
    EXPECT_EQ(MergePartitionDirectory(dir_.path(), 500, false), (std::pair<size_t, size_t>{3, 2}));
    EXPECT_EQ(Files(), (std::vector<std::string>{".bin", "100.bin", "900.bin", "notes.txt"}));
    const nlohmann::json read =
        zur::test::ReadDataFiles({dir_.path() + "/100.bin", dir_.path() + "/900.bin"});
    // Two sources with two blocks each give four, and the header's last timestamp must move on to
    // that of the later source.
    EXPECT_EQ(read[dir_.path() + "/100.bin"]["chunk_magics"].size(), 4u);
    EXPECT_EQ(read[dir_.path() + "/100.bin"]["last_timestamp"], 250);
    EXPECT_EQ(read[dir_.path() + "/100.bin"]["file_size"], read[dir_.path() + "/100.bin"]["actual_size"]);
    EXPECT_EQ(read[dir_.path() + "/900.bin"]["chunk_magics"].size(), 2u);
}

TEST_F(MergeTest, GzipSourcesIntoOnePlainFileAndSingleFiles)
{
    Write("5.bin.gz", 5, 6, true);
    Write("7.bin.gz", 7, 8, true);
    // A window of 0 sets no limit, so everything is joined. The inputs are unpacked first, since
    // the output asked for here is plain.
    EXPECT_EQ(MergePartitionDirectory(dir_.path(), 0, false), (std::pair<size_t, size_t>{2, 1}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"5.bin"}));
    // A single plain file needs no merging: it stays in place and nothing is counted.
    EXPECT_EQ(MergePartitionDirectory(dir_.path(), 0, false), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"5.bin"}));
    LogCapture log;
    EXPECT_EQ(MergePartitionDirectory(dir_.path() + "/missing", 0, false), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(log.count("MergePartitionDirectory: failed to list"), 1u);
}

TEST_F(MergeTest, FailedWritesOrRenamesKeepEverySource)
{
    Write("100.bin", 100, 150);
    Write("200.bin", 200, 250);
    // Tests run as root: a folder planted at the temporary path.
    fs::create_directories(dir_.path() + "/100.bin.merging");
    {
        LogCapture log;
        // Two files were read and none was produced. The sources are removed only after a
        // successful rename, so both must still be there.
        EXPECT_EQ(MergePartitionDirectory(dir_.path(), 0, false), (std::pair<size_t, size_t>{2, 0}));
        EXPECT_EQ(log.count("MergePartitionDirectory: failed to write " + dir_.path() + "/100.bin.merging"),
                  1u);
        EXPECT_EQ(log.count("final flush failed"), 1u);
    }
    EXPECT_EQ(Files().size(), 2u);
    // The obstacle has to go, or the second half would fail at the same write and not reach the
    // rename.
    fs::remove(dir_.path() + "/100.bin.merging");
    // A folder at the final path: the rename fails.
    fs::create_directories(dir_.path() + "/100.bin.gz/x");
    {
        LogCapture log;
        EXPECT_EQ(MergePartitionDirectory(dir_.path(), 0, true), (std::pair<size_t, size_t>{2, 0}));
        EXPECT_EQ(log.count("MergePartitionDirectory: rename failed"), 1u);
    }
    // The list also shows that the temporary file was cleaned up after the failed rename. Folders
    // do not appear in it, so the planted one is checked separately.
    EXPECT_EQ(Files(), (std::vector<std::string>{"100.bin", "200.bin"}));
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/100.bin.gz/x"));
}

} // namespace
