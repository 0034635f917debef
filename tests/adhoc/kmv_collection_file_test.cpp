// Block counts, ranges and read positions of one remote-provider data file.

#include <gtest/gtest.h>

#include <stdexcept>

#include "adhoc/kmv_test_files.h"
#include "prometheus/exporter/zur_kmv_collection_file.h"

namespace {

using zur::test::CapturedLog;

class KMVCollectionFileTest : public zur::test::KMVFilesFixture {};

TEST_F(KMVCollectionFileTest, BlocksFollowTheSizeWithAPartialLastBlock)
{
    struct Case {
        uint64_t size;
        uint64_t block_size;
        uint64_t blocks;
    };
    const Case cases[] = {
        {0, kCounters, 0},
        {100, kCounters, 0},
        {kHeader, kCounters, 0},
        {kHeader + 1, kCounters, 1},
        {kHeader + kCounters, kCounters, 1},
        {kHeader + 721, kCounters, 2},
        {kHeader + 16, kEvents, 1},
        {kHeader + 17, kEvents, 2},
    };
    for (const Case& c : cases) {
        const std::string path = root_ + "/f_" + std::to_string(c.size) + "_" + std::to_string(c.block_size);
        WriteSized(path, c.size);
        KMVCollectionFile file(path, c.block_size, kHeader);
        EXPECT_EQ(file.getBlockRange(), std::make_pair(uint64_t{0}, c.blocks))
            << c.size << " " << c.block_size;
        file.updateBlkRange(10);
        EXPECT_EQ(file.getBlockRange(), std::make_pair(uint64_t{10}, 10 + c.blocks)) << c.size;
    }
}

TEST_F(KMVCollectionFileTest, RangesAreCutAtTheEndOfTheFile)
{
    const std::string path = root_ + "/c_1.bin";
    WriteSized(path, kHeader + 4 * kCounters);
    KMVCollectionFile file(path, kCounters, kHeader);
    file.updateBlkRange(3); // blocks 3..6
    struct Case {
        uint64_t from;
        uint64_t to;
        uint64_t blocks;
        uint64_t bytes;
    };
    const Case cases[] = {
        {3, 4, 1, kHeader + kCounters},
        {3, 100, 4, kHeader + 4 * kCounters},
        {4, 6, 2, 2 * kCounters},
        {6, 9, 1, kCounters},
        {7, 9, 0, 0}, // beyond the file
        {2, 5, 0, 0}, // starts before it
        {5, 5, 0, 0}, // empty range
        {5, 4, 0, 0}, // reversed
        {3, 3, 0, kHeader},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file.getNumOfBlocksInRange(c.from, c.to), c.blocks) << c.from << ".." << c.to;
        EXPECT_EQ(file.getBlockRangeSize(c.from, c.to), c.bytes) << c.from << ".." << c.to;
    }
    EXPECT_TRUE(file.hasHeader(3));
    EXPECT_FALSE(file.hasHeader(4));
    KMVCollectionFile headerless(path, kCounters, 0);
    EXPECT_FALSE(headerless.hasHeader(0));
}

TEST_F(KMVCollectionFileTest, StreamsStartAtTheHeaderOrAtTheBlock)
{
    const std::string path = root_ + "/c_1.bin";
    WriteSized(path, kHeader + 3 * kCounters);
    KMVCollectionFile file(path, kCounters, kHeader);
    for (const auto& [block, offset] : {std::pair<uint64_t, uint64_t>{0, 0}, {1, 976}, {2, 256 + 2 * 720}}) {
        auto stream = file.getBlockPointer(block);
        ASSERT_TRUE(stream) << block;
        EXPECT_EQ(static_cast<uint64_t>(stream->tellg()), offset) << block;
        EXPECT_EQ(static_cast<unsigned char>(stream->get()), offset % 251) << block;
    }
    std::filesystem::remove(path);
    EXPECT_EQ(file.getBlockPointer(1), nullptr);
}

TEST_F(KMVCollectionFileTest, AFileThatCannotBeStatedIsRefused)
{
    const std::string path = root_ + "/missing_file.bin";
    try {
        KMVCollectionFile file(path, kCounters, kHeader);
        FAIL() << "constructed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot stat " + path);
    }
    EXPECT_EQ(CapturedLog::matching("[updateFile] Cannot stat " + path).size(), 1u);

    WriteSized(path, kHeader + kCounters);
    KMVCollectionFile file(path, kCounters, kHeader);
    WriteSized(path, kHeader + 3 * kCounters);
    ASSERT_TRUE(file.updateFile());
    EXPECT_EQ(file.getBlockRange().second, 3u);
    EXPECT_EQ(file.getFileStat().st_size, static_cast<off_t>(kHeader + 3 * kCounters));
    std::filesystem::remove(path);
    EXPECT_FALSE(file.updateFile());
    EXPECT_EQ(file.getBlockRange().second, 3u); // the last known size stays
}

} // namespace
