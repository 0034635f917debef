/*
 * Crosses two independent choices: what a record is (counters, event, or just tagged bytes) and
 * how its bytes are held (plain vector or compressed inline buffer). Each concrete block inherits
 * one class for its identity and one for its storage, which meet in a single virtual IDataBlock.
 * The create functions choose the concrete type at run time, so callers hold a base pointer and
 * reach the bytes through the storage overrides. An update either succeeds in the block's present
 * form or returns false, and then a new block has to be made.
 */
#pragma once

// Cached data blocks: the latest counters record or event records of one
// block index, held plainly in a heap vector or snappy-compressed inside
// the object in one of twelve size classes. A block is shared through
// std::shared_ptr; its reading operations are const and run on any thread
// at once, while updateData and storeData change it and are called only by
// the owning Source under its mutex, while no reader holds the block.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "sets/zur_data_block_interface.h"
#include "sets/zur_schema_type_key.h"
#include "sets/zur_tag.h"

namespace zur::prometheus {

// The identity half of a block. The virtual base matters: the storage half derives from IDataBlock
// too, and without it a concrete block would contain two of them, each only partly overridden.
class ZUR_EXPORT TaggedDataBlock : public virtual IDataBlock {
public:
    explicit TaggedDataBlock(const Tag& tag);
    // A reference into the block: it is good only while the block lives, and an update in place
    // changes what it shows.
    const Tag& tag() const override { return blockTag; }
    const boost::uuids::uuid& Id() const override { return blockId; }

    // A copy owned by the block, replaced on each successful update.
    Tag blockTag;
    // Set once in the constructor. Updates leave it alone, so it identifies the object and not the
    // record that it currently holds.
    boost::uuids::uuid blockId;
};

class ZUR_EXPORT CounterDataBlock : public TaggedDataBlock {
public:
    CounterDataBlock(const uint8_t* id, const zur_counters_schema_t* schema, const Tag& tag,
                     uint64_t timestamp);
    // Counters have no type index of their own here, so a fixed 255 takes its place and the keys
    // of two counter blocks differ only by schema id.
    SchemaTypeKey getSchemaTypeKey() const override { return SchemaTypeKey(schemaId, 255); }
    // True means that both bytes and identity now belong to the new record. False means that the
    // block is unchanged, either because its form does not match compress or because the
    // compressed record does not fit its class. A null or too short record throws.
    virtual bool updateData(size_t size, const zur_counters_data_t* data, const uint8_t* id,
                            const zur_counters_schema_t* schema, const Tag& tag, bool compress,
                            PrometheusStatistics* stats) = 0;

    // A copy, so the caller's id need not outlive the call. It stays all zero when the constructor
    // is given a null id.
    uint8_t schemaId[ZUR_SCHEMA_ID_SIZE] = {};
    // Held as a bare pointer: the block neither copies nor frees the schema.
    const zur_counters_schema_t* countersSchema = nullptr;
    // Passed in at construction, but on an update it is read from bytes 8 to 15 of the new record.
    uint64_t timestamp = 0;

protected:
    // To be called only after the record has been checked and stored, since it reads the timestamp
    // out of the data.
    void setIdentity(const zur_counters_data_t* data, const uint8_t* id, const zur_counters_schema_t* schema,
                     const Tag& tag);
};

// Differs from the counters side in that the timestamp and type index are handed in with each
// record, and that the schema id is looked up through the schema pointer instead of being copied.
class ZUR_EXPORT EventDataBlock : public TaggedDataBlock {
public:
    EventDataBlock(uint64_t timestamp, uint8_t typeIndex, const zur_schema_t* schema, const Tag& tag);
    SchemaTypeKey getSchemaTypeKey() const override;
    // Follows the same true and false contract as for counters. A null record is accepted with
    // size 0; a compressed block then answers false, a plain one becomes empty.
    virtual bool updateData(size_t size, const char* data, uint64_t timestamp, uint8_t typeIndex,
                            const zur_schema_t* schema, const Tag& tag, bool compress,
                            PrometheusStatistics* stats) = 0;

    uint64_t timestamp = 0;
    uint8_t typeIndex = 0;
    // May be null as long as nobody asks for the schema key; getSchemaTypeKey throws in that case.
    // Not owned by the block.
    const zur_schema_t* schema = nullptr;

protected:
    void setIdentity(uint64_t newTimestamp, uint8_t newTypeIndex, const zur_schema_t* newSchema,
                     const Tag& tag);
};

class ZUR_EXPORT UncompressedStorage : public virtual IDataBlock {
public:
    // Passes the address of the vector's own storage. A later storeData may reallocate the vector,
    // and that address is then no longer valid.
    BlockAccessor getData() const override { return BlockAccessor(bytes.data(), bytes.size()); }
    void getData(ByteVector& out) const override { out = bytes; }
    size_t copyDataTo(ByteVector& out, size_t offset) const override;
    size_t getDataSize() const override { return bytes.size(); }
    // The bytes in use, not the capacity the vector may have reserved.
    size_t getAllocatedSize() const override { return bytes.size(); }
    bool isCompressed() const override { return false; }
    // Changes the bytes only; tag, timestamp and schema are left to the caller. Returns true for
    // any size.
    bool storeData(size_t size, const void* source, PrometheusStatistics* stats);

    ByteVector bytes;
};

// Holds the array in a base of its own that depends on N, which is why the derived templates have
// to write this->buffer. The array is part of the object, so the class size directly sets how
// large a block is.
template <size_t N> class InlineStorage : public virtual IDataBlock {
public:
    uint8_t buffer[N] = {};
};

// The compressed bytes live in the object: a block costs one allocation.
template <size_t N> class CompressedStorage : public InlineStorage<N> {
public:
    // Hands over both sizes: the stored one bounds the input, the original one tells how much room
    // the unpacked record needs.
    BlockAccessor getData() const override { return BlockAccessor(this->buffer, storedSize, dataSize, true); }
    void getData(ByteVector& out) const override;
    size_t copyDataTo(ByteVector& out, size_t offset) const override;
    size_t getDataSize() const override { return dataSize; }
    // Counts the compressed bytes and not the class: a record stored as 500 bytes in a 640-byte
    // buffer reports 500.
    size_t getAllocatedSize() const override { return storedSize; }
    bool isCompressed() const override { return true; }
    // Returns false for a null or empty source, for a failed compression and for a result above N.
    // The previous contents survive each of these.
    bool storeData(size_t size, const void* source, PrometheusStatistics* stats);

    // At most N. Bytes of the buffer beyond it can be left over from an earlier, longer record and
    // must not be read.
    size_t storedSize = 0;
    // Length of the record before compression; both reading functions size their output by it.
    size_t dataSize = 0;
};

// Tagged bytes with no schema behind them, so getSchemaTypeKey throws. Its clones keep the tag and
// stay plain.
class ZUR_EXPORT SimpleTaggedStorage : public TaggedDataBlock, public UncompressedStorage {
public:
    SimpleTaggedStorage(std::string_view tagText, size_t size, const void* data);
    SimpleTaggedStorage(const Tag& tag, ByteVector&& data);
    SchemaTypeKey getSchemaTypeKey() const override;
    std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                      PrometheusStatistics* stats) const override;
    std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const override;
};

// The inherited constructor takes identity only; the bytes are filled in afterwards by whoever
// makes the block. The same holds for the other three counter and event block types.
class ZUR_EXPORT UncompressedCounterDataBlock : public CounterDataBlock, public UncompressedStorage {
public:
    using CounterDataBlock::CounterDataBlock;
    std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                      PrometheusStatistics* stats) const override;
    std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const override;
    bool updateData(size_t size, const zur_counters_data_t* data, const uint8_t* id,
                    const zur_counters_schema_t* schema, const Tag& tag, bool compress,
                    PrometheusStatistics* stats) override;
};

// Cloning carries over timestamp, type index, schema and tag, and changes only the bytes.
class ZUR_EXPORT UncompressedEventDataBlock : public EventDataBlock, public UncompressedStorage {
public:
    using EventDataBlock::EventDataBlock;
    std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                      PrometheusStatistics* stats) const override;
    std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const override;
    bool updateData(size_t size, const char* data, uint64_t timestamp, uint8_t typeIndex,
                    const zur_schema_t* schema, const Tag& tag, bool compress,
                    PrometheusStatistics* stats) override;
};

// Its clones are compressed afresh, so they can come out in another class or as an
// UncompressedCounterDataBlock. Code that clones must not cast the result back to this type.
template <size_t N> class CompressedCounterDataBlock : public CounterDataBlock, public CompressedStorage<N> {
public:
    using CounterDataBlock::CounterDataBlock;
    std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                      PrometheusStatistics* stats) const override;
    std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const override;
    bool updateData(size_t size, const zur_counters_data_t* data, const uint8_t* id,
                    const zur_counters_schema_t* schema, const Tag& tag, bool compress,
                    PrometheusStatistics* stats) override;
};

// The event counterpart, with the same freedom in the type of its clones. The timestamp is carried
// over, because it is not read from the event bytes.
template <size_t N> class CompressedEventDataBlock : public EventDataBlock, public CompressedStorage<N> {
public:
    using EventDataBlock::EventDataBlock;
    std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                      PrometheusStatistics* stats) const override;
    std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const override;
    bool updateData(size_t size, const char* data, uint64_t timestamp, uint8_t typeIndex,
                    const zur_schema_t* schema, const Tag& tag, bool compress,
                    PrometheusStatistics* stats) override;
};

// The twelve class sizes, in the order they are tried.
inline constexpr size_t kBlockSizeClasses[] = {128,  384,  640,  896,  1408, 1920,
                                               2432, 2944, 3456, 3968, 4992, 6016};
// Taken once per thread that compresses. It limits the record size as well: a record whose
// worst-case output would not fit is kept plain, so raising the value admits larger records at the
// price of more memory per thread.
inline constexpr size_t kCompressionScratchSize = 131072;

// Counters records hold at least the 16-byte header; a shorter one, or a
// null record with a non-zero size, throws std::invalid_argument.
ZUR_EXPORT std::shared_ptr<CounterDataBlock>
createCounterDataBlock(uint64_t size, const zur_counters_data_t* data, const uint8_t* schemaId,
                       const zur_counters_schema_t* schema, const Tag& tag, bool compress,
                       PrometheusStatistics* stats);
// With compress set the result may still be a plain block, if snappy refuses the record or no
// class is large enough; isCompressed tells which form was made. A null stats turns reporting off.
ZUR_EXPORT std::shared_ptr<EventDataBlock> createEventDataBlock(uint64_t size, const char* data,
                                                                uint64_t timestamp, uint8_t typeIndex,
                                                                const zur_schema_t* schema, const Tag& tag,
                                                                bool compress, PrometheusStatistics* stats);

struct ZUR_EXPORT CounterDataBlockFactory {
    static std::shared_ptr<CounterDataBlock> create(uint64_t size, const zur_counters_data_t* data,
                                                    const uint8_t* schemaId,
                                                    const zur_counters_schema_t* schema, const Tag& tag,
                                                    bool compress, PrometheusStatistics* stats);
};

struct ZUR_EXPORT EventDataBlockFactory {
    static std::shared_ptr<EventDataBlock> create(uint64_t size, const char* data, uint64_t timestamp,
                                                  uint8_t typeIndex, const zur_schema_t* schema,
                                                  const Tag& tag, bool compress, PrometheusStatistics* stats);
};

// Class choice over compressed bytes already in `scratch`.
ZUR_EXPORT std::shared_ptr<CounterDataBlock>
tryCompressedCounterSizes(const char* scratch, size_t compressedSize, size_t recordSize,
                          const uint8_t* schemaId, const zur_counters_schema_t* schema, const Tag& tag,
                          PrometheusStatistics* stats, const zur_counters_data_t* record);
// As above, record must be the data that scratch was compressed from, since it is copied when no
// class fits.
ZUR_EXPORT std::shared_ptr<EventDataBlock>
tryCompressedEventSizes(const char* scratch, size_t compressedSize, size_t recordSize, uint64_t timestamp,
                        uint8_t typeIndex, const zur_schema_t* schema, const Tag& tag,
                        PrometheusStatistics* stats, const char* record);
// Compress the vector first; it is taken over when it stays uncompressed.
ZUR_EXPORT std::shared_ptr<CounterDataBlock>
tryCompressedCounterSizesMove(ByteVector&& bytes, const uint8_t* schemaId,
                              const zur_counters_schema_t* schema, const Tag& tag,
                              PrometheusStatistics* stats);
// If a class fits, the caller's vector is left as it was; if not, its bytes move into the block
// and it comes back empty.
ZUR_EXPORT std::shared_ptr<EventDataBlock>
tryCompressedEventSizesMove(ByteVector&& bytes, uint64_t timestamp, uint8_t typeIndex,
                            const zur_schema_t* schema, const Tag& tag, PrometheusStatistics* stats);

} // namespace zur::prometheus

namespace zur::prometheus {
// Keeps each including source from instantiating these templates itself; the code comes from the
// matching list in the source file. The two lists must name the same sizes.
#define ZUR_BLOCK_CLASS_EXTERN(N)                                                                            \
    extern template class CompressedStorage<N>;                                                              \
    extern template class CompressedCounterDataBlock<N>;                                                     \
    extern template class CompressedEventDataBlock<N>;
ZUR_BLOCK_CLASS_EXTERN(128)
ZUR_BLOCK_CLASS_EXTERN(384)
ZUR_BLOCK_CLASS_EXTERN(640)
ZUR_BLOCK_CLASS_EXTERN(896)
ZUR_BLOCK_CLASS_EXTERN(1408)
ZUR_BLOCK_CLASS_EXTERN(1920)
ZUR_BLOCK_CLASS_EXTERN(2432)
ZUR_BLOCK_CLASS_EXTERN(2944)
ZUR_BLOCK_CLASS_EXTERN(3456)
ZUR_BLOCK_CLASS_EXTERN(3968)
ZUR_BLOCK_CLASS_EXTERN(4992)
ZUR_BLOCK_CLASS_EXTERN(6016)
#undef ZUR_BLOCK_CLASS_EXTERN
} // namespace zur::prometheus
