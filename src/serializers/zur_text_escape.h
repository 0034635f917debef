#pragma once

// Text repairs shared by every Prometheus and JSON writer: invalid UTF-8
// becomes U+FFFD (one replacement per invalid byte), label values get the
// three escapes of the Prometheus text format, JSON strings the escapes of
// control bytes. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace zur::data {

// Bytes of the valid UTF-8 sequence at p (left bytes available), 0 when the
// bytes there are not one.
size_t utf8SequenceLength(const unsigned char* p, size_t left);

// Appends text with every invalid UTF-8 sequence replaced by U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text);

// Appends a label value as it goes between double quotes: backslash, double
// quote and line feed escaped, invalid UTF-8 repaired.
void appendEscapedLabelValue(std::string& out, std::string_view value);

// Appends the inside of a JSON string: '"', '\' and control bytes escaped
// (\n, \t, \r, \b, \f, else \u00xx), invalid UTF-8 repaired; '/' unchanged.
void appendJsonEscaped(std::string& out, std::string_view text);

} // namespace zur::data
