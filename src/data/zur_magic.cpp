/*
 * Writes, copies and compares four-byte block tags byte by byte or with memcpy and memcmp, so no
 * alignment is needed; every pointer must cover four bytes.
 */
#include "data/zur_magic.h"

#include <string.h>

void zur_magic_value_fill(void* magic, char letter)
{
    unsigned char* m = static_cast<unsigned char*>(magic);
    m[0] = 'Z';
    m[1] = 'U';
    m[2] = 'R';
    m[3] = static_cast<unsigned char>(letter);
}

void zur_magic_value_fill_lower(void* magic, char letter)
{
    zur_magic_value_fill(magic, letter);
    unsigned char* m = static_cast<unsigned char*>(magic);
    for (int i = 0; i < 4; ++i) {
        // The type letter is folded too: 'D' gives "zurd".
        if (m[i] >= 'A' && m[i] <= 'Z') m[i] = static_cast<unsigned char>(m[i] - 'A' + 'a');
    }
}

void zur_magic_value_copy(void* destination, const void* source)
{
    memcpy(destination, source, 4);
}

bool zur_magic_value_match_type(const void* magic, char letter)
{
    const unsigned char* m = static_cast<const unsigned char*>(magic);
    // char may be signed, so the range test and the comparison use the unsigned value.
    const unsigned char l = static_cast<unsigned char>(letter);
    return l <= 127 && m[0] == 'Z' && m[1] == 'U' && m[2] == 'R' && m[3] == l;
}

bool zur_magic_value_match(const void* a, const void* b)
{
    return memcmp(a, b, 4) == 0;
}
