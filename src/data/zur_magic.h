#pragma once

// Block magics: four bytes, the letters ZUR and a type letter ("ZURD",
// "ZURE", ...). Blocks that also close with a magic end with the same four
// characters in lower case. A magic pointer may be unaligned.

#include <stdbool.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Writes 'Z', 'U', 'R' and the letter into the first four bytes.
ZUR_EXPORT void zur_magic_value_fill(void* magic, char letter);

// As zur_magic_value_fill, then lower-cases the ASCII letters of all four.
ZUR_EXPORT void zur_magic_value_fill_lower(void* magic, char letter);

// Copies four bytes.
ZUR_EXPORT void zur_magic_value_copy(void* destination, const void* source);

// True when the magic is "ZUR" followed by the letter; a letter above 127
// never matches.
ZUR_EXPORT bool zur_magic_value_match_type(const void* magic, char letter);

// True when the two magics hold the same four bytes.
ZUR_EXPORT bool zur_magic_value_match(const void* a, const void* b);

ZUR_END_DECLS
