#pragma once

// Arrays of adapter records (zur_hca_guids.h): filled from sysfs, dumped,
// rendered as one JSON text and reduced to an MD5 digest. The arrays belong
// to the caller, who zeroes and sizes them; nothing here allocates a record.
// No state is kept; any thread may call, as long as no two calls fill the
// same array at once.

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "device/zur_hca_guids.h"

ZUR_BEGIN_DECLS

// Fills one record per adapter of /sys/class/infiniband, in text order, up
// to the capacity. Always 0; problems are logged.
ZUR_EXPORT int zur_fill_hca_info_array(zur_hca_guids_t* records, int capacity);
// Five lines per non-empty record.
ZUR_EXPORT void zur_dump_hca_info_array(FILE* stream, const zur_hca_guids_t* records, int count);
// Pretty JSON of the leading non-empty records (and the timestamp when
// given); release the text with zur_free_hca_infos_string.
ZUR_EXPORT bool zur_hca_infos_to_string(const uint64_t* timestamp, const zur_hca_guids_t* records, int count,
                                        char** text, size_t* length);
ZUR_EXPORT void zur_free_hca_infos_string(char* text);
// MD5 of the raw bytes of the leading non-empty records; returns digest.
ZUR_EXPORT unsigned char* zur_hca_infos_md5(const zur_hca_guids_t* records, int count, unsigned char* digest);

// Reads one GUID file named by a printf template into a 16-byte field.
ZUR_EXPORT bool read_guid(char* field, const char* path_template, ...) __attribute__((format(printf, 2, 3)));
// The hexadecimal digits of a sysfs GUID or GID text (colons and line end
// dropped, a GID's subnet prefix skipped), at most 16, not terminated.
ZUR_EXPORT bool compress_guid(char* field, const char* text, int length);

ZUR_END_DECLS
