/*
 * Checks and repairs UTF-8 text while appending it to a caller's string. Both append functions
 * copy the longest run of plain bytes in one go, then hand the byte that ended it to the sequence
 * check or, for label values, to an escape. Each pass of the loop moves forward by a whole
 * sequence or by one byte, so it ends on any input.
 */
#include "common/zur_utf8_text.h"

#include <cstdint>

namespace zur::common {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

size_t utf8SequenceLength(const unsigned char* p, size_t left)
{
    if (left == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t n;
    uint32_t min;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are refused here: C0 80 decodes to 0,
    // below its min of 0x80, and ED A0 80 decodes to 0xD800. E2 82 AC decodes to 0x20AC and
    // passes.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

void appendValidUtf8(std::string& out, std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        size_t run = i;
        while (run < text.size() && bytes[run] < 0x80)
            ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        const size_t n = utf8SequenceLength(bytes + i, text.size() - i);
        if (n == 0) {
            out += kReplacement;
            // Stepping one byte retests what follows: E2 82 at the end of the text gives two
            // replacements, while E2 followed by a letter gives one and keeps the letter.
            ++i;
        } else {
            out.append(text.data() + i, n);
            i += n;
        }
    }
}

void appendEscapedLabelValue(std::string& out, std::string_view value)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    size_t i = 0;
    while (i < value.size()) {
        size_t run = i;
        while (run < value.size() && bytes[run] < 0x80 && bytes[run] != '\\' && bytes[run] != '"' &&
               bytes[run] != '\n')
            ++run;
        out.append(value.data() + i, run - i);
        i = run;
        if (i == value.size()) break;
        const unsigned char c = bytes[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c == '"') {
            out += "\\\"";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else {
            const size_t n = utf8SequenceLength(bytes + i, value.size() - i);
            if (n == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(value.data() + i, n);
                i += n;
            }
        }
    }
}

} // namespace zur::common
