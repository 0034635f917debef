#include "data/zur_source.h"
#include "common/zur_env.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/zur_client.h"
#include "common/zur_convert.h"
#include "common/zur_log.h"

namespace {

constexpr size_t kLineSize = 1024;

void CopyText(char* to, size_t to_size, const char* from)
{
    memset(to, 0, to_size);
    if (from) memcpy(to, from, strnlen(from, to_size - 1));
}

bool ParseNumber(const char* text, size_t length, int* out)
{
    return length > 0 && bounded_string_to_int(text, length, out);
}

// Sources prefix_first .. prefix_last, with empty tags.
zur_source_array_t* MakeRange(const char* prefix, long first, long last)
{
    if (last < first || last - first + 1 > ZUR_SOURCE_ARRAY_MAX) return nullptr;
    zur_source_array_t* array = zur_create_source_array();
    if (!array) return nullptr;
    char id[ZUR_SOURCE_ID_SIZE];
    for (long n = first; n <= last; ++n) {
        const int written = snprintf(id, sizeof(id), "%s_%ld", prefix, n);
        if (written < 0) {
            zur_destroy_source_array(array);
            return nullptr;
        }
        zur_source_t* source = zur_create_source(id, "");
        if (!source || !zur_source_array_append(array, source)) {
            zur_destroy_source(source);
            zur_destroy_source_array(array);
            return nullptr;
        }
    }
    return array;
}

zur_source_array_t* InvalidFormat(const char* text)
{
    zur_log_error("[source] Invalid source format: %s", text);
    return nullptr;
}

bool AppendId(zur_source_array_t* array, const char* id, size_t length)
{
    char text[ZUR_SOURCE_ID_SIZE] = {};
    memcpy(text, id, length < sizeof(text) - 1 ? length : sizeof(text) - 1);
    zur_source_t* source = zur_create_source(text, "");
    if (source && zur_source_array_append(array, source)) return true;
    zur_destroy_source(source);
    return false;
}

// One source per node line "...(id)..." of the fabric tool, or per
// non-empty line otherwise.
zur_source_array_t* ReadSourceFile(const char* path, bool node_list)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        zur_log_error(node_list ? "[source] Failed to open fabsweep file: %s"
                                : "[source] Failed to open text file: %s",
                      path);
        return nullptr;
    }
    zur_source_array_t* array = zur_create_source_array();
    char line[kLineSize];
    bool ok = array != nullptr;
    while (ok && fgets(line, sizeof(line), file)) {
        if (node_list) {
            const char* open = strchr(line, '(');
            const char* close = strchr(line, ')');
            if (open && close && open < close) ok = AppendId(array, open + 1, size_t(close - open - 1));
        } else {
            const size_t length = strcspn(line, "\r\n");
            if (length > 0) ok = AppendId(array, line, length);
        }
    }
    fclose(file);
    if (!ok) {
        zur_destroy_source_array(array);
        return nullptr;
    }
    return array;
}

} // namespace

const char* zur_custom_options_get_string(const zur_custom_options* options, const char* key)
{
    if (!options || !key) return "";
    const char* value = zur_dict_get(const_cast<zur_custom_options*>(options), key);
    return value ? value : "";
}

zur_source_t* zur_create_source(const char* id, const char* tag)
{
    auto* source = static_cast<zur_source_t*>(calloc(1, sizeof(zur_source_t)));
    if (!source) return nullptr;
    CopyText(source->id, sizeof(source->id), id);
    CopyText(source->tag, sizeof(source->tag), tag);
    return source;
}

bool zur_get_default_source_id(char* buffer, size_t buffer_size)
{
    if (!buffer || buffer_size == 0) return false;
    const size_t size = buffer_size < ZUR_SOURCE_ID_SIZE ? buffer_size : ZUR_SOURCE_ID_SIZE;
    const char* id = zur_getenv_plain("ZUR_SOURCE_ID");
    if (id) {
        CopyText(buffer, size, id);
        return true;
    }
    if (!zur_get_hostname(buffer, size)) {
        zur_log_error("[source] Failed to get host name: %s", strerror(errno));
        return false;
    }
    return true;
}

zur_source_t* zur_create_default_source(const char* tag)
{
    char id[ZUR_SOURCE_ID_SIZE];
    if (!zur_get_default_source_id(id, sizeof(id))) return nullptr;
    return zur_create_source(id, tag);
}

void zur_destroy_source(zur_source_t* source)
{
    free(source);
}

void zur_source_copy(zur_source_t* destination, const zur_source_t* source)
{
    if (destination && source) memmove(destination, source, sizeof(zur_source_t));
}

int zur_source_compare(const zur_source_t* a, const zur_source_t* b)
{
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    const int by_id = strncmp(a->id, b->id, sizeof(a->id));
    return by_id != 0 ? by_id : strncmp(a->tag, b->tag, sizeof(a->tag));
}

char* zur_source_string(const zur_source_t* source)
{
    return source ? strndup(source->id, sizeof(source->id) - 1) : nullptr;
}

bool zur_source_full_string(const zur_source_t* source, char* buffer, size_t buffer_size)
{
    if (!source || !buffer) return false;
    const size_t id = strnlen(source->id, sizeof(source->id));
    const size_t tag = strnlen(source->tag, sizeof(source->tag));
    if (buffer_size < id + 1 + tag + 1) {
        zur_log_debug("[source] buffer too small for source %.*s:%.*s (got %zu)", static_cast<int>(id),
                      source->id, static_cast<int>(tag), source->tag, buffer_size);
        return false;
    }
    memcpy(buffer, source->id, id);
    buffer[id] = ':';
    memcpy(buffer + id + 1, source->tag, tag);
    buffer[id + 1 + tag] = '\0';
    return true;
}

zur_source_array_t* zur_create_source_array(void)
{
    return static_cast<zur_source_array_t*>(calloc(1, sizeof(zur_source_array_t)));
}

bool zur_source_array_append(zur_source_array_t* array, zur_source_t* source)
{
    if (!array || !source || array->count >= ZUR_SOURCE_ARRAY_MAX) return false;
    auto* sources = static_cast<zur_source_t**>(
        realloc(array->sources, (size_t(array->count) + 1) * sizeof(zur_source_t*)));
    if (!sources) return false;
    array->sources = sources;
    array->sources[array->count++] = source;
    return true;
}

int zur_source_array_find_source(const zur_source_array_t* array, const zur_source_t* source)
{
    if (!array) return -1;
    for (uint16_t i = 0; i < array->count; ++i)
        if (array->sources[i] == source) return i;
    return -1;
}

void zur_source_array_log(const zur_source_array_t* array, const char* prefix)
{
    if (!array) return;
    for (uint16_t i = 0; i < array->count; ++i)
        zur_log_debug("%s[%zu] = %s", prefix ? prefix : "", static_cast<size_t>(i), array->sources[i]->id);
}

void zur_destroy_source_array(zur_source_array_t* array)
{
    if (!array) return;
    for (uint16_t i = 0; i < array->count; ++i)
        zur_destroy_source(array->sources[i]);
    free(array->sources);
    free(array);
}

zur_source_array_t* zur_create_default_source_array(const char* tag)
{
    zur_source_array_t* array = zur_create_source_array();
    zur_source_t* source = array ? zur_create_default_source(tag) : nullptr;
    if (!source || !zur_source_array_append(array, source)) {
        zur_destroy_source(source);
        zur_destroy_source_array(array);
        return nullptr;
    }
    return array;
}

zur_source_array_t* zur_create_source_array_from_string(const char* text)
{
    if (!text) return nullptr;
    char default_id[ZUR_SOURCE_ID_SIZE];
    const char* dash = strchr(text, '-');
    const char* open = strchr(text, '[');
    const char* close = strchr(text, ']');
    int first = 0, last = 0;
    if (!dash) {
        if (!ParseNumber(text, strlen(text), &last) || last < 1) return InvalidFormat(text);
        if (!zur_get_default_source_id(default_id, sizeof(default_id))) return nullptr;
        return MakeRange(default_id, 1, last);
    }
    if (open && close) {
        if (!(open < dash && dash < close) || !ParseNumber(open + 1, size_t(dash - open - 1), &first) ||
            !ParseNumber(dash + 1, size_t(close - dash - 1), &last) || last < first)
            return InvalidFormat(text);
        char* prefix = strndup(text, size_t(open - text));
        if (!prefix) {
            zur_log_error("[source] Failed to allocate memory");
            return nullptr;
        }
        char cut[ZUR_SOURCE_ID_SIZE];
        CopyText(cut, sizeof(cut), prefix);
        free(prefix);
        return MakeRange(cut, first, last);
    }
    const size_t length = strlen(text);
    if (dash == text || dash == text + length - 1 || !ParseNumber(text, size_t(dash - text), &first) ||
        !ParseNumber(dash + 1, length - size_t(dash - text) - 1, &last) || last < first)
        return InvalidFormat(text);
    if (!zur_get_default_source_id(default_id, sizeof(default_id))) return nullptr;
    return MakeRange(default_id, first, last);
}

zur_source_array_t* zur_create_source_array_from_input(const char* path_or_text)
{
    if (!path_or_text) return nullptr;
    struct stat st {};
    if (stat(path_or_text, &st) != 0) return zur_create_source_array_from_string(path_or_text);
    FILE* file = fopen(path_or_text, "r");
    if (!file) {
        zur_log_error("[source] Failed to open file: %s", path_or_text);
        return zur_create_source_array_from_string(path_or_text);
    }
    bool node_list = false;
    char line[kLineSize];
    while (!node_list && fgets(line, sizeof(line), file))
        node_list = strstr(line, "H-") || strstr(line, "S-");
    fclose(file);
    return ReadSourceFile(path_or_text, node_list);
}
