/*
 * Packs the counters blocks of block files into pages and checks the result with a Python reader
 * that shares no code with the packer. ConvertFileToZurp handles one file, MergeFilesToZurp joins
 * a list in the given order, and MergeDirectoryToZurp first groups files by the number in their
 * names; BuildZurpPage is also tested by itself. Pages are cut either by block count or, when a
 * time window is given, by timestamp alone. Failed conversions return 0 pages and leave no output
 * file.
 */
#include "data/zur_zurp_builder.h"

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

// The first two values depend on the block's position, so blocks differ in content and a page
// digest would reveal a swapped or missing block.
nlohmann::json CountersBlocks(const std::vector<uint64_t>& timestamps)
{
    nlohmann::json blocks = nlohmann::json::array();
    for (size_t i = 0; i < timestamps.size(); ++i)
        blocks.push_back(
            {{"kind", "D"}, {"timestamp", timestamps[i]}, {"values", {i * 3 + 1, i * 5 + 2, 0x44}}});
    return blocks;
}

TEST(ZurpBuilder, PackedFilesDecodeWithIndependentCodecs)
{
    TempDir dir;
    const std::string input = dir.path() + "/in.bin";
    nlohmann::json blocks = CountersBlocks({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    // Blocks that are not counters blocks are left out of the pages.
    const nlohmann::json schemas = {{"kind", "S"}, {"hex", "5a555253"}};
    const nlohmann::json events = {{"kind", "E"}, {"hex", "5a555245"}};
    // The inserted block takes file index 3 and pushes later counters blocks up by one: timestamp
    // 40 moves to index 4 and 100 to index 10. The expected pages below therefore skip 3.
    blocks.insert(blocks.begin() + 3, schemas);
    blocks.push_back(events);
    ASSERT_TRUE(zur::test::PythonWriteDataFile(
        input, {{"block_size", 256}, {"source_id", "node-7"}, {"source_tag", "tg"}, {"blocks", blocks}}));
    const std::vector<uint8_t> in = zur::test::ReadBytes(input);
    auto rawMd5 = [&](std::vector<size_t> indexes) {
        std::string raw;
        // Block k starts after a 256-byte file header, at 256 + 256 * k; block 4, for example,
        // starts at 1280.
        for (size_t k : indexes)
            raw.append(reinterpret_cast<const char*>(in.data()) + 256 + 256 * k, 256);
        return zur::test::Md5Text(raw);
    };
    const std::vector<std::vector<size_t>> expected_pages = {{0, 1, 2, 4}, {5, 6, 7, 8}, {9, 10}};

    for (const char encoding : {'U', 'G', 'S'}) {
        const std::string output = dir.path() + "/out_" + encoding + ".bin";
        // With the time window at 0 the limit of four blocks decides: ten counters blocks make
        // pages of 4, 4 and 2.
        ASSERT_EQ(ConvertFileToZurp(input, output, 4, 0, encoding), 3u) << encoding;
        const nlohmann::json file = zur::test::PythonReadZurp(output);
        ASSERT_TRUE(file.is_object()) << encoding;
        EXPECT_EQ(file["magic"], "ZURF");
        EXPECT_EQ(file["file_size"], file["actual_size"]);
        // The block_size field of the packed file holds the length of everything after the
        // 256-byte file header.
        EXPECT_EQ(file["block_size"].get<uint64_t>(), file["actual_size"].get<uint64_t>() - 256);
        EXPECT_EQ(file["first"], 10);
        EXPECT_EQ(file["last"], 100);
        EXPECT_EQ(file["source_id"], "node-7");
        ASSERT_EQ(file["pages"].size(), 3u);
        for (size_t p = 0; p < 3; ++p) {
            const nlohmann::json& page = file["pages"][p];
            EXPECT_EQ(page["magic"], "ZURP");
            EXPECT_EQ(page["end"], "zurp");
            EXPECT_EQ(page["encoding"], std::string(1, encoding));
            // The header size is 24 fixed bytes plus the two texts, "node-7" with 6 and "tg" with
            // 2, so 32.
            EXPECT_EQ(page["header_size"], 24 + 6 + 2);
            EXPECT_EQ(page["source_id"], "node-7");
            EXPECT_EQ(page["tag"], "tg");
            EXPECT_EQ(page["raw_size"], 256 * expected_pages[p].size());
            // The digest is taken over the unpacked bytes, so it must be the same for all three
            // encodings.
            EXPECT_EQ(page["raw_md5"], rawMd5(expected_pages[p])) << encoding << p;
            if (encoding == 'U') {
                EXPECT_EQ(page["payload_size"], page["raw_size"]);
            }
        }
        EXPECT_EQ(file["pages"][1]["first"], 50);
        EXPECT_EQ(file["pages"][1]["last"], 80);
    }
}

TEST(ZurpBuilder, TimeWindowCutsPagesWhateverTheLargestCount)
{
    TempDir dir;
    FileBuilder file(64);
    // The window runs from the first block of a page and excludes its end: 999999 stays with 0,
    // while 1000000 opens a new page that 1500000 then joins.
    for (uint64_t t : {0ull, 400000ull, 999999ull, 1000000ull, 1500000ull})
        file.counters(t);
    file.save(dir.path() + "/in.bin");
    // A limit of 1 would give five pages if it counted; with a window set, both limits must give
    // the same two.
    for (const uint64_t max : {1ull, 100ull}) {
        const std::string out = dir.path() + "/out.bin";
        ASSERT_EQ(ConvertFileToZurp(dir.path() + "/in.bin", out, max, 1000000, 'U'), 2u);
        const nlohmann::json packed = zur::test::PythonReadZurp(out);
        ASSERT_EQ(packed["pages"].size(), 2u);
        EXPECT_EQ(packed["pages"][0]["raw_size"], 3 * 64);
        EXPECT_EQ(packed["pages"][1]["raw_size"], 2 * 64);
        EXPECT_EQ(packed["pages"][1]["first"], 1000000);
    }
}

TEST(ZurpBuilder, ConversionsThatWriteNothing)
{
    TempDir dir;
    FileBuilder counters(64);
    counters.counters(1).counters(2);
    counters.save(dir.path() + "/c.bin");
    FileBuilder others(64);
    others.block('S').block('E');
    others.save(dir.path() + "/o.bin");
    FileBuilder big(128);
    big.counters(3);
    big.save(dir.path() + "/big.bin");

    LogCapture log;
    // With both the block limit and the window at 0 there is no way to fill a page, so the
    // conversion fails.
    EXPECT_EQ(ConvertFileToZurp(dir.path() + "/c.bin", dir.path() + "/x.bin", 0, 0, 'G'), 0u);
    EXPECT_EQ(log.count("Failed to build ZURP page for"), 1u);
    EXPECT_EQ(ConvertFileToZurp(dir.path() + "/o.bin", dir.path() + "/x.bin", 4, 0, 'G'), 0u);
    EXPECT_EQ(log.count("No counter blocks in " + dir.path() + "/o.bin"), 1u);
    EXPECT_EQ(ConvertFileToZurp(dir.path() + "/c.bin", dir.path() + "/x.bin", 4, 0, 'Q'), 0u);
    EXPECT_EQ(log.count("Unsupported encoding type: Q"), 1u);
    EXPECT_FALSE(fs::exists(dir.path() + "/x.bin"));

    // The first input sets the block size for the merge. A later file that differs makes the whole
    // merge fail instead of being skipped.
    EXPECT_EQ(
        MergeFilesToZurp({dir.path() + "/c.bin", dir.path() + "/big.bin"}, dir.path() + "/m.bin", 4, 0, 'S'),
        0u);
    EXPECT_EQ(
        log.count("Block size mismatch during merge: expected 64, got 128 in " + dir.path() + "/big.bin"),
        1u);
    EXPECT_EQ(MergeFilesToZurp({dir.path() + "/o.bin"}, dir.path() + "/m.bin", 4, 0, 'S'), 0u);
    EXPECT_EQ(log.count("No counter blocks found in 1 input files"), 1u);
    EXPECT_FALSE(fs::exists(dir.path() + "/m.bin"));
    EXPECT_EQ(MergeFilesToZurp({}, dir.path() + "/m.bin", 4, 0, 'S'), 0u);
}

TEST(ZurpBuilder, MergesKeepInputOrderAndDirectoriesGroupByName)
{
    TempDir dir;
    FileBuilder a(64, "first-source"), b(64, "second");
    a.counters(500).counters(600);
    b.counters(100).block('E').counters(200);
    a.save(dir.path() + "/a.bin");
    b.save(dir.path() + "/b.bin");
    // The event block is dropped, which leaves 500, 600, 100 and 200 in input order; three blocks
    // to a page give two pages. The missing "deep" directory is created on the way.
    ASSERT_EQ(MergeFilesToZurp({dir.path() + "/a.bin", dir.path() + "/b.bin"}, dir.path() + "/deep/m.bin", 3,
                               0, 'G'),
              2u);
    const nlohmann::json merged = zur::test::PythonReadZurp(dir.path() + "/deep/m.bin");
    // First and last go by position, not by value, so the last timestamp may be the smaller one.
    // Blocks are not sorted when merging.
    EXPECT_EQ(merged["first"], 500);
    EXPECT_EQ(merged["last"], 200);
    EXPECT_EQ(merged["source_id"], "first-source");
    ASSERT_EQ(merged["pages"].size(), 2u);
    EXPECT_EQ(merged["pages"][0]["first"], 500);
    EXPECT_EQ(merged["pages"][0]["last"], 100);
    // This page holds only a block from the second file, yet it carries the source id of the first
    // input.
    EXPECT_EQ(merged["pages"][1]["source_id"], "first-source");

    const std::string src = dir.path() + "/src";
    fs::create_directories(src);
    std::vector<BinFileEntry> entries;
    for (const char* name : {"1000.bin", "1500.bin.gz", "1601.bin", "abc.bin"}) {
        FileBuilder f(64);
        // The leading zero lets std::stoull parse "abc.bin" as 0 instead of throwing; for the
        // other names it changes nothing, since the default base is 10.
        f.counters(std::stoull(std::string("0") + name) + 1);
        ASSERT_TRUE(BinFileIO::WriteFile(src + "/" + name, f.bytes.data(), f.bytes.size()));
        entries.push_back({src + "/" + name, name, name, std::string(name).ends_with(".gz")});
    }
    LogCapture log;
    // A group spans 600 from its first file: 1500 is 500 past 1000 and joins it, while 1601 is 601
    // past and starts another. Each output takes the name of its group's first file.
    const ZurpMergeSummary summary = MergeDirectoryToZurp(entries, dir.path() + "/packed", 10, 0, 600, 'S');
    EXPECT_EQ(summary.files_written, 2u);
    EXPECT_EQ(summary.pages_written, 2u);
    // A name without a number is skipped with a log line but does not count as a failure.
    EXPECT_EQ(summary.files_failed, 0u);
    EXPECT_EQ(log.count("Skipping file with non-numeric timestamp: abc.bin"), 1u);
    EXPECT_EQ(zur::test::FilesUnder(dir.path() + "/packed"),
              (std::vector<std::string>{"1000.bin", "1601.bin"}));
    EXPECT_EQ(zur::test::PythonReadZurp(dir.path() + "/packed/1000.bin")["pages"][0]["raw_size"], 2 * 64);
}

TEST(ZurpBuilder, PageBuildFailuresLeaveTheOutputAlone)
{
    FileBuilder file(64);
    file.counters(1).counters(2);
    // Each reference is an offset and a timestamp. The file has 256 + 2 * 64 = 384 bytes, so the
    // third reference, ending at 330 + 64 = 394, runs past it on purpose.
    const std::vector<CounterBlockRef> refs = {{256, 1}, {320, 2}, {330, 3}};
    std::vector<uint8_t> out = {1, 2, 3};
    ZurpPageResult result{7, 7, 7, 7};
    LogCapture log;
    EXPECT_FALSE(BuildZurpPage(file.bytes, refs, 2, 2, 64, "h", "", 'U', out, &result));
    EXPECT_EQ(log.count("page range [2, 4) exceeds blocks count 3"), 1u);
    EXPECT_FALSE(BuildZurpPage(file.bytes, refs, 1, 2, 64, "h", "", 'G', out, &result));
    EXPECT_EQ(log.count("block 2 offset 330 + block_size 64 exceeds file_data size 384"), 1u);
    EXPECT_FALSE(BuildZurpPage(file.bytes, refs, 0, 1, 64, nullptr, "", 'U', out, &result));
    // An empty range is refused as well, just like the null source id above.
    EXPECT_FALSE(BuildZurpPage(file.bytes, refs, 0, 0, 64, "h", "", 'U', out, &result));
    // A failed build must not touch the buffer or the result, so a caller can go on with the pages
    // already in it.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(result.compressed_size, 7u);

    const std::string id(70, 'i'), tag(20, 't');
    ASSERT_TRUE(BuildZurpPage(file.bytes, refs, 0, 2, 64, id.c_str(), tag.c_str(), 'U', out, &result));
    // The page is appended after the 3 bytes already there. The id is cut from 70 to 64 characters
    // and the tag from 20 to 16, giving a header size of 104; with 128 payload bytes and 8 for the
    // start and end marks the page takes 240.
    ASSERT_EQ(out.size(), 3u + 24 + 64 + 16 + 128 + 8);
    EXPECT_EQ(out[3 + 4], 24 + 64 + 16);
    // Each text follows its length byte: the id's is at page offset 26, and the tag's comes right
    // after the id, at 27 + 64 = 91.
    EXPECT_EQ(out[3 + 26], 64);
    EXPECT_EQ(out[3 + 27 + 64], 16);
    EXPECT_EQ(result.compressed_size, 128u);
    EXPECT_EQ(result.uncompressed_size, 128u);
    EXPECT_EQ(result.first_timestamp, 1u);
    EXPECT_EQ(result.last_timestamp, 2u);
    EXPECT_EQ(std::string(out.end() - 4, out.end()), "zurp");
}

} // namespace
