#pragma once

// The tag of a cached block as the serializers read it: a view of its text
// (not zero-terminated). The block store owns the characters; a Tag lives
// no longer than the block it was taken from.

#include <cstddef>
#include <string_view>

namespace zur::prometheus {

struct Tag {
    const char* chars = nullptr;
    size_t length = 0;

    Tag() = default;
    explicit Tag(std::string_view text) : chars(text.data()), length(text.size()) {}

    std::string_view text() const { return std::string_view(chars ? chars : "", length); }
};

} // namespace zur::prometheus
