/*
 * Builds a counter set from a counters schema: one flat array of elements, a parallel array of
 * skip bytes, and extra meta fields. Each element starts skipped; the selection then comes from
 * filter tokens, read from a set file or passed in, or from selecting everything. Lines of a set
 * file become either meta fields on the set or tokens for the filter. Aliases are resolved last,
 * because hiding a clashing name depends on which elements ended up selected. The set owns its
 * strings and arrays, and zur_free_counter_set releases them together.
 */
#include "sets/zur_cset_file.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/zur_filter_tokens.h"
#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "sets/zur_set_file_parser.h"

namespace {

// Counters blocks carry a 16-byte header before the first value.
constexpr uint64_t kCountersBlockHeaderSize = 16;

// The caller owns the returned copy and must free() it. A null text and a failed strdup look the
// same: null is returned and the length, when asked for, is 0. The length excludes the terminator.
char* CopyText(const char* text, uint64_t* length)
{
    char* copy = text ? strdup(text) : nullptr;
    if (length) *length = copy ? strlen(copy) : 0;
    return copy;
}

// Grows the meta-field array by one zeroed record; null when it cannot.
zur_counter_set_meta_field_t* AppendMetaField(zur_counter_set_t* set)
{
    // Taken before the realloc so that a failure can be logged as a first allocation or as a
    // growth.
    const bool first = set->meta_fields == nullptr;
    void* grown =
        realloc(set->meta_fields, (set->num_meta_fields + 1) * sizeof(zur_counter_set_meta_field_t));
    if (!grown) {
        if (first)
            zur_log_error("[counter_set] allocation of meta_fields failed!");
        else
            zur_log_error("[counter_set] reallocation of meta_fields failed!");
        return nullptr;
    }
    // Stored only once realloc has succeeded, so after a failure the set still owns its old array
    // and count. Growth may move the array, which makes a returned field pointer good only until
    // the next append.
    set->meta_fields = static_cast<zur_counter_set_meta_field_t*>(grown);
    zur_counter_set_meta_field_t* field = &set->meta_fields[set->num_meta_fields++];
    // realloc leaves the new record uninitialised. Zeroing it gives null pointers, so members that
    // a field's type never fills are not garbage.
    memset(field, 0, sizeof(*field));
    return field;
}

// The key names what is aliased, either one of three built-in fields or a counter, and the value
// is the name to show for it.
void AddAlias(zur_counter_set_t* set, const set_file_parser_key_val_pair_t& pair, const char* line)
{
    zur_counter_set_meta_field_t* field = AppendMetaField(set);
    if (!field) {
        zur_log_error("Meta field alias '%s' will be ignored", line);
        return;
    }
    field->name = CopyText(pair.val, &field->name_len);
    // Hidden until ResolveMetaFields runs. A counter alias whose counter is not among the elements
    // is never unhidden there and so stays out of the shown count.
    field->hidden = true;
    if (strcmp(pair.key, "timestamp") == 0) {
        field->type = ZUR_CSET_META_BUILTIN_ALIAS;
        field->meta_field = ZUR_CSET_META_TIMESTAMP;
    } else if (strcmp(pair.key, "source") == 0) {
        field->type = ZUR_CSET_META_BUILTIN_ALIAS;
        field->meta_field = ZUR_CSET_META_SOURCE;
    } else if (strcmp(pair.key, "type") == 0) {
        field->type = ZUR_CSET_META_BUILTIN_ALIAS;
        field->meta_field = ZUR_CSET_META_TYPE;
    } else {
        field->type = ZUR_CSET_META_COUNTER_ALIAS;
        field->counter_name = CopyText(pair.key, nullptr);
    }
}

// Unlike an alias, the key here is the shown name and the value is the constant itself. Nothing
// has to be looked up, so the field starts visible and only a name clash hides it later.
void AddConstant(zur_counter_set_t* set, const set_file_parser_key_val_pair_t& pair, const char* line)
{
    zur_counter_set_meta_field_t* field = AppendMetaField(set);
    if (!field) {
        zur_log_error("Meta constant field '%s' will be ignored", line);
        return;
    }
    field->type = ZUR_CSET_META_CONSTANT;
    field->name = CopyText(pair.key, &field->name_len);
    field->value = CopyText(pair.val, &field->value_len);
    field->hidden = false;
}

// The pieces of a token between runs of '='.
std::vector<std::string> SplitToken(const char* token)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = token;; ++p) {
        if (*p == '=' || *p == '\0') {
            // Empty pieces are dropped, so "a=b" and "a==b" both give {a, b}, "=b" gives {b}, and
            // an empty token gives no pieces at all.
            if (!piece.empty()) pieces.push_back(std::move(piece));
            // A moved-from string has unspecified content; clearing it makes it fit to collect the
            // next piece.
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece.push_back(*p);
        }
    }
    return pieces;
}

// Frees the strings an element owns, but not the element, which lives inside the set's array.
void FreeElement(zur_counter_set_element_t* element)
{
    free(element->name);
    free(element->caption);
    free(element->description);
}

// The record, its elements (all unselected) and skip bytes; null on failure.
zur_counter_set_t* NewCounterSet(const zur_counters_schema_t* schema, const char* name, bool full)
{
    const size_t n = zur_counters_schema_number_of_counters(schema);
    zur_counter_set_t* set = static_cast<zur_counter_set_t*>(calloc(1, sizeof(zur_counter_set_t)));
    if (!set) {
        zur_log_error("Failed to allocate memory for counter_set");
        return nullptr;
    }
    // calloc of zero items may return null, which would read as a failure; asking for at least one
    // keeps an empty schema valid.
    set->elements =
        static_cast<zur_counter_set_element_t*>(calloc(n ? n : 1, sizeof(zur_counter_set_element_t)));
    if (!set->elements) {
        zur_log_error("Failed to allocate memory for counter_set elements");
        free(set);
        return nullptr;
    }
    set->skip = static_cast<uint8_t*>(calloc(n ? n : 1, 1));
    if (!set->skip) {
        zur_log_error("Failed to allocate memory for counter_set skip array");
        free(set->elements);
        free(set);
        return nullptr;
    }
    // The count is set before the first call to zur_free_counter_set, which walks this many
    // elements. They are still zeroed then, so freeing their strings does nothing.
    set->num_elements = set->filtered_size = n;
    set->name = strdup(name);
    if (!set->name) {
        zur_log_error("Failed to strdup counter_set name");
        zur_free_counter_set(set);
        return nullptr;
    }
    size_t e = 0;
    // Groups are flattened in schema order into one running index e. The bound on e keeps writes
    // inside the arrays even if the groups hold more counters than the reported total n.
    for (uint32_t g = 0; schema && g < schema->num_groups && e < n; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        for (uint32_t c = 0; c < group->num_counters && e < n; ++c, ++e) {
            const zur_counter_info_t* info = group->counters[c];
            zur_counter_set_element_t* element = &set->elements[e];
            element->name = CopyText(info->name, &element->name_len);
            if (full) {
                element->description = CopyText(info->description, nullptr);
                element->length = info->length;
            }
            // Schema offsets count from the first value, element offsets from the start of the
            // block: a counter at 24 in the schema is stored as 40.
            element->offset = info->offset + kCountersBlockHeaderSize;
            element->field_type = static_cast<uint32_t>(info->data_type);
            element->counting_type = static_cast<uint32_t>(info->counting_type);
            element->string_format = static_cast<uint32_t>(info->string_format);
            element->index = info->index != 0;
            set->skip[e] = 1;
        }
    }
    return set;
}

// Clears the skip bytes and sets filtered_size together, since the two must agree.
void SelectAll(zur_counter_set_t* set)
{
    for (uint64_t i = 0; i < set->num_elements; ++i)
        set->skip[i] = 0;
    set->filtered_size = set->num_elements;
}

bool IsBuiltinMetaName(const char* name)
{
    return strcmp(name, "timestamp") == 0 || strcmp(name, "source") == 0 || strcmp(name, "type") == 0;
}

// Run this after the selection is final. The first pass binds aliases to their elements and
// unhides them; the second hides clashing names and counts what remains visible.
void ResolveMetaFields(zur_counter_set_t* set)
{
    for (uint64_t m = 0; m < set->num_meta_fields; ++m) {
        zur_counter_set_meta_field_t* field = &set->meta_fields[m];
        if (field->type == ZUR_CSET_META_BUILTIN_ALIAS) field->hidden = false;
        if (field->type != ZUR_CSET_META_COUNTER_ALIAS || !field->counter_name) continue;
        // Skip bytes are not consulted here, so an alias can show a counter that the filter left
        // out. With duplicate counter names the last one wins, as the loop does not stop at a
        // match.
        for (uint64_t e = 0; e < set->num_elements; ++e) {
            const zur_counter_set_element_t* element = &set->elements[e];
            if (!element->name || strcmp(element->name, field->counter_name) != 0) continue;
            // A shallow copy: its caption and description still belong to the set's element, and
            // its name is then pointed at the field's own name. The field must therefore not free
            // anything through this copy.
            field->element = *element;
            field->element.name = field->name;
            field->element.name_len = field->name_len;
            field->hidden = false;
        }
    }
    set->num_shown_meta_fields = 0;
    for (uint64_t m = 0; m < set->num_meta_fields; ++m) {
        zur_counter_set_meta_field_t* field = &set->meta_fields[m];
        if (!field->name) continue;
        bool clash = IsBuiltinMetaName(field->name);
        // Only selected counters clash. A skipped counter's name may be reused, while an alias
        // equal to a selected counter's name gets hidden.
        for (uint64_t e = 0; e < set->num_elements && !clash; ++e)
            clash =
                set->skip[e] == 0 && set->elements[e].name && strcmp(set->elements[e].name, field->name) == 0;
        if (clash) {
            zur_log_warning(
                "[counter_set] meta_field '%s' will not be shown during export. A counter with the "
                "same name already exists!",
                field->name);
            field->hidden = true;
        }
        if (!field->hidden) ++set->num_shown_meta_fields;
    }
}

} // namespace

// Returns 1 when the file was read and -1 when it was not. The set's name doubles as the path. The
// token array is created before the file is opened, so the caller has to free it on both results.
int zur_read_cset_file(zur_counter_set_t* set, zur_string_array_t** tokens)
{
    *tokens = zur_init_string_array();
    std::vector<std::string> raw;
    if (!set->name || !zur::sets::ReadSetFileLines(set->name, raw)) {
        zur_log_error("Cannot open counterset file '%s'", set->name ? set->name : "(null)");
        return -1;
    }
    for (const std::string& text : raw) {
        std::string line = text;
        const size_t hash = line.find('#');
        // Everything from '#' on is a comment, even in mid-line. Trimming follows the cut, so a
        // line holding only a comment becomes empty and is dropped, as are lines starting with
        // '['.
        if (hash != std::string::npos) line.erase(hash);
        line = trim_white_space_cpp_string(line);
        if (line.empty() || line[0] == '[') continue;

        set_file_parser_key_val_pair_t pair;
        bool ok = false;
        bool constant = false;
        if (zur_set_file_parser_check_custom_meta_field(line.c_str(), "meta_field_alias:", pair, &ok)) {
            zur_log_debug("[counter_set] found meta alias field: key='%s' val='%s'", pair.key, pair.val);
            if (!ok) continue;
            AddAlias(set, pair, line.c_str());
            // Reset so that the result of the alias check cannot carry over; whether a constant is
            // added below depends on the second check alone.
            ok = false;
            constant =
                zur_set_file_parser_check_custom_meta_field(line.c_str(), "meta_field_add:", pair, &ok);
            if (!constant) continue;
        } else {
            ok = false;
            constant =
                zur_set_file_parser_check_custom_meta_field(line.c_str(), "meta_field_add:", pair, &ok);
            // A line that is neither kind of meta field is kept whole as a filter token. A failed
            // append is logged and reading goes on.
            if (!constant) {
                if (!*tokens || !zur_append_string_array(tokens, line.c_str()))
                    zur_log_error("[%s] Cannot append token '%s' to tokens_ string array.",
                                  "zur_read_cset_file", line.c_str());
                continue;
            }
        }
        zur_log_debug("[counter_set] found meta const field: key='%s' val='%s'", pair.key, pair.val);
        if (ok) AddConstant(set, pair, line.c_str());
    }
    zur_log_info("Tokens from file '%s':", set->name);
    zur_log_string_array(ZUR_LOG_LEVEL_INFO, *tokens, set->name);
    return 1;
}

// Applies the tokens to each element in order. The count restarts at zero and rises only on a
// change from skipped to selected, so elements must come in skipped, as NewCounterSet leaves them.
void zur_filter(const zur_string_array_t* tokens, zur_counter_set_t* set)
{
    if (!tokens || !set) return;
    char(*incl)[ZUR_FILTER_TOKEN_SIZE] =
        static_cast<char(*)[ZUR_FILTER_TOKEN_SIZE]>(malloc(ZUR_FILTER_MAX_TOKENS * ZUR_FILTER_TOKEN_SIZE));
    char(*excl)[ZUR_FILTER_TOKEN_SIZE] =
        static_cast<char(*)[ZUR_FILTER_TOKEN_SIZE]>(malloc(ZUR_FILTER_MAX_TOKENS * ZUR_FILTER_TOKEN_SIZE));
    if (!incl || !excl) {
        zur_log_error("Failed to allocate memory for filter tokens");
        free(incl);
        free(excl);
        return;
    }
    set->filtered_size = 0;
    for (uint64_t e = 0; e < set->num_elements; ++e) {
        zur_counter_set_element_t* element = &set->elements[e];
        const char* name = element->name ? element->name : "";
        for (uint64_t t = 0; t < tokens->count; ++t) {
            const std::vector<std::string> pieces = SplitToken(tokens->strings[t]);
            if (pieces.size() != 1 && pieces.size() != 2) {
                zur_log_error("Unable to parse counterset token %s", tokens->strings[t]);
                continue;
            }
            // The last piece is the pattern and an optional first piece is the caption: "Load=abc"
            // filters on "abc" and captions the match "Load", while plain "abc" sets no caption.
            const std::string& pattern = pieces.back();
            uint64_t num_incl = 0, num_excl = 0;
            zur_filter_get_incl_excl_tokens(pattern.c_str(), incl, &num_incl, excl, &num_excl);
            // A token made only of exclusions can undo an earlier selection: if token 1 selected
            // the element and token 2 excludes it, the count goes from 1 back to 0. The break
            // makes this final, so later tokens cannot bring the element back.
            if (num_incl == 0 && num_excl > 0) {
                bool all = true;
                for (uint64_t x = 0; x < num_excl && all; ++x)
                    all = zur_filter_match_single_token(name, excl[x]);
                if (all) {
                    if (set->skip[e] == 0 && set->filtered_size > 0) --set->filtered_size;
                    set->skip[e] = 1;
                    break;
                }
            }
            // Testing the skip byte first counts an element once however many tokens match it, and
            // lets the first matching token decide the caption.
            if (set->skip[e] != 0 && zur_filter_have_match(incl, num_incl, excl, num_excl, name)) {
                set->skip[e] = 0;
                ++set->filtered_size;
                if (pieces.size() == 2) {
                    free(element->caption);
                    element->caption = CopyText(pieces[0].c_str(), &element->caption_len);
                }
            }
        }
    }
    free(incl);
    free(excl);
}

// Without a path the set is named "default" and holds everything. An unreadable file, or one with
// no tokens such as a file of meta fields only, also selects everything. The caller releases the
// result with zur_free_counter_set.
zur_counter_set_t* zur_schema_to_counter_set(const zur_counters_schema_t* schema, const char* path)
{
    zur_counter_set_t* set = NewCounterSet(schema, path ? path : "default", true);
    if (!set) return nullptr;
    if (path) {
        zur_string_array_t* tokens = nullptr;
        if (zur_read_cset_file(set, &tokens) > 0) {
            if (tokens && tokens->count > 0)
                zur_filter(tokens, set);
            else
                SelectAll(set);
        } else {
            zur_log_info("Cannot open '%s', will export whole counter set.", path);
            SelectAll(set);
        }
        zur_free_string_array(tokens);
    } else {
        SelectAll(set);
    }
    ResolveMetaFields(set);
    return set;
}

// The lighter variant: elements get no description or length, no file is read and no meta fields
// are resolved. Null tokens select nothing, the opposite of a null path in
// zur_schema_to_counter_set.
zur_counter_set_t* zur_schema_and_tokens_to_counter_set(const zur_counters_schema_t* schema, const char* name,
                                                        const zur_string_array_t* tokens)
{
    if (!name) return nullptr;
    zur_counter_set_t* set = NewCounterSet(schema, name, false);
    if (!set) return nullptr;
    if (tokens)
        zur_filter(tokens, set);
    else
        set->filtered_size = 0;
    return set;
}

const char* zur_counter_set_set_name(zur_counter_set_t* set, const char* name)
{
    // Copied before the old name is freed, so the caller may pass the set's current name. The
    // returned pointer belongs to the set and dies with the next rename or with the set.
    char* copy = strdup(name);
    free(set->name);
    set->name = copy;
    return copy;
}

// Accepts null and a partly built set, which NewCounterSet relies on when copying the name fails.
void zur_free_counter_set(zur_counter_set_t* set)
{
    if (!set) return;
    for (uint64_t m = 0; m < set->num_meta_fields; ++m) {
        zur_counter_set_meta_field_t* field = &set->meta_fields[m];
        free(field->name);
        // The type decides which extra string a field owns. Its element copy is left alone because
        // those strings are freed through the field's name and the set's elements.
        if (field->type == ZUR_CSET_META_COUNTER_ALIAS) free(field->counter_name);
        if (field->type == ZUR_CSET_META_CONSTANT) free(field->value);
    }
    free(set->meta_fields);
    for (uint64_t e = 0; set->elements && e < set->num_elements; ++e)
        FreeElement(&set->elements[e]);
    free(set->elements);
    free(set->skip);
    free(set->name);
    free(set);
}

void print_counter_set(const zur_counter_set_t* set)
{
    // Checking the log level first avoids walking all elements when debug output is off.
    if (!set || !zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    zur_log_debug("[PRINT COUNTER SET]");
    zur_log_debug("name: %s", set->name ? set->name : "");
    zur_log_debug("filtered_size = %zu", static_cast<size_t>(set->filtered_size));
    for (uint64_t e = 0; e < set->num_elements; ++e) {
        const zur_counter_set_element_t* element = &set->elements[e];
        zur_log_debug("    elem: %zu", static_cast<size_t>(e));
        zur_log_debug("      name         = %s", element->name ? element->name : "");
        if (element->caption) zur_log_debug("      caption      = %s", element->caption);
        zur_log_debug("      skip         = %d", set->skip ? set->skip[e] : 0);
        zur_log_debug("      name_len     = %zu", static_cast<size_t>(element->name_len));
        zur_log_debug("      offset       = %zu", static_cast<size_t>(element->offset));
        const char* type = zur_data_type_string(static_cast<int>(element->field_type));
        zur_log_debug("      field_type   = %s", type ? type : "");
    }
    zur_log_debug(" ");
}
