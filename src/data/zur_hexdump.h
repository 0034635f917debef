#pragma once

// Bytes as text for diagnostics: per 16 bytes the offset, the hex digits
// and the printable characters.

#include <cstdint>
#include <ostream>
#include <string>

#include "common/zur_export.h"

// Writes the dump of [first, end); true when the stream is still good.
ZUR_EXPORT bool hexdump(std::ostream& out, const uint8_t* first, const uint8_t* end);
ZUR_EXPORT std::string hexdump(const std::string& text);
