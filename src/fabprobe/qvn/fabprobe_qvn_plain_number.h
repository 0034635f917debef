#pragma once

// Quick reads of the plain number forms the fabric manager's replies carry.
// Each accepts only texts that strtoull / strtoul / strtol read the same way
// to their very end (no blanks, signs, leftovers or overflow), so callers
// keep the strto* call, with its messages, for everything else.

#include <cstdint>
#include <string_view>

namespace zur::fabprobe::qvn {

// An optional 0x and 1 to 16 hexadecimal digits filling the text.
inline bool PlainHex(std::string_view text, uint64_t& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 16) return false;
    uint64_t out = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        out = out << 4 | digit;
    }
    value = out;
    return true;
}

// 1 to 9 decimal digits filling the text.
template <typename Int> inline bool PlainDecimal(std::string_view text, Int& value)
{
    if (text.empty() || text.size() > 9) return false;
    uint32_t out = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint32_t>(c - '0');
    }
    value = static_cast<Int>(out);
    return true;
}

} // namespace zur::fabprobe::qvn
