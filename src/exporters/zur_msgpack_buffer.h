#pragma once

// A msgpack simple buffer (size, data, allocated size: 8,192 bytes on the
// first write, then doubling) and packers that write the shortest form of
// each value, through msgpuck. A buffer is used by one thread; its data is
// released with `zur_msgpack_sbuffer_destroy` or kept and cleared for reuse.

#include <stddef.h>
#include <stdint.h>

#include <string_view>

struct zur_msgpack_sbuffer {
    size_t size = 0;
    char* data = nullptr;
    size_t alloc = 0;
};

void zur_msgpack_sbuffer_destroy(zur_msgpack_sbuffer* buffer);

namespace zur::exporter {

// Appends to a simple buffer; every call reserves the room it needs first.
class MsgpackPacker {
public:
    explicit MsgpackPacker(zur_msgpack_sbuffer* buffer) : buffer_(buffer) {}
    bool ok() const { return ok_; }

    void PackUint(uint64_t value);
    // Non-negative values take the unsigned forms, as msgpack-c chooses.
    void PackInt(int64_t value);
    void PackStr(std::string_view text);
    void PackMap(uint32_t count);
    void PackArray(uint32_t count);
    void PackDouble(double value);
    void PackFloat(float value);
    void PackBool(bool value);
    void PackNil();

private:
    // Callers ask for the largest form of their value: one comparison per
    // value on the common path.
    char* Reserve(size_t bytes)
    {
        if (ok_ && buffer_->alloc - buffer_->size >= bytes) return buffer_->data + buffer_->size;
        return Grow(bytes);
    }
    char* Grow(size_t bytes);
    void Commit(char* end) { buffer_->size = static_cast<size_t>(end - buffer_->data); }

    zur_msgpack_sbuffer* buffer_;
    bool ok_ = true;
};

} // namespace zur::exporter
