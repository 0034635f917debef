#pragma once

// The read side of a cached data block as the join templates and the
// fragment renderer use it: its uncompressed bytes, their size and its
// source tag. The block store implements it; a block is shared through
// std::shared_ptr and is read by any thread while no one updates it.

#include <cstddef>
#include <cstdint>

#include "prometheus/store/zur_tag.h"

namespace zur::prometheus {

// Read access to a block's uncompressed bytes. `data` points at the
// block's own bytes (valid while the block lives and is not updated) or
// into `buffer`, where a compressed block decompresses. Made in place in
// the caller's frame; neither copied nor moved.
template <size_t Capacity> struct DataAccessor {
    uint8_t buffer[Capacity];
    const uint8_t* data = nullptr;
    size_t size = 0;

    // An uncompressed block's bytes are read where they are.
    DataAccessor(const uint8_t* bytes, size_t length) : data(bytes), size(bytes ? length : 0) {}
    DataAccessor(const DataAccessor&) = delete;
    DataAccessor& operator=(const DataAccessor&) = delete;
};

inline constexpr size_t kDataAccessorCapacity = 131072;

class IDataBlock {
public:
    virtual ~IDataBlock() = default;
    virtual DataAccessor<kDataAccessorCapacity> getData() const = 0;
    virtual const Tag& tag() const = 0;
    virtual size_t getDataSize() const = 0;
};

} // namespace zur::prometheus
