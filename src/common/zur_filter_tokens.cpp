#include "common/zur_filter_tokens.h"

#include <cctype>

#include "common/zur_name_filter.h"

using zur::common::NameFilter;

void zur_filter_get_incl_excl_tokens(const char* filter, char (*incl_tokens)[ZUR_FILTER_TOKEN_SIZE],
                                     uint64_t* incl_count, char (*excl_tokens)[ZUR_FILTER_TOKEN_SIZE],
                                     uint64_t* excl_count)
{
    if (incl_count) *incl_count = 0;
    if (excl_count) *excl_count = 0;
    if (!incl_tokens || !incl_count || !excl_tokens || !excl_count) return;
    NameFilter::split(filter, {incl_tokens, incl_count}, {excl_tokens, excl_count});
}

bool zur_filter_have_match(const char (*incl_tokens)[ZUR_FILTER_TOKEN_SIZE], uint64_t incl_count,
                           const char (*excl_tokens)[ZUR_FILTER_TOKEN_SIZE], uint64_t excl_count,
                           const char* text)
{
    return NameFilter::haveMatch(incl_tokens, incl_count, excl_tokens, excl_count, text);
}

bool zur_filter_match_single_token(const char* text, const char* token)
{
    if (!text || !token) return false;
    return NameFilter::matchToken(text, token);
}

void zur_filter_to_lower(char* text)
{
    if (!text) return;
    for (; *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}
