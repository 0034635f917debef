#pragma once

// What a cached data block offers its readers: its bytes, tag, id, schema
// type and sizes. The block store defines the blocks; joins, fragments and
// renderers only read them through this interface.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_schema_type_key.h"
#include "sets/zur_tag.h"

class PrometheusStatistics;

namespace zur::prometheus {

using ByteVector = std::vector<unsigned char>;

// Read access to a block's uncompressed bytes. `data` points at the
// block's own bytes (valid while the block lives and is not updated) or
// into `buffer`, where a compressed block decompresses. Made in place in
// the caller's frame; neither copied nor moved.
template <size_t Capacity> struct DataAccessor {
    uint8_t buffer[Capacity];
    const uint8_t* data = nullptr;
    size_t size = 0;

    // An uncompressed block's bytes are read where they are; the buffer is
    // then never read, so it is not filled either.
    DataAccessor(const uint8_t* bytes, size_t length) : data(bytes), size(bytes ? length : 0) {}
    DataAccessor(const uint8_t* bytes, size_t storedSize, size_t uncompressedSize, bool compressed);
    DataAccessor(const DataAccessor&) = delete;
    DataAccessor& operator=(const DataAccessor&) = delete;
};

inline constexpr size_t kDataAccessorCapacity = 131072;
using BlockAccessor = DataAccessor<kDataAccessorCapacity>;

extern template struct DataAccessor<kDataAccessorCapacity>;

class ZUR_EXPORT IDataBlock {
public:
    virtual ~IDataBlock() = default;
    virtual BlockAccessor getData() const = 0;
    virtual void getData(ByteVector& out) const = 0;
    virtual size_t copyDataTo(ByteVector& out, size_t offset) const = 0;
    virtual const Tag& tag() const = 0;
    virtual const boost::uuids::uuid& Id() const = 0;
    virtual SchemaTypeKey getSchemaTypeKey() const = 0;
    virtual size_t getDataSize() const = 0;
    virtual size_t getAllocatedSize() const = 0;
    virtual bool isCompressed() const = 0;
    virtual std::shared_ptr<IDataBlock> clone(size_t size, const void* bytes,
                                              PrometheusStatistics* stats) const = 0;
    virtual std::shared_ptr<IDataBlock> clone(ByteVector&& bytes, PrometheusStatistics* stats) const = 0;
};

} // namespace zur::prometheus
