#pragma once

// Text, number, identifier and version conversions of the plain-function
// interface. Checked conversions write their target only on success.
// Formatted texts are new malloc memory the caller frees (null when memory
// is short). Everything is reentrant except the per-thread version text.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// One entry of a (number, text) table; a null text ends the table.
typedef struct zur_pair {
    int32_t number;
    const char* text;
} zur_pair_t;

// Checked text to number, strtol family in base 0 ("0x" hex, leading 0
// octal); leading blanks and a sign accepted, nothing after the number.
ZUR_EXPORT bool string_to_long(const char* text, long* out);
ZUR_EXPORT bool string_to_long_long(const char* text, long long* out);
ZUR_EXPORT bool string_to_unsigned_long(const char* text, unsigned long* out);
ZUR_EXPORT bool string_to_unsigned_long_long(const char* text, unsigned long long* out);
ZUR_EXPORT bool string_to_sizet(const char* text, size_t* out);
ZUR_EXPORT bool string_to_u64(const char* text, uint64_t* out);
ZUR_EXPORT bool string_to_u8(const char* text, uint8_t* out);
ZUR_EXPORT bool string_to_u16(const char* text, uint16_t* out);
ZUR_EXPORT bool string_to_u32(const char* text, uint32_t* out);
// The first length characters as a signed 32-bit integer.
ZUR_EXPORT bool bounded_string_to_int(const char* text, size_t length, int* out);

// True for null, "1", "True" and "true"; false for everything else.
ZUR_EXPORT bool zur_string_to_boolean(const char* text);
// "true" or "false" (constant texts).
ZUR_EXPORT const char* boolean_to_string(bool value);
// 0-15 for a hex digit, else -1.
ZUR_EXPORT int hex_char_to_int(char c);
// 32 hex digits ('-' skipped anywhere) into 16 bytes; never writes a 17th.
ZUR_EXPORT bool string_to_guid(const char* text, uint8_t out[16]);
// "0x%016lx".
ZUR_EXPORT char* zur_get_hex_string_from_uint64(uint64_t value);
// True when the name holds "guid" (any case) not touching other letters.
ZUR_EXPORT bool zur_string_contains_guid(const char* name);

// format: the counters' string format (0 DEFAULT, 1 DECIMAL, 2 HEXADECIMAL,
// 3 UUID, 4 BINARY); formats a type cannot honour are logged and replaced.
ZUR_EXPORT char* zur_format_uint64_string(uint64_t value, int format);
ZUR_EXPORT char* zur_format_int64_string(int64_t value, int format);
// 16 bytes at address, in memory order.
ZUR_EXPORT char* zur_format_uint128_string(const void* address, int format);
ZUR_EXPORT char* zur_format_int128_string(const void* address, int format);
ZUR_EXPORT char* zur_format_f64_string(int format, double value);
// Characters written.
ZUR_EXPORT int print_si_prefixed_value(FILE* stream, int width, int64_t value);

// The text of the first entry with that number, or null.
ZUR_EXPORT const char* pair_get_string(const zur_pair_t* table, int32_t number);
// The number of the first entry whose text equals text exactly, or -1.
ZUR_EXPORT int32_t pair_get_number(const zur_pair_t* table, const char* text);

// Trims in place; returns the first non-space position of the same text.
ZUR_EXPORT char* trim_white_space(char* text);
ZUR_EXPORT char* zur_vexpand_string_template(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
ZUR_EXPORT char* zur_expand_string_template(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZUR_EXPORT char* string_concat(const char* first, const char* second);
// Copy of token when old is null or empty, else old + "," + token.
ZUR_EXPORT char* string_concat_comma_separated_token(const char* old_text, const char* token);
// Position of the i-th (from 0, overlapping) occurrence of part.
ZUR_EXPORT bool find_ith_substr(const char* text, const char* part, int i, size_t* position);
ZUR_EXPORT char* get_allocated_basename(const char* path);
ZUR_EXPORT bool zur_string_ends_with(const char* text, const char* suffix);
// Copies min(from_length, to_size - 1) bytes and terminates; returns the count.
ZUR_EXPORT size_t zur_strncpy(char* to, size_t to_size, const char* from, size_t from_length);
ZUR_EXPORT char* strncpy_visible_ascii(char* to, const char* from, size_t size);
// Appends at *position, never past the buffer; formatted length or -1.
ZUR_EXPORT int safe_buf_write(char* buffer, size_t size, int* position, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Packed versions: major bits 0-7, minor 8-15, patch 16-31.
ZUR_EXPORT uint32_t zur_version(void);
ZUR_EXPORT const char* zur_version_string(void);
ZUR_EXPORT const char* zur_branch_revision(void);
// "%u.%u.%u" in a per-thread buffer that the next call overwrites.
ZUR_EXPORT const char* zur_version_to_string(uint32_t version);
// 0 when unreadable.
ZUR_EXPORT uint32_t zur_version_from_string(const char* text);
ZUR_EXPORT int zur_version_compare(uint32_t a, uint32_t b);
// A reader of version reader reads documents of version document.
ZUR_EXPORT bool zur_versions_are_compatible(uint32_t document, uint32_t reader);
ZUR_EXPORT bool zur_version_strings_are_compatible(const char* document, const char* reader);

ZUR_END_DECLS

#ifdef __cplusplus
#include <string>
#include <vector>

namespace zur::string {
// Pieces between occurrences of separator, empty ones included; always
// the piece after the last separator.
ZUR_EXPORT std::vector<std::string> split(const std::string& text, char separator);
} // namespace zur::string
#endif
