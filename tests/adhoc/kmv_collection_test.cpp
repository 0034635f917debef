// A remote-provider collection over a real directory: which files it takes,
// their kinds, their order and the global block numbers across them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adhoc/kmv_test_files.h"
#include "prometheus/exporter/zur_kmv_collection.h"

namespace {

using zur::test::CapturedLog;

class KMVCollectionTest : public zur::test::KMVFilesFixture {
protected:
    // The read root holds "_", which must not decide any file's kind.
    std::string Dir() const { return root_ + "/read_root/7"; }

    struct Seen {
        std::string path;
        uint64_t block_size;
        uint64_t first;
        uint64_t end;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> Walk(const KMVCollection& collection) const
    {
        std::vector<Seen> seen;
        for (uint64_t block = 0;;) {
            const KMVCollectionFile* file = collection.getFileByBlk(block);
            if (!file) break;
            const auto [first, end] = file->getBlockRange();
            seen.push_back({file->getPath().substr(Dir().size()), file->getBlockSize(), first, end});
            block = end;
        }
        return seen;
    }
};

TEST_F(KMVCollectionTest, BlocksRunAcrossFilesOrderedByTimeThenPath)
{
    // Written in this order; the names sort the other way.
    WriteSized(Dir() + "/z_first.bin", kHeader + 3 * kCounters, 1000);
    WriteSized(Dir() + "/sub/b_second.bin", kHeader + 4 * kCounters, 2000);
    WriteSized(Dir() + "/sub/a_second.bin", kHeader + 1 * kCounters, 2000);
    WriteSized(Dir() + "/events.bin", kHeader + 5 * kEvents, 3000);
    WriteSized(Dir() + "/empty_head.bin", kHeader, 4000);
    KMVCollection collection("perf", Dir(), "s1");
    ASSERT_TRUE(collection.updateFiles());
    EXPECT_EQ(Walk(collection), (std::vector<Seen>{{"/z_first.bin", kCounters, 0, 3},
                                                   {"/sub/a_second.bin", kCounters, 3, 4},
                                                   {"/sub/b_second.bin", kCounters, 4, 8},
                                                   {"/events.bin", kEvents, 8, 13}}));
    const KMVCollectionFile* empty = collection.getFileByPath(Dir() + "/empty_head.bin");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getBlockRange(), std::make_pair(uint64_t{13}, uint64_t{13}));
    EXPECT_EQ(collection.getFileByBlk(13), nullptr);
    EXPECT_EQ(CapturedLog::matching("Detected events file").size(), 1u);
    EXPECT_EQ(CapturedLog::matching("Detected counters file").size(), 4u);
    EXPECT_FALSE(CapturedLog::matching("Updating Collection " + Dir()).empty());
}

TEST_F(KMVCollectionTest, ARequestIsReadFromTheFileHoldingItsFirstBlock)
{
    WriteSized(Dir() + "/c_1.bin", kHeader + 3 * kCounters, 1000);
    WriteSized(Dir() + "/c_2.bin", kHeader + 4 * kCounters, 2000);
    KMVCollection collection("perf", Dir(), "s1");
    ASSERT_TRUE(collection.updateFiles());

    // Block 3 opens the second file, header first.
    KMVCollectionFile* second = collection.getFileByBlk(3);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getPath(), Dir() + "/c_2.bin");
    EXPECT_TRUE(second->hasHeader(3));
    EXPECT_EQ(second->getBlockRangeSize(3, 5), kHeader + 2 * kCounters);
    auto at_second = second->getBlockPointer(3);
    ASSERT_TRUE(at_second);
    EXPECT_EQ(at_second->tellg(), 0);

    // Five blocks from block 1 stop at the end of the first file.
    KMVCollectionFile* first = collection.getFileByBlk(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getPath(), Dir() + "/c_1.bin");
    EXPECT_EQ(first->getNumOfBlocksInRange(1, 6), 2u);
    EXPECT_EQ(first->getBlockRangeSize(1, 6), 1440u);
    EXPECT_FALSE(first->hasHeader(1));
    auto at_first = first->getBlockPointer(1);
    ASSERT_TRUE(at_first);
    EXPECT_EQ(at_first->tellg(), 976);
}

TEST_F(KMVCollectionTest, SchemaFilesAreNotData)
{
    WriteSized(Dir() + "/schema/schema_s1.json", 300);
    WriteSized(Dir() + "/schema_data.bin", kHeader + kCounters); // its path holds the schema folder's
    WriteSized(Dir() + "/events.bin", kHeader + kEvents);
    KMVCollection collection("perf", Dir(), "s1");
    EXPECT_EQ(collection.getSchemaDir(), Dir() + "/schema");
    ASSERT_TRUE(collection.updateFiles());
    EXPECT_EQ(Walk(collection), (std::vector<Seen>{{"/events.bin", kEvents, 0, 1}}));
    EXPECT_EQ(collection.getFileByPath(Dir() + "/schema_data.bin"), nullptr);
}

TEST_F(KMVCollectionTest, LaterScansGrowTheLastFileAndAppendNewOnes)
{
    WriteSized(Dir() + "/c_1.bin", kHeader + 2 * kCounters, 1000);
    WriteSized(Dir() + "/c_2.bin", kHeader + 1 * kCounters, 2000);
    KMVCollection collection("perf", Dir(), "s1");
    ASSERT_TRUE(collection.updateFiles());

    // The first file's growth is not read again; the last one's is. New
    // files go after the known ones, whatever their times.
    WriteSized(Dir() + "/c_1.bin", kHeader + 5 * kCounters, 1000);
    WriteSized(Dir() + "/c_2.bin", kHeader + 2 * kCounters + 1, 2000);
    WriteSized(Dir() + "/c_4.bin", kHeader + kCounters, 500);
    WriteSized(Dir() + "/c_3.bin", kHeader + kCounters, 500);
    WriteSized(Dir() + "/c_0.bin", kHeader + kCounters, 400);
    ASSERT_TRUE(collection.updateFiles());
    EXPECT_EQ(Walk(collection), (std::vector<Seen>{{"/c_1.bin", kCounters, 0, 2},
                                                   {"/c_2.bin", kCounters, 2, 5},
                                                   {"/c_0.bin", kCounters, 5, 6},
                                                   {"/c_3.bin", kCounters, 6, 7},
                                                   {"/c_4.bin", kCounters, 7, 8}}));

    // A vanished last file fails the refresh and keeps its last size.
    std::filesystem::remove(Dir() + "/c_4.bin");
    EXPECT_FALSE(collection.updateFiles());
    EXPECT_EQ(collection.getFileByBlk(7)->getPath(), Dir() + "/c_4.bin");
}

TEST_F(KMVCollectionTest, AMissingDirectoryFailsTheScan)
{
    KMVCollection collection("perf", Dir(), "s1");
    EXPECT_FALSE(collection.updateFiles());
    EXPECT_EQ(CapturedLog::matching("[updateFiles] Failed to increment directory iterator: ").size(), 1u);
    EXPECT_EQ(collection.getFileByBlk(0), nullptr);
}

} // namespace
