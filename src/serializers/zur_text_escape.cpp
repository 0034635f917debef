/*
 * Copies text into a JSON string body byte by byte, escaping what JSON forbids and replacing
 * invalid UTF-8.
 */
#include "serializers/zur_text_escape.h"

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
        // Plain ASCII takes the short path; 0x7F is included, as JSON does not require it to be
        // escaped.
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
                // The remaining length is passed so that a sequence cut off by the end of the text
                // is not read past it.
                const size_t n = utf8SequenceLength(bytes + i, text.size() - i);
                if (n == 0) {
                    out += kReplacement;
                    // Moves one byte only, so a valid character right after a bad byte is kept.
                    ++i;
                } else {
                    out.append(text.data() + i, n);
                    i += n;
                }
                // Skips the shared ++i below, because i has already moved.
                continue;
            }
        }
        ++i;
    }
}

} // namespace zur::data
