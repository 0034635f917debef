#pragma once

// The JSON texts of the plain-function layer, byte for byte:
// - pretty: members and elements one per line, four blanks per level,
//   "key": value, "," right after a value, "{}" and "[]" when empty, no line
//   break after the last character;
// - compact: no blanks at all.
// Strings: '"' and '\\' behind a backslash, \b \f \n \r \t, other bytes
// below 0x20 as \u00xx (lower case), '/' as "\/" unless asked otherwise,
// every other byte (also bytes that are not valid UTF-8) unchanged.
// Numbers: as doubles (integers are converted first) with "%1.17g", written
// locale-independently; NaN and infinities, which JSON cannot hold, as null.
//
// The functions keep no state; any thread may call them on a document no
// other thread changes. Binary values have no JSON text and make them throw
// std::invalid_argument.

#include <functional>
#include <string>

#include "common/zur_json_document.h"

namespace zur::json {

enum class Slashes {
    kEscaped, // '/' written as "\/": every text of the plain-function layer
    kPlain,   // '/' as is: the output serializers (CSV, JSON, Prometheus)
};

// Appends one number to the text. Gets the number node as stored (integer,
// unsigned or floating) so that a text with a fixed number format can write
// it exactly.
using NumberWriter = std::function<void(std::string& out, const Document& number)>;

struct WriteOptions {
    bool pretty = true;
    Slashes slashes = Slashes::kEscaped;
    NumberWriter number_writer; // empty: "%1.17g" of the value as a double
};

// Appends the text of `document` to `out`.
void Write(std::string& out, const Document& document, const WriteOptions& options);

std::string Serialize(const Document& document, const WriteOptions& options);

// The canonical text: pretty, '/' always escaped. This is the text hashed
// into schema ids and written to schema files; no option changes it.
std::string CanonicalText(const Document& document);

std::string PrettyText(const Document& document, Slashes slashes = Slashes::kEscaped);
std::string CompactText(const Document& document, Slashes slashes = Slashes::kEscaped);

// Appends `value` as "%1.17g" does in the C locale ("null" when not finite).
void AppendNumber(std::string& out, double value);

// Appends `text` as a quoted JSON string with the escapes above.
void AppendString(std::string& out, std::string_view text, Slashes slashes = Slashes::kEscaped);

} // namespace zur::json
