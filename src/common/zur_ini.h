#pragma once

// INI files as JSON documents: the root object holds one member object per
// section (the section with the empty name is the part before the first
// header), each holding its keys with text values in the order of their
// first appearance.
//
// Ownership: zur_read_ini returns a value the caller frees with
// json_value_free. No locks: callers that update the same file from
// several threads serialise the calls themselves.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

ZUR_BEGIN_DECLS

// Null when the file cannot be opened or memory runs out.
ZUR_EXPORT json_value_t* zur_read_ini(const char* path);

// Merges the members of `object` into the section (created after the others
// when absent; emptied first when `clear` is set). Refuses, leaving the
// document unchanged, names and values that would not read back as written.
ZUR_EXPORT bool zur_update_ini(json_value_t* ini, const char* section, const zur_json_object_t* object,
                               bool clear);

// Writes the document as the file's new content; the old content stays
// whole when anything fails. Non-text values are written as compact JSON.
ZUR_EXPORT bool zur_write_ini(const char* path, const json_value_t* ini);

// Removes the section and writes the file back; true when the file cannot be
// read (nothing to remove).
ZUR_EXPORT bool zur_remove_ini_section(const char* path, const char* section);

// Reads the file (a missing file counts as empty), updates the section and
// writes the file back.
ZUR_EXPORT bool zur_update_ini_section(const char* path, const char* section, const zur_json_object_t* object,
                                       bool clear);

ZUR_END_DECLS
