// Cached data blocks: the size-class choice, in-place updates and their
// refusals, clones, reading both kinds, and the statistics each outcome
// records.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <snappy-c.h>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/store/zur_data_block.h"

// Counts allocations made while a test asks for it.
namespace {
// While set, allocations from every thread of the program count, so a test should switch it on
// only around the call it measures.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gAllocations{0};
} // namespace

// Replaces the allocator for the whole test program. The relaxed operations suffice because the
// counter orders no other data. malloc(0) may return null, which would look like a failure, so a
// size of zero asks for one byte.
void* operator new(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair allocates with malloc and frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The compiler may call the sized form instead of the plain one, so both have to match the malloc
// above.
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace zur::prometheus;
using zur::test::CapturedLog;

constexpr uint8_t kSchemaId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A counters record: the 16-byte header with the timestamp, then
// `size - 16` bytes, random (incompressible) or repeating.
std::vector<unsigned char> Record(size_t size, uint64_t timestamp, bool random = false, unsigned seed = 1)
{
    // The buffer has at least 16 bytes while the header is written, so that the copies stay in
    // bounds; the resize at the end then cuts it. A size of 15 therefore loses the last timestamp
    // byte.
    std::vector<unsigned char> bytes(size < 16 ? 16 : size, 0);
    std::memcpy(bytes.data(), "ZURD", 4);
    std::memcpy(bytes.data() + 8, &timestamp, 8);
    // A fixed seed gives the same bytes on each run, so the compressed sizes are repeatable.
    std::mt19937 generator(seed);
    for (size_t i = 16; i < bytes.size(); ++i)
        bytes[i] = random ? static_cast<unsigned char>(generator()) : static_cast<unsigned char>(i % 7);
    bytes.resize(size);
    return bytes;
}

// Only a view of the vector's bytes: the vector must outlive every use of the pointer.
const zur_counters_data_t* Counters(const std::vector<unsigned char>& bytes)
{
    return reinterpret_cast<const zur_counters_data_t*>(bytes.data());
}

// The class size is a template argument, so it is part of the block's type and only a cast can
// reveal it.
template <size_t N> bool IsClass(const IDataBlock& block)
{
    return dynamic_cast<const CompressedStorage<N>*>(&block) != nullptr;
}

// Returns the size class of a compressed block, or 0 for one stored plain.
size_t ClassOf(const IDataBlock& block)
{
    size_t found = 0;
    // The sizes have to be compile-time constants for IsClass, so a fold over the indexes 0 to 11
    // tries each class in place of a loop. At most one cast succeeds, so the order does not
    // matter.
    [&]<size_t... Ns>(std::index_sequence<Ns...>)
    {
        ((IsClass<kBlockSizeClasses[Ns]>(block) ? (found = kBlockSizeClasses[Ns]) : 0), ...);
    }
    (std::make_index_sequence<12>());
    return found;
}

// Copies the bytes out of the accessor, so the result does not depend on it or on the block. A
// failed read comes back as an empty vector, which the failure test uses.
std::vector<unsigned char> Read(const IDataBlock& block)
{
    auto accessor = std::make_unique<BlockAccessor>(nullptr, 0);
    new (accessor.get()) BlockAccessor(block.getData());
    return std::vector<unsigned char>(accessor->data, accessor->data + accessor->size);
}

// Captures log lines from debug level up, so tests can compare them exactly, and detaches the
// capture afterwards. Each test gets a new fixture object, so stats starts from zero every time.
class DataBlockTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
    PrometheusStatistics stats;
    Tag tag{"ib0"};
};

TEST_F(DataBlockTest, CompressedSizeAloneChoosesTheClass)
{
    struct Case {
        size_t compressed;
        size_t expectedClass; // 0: uncompressed
    };
    // The sizes sit on both sides of the class limits: 128 still fits the first class and 129
    // moves to 384, while 6016 fits the last class and 6017 is stored plain.
    const Case cases[] = {{1, 128},     {128, 128},   {129, 384}, {384, 384}, {385, 640},
                          {3969, 4992}, {6016, 6016}, {6017, 0},  {20000, 0}};
    // The scratch bytes are no real snappy output. The compressed size is passed in by hand, which
    // allows testing any size without finding a record that compresses to it.
    std::vector<char> scratch(kCompressionScratchSize, 'x');
    const auto record = Record(64, 42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compressed);
        auto block = tryCompressedCounterSizes(scratch.data(), c.compressed, record.size(), kSchemaId,
                                               nullptr, tag, nullptr, Counters(record));
        EXPECT_EQ(ClassOf(*block), c.expectedClass);
        EXPECT_EQ(block->isCompressed(), c.expectedClass != 0);
        EXPECT_EQ(block->getDataSize(), record.size());
        // The allocated size is the number of stored bytes, not the class: 129 bytes in a block of
        // class 384 report 129.
        EXPECT_EQ(block->getAllocatedSize(), c.expectedClass ? c.compressed : record.size());
        EXPECT_EQ(block->timestamp, 42u);
        if (!c.expectedClass) {
            EXPECT_EQ(Read(*block), record); // the uncompressed record, not the scratch bytes
        }
        auto event = tryCompressedEventSizes(scratch.data(), c.compressed, 10, 7, 3, nullptr, tag, nullptr,
                                             "0123456789");
        EXPECT_EQ(ClassOf(*event), c.expectedClass);
    }
}

TEST_F(DataBlockTest, RoundTripsAndStatisticsOfBothKinds)
{
    for (const bool compress : {false, true}) {
        for (const size_t size : {size_t(16), size_t(1024), size_t(5000)}) {
            for (const bool random : {false, true}) {
                SCOPED_TRACE(std::to_string(compress) + " " + std::to_string(size) + " " +
                             std::to_string(random));
                // Fresh statistics for each combination, so the checks can expect exact counts of
                // one.
                PrometheusStatistics local;
                const auto record = Record(size, 99, random);
                auto block = createCounterDataBlock(record.size(), Counters(record), kSchemaId, nullptr, tag,
                                                    compress, &local);
                EXPECT_EQ(Read(*block), record);
                std::vector<unsigned char> out;
                // The vector overload is a second way of reading, with its own decompression
                // messages, so it is checked beside the accessor.
                block->getData(out);
                EXPECT_EQ(out, record);
                EXPECT_EQ(block->isCompressed(), compress && ClassOf(*block) != 0);
                EXPECT_EQ(local.blocksCreated, 1u);
                EXPECT_EQ(local.inlineBlocks, 1u);
                // The original size is counted for both kinds, while compressedBytes below grows
                // for compressed blocks only.
                EXPECT_EQ(local.uncompressedBytes, size);
                if (block->isCompressed()) {
                    EXPECT_EQ(local.compressedBlocks, 1u);
                    EXPECT_EQ(local.compressedBytes, block->getAllocatedSize());
                    EXPECT_EQ(local.bufferSizes.size(), 1u);
                    EXPECT_EQ(local.bufferSizes.begin()->first, ClassOf(*block));
                } else {
                    EXPECT_EQ(local.uncompressedBlocks, 1u);
                    EXPECT_EQ(local.compressedBytes, 0u);
                    // The minimum starts at the largest value, so UINT64_MAX means that no
                    // compressed block has been recorded.
                    EXPECT_EQ(local.minCompressedSize, UINT64_MAX);
                    EXPECT_TRUE(local.bufferSizes.empty());
                }
            }
        }
    }
}

TEST_F(DataBlockTest, EmptyEventRecords)
{
    auto compressed = createEventDataBlock(0, nullptr, 5, 2, nullptr, tag, true, &stats);
    EXPECT_EQ(ClassOf(*compressed), 128u);
    // Snappy encodes empty input as one byte, the length 0, so the block lands in the smallest
    // class with a single stored byte.
    EXPECT_EQ(compressed->getAllocatedSize(), 1u);
    EXPECT_EQ(compressed->getDataSize(), 0u);
    EXPECT_EQ(stats.compressedBlocks, 1u);
    // An empty record is never stored in place: the intake makes a new block.
    EXPECT_FALSE(compressed->updateData(0, "", 6, 2, nullptr, tag, true, &stats));
    EXPECT_TRUE(CapturedLog::snapshot().empty());

    // Separate statistics, because the compressed block above has already been recorded in stats.
    PrometheusStatistics plain;
    auto uncompressed = createEventDataBlock(0, nullptr, 5, 2, nullptr, tag, false, &plain);
    EXPECT_FALSE(uncompressed->isCompressed());
    EXPECT_EQ(uncompressed->getDataSize(), 0u);
    EXPECT_EQ(plain.minUncompressedSize, 0u);
}

TEST_F(DataBlockTest, SnappyLimitDecidesBetweenCompressedAndPlain)
{
    // Snappy's worst case for n bytes is 32 + n + n/6. For 112320 that is 32 + 112320 + 18720 =
    // 131072, and for 112321 it is 131073, so the two records lie on either side of the limit.
    const auto fits = Record(112320, 1);
    auto compressed =
        createCounterDataBlock(fits.size(), Counters(fits), kSchemaId, nullptr, tag, true, &stats);
    EXPECT_TRUE(compressed->isCompressed());

    const auto tooLarge = Record(112321, 2);
    auto plain =
        createCounterDataBlock(tooLarge.size(), Counters(tooLarge), kSchemaId, nullptr, tag, true, &stats);
    // The factory falls back to plain storage without a log line. updateData cannot change the
    // block's kind, so the same record makes it refuse and log.
    EXPECT_FALSE(plain->isCompressed());
    EXPECT_EQ(Read(*plain), tooLarge);
    EXPECT_TRUE(CapturedLog::snapshot().empty());

    // Offered to a compressed block, the large record is refused with a line.
    EXPECT_FALSE(
        compressed->updateData(tooLarge.size(), Counters(tooLarge), kSchemaId, nullptr, tag, true, &stats));
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"[CompressedStorage] Snappy compression failed for size 112321"});
}

size_t CompressedLength(const std::vector<unsigned char>& bytes)
{
    std::vector<char> out(kCompressionScratchSize);
    // The length goes in as the buffer's capacity and comes back as the compressed size.
    size_t length = out.size();
    snappy_compress(reinterpret_cast<const char*>(bytes.data()), bytes.size(), out.data(), &length);
    return length;
}

TEST_F(DataBlockTest, UpdateInPlaceOrRefuse)
{
    struct Case {
        // Shown in the trace when a row fails. The fields up to madeCompressed describe the first
        // block, the next three the update offered to it, and the last two the expected outcome.
        const char* what;
        size_t firstSize;
        bool firstRandom;
        bool madeCompressed;
        bool compress;
        size_t nextSize;
        bool nextRandom;
        bool updated;
        bool tooLargeLine;
    };
    // 1024 repeating bytes compress far below 128 bytes, random ones do not.
    const Case cases[] = {
        {"plain block updated with compression off", 200, true, false, false, 300, true, true, false},
        {"plain block refused with compression on", 200, true, false, true, 300, true, false, false},
        {"compressed block refused with compression off", 1024, false, true, false, 2048, false, false,
         false},
        {"class 128 takes a small record", 1024, false, true, true, 2048, false, true, false},
        {"class 128 refuses a record that outgrows it", 1024, false, true, true, 200, true, false, true},
        {"class 6016 keeps a small record", 5800, true, true, true, 1024, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrometheusStatistics local;
        const auto first = Record(c.firstSize, 1, c.firstRandom, 1);
        auto block = createCounterDataBlock(first.size(), Counters(first), kSchemaId, nullptr, tag,
                                            c.madeCompressed, &local);
        const size_t classBefore = ClassOf(*block);
        const auto id = block->Id();
        // A different timestamp and seed from the first record, so the checks can tell which of
        // the two the block holds.
        const auto next = Record(c.nextSize, 2, c.nextRandom, 2);
        // An update carries a schema id and a tag too. Both differ from the block's own here, to
        // show that an accepted update replaces them and a refused one keeps the old tag.
        const uint8_t otherId[16] = {9};
        const Tag otherTag("mlx5_0");
        // Drops earlier lines, so the comparison at the end sees only what the update logged.
        CapturedLog::clear();
        EXPECT_EQ(
            block->updateData(next.size(), Counters(next), otherId, nullptr, otherTag, c.compress, &local),
            c.updated);
        // Whether accepted or refused, the update leaves the block's id and class alone; a record
        // that needs another class needs a new block.
        EXPECT_EQ(block->Id(), id);
        EXPECT_EQ(ClassOf(*block), classBefore);
        if (c.updated) {
            EXPECT_EQ(Read(*block), next);
            EXPECT_EQ(block->timestamp, 2u);
            EXPECT_EQ(block->tag().text(), "mlx5_0");
            EXPECT_EQ(block->schemaId[0], 9);
            EXPECT_EQ(local.blocksUpdated, 1u);
        } else {
            // A refusal must leave the block whole: old bytes, old timestamp, old tag.
            EXPECT_EQ(Read(*block), first);
            EXPECT_EQ(block->timestamp, 1u);
            EXPECT_EQ(block->tag().text(), "ib0");
            EXPECT_EQ(local.blocksUpdated, 0u);
        }
        // Neither outcome touches the byte totals of creation.
        EXPECT_EQ(local.blocksCreated, 1u);
        // Still the first record's size, even after an accepted update with a record of another
        // size.
        EXPECT_EQ(local.uncompressedBytes, first.size());
        std::vector<std::string> expected;
        // Only a record that outgrows its class produces a line. A refusal because compression is
        // switched the other way is silent.
        if (c.tooLargeLine)
            expected.push_back("[CompressedStorage] Compressed size " +
                               std::to_string(CompressedLength(next)) + " exceeds buffer size 128");
        EXPECT_EQ(CapturedLog::snapshot(), expected);
    }
}

TEST_F(DataBlockTest, RefusedRecordGetsTheNextClassFromTheFactory)
{
    const auto small = Record(1024, 1);
    auto block = createCounterDataBlock(small.size(), Counters(small), kSchemaId, nullptr, tag, true, &stats);
    ASSERT_EQ(ClassOf(*block), 128u);
    const auto next = Record(200, 2, true);
    // Makes sure the refusal below comes from the size: 184 of the 200 bytes are random and hardly
    // shrink.
    ASSERT_GT(CompressedLength(next), 128u);
    ASSERT_FALSE(block->updateData(next.size(), Counters(next), kSchemaId, nullptr, tag, true, &stats));
    auto replacement =
        createCounterDataBlock(next.size(), Counters(next), kSchemaId, nullptr, tag, true, &stats);
    // Snappy's bound for 200 bytes is 32 + 200 + 33 = 265, so a result above 128 has to fall into
    // class 384.
    EXPECT_EQ(ClassOf(*replacement), 384u);
    EXPECT_NE(replacement->Id(), block->Id());
}

TEST_F(DataBlockTest, ClonesHaveNewIdsAndTheirOwnTimestampRule)
{
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const auto first = Record(512, 10);
        auto counters =
            createCounterDataBlock(first.size(), Counters(first), kSchemaId, nullptr, tag, compress, nullptr);
        const auto next = Record(600, 20);
        // Two clones from the same input, to show that the id is new for each clone and not
        // derived from the content.
        auto a = counters->clone(next.size(), next.data(), nullptr);
        auto b = counters->clone(next.size(), next.data(), nullptr);
        EXPECT_NE(a->Id(), b->Id());
        EXPECT_NE(a->Id(), counters->Id());
        EXPECT_EQ(a->tag().text(), "ib0");
        // clone returns a more general pointer, so the cast is needed to reach the timestamp. A
        // counters clone takes it from the header of the new record, here 20.
        EXPECT_EQ(std::dynamic_pointer_cast<CounterDataBlock>(a)->timestamp, 20u);
        EXPECT_EQ(Read(*a), next);
        // Cloning must not disturb the block it starts from.
        EXPECT_EQ(counters->timestamp, 10u);
        EXPECT_EQ(Read(*counters), first);

        auto event = createEventDataBlock(4, "abcd", 77, 3, nullptr, tag, compress, nullptr);
        auto eventClone = event->clone(3, "xyz", nullptr);
        auto cloned = std::dynamic_pointer_cast<EventDataBlock>(eventClone);
        // Event bytes carry no header to read a time from, so the clone keeps the original's
        // timestamp 77 and type 3.
        EXPECT_EQ(cloned->timestamp, 77u);
        EXPECT_EQ(cloned->typeIndex, 3u);
        EXPECT_EQ(Read(*eventClone), (std::vector<unsigned char>{'x', 'y', 'z'}));
    }
}

TEST_F(DataBlockTest, CloneFromVectorTakesItOnlyWhenPlain)
{
    auto block = createEventDataBlock(4, "abcd", 1, 1, nullptr, tag, true, nullptr);
    ByteVector small(1000, 'a');
    auto compressed = block->clone(std::move(small), nullptr);
    EXPECT_TRUE(compressed->isCompressed());
    // std::move only permits taking the vector. The compressed path reads from it and stores its
    // own bytes, so the caller's vector stays full.
    EXPECT_EQ(small.size(), 1000u); // left as it was

    std::mt19937 generator(3);
    // 7000 random bytes do not compress into the largest class of 6016, which forces the plain
    // path.
    ByteVector noise(7000);
    for (auto& byte : noise)
        byte = static_cast<unsigned char>(generator());
    // Copied before the move, since noise is empty afterwards and the bytes are needed for the
    // last check.
    const auto copy = noise;
    const unsigned char* buffer = noise.data();
    auto plain = block->clone(std::move(noise), nullptr);
    EXPECT_FALSE(plain->isCompressed());
    EXPECT_TRUE(noise.empty());
    EXPECT_EQ(Read(*plain).data() != nullptr, true);
    EXPECT_EQ(plain->getData().data, buffer); // the vector's buffer, not a copy
    EXPECT_EQ(Read(*plain), copy);
}

TEST_F(DataBlockTest, ReadFailuresLogAndYieldNothing)
{
    auto block =
        createEventDataBlock(1000, std::string(1000, 'q').c_str(), 1, 1, nullptr, tag, true, nullptr);
    // The cast reaches the stored sizes, which the cases below set to wrong values by hand. It
    // works only because 1000 equal bytes compress into class 128.
    auto* storage = dynamic_cast<CompressedStorage<128>*>(block.get());
    ASSERT_NE(storage, nullptr);
    const size_t stored = storage->storedSize;

    char pointer[32];
    // The expected line contains the buffer's address, so it is formatted with %p at run time.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<const void*>(storage->buffer));
    struct Case {
        size_t storedSize;
        size_t dataSize;
        std::string line;
    };
    // The block really holds 1000 bytes. A claim of 999 gives snappy too little room and it fails;
    // a claim of 1001 lets it succeed, and only the comparison of lengths catches the difference.
    // 131073 is one byte over the accessor's buffer.
    const Case cases[] = {
        {0, 1000, std::string("[DataAccessor] Invalid compressed data: ptr=") + pointer + " size=0"},
        {stored, 131073, "[DataAccessor] Uncompressed size 131073 exceeds buffer size 131072"},
        {stored, 999,
         "[DataAccessor] Snappy decompression failed: stored_size=" + std::to_string(stored) +
             " uncompressed_size=999"},
        {stored, 1001, "[DataAccessor] Decompression size mismatch: expected 1001, got 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CapturedLog::clear();
        // Both sizes are set on every pass, so nothing is left over from the case before.
        storage->storedSize = c.storedSize;
        storage->dataSize = c.dataSize;
        EXPECT_TRUE(Read(*block).empty());
        EXPECT_EQ(CapturedLog::snapshot(), std::vector<std::string>{c.line});
    }

    // The vector paths: a failing decompression empties the vector.
    storage->storedSize = stored;
    storage->dataSize = 999;
    CapturedLog::clear();
    ByteVector out;
    block->getData(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(block->copyDataTo(out, 0), 0u);
    // copyDataTo makes room before it decompresses, so after a failure the vector stays at 999
    // bytes and only the returned 0 tells. getData empties it instead.
    EXPECT_EQ(out.size(), 999u);
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"[CompressedStorage] Snappy decompression failed in getData()",
                                        "[CompressedStorage] Snappy decompression failed in copyDataTo()"}));
}

TEST_F(DataBlockTest, CopyDataToGrowsNeverShrinks)
{
    auto block = createEventDataBlock(4, "wxyz", 1, 1, nullptr, tag, false, nullptr);
    ByteVector out;
    // The second argument is the offset to write at, and the result is the number of bytes copied,
    // not the new size. Four bytes at offset 10 grow the empty vector to 14, with zeros in the
    // gap.
    EXPECT_EQ(block->copyDataTo(out, 10), 4u);
    EXPECT_EQ(out, (ByteVector{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'w', 'x', 'y', 'z'}));
    ByteVector longer(100, 1);
    block->copyDataTo(longer, 10);
    // The copy ends at 14, well inside the 100 bytes, so the size stays and the bytes behind it
    // are kept.
    EXPECT_EQ(longer.size(), 100u);
    EXPECT_EQ(longer[10], 'w');
}

TEST_F(DataBlockTest, KeysAndSimpleStorage)
{
    // The temporary record lives until the end of this full statement, long enough for the factory
    // to copy it.
    auto counters =
        createCounterDataBlock(16, Counters(Record(16, 1)), kSchemaId, nullptr, tag, false, nullptr);
    // A counters block can give its key with a null schema pointer and reports type 255; an event
    // block in the same position throws.
    EXPECT_EQ(counters->getSchemaTypeKey().typeIndex, 255);
    auto event = createEventDataBlock(1, "a", 1, 3, nullptr, tag, false, nullptr);
    EXPECT_THROW(
        {
            try {
                event->getSchemaTypeKey();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "EventDataBlock: schema is null");
                // Thrown again so that EXPECT_THROW still sees the exception after its text has
                // been checked.
                throw;
            }
        },
        std::runtime_error);
    SimpleTaggedStorage simple("a_tag_longer_than_fifteen", 3, "abc");
    // Tags are cut to 15 characters.
    EXPECT_EQ(simple.tag().text(), "a_tag_longer_th");
    try {
        simple.getSchemaTypeKey();
        // Reached only if the call above returns without throwing.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "SimpleTaggedStorage does not support getSchemaTypeKey() - no schema information available");
    }
    PrometheusStatistics local;
    // Null data is accepted together with size 0, and the clone is still counted as a created
    // block.
    auto copy = simple.clone(0, nullptr, &local);
    EXPECT_EQ(copy->getDataSize(), 0u);
    EXPECT_EQ(local.blocksCreated, 1u);
    EXPECT_EQ(local.minUncompressedSize, 0u);
}

TEST_F(DataBlockTest, ShortOrNullRecordsAreRejected)
{
    // One byte short of the 16-byte header, the smallest counters record.
    const auto header = Record(15, 1);
    EXPECT_THROW(createCounterDataBlock(15, Counters(header), kSchemaId, nullptr, tag, true, &stats),
                 std::invalid_argument);
    EXPECT_THROW(createCounterDataBlock(16, nullptr, kSchemaId, nullptr, tag, false, &stats),
                 std::invalid_argument);
    // Null is refused because the size is 4; an event of size 0 may come with null data.
    EXPECT_THROW(createEventDataBlock(4, nullptr, 1, 1, nullptr, tag, true, &stats), std::invalid_argument);
    // The rejected calls must throw before anything is recorded.
    EXPECT_EQ(stats.blocksCreated, 0u);
}

TEST_F(DataBlockTest, CompressedBlockIsOneAllocation)
{
    const auto record = Record(1024, 1);
    createCounterDataBlock(record.size(), Counters(record), kSchemaId, nullptr, tag, true,
                           nullptr); // warm scratch
    // snappy's own working memory, counted apart.
    std::vector<char> out(kCompressionScratchSize);
    size_t length = out.size();
    gAllocations = 0;
    gCounting = true;
    snappy_compress(reinterpret_cast<const char*>(record.data()), record.size(), out.data(), &length);
    gCounting = false;
    // Reads snappy's own count and resets the counter in one step, ready for the second
    // measurement.
    const size_t bySnappy = gAllocations.exchange(0);
    gCounting = true;
    auto block =
        createCounterDataBlock(record.size(), Counters(record), kSchemaId, nullptr, tag, true, nullptr);
    // Switched off before the checks, since the test macros may allocate as well.
    gCounting = false;
    EXPECT_TRUE(block->isCompressed());
    // One allocation beyond snappy's own means that the object, its buffer and the shared
    // pointer's bookkeeping share a single piece of memory.
    EXPECT_EQ(gAllocations.load(), bySnappy + 1);
}

TEST_F(DataBlockTest, StoredBytesAreSnappyForAnIndependentDecoder)
{
    const auto record = Record(3000, 5);
    auto block =
        createCounterDataBlock(record.size(), Counters(record), kSchemaId, nullptr, tag, true, nullptr);
    ASSERT_TRUE(block->isCompressed());
    const size_t classSize = ClassOf(*block);
    const uint8_t* stored = nullptr;
    // The buffer is a member of the sized type, so the fold casts to the class that matches. The
    // comma operator ends the assignment with 0, which gives both branches of the conditional the
    // same type.
    [&]<size_t... Ns>(std::index_sequence<Ns...>)
    {
        ((kBlockSizeClasses[Ns] == classSize
              ? (stored = dynamic_cast<const CompressedStorage<kBlockSizeClasses[Ns]>*>(block.get())->buffer,
                 0)
              : 0),
         ...);
    }
    (std::make_index_sequence<12>());
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/block.snappy", out = dir + "/block.raw";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored), block->getAllocatedSize());
    // The paths are passed as arguments, input first and output second. A missing snappy module
    // makes Python exit with an error, and the assertion below then ends the test.
    const std::string command = "/usr/bin/python3 -c \"import snappy,sys; open(sys.argv[2],'wb').write("
                                "snappy.uncompress(open(sys.argv[1],'rb').read()))\" " +
                                in + " " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream decoded(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces are the end-of-stream iterator.
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(decoded)), {});
    EXPECT_EQ(bytes, record);
}

} // namespace
