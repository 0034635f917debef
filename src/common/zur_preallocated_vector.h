#pragma once

// A byte buffer the caller owns and sizes; appends never grow it and throw
// std::out_of_range, named after the append, when the bytes do not fit.
// Not locked: one thread at a time.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zur {

class PreallocatedVector {
public:
    PreallocatedVector(uint8_t* data, uint64_t capacity, uint64_t length = 0)
        : data_(data), capacity_(capacity), length_(length)
    {
    }

    void insert(const void* bytes, uint64_t size)
    {
        reserve(size, "PreallocatedVector::insert");
        write(bytes, size);
    }
    // One scalar, little-endian (the byte order of every host we build for).
    template <typename T> void push_back(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        reserve(sizeof value, "PreallocatedVector::push_back");
        write(&value, sizeof value);
    }
    void append(const std::vector<uint8_t>& bytes)
    {
        reserve(bytes.size(), "PreallocatedVector::append");
        write(bytes.data(), bytes.size());
    }

    uint8_t* data() const { return data_; }
    uint64_t capacity() const { return capacity_; }
    uint64_t size() const { return length_; }

private:
    void reserve(uint64_t size, const char* what) const
    {
        if (length_ > capacity_ || size > capacity_ - length_) throw std::out_of_range(what);
    }
    void write(const void* bytes, uint64_t size)
    {
        if (size) std::memcpy(data_ + length_, bytes, size);
        length_ += size;
    }

    uint8_t* data_;
    uint64_t capacity_;
    uint64_t length_;
};

} // namespace zur
