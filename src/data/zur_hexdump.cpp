/*
 * Prints bytes in groups of 16, one line each; the string overload feeds its characters through
 * the stream version.
 */
#include "data/zur_hexdump.h"

#include <iomanip>
#include <sstream>

bool hexdump(std::ostream& out, const uint8_t* first, const uint8_t* end)
{
    if (!first || !end || end <= first) return out.good();
    // The hex flag and zero fill would otherwise stay set on the caller's stream; setw resets
    // itself after each output.
    const std::ios_base::fmtflags flags = out.flags();
    const char fill = out.fill();
    for (const uint8_t* group = first; group < end; group += 16) {
        // The last group may be shorter: 20 bytes give groups of 16 and 4.
        const uint8_t* group_end = end - group > 16 ? group + 16 : end;
        out << std::hex << std::setfill('0') << std::setw(8) << static_cast<unsigned long>(group - first)
            << ": ";
        for (const uint8_t* p = group; p < group_end; ++p)
            out << std::setw(2) << static_cast<unsigned>(*p) << ' ';
        out << "  |";
        for (const uint8_t* p = group; p < group_end; ++p)
            out << (*p >= 32 && *p <= 126 ? static_cast<char>(*p) : '.');
        out << "|\n";
        out.flush();
    }
    out.flags(flags);
    out.fill(fill);
    return out.good();
}

std::string hexdump(const std::string& text)
{
    std::ostringstream out;
    const uint8_t* first = reinterpret_cast<const uint8_t*>(text.data());
    hexdump(out, first, first + text.size());
    return out.str();
}
