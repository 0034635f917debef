#pragma once

// gzip and gzip-compressed tar archives made by the system's gzip and tar
// programs. Programs are started from argument lists, never through a shell.
// Every function blocks until its programs end, logs its failures under
// "[gzip]" and returns false; nothing is thrown. Multi-file archives of one
// process must not overlap (they share one temporary folder per process).

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Writes the gzip compression of the source to the destination.
ZUR_EXPORT bool zur_gzip_compress_file(const char* source, const char* destination);

// Writes the decompressed content of a gzip source to the destination.
ZUR_EXPORT bool zur_gzip_decompress_file(const char* source, const char* destination);

// Packs the files into one gzip-compressed tar archive. With a base folder,
// members are named relative to it; without one, by their file names. With
// a prefix, all members lie below one top folder of that name. Absent
// entries are skipped.
ZUR_EXPORT bool zur_gzip_compress_files(const char* const* files, size_t count, const char* output,
                                        const char* prefix, const char* base);

// Packs the folder's content into a gzip-compressed tar archive (by way of an
// uncompressed "<folder>.tar" beside the folder).
ZUR_EXPORT bool zur_gzip_compress_folder(const char* folder, const char* output, const char* prefix);

ZUR_END_DECLS
