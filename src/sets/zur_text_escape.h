#pragma once

// Text repairs shared by every Prometheus and JSON writer: invalid UTF-8
// becomes U+FFFD (one replacement per invalid byte), label values get the
// three escapes of the Prometheus text format, JSON strings the escapes of
// control bytes. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/zur_utf8_text.h"

namespace zur::data {

using zur::common::appendEscapedLabelValue;
using zur::common::appendValidUtf8;
using zur::common::utf8SequenceLength;

// Appends the inside of a JSON string: '"', '\' and control bytes escaped
// (\n, \t, \r, \b, \f, else \u00xx), invalid UTF-8 repaired; '/' unchanged.
void appendJsonEscaped(std::string& out, std::string_view text);

// '"', the escaped inside and '"'.
void appendJsonString(std::string& out, std::string_view text);

// Whether the bytes are UTF-8 throughout.
bool isValidUtf8(std::string_view text);

// Whether the text is a number by JSON's grammar: an optional '-', then 0
// or digits without a leading zero, an optional fraction and exponent.
// "+5", ".5", "0010", "nan" and "0x1f" are not.
bool isJsonNumber(std::string_view text);

} // namespace zur::data
