/*
 * Checks how a data file image is rewritten with larger blocks and its counters blocks shared out
 * over several files. Inputs are built in memory as a 256-byte header followed by blocks, and the
 * results are examined byte by byte: header fields, the schemas block, padding and the grown
 * counters blocks. The refusal tests use the streaming form, whose callback receives each finished
 * file and can stop the work by returning false.
 */
#include "data/zur_bin_file_rewriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/zur_schema_id.h"
#include "file_tools_test_support.h"

namespace {

using namespace zur::data;
using zur::test::FileBuilder;
using zur::test::LogCapture;

// The id has 32 hex digits. A refusal case drops the first one to get an id of 31.
const std::string kNewId = "00112233445566778899aabbccddeeff";

// A schemas block carries its own length as 16 bits at offset 4, so its 256 bytes do not depend on
// the block size of the file around it.
std::vector<uint8_t> SchemasBlock()
{
    std::vector<uint8_t> b(256, 0x5c);
    std::memcpy(b.data(), "ZURS", 4);
    const uint16_t length = 256;
    std::memcpy(b.data() + 4, &length, 2);
    return b;
}

// Copies the bytes out, so the offset need not be aligned for a 64-bit read.
uint64_t HeaderU64(const std::vector<uint8_t>& file, size_t offset)
{
    uint64_t v;
    std::memcpy(&v, file.data() + offset, 8);
    return v;
}

TEST(BinFileRewriter, SplitsCountersBlocksOverFilesAndGrowsEveryBlock)
{
    // The header's times, 5 and 2000, lie outside those of the counters blocks, 100 to 1000, so
    // the two sources can be told apart in the results.
    FileBuilder file(4096);
    file.times(5, 2000);
    file.raw(SchemasBlock());
    file.block('E', 0x11);
    for (uint64_t t = 1; t <= 10; ++t)
        file.counters(100 * t, {t, t * t});
    file.block('B', 0x22);

    std::vector<OutputFileData> out;
    ASSERT_TRUE(BinFileRewriter::RewriteAndSplit(file.bytes, {"x", kNewId, 4096, 16384, 3}, out));
    // The ratio of the block sizes gives the number of files, 16384 / 4096 = 4. Ten blocks over
    // four files leave a remainder of two, which goes to the first two files: 3, 3, 2, 2.
    ASSERT_EQ(out.size(), 4u);
    const std::vector<uint64_t> blocks = {3, 3, 2, 2};
    for (size_t k = 0; k < 4; ++k) {
        const OutputFileData& f = out[k];
        EXPECT_EQ(f.counter_blocks, blocks[k]);
        // The header and the schemas block take 512 bytes in each file, and the events and other
        // blocks go into file 0 alone. File 0 has 512 + 16384 x 5 = 82432 bytes, file 1 has 512 +
        // 16384 x 3 = 49664.
        EXPECT_EQ(f.data.size(), 256 + 256 + 16384 * (blocks[k] + (k == 0 ? 2 : 0))) << k;
        const auto* h = reinterpret_cast<const zur_data_file_header_t*>(f.data.data());
        EXPECT_EQ(h->block_size, 16384u);
        EXPECT_EQ(h->file_size, f.data.size());
        EXPECT_EQ(zur::data::SchemaId(h->counters_schema_id).str(), kNewId);
        EXPECT_EQ(h->first_timestamp, f.first_timestamp);
        EXPECT_EQ(h->last_timestamp, f.last_timestamp);
        // The schemas block is repeated in each output unchanged and is not grown to the new block
        // size.
        EXPECT_EQ(std::memcmp(f.data.data() + 256, SchemasBlock().data(), 256), 0) << k;
    }
    // File 0: the events then the other block, each zero-padded, then its
    // counters blocks; the first timestamp is the header's when smaller.
    EXPECT_EQ(out[0].data[512 + 3], 'E');
    // The last byte of the original block is still its fill, and the next byte is the first of the
    // padding.
    EXPECT_EQ(out[0].data[512 + 4095], 0x11);
    EXPECT_EQ(out[0].data[512 + 4096], 0);
    EXPECT_EQ(out[0].data[512 + 16384 + 3], 'B');
    EXPECT_EQ(out[0].first_timestamp, 5u);
    // File 0 holds the blocks of times 100, 200 and 300, so its last timestamp comes from its own
    // blocks. In the last file the header's 2000 replaces 1000, because it is larger.
    EXPECT_EQ(out[0].last_timestamp, 300u);
    EXPECT_EQ(out[1].first_timestamp, 400u);
    EXPECT_EQ(out[3].last_timestamp, 2000u);
    // The grown part repeats the block's values: 16384 = 4096 + 3 x 4080 + 48.
    const uint8_t* block = out[1].data.data() + 512;
    EXPECT_EQ(HeaderU64(out[1].data, 512 + 8), 400u);
    // Copies leave out the 16-byte block header, so each has 4096 - 16 = 4080 bytes. They start at
    // 4096, 8176 and 12256, and the remaining 48 bytes start at 16336.
    for (size_t copy = 0; copy < 3; ++copy)
        EXPECT_EQ(std::memcmp(block + 4096 + copy * 4080, block + 16, 4080), 0) << copy;
    EXPECT_EQ(std::memcmp(block + 4096 + 3 * 4080, block + 16, 48), 0);
}

TEST(BinFileRewriter, ValueRepetitionCutShortAndEqualSizes)
{
    FileBuilder file(4096);
    file.counters(7, {0xdeadbeef, 2, 3});
    file.counters(8, {9});
    std::vector<OutputFileData> out;
    ASSERT_TRUE(BinFileRewriter::RewriteAndSplit(file.bytes, {"x", kNewId, 4096, 10000, 0}, out));
    // The ratio is rounded down: 10000 / 4096 gives 2.
    ASSERT_EQ(out.size(), 2u); // ratio 2, two blocks
    const uint8_t* block = out[0].data.data() + 256;
    ASSERT_EQ(out[0].data.size(), 256u + 10000u);
    EXPECT_EQ(std::memcmp(block + 4096, block + 16, 4080), 0);
    // The second copy starts at 4096 + 4080 = 8176 and is cut at the block's end, after 10000 -
    // 8176 = 1824 bytes.
    EXPECT_EQ(std::memcmp(block + 8176, block + 16, 1824), 0);

    // Equal sizes: one file, blocks regrouped (schemas, events, counters).
    FileBuilder mixed(64);
    mixed.counters(1).block('E').raw(SchemasBlock()).counters(2);
    ASSERT_TRUE(BinFileRewriter::RewriteAndSplit(mixed.bytes, {"x", kNewId, 64, 64, 0}, out));
    // The vector still held two files from the call before, so a size of one also shows that old
    // results are dropped.
    ASSERT_EQ(out.size(), 1u);
    std::string letters;
    // Starts behind the header and the schemas block and takes the fourth byte of each 64-byte
    // block, which is its kind letter. The input order D, E, S, D comes out as S, E, D, D.
    for (size_t p = 256 + 256; p < out[0].data.size(); p += 64)
        letters += static_cast<char>(out[0].data[p + 3]);
    EXPECT_EQ(out[0].data[256 + 3], 'S');
    EXPECT_EQ(letters, "EDD");

    // 16-byte blocks have no values to repeat: zeros.
    FileBuilder tiny(16);
    tiny.counters(3);
    ASSERT_TRUE(BinFileRewriter::RewriteAndSplit(tiny.bytes, {"x", kNewId, 16, 40, 0}, out));
    // The ratio is 40 / 16 = 2, but one counters block cannot fill two files, so a single file is
    // written.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data.size(), 256u + 40u);
    // The block's own 16 bytes end at 256 + 16 = 272, and the 24 bytes it has grown by follow.
    EXPECT_EQ(std::vector<uint8_t>(out[0].data.begin() + 272, out[0].data.end()),
              std::vector<uint8_t>(24, 0));

    // Only events blocks: one file with the input header's timestamps.
    FileBuilder events(64);
    events.times(11, 22).block('E');
    ASSERT_TRUE(BinFileRewriter::RewriteAndSplit(events.bytes, {"x", kNewId, 64, 256, 0}, out));
    // The ratio of 4 does not matter here: with no counters blocks there is nothing to share out.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first_timestamp, 11u);
    EXPECT_EQ(out[0].last_timestamp, 22u);
    EXPECT_EQ(out[0].counter_blocks, 0u);
}

TEST(BinFileRewriter, RefusedInputsNeverReachTheWriter)
{
    FileBuilder good(64);
    good.counters(1);
    FileBuilder cut(64);
    cut.counters(1);
    // One byte is missing from the 64-byte counters block, the smallest possible cut.
    cut.bytes.resize(256 + 63);
    std::vector<uint8_t> zero_schema = SchemasBlock();
    // A schemas block of length 0 would not move the reading position forward, so it has to be
    // refused.
    zero_schema[4] = zero_schema[5] = 0;
    FileBuilder zero(64);
    zero.raw(zero_schema).counters(2);
    FileBuilder long_schema(64);
    std::vector<uint8_t> s = SchemasBlock();
    // Offset 5 is the high byte of the length, so 2 there and 0 below it give 2 x 256 = 512.
    s[5] = 2; // 512 bytes claimed, 256 there
    long_schema.raw(s);
    FileBuilder unknown(64);
    unknown.block('Q');
    unknown.bytes.resize(unknown.bytes.size() - 1);

    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        SchemaMapping mapping;
        const char* message;
    };
    // Each row breaks one rule and is otherwise valid. The large size is 120 x 1048576 + 1, one
    // above the limit, and is used for old and new alike so that the rule against shrinking is not
    // the one that applies.
    const std::vector<Case> cases = {
        {"old 0", good.bytes, {"x", kNewId, 0, 64, 0}, "old_block_size is 0"},
        {"new below old", good.bytes, {"x", kNewId, 64, 32, 0}, "new_block_size (32) < old (64)"},
        {"header only",
         std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 256),
         {"x", kNewId, 64, 64, 0},
         "no data after header"},
        {"old 8", good.bytes, {"x", kNewId, 8, 64, 0}, "unreasonable block_size=8"},
        {"old above 120 MiB", good.bytes, {"x", kNewId, 125829121, 125829121, 0}, "unreasonable block_size"},
        {"counters cut short",
         cut.bytes,
         {"x", kNewId, 64, 128, 0},
         "Truncated counters block at offset 256"},
        {"schemas length 0", zero.bytes, {"x", kNewId, 64, 128, 0}, "Truncated schema block at offset 256"},
        {"schemas past the end",
         long_schema.bytes,
         {"x", kNewId, 64, 128, 0},
         "Truncated schema block at offset 256"},
        {"unknown cut short",
         unknown.bytes,
         {"x", kNewId, 64, 128, 0},
         "Truncated unknown block at offset 256"},
        {"id of 31 digits", good.bytes, {"x", kNewId.substr(1), 64, 128, 0}, "invalid new schema ID"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Must stay 0: the input is checked before the first file is handed over, so a refused
        // input leaves no partial output.
        size_t calls = 0;
        EXPECT_FALSE(BinFileRewriter::RewriteAndSplitStreaming(c.input, c.mapping,
                                                               [&](OutputFileData&&, size_t, size_t) {
                                                                   ++calls;
                                                                   return true;
                                                               }))
            << c.what;
        EXPECT_EQ(calls, 0u) << c.what;
        EXPECT_EQ(log.count(c.message), 1u) << c.what;
    }

    FileBuilder many(64);
    many.counters(1).counters(2).counters(3);
    LogCapture log;
    size_t calls = 0;
    // A ratio of 192 / 64 = 3 and three counters blocks give three files. The callback accepts
    // index 0 and refuses index 1.
    EXPECT_FALSE(BinFileRewriter::RewriteAndSplitStreaming(many.bytes, {"x", kNewId, 64, 192, 0},
                                                           [&](OutputFileData&&, size_t index, size_t count) {
                                                               ++calls;
                                                               EXPECT_EQ(count, 3u);
                                                               return index == 0;
                                                           }));
    // The refusal ends the work, so the third file is not offered. The logged number is the index
    // counted from zero, hence 1/3 for the second file.
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(log.count("Writer callback failed at file 1/3"), 1u);
}

} // namespace
