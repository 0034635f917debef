#pragma once

// UTF-8 repair and the label-value escapes of the Prometheus text format,
// shared by the counter labels and every output writer. Invalid UTF-8
// becomes U+FFFD, one replacement per invalid byte. Pure functions; any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zur::common {

// Bytes of the valid UTF-8 sequence at p (left bytes available), 0 when the
// bytes there are not one.
size_t utf8SequenceLength(const unsigned char* p, size_t left);

// Appends text with every invalid UTF-8 sequence replaced by U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text);

// Appends a label value as it goes between double quotes: backslash, double
// quote and line feed escaped, invalid UTF-8 repaired.
void appendEscapedLabelValue(std::string& out, std::string_view value);

} // namespace zur::common
