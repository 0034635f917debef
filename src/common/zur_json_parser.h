#pragma once

// Parser of JSON text into a Document. It reads everything the writer
// writes: string bytes that are not valid UTF-8 are kept as they are, so a
// text read and written again comes out unchanged. Numbers become doubles.
// A leading UTF-8 byte order mark and blanks around the value are allowed;
// anything else after the value, duplicate member names, raw control
// characters in strings, lone UTF-16 surrogates, numbers beyond the double
// range and nesting deeper than kMaxDepth are errors.
//
// Stateless; any thread may call it.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/zur_json_document.h"

namespace zur::json {

inline constexpr std::size_t kMaxDepth = 2048;

// A text that is not JSON. what() reads "line L, column C: reason".
class ParseError : public std::runtime_error {
public:
    ParseError(std::size_t offset, std::size_t line, std::size_t column, const std::string& reason);

    std::size_t offset() const { return offset_; } // byte offset of the fault
    std::size_t line() const { return line_; }     // from 1
    std::size_t column() const { return column_; } // from 1, in bytes
    const std::string& reason() const { return reason_; }

private:
    std::size_t offset_;
    std::size_t line_;
    std::size_t column_;
    std::string reason_;
};

// Throws ParseError (and std::bad_alloc).
Document Parse(std::string_view text);

// Null on a parse error, with the error text in `error` when given.
std::optional<Document> TryParse(std::string_view text, std::string* error = nullptr);

// Reads a whole file and parses it. Throws ParseError for bad text and
// std::system_error when the file cannot be read.
Document ParseFile(const std::string& path);

// Null when the file cannot be read or parsed; `error` says why, naming the
// path.
std::optional<Document> TryParseFile(const std::string& path, std::string* error = nullptr);

} // namespace zur::json
