#pragma once

// Filter tokens: a filter text such as "port+rcv-xmit" splits into inclusive
// and exclusive tokens; a name passes when it holds every inclusive token
// and no exclusive one, case-insensitively, with '^' (start) and '$' (end)
// anchors. Reentrant: nothing is kept between calls, only the caller's
// buffers are written.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"

// A token list is an array of ZUR_FILTER_MAX_TOKENS slots of
// ZUR_FILTER_TOKEN_SIZE bytes, each a NUL-terminated token, plus a count.
#define ZUR_FILTER_MAX_TOKENS 32
#define ZUR_FILTER_TOKEN_SIZE 128

ZUR_BEGIN_DECLS

// Splits `filter` into the two lists; both counts are set to 0 first. A
// token that does not fit (a 33rd of its kind, or 128 characters or more)
// is logged and ends the splitting; the tokens stored so far stay.
ZUR_EXPORT void zur_filter_get_incl_excl_tokens(const char* filter,
                                                char (*incl_tokens)[ZUR_FILTER_TOKEN_SIZE],
                                                uint64_t* incl_count,
                                                char (*excl_tokens)[ZUR_FILTER_TOKEN_SIZE],
                                                uint64_t* excl_count);

// True when no exclusive token matches `text` and every inclusive one does.
// Null text: false. A null list counts as empty with a count of 0 and gives
// false with any other count.
ZUR_EXPORT bool zur_filter_have_match(const char (*incl_tokens)[ZUR_FILTER_TOKEN_SIZE], uint64_t incl_count,
                                      const char (*excl_tokens)[ZUR_FILTER_TOKEN_SIZE], uint64_t excl_count,
                                      const char* text);

// Whether one token matches `text`; the token is read within one slot.
ZUR_EXPORT bool zur_filter_match_single_token(const char* text, const char* token);

// Lower-cases `text` in place with the current locale's tolower.
ZUR_EXPORT void zur_filter_to_lower(char* text);

ZUR_END_DECLS
