#pragma once

// An owned copy of a record's bytes, read back as that record type. The
// copy is taken once and never changes, so any thread may read it; the
// holder is shared by whoever queues it.

#include <cstddef>
#include <vector>

namespace zur::data {

template <typename T, typename Byte = unsigned char> class DataHolder {
public:
    DataHolder(const void* bytes, size_t size)
        : bytes_(static_cast<const Byte*>(bytes), static_cast<const Byte*>(bytes) + size)
    {
    }

    const T* get() const { return reinterpret_cast<const T*>(bytes_.data()); }
    const Byte* bytes() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<Byte> bytes_;
};

} // namespace zur::data
