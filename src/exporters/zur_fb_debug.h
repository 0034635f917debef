#pragma once

// Debugging helpers for Fluent Bit records: print a counters block head or
// the records of a buffer, check record keys. No step of the export calls
// them; any thread, on its own buffers.

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "exporters/zur_msgpack_buffer.h"

extern "C" {

// The magic, padding, timestamp and first counter of a counters block of
// at least 24 bytes, to standard output.
ZUR_EXPORT void print_block_header(const void* block);
// Each record ([time, map]) of the buffer in a JSON-like text form. A value
// that is not an array, or a truncated one, ends the printing (logged).
ZUR_EXPORT void print_sbuf(FILE* file, const zur_msgpack_sbuffer* buffer);
// True when a byte is not an ASCII letter, a digit, '.' or '_'.
ZUR_EXPORT bool is_name_corrupted(const char* name, size_t length);
// Walks the value at `*data` (advanced past it, never beyond `end`); each
// corrupted map key is written to `file` and followed by a 30 s pause, so
// whoever watches can inspect the process. False on a malformed value.
ZUR_EXPORT bool check_msgpack_keys(FILE* file, bool is_key, const char** data, const char* end);

} // extern "C"
