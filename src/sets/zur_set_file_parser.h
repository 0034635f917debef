#pragma once

// Pieces shared by the field-set and counter-set file readers: the
// meta-line rule ("meta_field_alias:" and "meta_field_add:" lines), blank
// trimming and the section-list split of field-set headers. Stateless; any
// thread.

#include <stdbool.h>

#include <string>
#include <vector>

#include "common/zur_export.h"

// Key and value of one meta line, each NUL-terminated, at most 255 characters.
typedef struct set_file_parser_key_val_pair {
    char key[256];
    char val[256];
} set_file_parser_key_val_pair_t;

// False: no meta line for this prefix (also for a line without '=' or with
// '=' inside the prefix, which are logged as errors). True: a meta line;
// *ok tells whether `pair` holds a usable key and value.
ZUR_EXPORT bool zur_set_file_parser_check_custom_meta_field(const char* line, const char* prefix,
                                                            set_file_parser_key_val_pair_t& pair, bool* ok);

// A copy without blanks (space, \t, \r, \n, \v, \f) at either end.
ZUR_EXPORT std::string trim_white_space_cpp_string(const std::string& text);

// The pieces between ',' of a section list; empty pieces dropped, the
// others kept as they are.
ZUR_EXPORT std::vector<std::string> get_cur_types(const std::string& list);

namespace zur::sets {

// Reads a set file's lines, each with its ending removed. Lines with a NUL
// byte (not text) and lines longer than kMaxLineLength are logged and left
// out, so a broken file cannot exhaust memory or cut lines unseen. False
// when the file cannot be opened.
constexpr size_t kMaxLineLength = 1 << 20;
bool ReadSetFileLines(const char* path, std::vector<std::string>& lines);

} // namespace zur::sets
