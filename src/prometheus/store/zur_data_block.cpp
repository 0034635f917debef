/*
 * Turns counters and event records into shared blocks that hold the bytes either plainly or
 * snappy-compressed in the smallest size class that fits, and reads them back. Creation and
 * cloning gather what a block carries besides its bytes into an identity struct, then compress
 * into a per-thread scratch area, pick a class and fall back to a plain vector. Updating in place
 * takes another path: the block's own storage is rewritten first and its identity only after that
 * succeeded. Counters records are checked before their timestamp is read, since it is taken out of
 * the record itself. Statistics are optional and are reported once the bytes are in place.
 */
#include "prometheus/store/zur_data_block.h"

#include <boost/uuid/random_generator.hpp>
#include <cstring>
#include <snappy-c.h>
#include <stdexcept>

#include "common/zur_log.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"

namespace zur::prometheus {

// Gives a reader one pointer and one size for either form. Plain bytes are borrowed, so they must
// outlive the accessor; compressed bytes are unpacked into the accessor's own buffer. Each failure
// is logged and returns before data and size are assigned.
template <size_t Capacity>
DataAccessor<Capacity>::DataAccessor(const uint8_t* bytes, size_t storedSize, size_t uncompressedSize,
                                     bool compressed)
{
    if (!compressed) {
        // Points at the block's own bytes: the buffer is never read.
        data = bytes;
        // A null pointer gets size 0 whatever size was passed, so a loop bounded by size does not
        // touch it.
        size = bytes ? storedSize : 0;
        return;
    }
    std::memset(buffer, 0, sizeof buffer);
    if (!bytes || storedSize == 0) {
        zur_log_error("[DataAccessor] Invalid compressed data: ptr=%p size=%zu",
                      static_cast<const void*>(bytes), storedSize);
        return;
    }
    // Must come before the snappy call: the expected size is passed there as the room available,
    // so this check is what keeps the output inside the buffer.
    if (uncompressedSize > Capacity) {
        zur_log_error("[DataAccessor] Uncompressed size %zu exceeds buffer size %zu", uncompressedSize,
                      Capacity);
        return;
    }
    // In and out parameter: snappy reads it as the room in the output and replaces it with the
    // number of bytes it produced.
    size_t length = uncompressedSize;
    if (snappy_uncompress(reinterpret_cast<const char*>(bytes), storedSize, reinterpret_cast<char*>(buffer),
                          &length) != SNAPPY_OK) {
        zur_log_error("[DataAccessor] Snappy decompression failed: stored_size=%zu uncompressed_size=%zu",
                      storedSize, uncompressedSize);
        return;
    }
    // Snappy accepts more room than it needs. If 500 bytes were announced and the stream unpacks
    // to 480, the call succeeds with length 480, and only this comparison rejects the result.
    if (length != uncompressedSize) {
        zur_log_error("[DataAccessor] Decompression size mismatch: expected %zu, got %zu", uncompressedSize,
                      length);
        return;
    }
    // From here data points into this very object, so the pointer is good only as long as the
    // accessor.
    data = buffer;
    size = uncompressedSize;
}

// The constructor body is defined in this source file, so the capacity used elsewhere has to be
// instantiated here for the linker to find it.
template struct DataAccessor<kDataAccessorCapacity>;

namespace {

// Also the least length for which recordTimestamp stays in bounds: it reads bytes 8 to 15.
constexpr size_t kCountersHeaderSize = 16;

// The scratch area of one compression; its bytes never outlive the call
// that fills it (kept per thread so that no call puts 128 KiB on a stack).
char* scratchArea()
{
    // Allocated on a thread's first compression and released when the thread ends. The next
    // compression on the same thread overwrites it, so the result has to be copied into a block
    // before then.
    thread_local std::unique_ptr<char[]> area(new char[kCompressionScratchSize]);
    return area.get();
}

// Size of the compressed form, or 0 when snappy refuses (its worst case
// does not fit the area); snappy never makes an empty output.
size_t compressTo(const void* bytes, size_t size, char* scratch)
{
    // Stands in for a null input so that snappy gets a valid address. The callers let null through
    // only with size 0, so this byte is not read as data.
    static const char empty = 0;
    // Snappy wants room for its worst case, 32 + n + n/6 bytes, before it starts. With 131072
    // bytes the largest record accepted is 112320: 32 + 112320 + 18720 is exactly 131072. One byte
    // more and the call is refused, however well the data would compress.
    size_t length = kCompressionScratchSize;
    const char* input = bytes ? static_cast<const char*>(bytes) : &empty;
    if (snappy_compress(input, size, scratch, &length) != SNAPPY_OK) return 0;
    return length;
}

// Reads the eight bytes at offset 8 in the machine's byte order. The copy through memcpy works for
// a record at any alignment. The caller must have made sure that 16 bytes are there, which is what
// checkCountersRecord does.
uint64_t recordTimestamp(const void* record)
{
    uint64_t timestamp = 0;
    std::memcpy(&timestamp, static_cast<const uint8_t*>(record) + 8, sizeof timestamp);
    return timestamp;
}

// Has to run before recordTimestamp or counterIdentity touches the record. An empty vector fails
// here too, by its null pointer or by its length; both cases throw the same exception type.
void checkCountersRecord(uint64_t size, const void* data)
{
    if (!data) throw std::invalid_argument("counters record is null");
    if (size < kCountersHeaderSize) throw std::invalid_argument("counters record is shorter than its header");
}

// Null with size 0 passes and stands for an empty event record. Null with a length would later be
// copied from, so it is stopped here.
void checkEventRecord(uint64_t size, const void* data)
{
    if (!data && size != 0) throw std::invalid_argument("event record is null");
}

// Reports the same size as original and stored size, because nothing was saved. No buffer class is
// reported, as a plain block has none.
void recordUncompressed(PrometheusStatistics* stats, size_t size)
{
    if (!stats) return;
    stats->onBlockCompressed(size, size, false);
    stats->onDataBufferStored(size, false);
}

// Keeps three sizes apart. A record of 1000 bytes that compresses to 500 reports 1000 and 500 as
// compressed, 500 as stored, and 640 as allocated, the class it landed in.
void recordCompressed(PrometheusStatistics* stats, size_t recordSize, size_t storedSize, size_t classSize)
{
    if (!stats) return;
    stats->onBlockCompressed(recordSize, storedSize, true);
    stats->onDataBufferStored(storedSize, false);
    stats->onBufferSizeAllocated(classSize);
}

// What a block is made of apart from its bytes, per kind.
struct CounterIdentity {
    const uint8_t* schemaId;
    const zur_counters_schema_t* schema;
    const Tag* tag;
    uint64_t timestamp;

    using Base = CounterDataBlock;
    using Uncompressed = UncompressedCounterDataBlock;
    template <size_t N> using Compressed = CompressedCounterDataBlock<N>;

    // The nested aliases and this function let the templates below serve both kinds of record. The
    // block constructors must therefore keep the same parameters across the plain and the
    // compressed variants.
    template <typename Block> std::shared_ptr<Block> make() const
    {
        return std::make_shared<Block>(schemaId, schema, *tag, timestamp);
    }
};

// Unlike the counters case the timestamp comes from the caller or from an existing block; the
// event bytes are not parsed for it.
struct EventIdentity {
    uint64_t timestamp;
    uint8_t typeIndex;
    const zur_schema_t* schema;
    const Tag* tag;

    using Base = EventDataBlock;
    using Uncompressed = UncompressedEventDataBlock;
    template <size_t N> using Compressed = CompressedEventDataBlock<N>;

    template <typename Block> std::shared_ptr<Block> make() const
    {
        return std::make_shared<Block>(timestamp, typeIndex, schema, *tag);
    }
};

// Copies the record into a new plain block. With a null pointer the copy is skipped and the block
// still gets the requested size.
template <typename Identity>
std::shared_ptr<typename Identity::Base> makeUncompressed(const Identity& identity, size_t size,
                                                          const void* bytes, PrometheusStatistics* stats)
{
    auto block = identity.template make<typename Identity::Uncompressed>();
    block->bytes.resize(size);
    if (size && bytes) std::memcpy(block->bytes.data(), bytes, size);
    recordUncompressed(stats, size);
    return block;
}

template <typename Identity>
std::shared_ptr<typename Identity::Base> takeUncompressed(const Identity& identity, ByteVector&& bytes,
                                                          PrometheusStatistics* stats)
{
    // The block is made before the vector is touched, so if this allocation throws, the caller
    // still has its bytes.
    auto block = identity.template make<typename Identity::Uncompressed>();
    block->bytes = std::move(bytes);
    // A moved-from vector is only guaranteed to be valid, not empty; clearing it gives the caller
    // a definite state.
    bytes.clear();
    // The size must be read from the block, as the source vector is empty by now.
    recordUncompressed(stats, block->bytes.size());
    return block;
}

// The first class not below the compressed size; null above the last.
template <typename Identity, size_t N, size_t... Rest>
std::shared_ptr<typename Identity::Base> chooseClass(const Identity& identity, const char* compressed,
                                                     size_t compressedSize, size_t recordSize,
                                                     PrometheusStatistics* stats)
{
    if (compressedSize <= N) {
        auto block = identity.template make<typename Identity::template Compressed<N>>();
        std::memcpy(block->buffer, compressed, compressedSize);
        block->storedSize = compressedSize;
        // The original size has to be kept beside the stored one, because the readers size their
        // output from it before unpacking.
        block->dataSize = recordSize;
        recordCompressed(stats, recordSize, compressedSize, N);
        return block;
    }
    if constexpr (sizeof...(Rest) > 0)
        return chooseClass<Identity, Rest...>(identity, compressed, compressedSize, recordSize, stats);
    else
        return nullptr;
}

template <typename Identity>
std::shared_ptr<typename Identity::Base> chooseAnyClass(const Identity& identity, const char* compressed,
                                                        size_t compressedSize, size_t recordSize,
                                                        PrometheusStatistics* stats)
{
    // The sizes must ascend, or a larger class would be taken before a smaller one that fits. They
    // are written out as template arguments, so a changed size must be changed in
    // kBlockSizeClasses and in both instantiation lists as well.
    return chooseClass<Identity, 128, 384, 640, 896, 1408, 1920, 2432, 2944, 3456, 3968, 4992, 6016>(
        identity, compressed, compressedSize, recordSize, stats);
}

template <typename Identity>
std::shared_ptr<typename Identity::Base> tryClasses(const Identity& identity, const char* compressed,
                                                    size_t compressedSize, size_t recordSize,
                                                    const void* record, PrometheusStatistics* stats)
{
    if (auto block = chooseAnyClass(identity, compressed, compressedSize, recordSize, stats)) return block;
    // The fallback copies the original record, not the scratch bytes, so record must be the data
    // that was compressed. It is reached from a compressed size of 6017 upward.
    return makeUncompressed(identity, recordSize, record, stats);
}

// The vector is only taken over when the record stays plain. When a class fits, the block holds
// its own compressed copy and the caller's vector keeps its contents, despite the rvalue
// parameter.
template <typename Identity>
std::shared_ptr<typename Identity::Base> tryClassesMove(const Identity& identity, ByteVector&& bytes,
                                                        PrometheusStatistics* stats)
{
    char* scratch = scratchArea();
    const size_t compressedSize = compressTo(bytes.data(), bytes.size(), scratch);
    if (compressedSize != 0)
        if (auto block = chooseAnyClass(identity, scratch, compressedSize, bytes.size(), stats)) return block;
    // Reached both when snappy refused the input and when the result exceeds the last class.
    return takeUncompressed(identity, std::move(bytes), stats);
}

// Common path of the factories and of the compressed blocks' copying clones. An empty record may
// be compressed too: snappy writes its length as one byte, so the block lands in class 128 with
// dataSize 0. Callers validate the record first.
template <typename Identity>
std::shared_ptr<typename Identity::Base> createBlock(const Identity& identity, size_t size, const void* data,
                                                     bool compress, PrometheusStatistics* stats)
{
    if (!compress) return makeUncompressed(identity, size, data, stats);
    char* scratch = scratchArea();
    const size_t compressedSize = compressTo(data, size, scratch);
    if (compressedSize == 0) return makeUncompressed(identity, size, data, stats);
    return tryClasses(identity, scratch, compressedSize, size, data, stats);
}

// For a clone: schema and tag come from the existing block, the timestamp from the new record. The
// result points into the block, so it must be used while the block is alive and unchanged.
CounterIdentity counterIdentity(const CounterDataBlock& block, const void* record)
{
    return CounterIdentity{block.schemaId, block.countersSchema, &block.blockTag, recordTimestamp(record)};
}

// A clone of an event block keeps the timestamp of the block it came from, even though its bytes
// are new.
EventIdentity eventIdentity(const EventDataBlock& block)
{
    return EventIdentity{block.timestamp, block.typeIndex, block.schema, &block.blockTag};
}

} // namespace

// Every block made through a constructor gets its own id, clones included. Updating a block in
// place does not come through here and leaves the id as it was.
TaggedDataBlock::TaggedDataBlock(const Tag& tag) : blockTag(tag)
{
    // Drawn from the system's random source for this block alone (and
    // without a heap allocation, so a compressed block stays one).
    boost::uuids::random_generator_pure generator;
    blockId = generator();
}

CounterDataBlock::CounterDataBlock(const uint8_t* id, const zur_counters_schema_t* schema, const Tag& tag,
                                   uint64_t stamp)
    : TaggedDataBlock(tag), countersSchema(schema), timestamp(stamp)
{
    // Without an id the member keeps the zeros from its initializer.
    if (id) std::memcpy(schemaId, id, sizeof schemaId);
}

void CounterDataBlock::setIdentity(const zur_counters_data_t* data, const uint8_t* id,
                                   const zur_counters_schema_t* schema, const Tag& tag)
{
    // A null id keeps the previous one here, so the block stays under its old schema id while the
    // schema pointer, tag and timestamp are replaced.
    if (id) std::memcpy(schemaId, id, sizeof schemaId);
    countersSchema = schema;
    blockTag = tag;
    timestamp = recordTimestamp(data);
}

EventDataBlock::EventDataBlock(uint64_t stamp, uint8_t index, const zur_schema_t* eventSchema, const Tag& tag)
    : TaggedDataBlock(tag), timestamp(stamp), typeIndex(index), schema(eventSchema)
{
}

// Reads the digest through the schema pointer at each call, so the schema must still be alive
// then. A block made with a null schema can be stored and read, but asking for its key throws.
SchemaTypeKey EventDataBlock::getSchemaTypeKey() const
{
    if (!schema) throw std::runtime_error("EventDataBlock: schema is null");
    SchemaTypeKey key;
    zur_copy_schema_id(key.schemaId, schema->md5_digest);
    key.typeIndex = typeIndex;
    return key;
}

void EventDataBlock::setIdentity(uint64_t newTimestamp, uint8_t newTypeIndex, const zur_schema_t* newSchema,
                                 const Tag& tag)
{
    timestamp = newTimestamp;
    typeIndex = newTypeIndex;
    schema = newSchema;
    blockTag = tag;
}

// Only ever enlarges the output, so several blocks can be laid out one after another. With 100
// bytes in out, offset 90 and a block of 40 bytes, out grows to 130. The returned count is what
// the caller adds to the offset for the next block.
size_t UncompressedStorage::copyDataTo(ByteVector& out, size_t offset) const
{
    if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size());
    if (!bytes.empty()) std::memcpy(out.data() + offset, bytes.data(), bytes.size());
    return bytes.size();
}

// A vector can take a record of any size, so unlike the compressed variant this does not refuse.
// The identity of the block is not touched.
bool UncompressedStorage::storeData(size_t size, const void* source, PrometheusStatistics* stats)
{
    bytes.resize(size);
    if (size && source) std::memcpy(bytes.data(), source, size);
    recordUncompressed(stats, size);
    return true;
}

// Sizes the output from dataSize and offers snappy exactly that much room. A stream that cannot be
// unpacked leaves the output empty, not half filled.
template <size_t N> void CompressedStorage<N>::getData(ByteVector& out) const
{
    out.resize(dataSize);
    size_t length = dataSize;
    if (snappy_uncompress(reinterpret_cast<const char*>(this->buffer), storedSize,
                          reinterpret_cast<char*>(out.data()), &length) != SNAPPY_OK) {
        zur_log_error("[CompressedStorage] Snappy decompression failed in getData()");
        out.clear();
    }
}

template <size_t N> size_t CompressedStorage<N>::copyDataTo(ByteVector& out, size_t offset) const
{
    // The room must exist before unpacking, as snappy writes straight into the vector at the
    // offset.
    if (out.size() < offset + dataSize) out.resize(offset + dataSize);
    size_t length = dataSize;
    if (snappy_uncompress(reinterpret_cast<const char*>(this->buffer), storedSize,
                          reinterpret_cast<char*>(out.data() + offset), &length) != SNAPPY_OK) {
        zur_log_error("[CompressedStorage] Snappy decompression failed in copyDataTo()");
        // Zero means that nothing usable was written, although the vector may already have been
        // enlarged. An empty record gives zero as well.
        return 0;
    }
    return length;
}

// Replaces the contents only when the new record fits this block's own class; it does not look for
// another one. All refusals come before the first write to the buffer, so after false the old
// record is still complete and readable.
template <size_t N>
bool CompressedStorage<N>::storeData(size_t size, const void* source, PrometheusStatistics* stats)
{
    if (!source || size == 0) return false;
    char* scratch = scratchArea();
    // Compressing directly into the buffer would not do: snappy asks for worst-case room up front,
    // 1198 bytes for a record of 1000, even if the result takes only 500.
    const size_t compressedSize = compressTo(source, size, scratch);
    if (compressedSize == 0) {
        zur_log_error("[CompressedStorage] Snappy compression failed for size %zu", size);
        return false;
    }
    // An ordinary outcome when a record grows, hence the debug level where a failed compression is
    // logged as an error.
    if (compressedSize > N) {
        zur_log_debug("[CompressedStorage] Compressed size %zu exceeds buffer size %zu", compressedSize, N);
        return false;
    }
    std::memcpy(this->buffer, scratch, compressedSize);
    storedSize = compressedSize;
    dataSize = size;
    recordCompressed(stats, size, compressedSize, N);
    return true;
}

SimpleTaggedStorage::SimpleTaggedStorage(std::string_view tagText, size_t size, const void* data)
    : TaggedDataBlock(Tag(tagText))
{
    bytes.resize(size);
    if (size && data) std::memcpy(bytes.data(), data, size);
}

SimpleTaggedStorage::SimpleTaggedStorage(const Tag& tag, ByteVector&& data) : TaggedDataBlock(tag)
{
    bytes = std::move(data);
    // Same reason as in takeUncompressed: the caller's vector ends up definitely empty.
    data.clear();
}

SchemaTypeKey SimpleTaggedStorage::getSchemaTypeKey() const
{
    throw std::runtime_error(
        "SimpleTaggedStorage does not support getSchemaTypeKey() - no schema information available");
}

std::shared_ptr<IDataBlock> SimpleTaggedStorage::clone(size_t size, const void* data,
                                                       PrometheusStatistics* stats) const
{
    // Starts with an empty block and fills it through storeData, because the constructor itself
    // reports no statistics.
    auto block = std::make_shared<SimpleTaggedStorage>(blockTag.text(), 0, nullptr);
    block->storeData(size, data, stats);
    return block;
}

std::shared_ptr<IDataBlock> SimpleTaggedStorage::clone(ByteVector&& data, PrometheusStatistics* stats) const
{
    auto block = std::make_shared<SimpleTaggedStorage>(blockTag, std::move(data));
    // Reads the size from the new block, since the constructor has already emptied the vector.
    recordUncompressed(stats, block->bytes.size());
    return block;
}

// A plain block clones into a plain block; compression is not attempted. The check has to precede
// counterIdentity, which reads the timestamp out of the record.
std::shared_ptr<IDataBlock> UncompressedCounterDataBlock::clone(size_t size, const void* data,
                                                                PrometheusStatistics* stats) const
{
    checkCountersRecord(size, data);
    return makeUncompressed(counterIdentity(*this, data), size, data, stats);
}

std::shared_ptr<IDataBlock> UncompressedCounterDataBlock::clone(ByteVector&& data,
                                                                PrometheusStatistics* stats) const
{
    checkCountersRecord(data.size(), data.data());
    return takeUncompressed(counterIdentity(*this, data.data()), std::move(data), stats);
}

bool UncompressedCounterDataBlock::updateData(size_t size, const zur_counters_data_t* data, const uint8_t* id,
                                              const zur_counters_schema_t* schema, const Tag& tag,
                                              bool compress, PrometheusStatistics* stats)
{
    checkCountersRecord(size, data);
    // A request for compression cannot be met in this form, so the block declines and stays
    // unchanged. A malformed record throws before that, whatever the flag says.
    if (compress) return false;
    bytes.resize(size);
    std::memcpy(bytes.data(), data, size);
    if (stats) stats->onBlockUpdated();
    // Comes after the bytes have been replaced, so a throwing resize leaves the old bytes with
    // their old identity.
    setIdentity(data, id, schema, tag);
    return true;
}

std::shared_ptr<IDataBlock> UncompressedEventDataBlock::clone(size_t size, const void* data,
                                                              PrometheusStatistics* stats) const
{
    return makeUncompressed(eventIdentity(*this), size, data, stats);
}

std::shared_ptr<IDataBlock> UncompressedEventDataBlock::clone(ByteVector&& data,
                                                              PrometheusStatistics* stats) const
{
    return takeUncompressed(eventIdentity(*this), std::move(data), stats);
}

bool UncompressedEventDataBlock::updateData(size_t size, const char* data, uint64_t newTimestamp,
                                            uint8_t newTypeIndex, const zur_schema_t* newSchema,
                                            const Tag& tag, bool compress, PrometheusStatistics* stats)
{
    checkEventRecord(size, data);
    if (compress) return false;
    bytes.resize(size);
    if (size) std::memcpy(bytes.data(), data, size);
    if (stats) stats->onBlockUpdated();
    setIdentity(newTimestamp, newTypeIndex, newSchema, tag);
    return true;
}

// The class is chosen anew for the new record, so the clone may be of another size class than this
// block, or plain when no class fits.
template <size_t N>
std::shared_ptr<IDataBlock> CompressedCounterDataBlock<N>::clone(size_t size, const void* data,
                                                                 PrometheusStatistics* stats) const
{
    checkCountersRecord(size, data);
    const CounterIdentity identity = counterIdentity(*this, data);
    return createBlock(identity, size, data, true, stats);
}

template <size_t N>
std::shared_ptr<IDataBlock> CompressedCounterDataBlock<N>::clone(ByteVector&& data,
                                                                 PrometheusStatistics* stats) const
{
    checkCountersRecord(data.size(), data.data());
    return tryClassesMove(counterIdentity(*this, data.data()), std::move(data), stats);
}

template <size_t N>
bool CompressedCounterDataBlock<N>::updateData(size_t size, const zur_counters_data_t* data,
                                               const uint8_t* id, const zur_counters_schema_t* schema,
                                               const Tag& tag, bool compress, PrometheusStatistics* stats)
{
    checkCountersRecord(size, data);
    // Null statistics are passed on purpose: storeData would otherwise count a newly compressed
    // and allocated block, while this is only an update of an existing one. When compress is false
    // the short circuit keeps storeData from running at all.
    if (!compress || !this->storeData(size, data, nullptr)) return false;
    if (stats) stats->onBlockUpdated();
    setIdentity(data, id, schema, tag);
    return true;
}

template <size_t N>
std::shared_ptr<IDataBlock> CompressedEventDataBlock<N>::clone(size_t size, const void* data,
                                                               PrometheusStatistics* stats) const
{
    checkEventRecord(size, data);
    return createBlock(eventIdentity(*this), size, data, true, stats);
}

template <size_t N>
std::shared_ptr<IDataBlock> CompressedEventDataBlock<N>::clone(ByteVector&& data,
                                                               PrometheusStatistics* stats) const
{
    // No record check is needed here: a vector with bytes in it has a non-null pointer, which is
    // the one thing checkEventRecord tests.
    return tryClassesMove(eventIdentity(*this), std::move(data), stats);
}

template <size_t N>
bool CompressedEventDataBlock<N>::updateData(size_t size, const char* data, uint64_t newTimestamp,
                                             uint8_t newTypeIndex, const zur_schema_t* newSchema,
                                             const Tag& tag, bool compress, PrometheusStatistics* stats)
{
    checkEventRecord(size, data);
    // An empty event record is refused here, because storeData does not take size 0, whereas
    // creating a new compressed block from one works.
    if (!compress || !this->storeData(size, data, nullptr)) return false;
    if (stats) stats->onBlockUpdated();
    setIdentity(newTimestamp, newTypeIndex, newSchema, tag);
    return true;
}

// The member bodies are in this source file and the header declares these instantiations extern,
// so a size missing from this list ends in unresolved symbols wherever it is used.
#define ZUR_BLOCK_CLASS(N)                                                                                   \
    template class CompressedStorage<N>;                                                                     \
    template class CompressedCounterDataBlock<N>;                                                            \
    template class CompressedEventDataBlock<N>;
ZUR_BLOCK_CLASS(128)
ZUR_BLOCK_CLASS(384)
ZUR_BLOCK_CLASS(640)
ZUR_BLOCK_CLASS(896)
ZUR_BLOCK_CLASS(1408)
ZUR_BLOCK_CLASS(1920)
ZUR_BLOCK_CLASS(2432)
ZUR_BLOCK_CLASS(2944)
ZUR_BLOCK_CLASS(3456)
ZUR_BLOCK_CLASS(3968)
ZUR_BLOCK_CLASS(4992)
ZUR_BLOCK_CLASS(6016)
#undef ZUR_BLOCK_CLASS

std::shared_ptr<CounterDataBlock>
CounterDataBlockFactory::create(uint64_t size, const zur_counters_data_t* data, const uint8_t* schemaId,
                                const zur_counters_schema_t* schema, const Tag& tag, bool compress,
                                PrometheusStatistics* stats)
{
    // Must stay ahead of the next statement, which reads the timestamp from the record while
    // building the identity.
    checkCountersRecord(size, data);
    return createBlock(CounterIdentity{schemaId, schema, &tag, recordTimestamp(data)}, size, data, compress,
                       stats);
}

std::shared_ptr<EventDataBlock> EventDataBlockFactory::create(uint64_t size, const char* data,
                                                              uint64_t timestamp, uint8_t typeIndex,
                                                              const zur_schema_t* schema, const Tag& tag,
                                                              bool compress, PrometheusStatistics* stats)
{
    checkEventRecord(size, data);
    return createBlock(EventIdentity{timestamp, typeIndex, schema, &tag}, size, data, compress, stats);
}

std::shared_ptr<CounterDataBlock> createCounterDataBlock(uint64_t size, const zur_counters_data_t* data,
                                                         const uint8_t* schemaId,
                                                         const zur_counters_schema_t* schema, const Tag& tag,
                                                         bool compress, PrometheusStatistics* stats)
{
    return CounterDataBlockFactory::create(size, data, schemaId, schema, tag, compress, stats);
}

std::shared_ptr<EventDataBlock> createEventDataBlock(uint64_t size, const char* data, uint64_t timestamp,
                                                     uint8_t typeIndex, const zur_schema_t* schema,
                                                     const Tag& tag, bool compress,
                                                     PrometheusStatistics* stats)
{
    return EventDataBlockFactory::create(size, data, timestamp, typeIndex, schema, tag, compress, stats);
}

// For callers that have compressed the record themselves. The scratch bytes must be the snappy
// form of this same record: recordSize becomes the size expected on unpacking, and the record is
// what gets stored if no class fits. The bytes are copied out before returning, so the caller may
// reuse its scratch.
std::shared_ptr<CounterDataBlock> tryCompressedCounterSizes(const char* scratch, size_t compressedSize,
                                                            size_t recordSize, const uint8_t* schemaId,
                                                            const zur_counters_schema_t* schema,
                                                            const Tag& tag, PrometheusStatistics* stats,
                                                            const zur_counters_data_t* record)
{
    checkCountersRecord(recordSize, record);
    return tryClasses(CounterIdentity{schemaId, schema, &tag, recordTimestamp(record)}, scratch,
                      compressedSize, recordSize, record, stats);
}

std::shared_ptr<EventDataBlock> tryCompressedEventSizes(const char* scratch, size_t compressedSize,
                                                        size_t recordSize, uint64_t timestamp,
                                                        uint8_t typeIndex, const zur_schema_t* schema,
                                                        const Tag& tag, PrometheusStatistics* stats,
                                                        const char* record)
{
    checkEventRecord(recordSize, record);
    return tryClasses(EventIdentity{timestamp, typeIndex, schema, &tag}, scratch, compressedSize, recordSize,
                      record, stats);
}

std::shared_ptr<CounterDataBlock> tryCompressedCounterSizesMove(ByteVector&& bytes, const uint8_t* schemaId,
                                                                const zur_counters_schema_t* schema,
                                                                const Tag& tag, PrometheusStatistics* stats)
{
    checkCountersRecord(bytes.size(), bytes.data());
    // The timestamp is copied into the identity while the vector still owns the record; afterwards
    // the bytes may move into the block.
    const CounterIdentity identity{schemaId, schema, &tag, recordTimestamp(bytes.data())};
    return tryClassesMove(identity, std::move(bytes), stats);
}

std::shared_ptr<EventDataBlock> tryCompressedEventSizesMove(ByteVector&& bytes, uint64_t timestamp,
                                                            uint8_t typeIndex, const zur_schema_t* schema,
                                                            const Tag& tag, PrometheusStatistics* stats)
{
    // An empty vector is accepted here, while the counters counterpart throws for one.
    return tryClassesMove(EventIdentity{timestamp, typeIndex, schema, &tag}, std::move(bytes), stats);
}

} // namespace zur::prometheus
