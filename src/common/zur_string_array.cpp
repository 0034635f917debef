#include "common/zur_string_array.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_convert.h"
#include "common/zur_log.h"

namespace {

size_t blockBytes(uint64_t count)
{
    return sizeof(zur_string_array_t) + count * sizeof(char*);
}

// Resizes the block to hold count pointers; false leaves *array as it was.
bool reserve(zur_string_array_t** array, uint64_t count)
{
    if (count > (SIZE_MAX - sizeof(zur_string_array_t)) / sizeof(char*)) return false;
    const bool fresh = *array == nullptr;
    auto* grown = static_cast<zur_string_array_t*>(std::realloc(*array, blockBytes(count)));
    if (!grown) return false;
    if (fresh) grown->count = 0;
    *array = grown;
    return true;
}

// Appends an already owned text into a block that has room for it.
void push(zur_string_array_t* array, char* text)
{
    array->strings[array->count++] = text;
}

} // namespace

zur_string_array_t* zur_init_string_array(void)
{
    return static_cast<zur_string_array_t*>(std::calloc(1, sizeof(zur_string_array_t)));
}

bool zur_append_string_array(zur_string_array_t** array, const char* text)
{
    if (!array || !text) return false;
    const uint64_t count = *array ? (*array)->count : 0;
    if (!reserve(array, count + 1)) return false;
    char* copy = strdup(text);
    if (!copy) return false;
    push(*array, copy);
    return true;
}

void zur_free_string_array(zur_string_array_t* array)
{
    if (!array) return;
    for (uint64_t i = 0; i < array->count; ++i)
        std::free(array->strings[i]);
    std::free(array);
}

bool zur_string_array_join(zur_string_array_t** destination, const zur_string_array_t* source)
{
    if (!destination) return false;
    if (!source || source->count == 0) return true;
    const uint64_t count = *destination ? (*destination)->count : 0;
    if (!reserve(destination, count + source->count)) return false;
    for (uint64_t i = 0; i < source->count; ++i) {
        char* copy = strdup(source->strings[i]);
        if (!copy) {
            zur_free_string_array(*destination);
            *destination = nullptr;
            return false;
        }
        push(*destination, copy);
    }
    return true;
}

zur_string_array_t* zur_string_array_from_comma_separated_string(const char* text, size_t length)
{
    zur_string_array_t* array = zur_init_string_array();
    if (!array) {
        zur_log_error("Unable to create string array");
        return nullptr;
    }
    if (!text) return array;
    // Never read past the text's end, whatever length says.
    const size_t end = strnlen(text, length);
    size_t start = 0;
    while (start < end) {
        const char* comma = static_cast<const char*>(std::memchr(text + start, ',', end - start));
        const size_t stop = comma ? static_cast<size_t>(comma - text) : end;
        const size_t tokenLength = stop - start;
        if (tokenLength > ZUR_STRING_ARRAY_MAX_TOKEN) {
            // Cutting would silently turn the token into another name.
            zur_log_error(
                "Token of %zu characters is longer than %d characters, refusing comma-separated string",
                tokenLength, ZUR_STRING_ARRAY_MAX_TOKEN);
            zur_free_string_array(array);
            return nullptr;
        }
        if (tokenLength > 0) {
            char token[ZUR_STRING_ARRAY_MAX_TOKEN + 1];
            std::memcpy(token, text + start, tokenLength);
            token[tokenLength] = '\0';
            if (!zur_append_string_array(&array, token)) {
                zur_log_error("Unable to append string");
                zur_free_string_array(array);
                return nullptr;
            }
        }
        start = stop + 1;
    }
    return array;
}

bool zur_string_array_remove_duplicates(zur_string_array_t** array, bool sorted)
{
    if (!array) return false;
    if (!*array || (*array)->count == 0) return true;
    if (!sorted) {
        zur_log_error("[%s] not implemented", "zur_string_array_remove_duplicates");
        return false;
    }
    zur_string_array_t* a = *array;
    if (a->count == 1) return true;
    uint64_t kept = 1;
    for (uint64_t i = 1; i < a->count; ++i) {
        if (std::strcmp(a->strings[i], a->strings[kept - 1]) == 0) {
            std::free(a->strings[i]);
        } else {
            a->strings[kept++] = a->strings[i];
        }
    }
    a->count = kept;
    auto* shrunk = static_cast<zur_string_array_t*>(std::realloc(a, blockBytes(kept)));
    if (!shrunk) return false;
    *array = shrunk;
    return true;
}

bool zur_string_array_contains(const zur_string_array_t* array, const char* text)
{
    if (!array || !text) return false;
    for (uint64_t i = 0; i < array->count; ++i) {
        if (std::strcmp(array->strings[i], text) == 0) return true;
    }
    return false;
}

bool zur_string_array_append_file_lines(zur_string_array_t** array, const char* path, const char* description)
{
    if (!array || !path) return false;
    FILE* file = std::fopen(path, "r");
    if (!file) {
        zur_log_info("Could not open %s file %s: %s", description ? description : "", path,
                     std::strerror(errno));
        return false;
    }
    if (description) zur_log_info("Loading %s from %s", description, path);
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    while (getline(&line, &capacity, file) != -1) {
        char* text = trim_white_space(line);
        if (*text == '\0' || *text == '#') continue;
        if (!zur_append_string_array(array, text)) {
            ok = false;
            break;
        }
    }
    std::free(line);
    std::fclose(file);
    return ok;
}

void zur_log_string_array(int level, const zur_string_array_t* array, const char* prefix)
{
    if (!array) return;
    const char* p = prefix ? prefix : "";
    for (uint64_t i = 0; i < array->count; ++i) {
        zur_log(level, "%s[%zu] = %s", p, static_cast<size_t>(i), array->strings[i]);
    }
}
