#pragma once

// Little-endian reads and bounded tag searches over the bytes of a metrics
// batch. Callers check that a read fits before they make it.

#include <cstdint>
#include <cstring>
#include <string.h>

namespace zur::metrics::bytes {

template <typename T> inline T read(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v; // the hosts we build for are little-endian
}

// First occurrence of the 4-byte tag in [from, to), or null.
inline const uint8_t* find_tag(const uint8_t* from, const uint8_t* to, const char* tag)
{
    if (!from || !to || to - from < 4) return nullptr;
    return static_cast<const uint8_t*>(memmem(from, static_cast<size_t>(to - from), tag, 4));
}

} // namespace zur::metrics::bytes
