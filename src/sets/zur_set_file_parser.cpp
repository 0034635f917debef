/*
 * Reads set files into lines and cuts lines into their parts. ReadSetFileLines gathers text from
 * fixed-size chunks, while the other functions work on one string at a time: the meta-line check
 * yields a key and a value, the trim drops blanks at the ends, and get_cur_types splits at commas.
 * They do not call one another, so the caller decides the order and whether blanks are trimmed.
 */
#include "sets/zur_set_file_parser.h"

#include <stdio.h>
#include <string.h>

#include "common/zur_log.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void CopyCut(char (&to)[256], const char* from, size_t length)
{
    // Overlong text is cut, not refused: 300 characters become the first 255, with the terminator
    // in to[255].
    if (length > 255) length = 255;
    memcpy(to, from, length);
    to[length] = '\0';
}

} // namespace

bool zur_set_file_parser_check_custom_meta_field(const char* line, const char* prefix,
                                                 set_file_parser_key_val_pair_t& pair, bool* ok)
{
    static const char* const kName = "zur_set_file_parser_check_custom_meta_field";
    if (!line || !prefix || !ok) return false;
    if (!strstr(line, prefix)) return false;
    const char* equal = strchr(line, '=');
    if (!equal) {
        zur_log_error("[%s] meta field line should include '=' character", kName);
        return false;
    }
    const size_t pos_equal = static_cast<size_t>(equal - line);
    const size_t prefix_size = strlen(prefix);
    // An '=' straight after the prefix is refused too, as the key would be empty. With the
    // 15-character prefix "meta_field_add:", the line "meta_field_add:a=b" has its '=' at 16 and
    // passes with a one-character key.
    if (pos_equal <= prefix_size) {
        zur_log_error("[%s] invalid format: '=' before key end", kName);
        return false;
    }
    CopyCut(pair.key, line + prefix_size, pos_equal - prefix_size);
    CopyCut(pair.val, equal + 1, strlen(equal + 1));
    if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
        zur_log_debug("[%s] ---------------------", kName);
        zur_log_debug("[%s] original line = '%s'", kName, line);
        zur_log_debug("[%s] prefix        = '%s'", kName, prefix);
        zur_log_debug("[%s] prefix size   = %zu", kName, prefix_size);
        zur_log_debug("[%s] pos_equal     = %zu", kName, pos_equal);
        zur_log_debug("[%s] key           = '%s'", kName, pair.key);
        zur_log_debug("[%s] val           = '%s'", kName, pair.val);
        zur_log_debug("[%s] ---------------------", kName);
    }
    // The position check above leaves at least one key character, so it is an empty value, as in
    // "a=", that ends up here.
    if (pair.key[0] == '\0' || pair.val[0] == '\0') {
        zur_log_warning("[%s] error parsing line '%s'", kName, line);
        *ok = false;
        return true;
    }
    *ok = true;
    return true;
}

std::string trim_white_space_cpp_string(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> get_cur_types(const std::string& list)
{
    std::vector<std::string> types;
    size_t start = 0;
    // The bound includes size() so that the last piece needs no comma after it. For "a,,b" start
    // goes 0, 2, 3, 5: "a" is kept, the empty piece at 2 dropped, "b" kept, and 5 > 4 ends the
    // loop.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) types.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return types;
}

namespace zur::sets {

bool ReadSetFileLines(const char* path, std::vector<std::string>& lines)
{
    FILE* file = fopen(path, "r");
    if (!file) return false;
    std::string line;
    size_t number = 0;
    bool too_long = false, has_nul = false;
    auto finish = [&]() {
        // Dropped lines count as well, so logged numbers match the file, not the index in `lines`.
        ++number;
        if (too_long)
            zur_log_warning("[set file] %s: line %zu is longer than %zu bytes and is ignored", path, number,
                            kMaxLineLength);
        else if (has_nul)
            zur_log_warning("[set file] %s: line %zu is not text (NUL byte) and is ignored", path, number);
        else
            lines.push_back(line);
        line.clear();
        too_long = has_nul = false;
    };
    char buffer[4096];
    bool pending = false;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                finish();
                pending = false;
                continue;
            }
            pending = true;
            if (c == '\0') has_nul = true;
            if (too_long) continue;
            // Exactly kMaxLineLength bytes still fit; one more discards the text, and the rest of
            // the line is skipped up to its '\n'.
            if (line.size() >= kMaxLineLength) {
                too_long = true;
                line.clear();
                continue;
            }
            line.push_back(c);
        }
    }
    // A last line without '\n' is still delivered, while a file ending in '\n' gains no extra
    // empty line.
    if (pending) finish();
    fclose(file);
    return true;
}

} // namespace zur::sets
