#pragma once

// MD5 digests (RFC 1321): schema ids and configuration-file checks rest on
// them. Reentrant; any thread.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Writes the 16-byte digest of the data to out and returns out.
ZUR_EXPORT unsigned char* zur_MD5(const void* data, size_t length, unsigned char* out);

// Writes the digest as 32 lower-case hex digits and a NUL (33 bytes) to out
// and returns out.
ZUR_EXPORT char* zur_HexMD5(const void* data, size_t length, char* out);

// The hex digest of a whole file into out (33 bytes). A file that cannot be
// opened or read, or is empty, gives false and an empty text.
ZUR_EXPORT bool zur_compute_file_md5(const char* path, char* out);

ZUR_END_DECLS
