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

} // namespace zur::data
