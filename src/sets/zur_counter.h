#pragma once

// One column of rendered output: where a value sits in a counters block or
// an event record, its size and built-in type, and its output name. A value
// type; any thread may read a counter no one changes.
//
// This is the part the data model reads; the counter-set subsystem adds the
// caption and label derivation and the value size.

#include <cstdint>
#include <string>

#include "common/zur_export.h"

namespace zur::data {

class ZUR_EXPORT Counter {
public:
    Counter() = default;
    Counter(const std::string& name, const std::string& caption, const std::string& description,
            unsigned long offset, unsigned long length, uint32_t type, uint32_t countingType);

    const std::string& name() const { return name_; }
    const std::string& caption() const { return caption_; }
    uint64_t offset() const { return offset_; }
    uint64_t length() const { return length_; }
    uint64_t size() const { return size_; }
    uint32_t type() const { return type_; }

    std::string caption_;
    std::string name_;
    std::string description_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t size_ = 0;
    uint32_t type_ = 0;
    uint32_t string_format_ = 0;
    uint32_t counting_type_ = 0;
    bool is_hex_ = false;
    bool is_index_ = false;
};

} // namespace zur::data
