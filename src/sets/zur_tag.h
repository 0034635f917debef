#pragma once

// The source tag of a cached block: at most 15 characters in a buffer of
// its own, zero-terminated, with a view of them. A Tag made from a text
// copies at most its first 15 characters, so it never refers to the
// text's memory; copies point at their own buffer. A plain value; any
// thread.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zur::prometheus {

struct Tag {
    static constexpr size_t kCapacity = 15;

    char buffer[kCapacity + 1] = {};
    uint64_t length = 0;
    const char* data = buffer;

    Tag() = default;
    explicit Tag(std::string_view text) { assign(text); }
    Tag(const Tag& other) { assign(other.text()); }
    Tag& operator=(const Tag& other)
    {
        if (this != &other) assign(other.text());
        return *this;
    }

    std::string_view text() const { return std::string_view(data, length); }

private:
    // Never called with a view of the own buffer (copy-assignment of
    // itself is skipped).
    void assign(std::string_view text)
    {
        length = text.size() < kCapacity ? text.size() : kCapacity;
        std::memset(buffer, 0, sizeof buffer);
        if (length) std::memcpy(buffer, text.data(), length);
        data = buffer;
    }
};

} // namespace zur::prometheus
