#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) over
// OpenSSL's block encoder. Pure functions; any thread.

#include <cstddef>
#include <string>

namespace zur::common {

// The Base64 text of `length` bytes at `data` (empty for none). Throws
// std::bad_alloc.
std::string base64Encode(const void* data, size_t length);

} // namespace zur::common
