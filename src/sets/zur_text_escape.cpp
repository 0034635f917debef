/*
 * Writes text as JSON string content and checks text against the rules of UTF-8 and of JSON
 * numbers. The escaper and the UTF-8 check walk the bytes in the same way, stepping over whole
 * sequences measured by utf8SequenceLength, where a length of 0 marks an invalid byte. The escaper
 * replaces such a byte; the check stops at it.
 */
#include "sets/zur_text_escape.h"

#include <cstdint>

namespace zur::data {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace

void appendJsonEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                const size_t n = utf8SequenceLength(bytes + i, text.size() - i);
                if (n == 0) {
                    out += kReplacement;
                    // Only one byte is skipped, so a valid character right after a broken one is
                    // still found.
                    ++i;
                } else {
                    out.append(text.data() + i, n);
                    i += n;
                }
                // i has already moved past the sequence; falling through to the ++i below would
                // skip a byte.
                continue;
            }
        }
        ++i;
    }
}

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    appendJsonEscaped(out, text);
    out += '"';
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8SequenceLength(bytes + i, text.size() - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool isJsonNumber(std::string_view text)
{
    size_t i = 0;
    // Moves i past a run of digits and tells whether there was at least one, which refuses "-",
    // "1." and "1e".
    auto digits = [&] {
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    // A leading 0 stands alone: for "0010" i stops at 1, no later part matches, and the final
    // length comparison fails.
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == text.size();
}

} // namespace zur::data
