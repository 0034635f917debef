// Reading destination files line by line into configuration records.

#include "exporters/zur_fb_config.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <new>

#include "common/zur_log.h"

// Turns a destination file into one heap-allocated configuration record. getExpFilesNames lists
// the candidate names; parseExpFileToConfig takes such a name with its directory, builds a record
// holding the defaults and passes each line to ParseLine, which sets a plain field, extends the
// source tags or adds a plug-in parameter. The record owns its tag list and its parameter list, so
// destroy_config has to release it as a whole. A line that cannot be used is dropped and reading
// goes on; a file that cannot be opened or a record that cannot be set up makes the call return
// false.
fluentbit_export_parameters_t* fluentbit_export_init_parameters()
{
    auto* params =
        static_cast<fluentbit_export_parameters_t*>(calloc(1, sizeof(fluentbit_export_parameters_t)));
    if (!params) return nullptr;
    // One pair is allocated while count stays 0, so items is non-null even for an empty list, and
    // the first push reuses that single slot.
    params->items =
        static_cast<fluentbit_export_parameter_t*>(calloc(1, sizeof(fluentbit_export_parameter_t)));
    if (!params->items) {
        free(params);
        return nullptr;
    }
    return params;
}

bool push_parameter(fluentbit_export_parameters_t* params, const char* name, const char* value)
{
    if (!params || !name || !value) return false;
    // Both texts are copied before the array is touched, so a failure at this point leaves the
    // record unchanged.
    char* name_copy = strdup(name);
    char* value_copy = strdup(value);
    // The array grows by one pair per call: with count 2 it asks for room for 3. The result goes
    // to a separate pointer because a failed realloc keeps the old block, which params->items must
    // still reach.
    auto* grown = name_copy && value_copy
                      ? static_cast<fluentbit_export_parameter_t*>(realloc(
                            params->items, sizeof(fluentbit_export_parameter_t) * size_t(params->count + 1)))
                      : nullptr;
    // Covers a failed copy as well as a failed realloc; free accepts the null pointer of a copy
    // that was not made.
    if (!grown) {
        free(name_copy);
        free(value_copy);
        return false;
    }
    params->items = grown;
    params->items[params->count] = {name_copy, value_copy};
    params->count++;
    return true;
}

// Frees exactly count pairs, so count must match the pairs filled. A null record is accepted,
// which destroy_config relies on.
void fluentbit_export_destroy_parameters(fluentbit_export_parameters_t* params)
{
    if (!params) return;
    for (int32_t i = 0; i < params->count; ++i) {
        free(params->items[i].name);
        free(params->items[i].value);
    }
    free(params->items);
    free(params);
}

// Also serves for a half-built record whose parameter list is still null. The record must come
// from new, as it ends in delete.
void destroy_config(fluentbit_exporter_config_t* config)
{
    if (!config) return;
    zur_free_string_array(config->source_tag_list);
    fluentbit_export_destroy_parameters(config->params);
    delete config;
}

namespace {

std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    // For " a b\r" first is 1 and the last non-blank is 3, so 3 characters, "a b", remain.
    // Dropping "\r" lets files with CRLF line ends parse alike.
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The rest after the key, its first character (meant as "=") dropped.
bool ValueAfter(const std::string& line, size_t key_length, std::string& value)
{
    // For "port = 5000" the rest is "= 5000"; without its first character and trimmed it becomes
    // "5000".
    std::string rest = Trim(line.substr(key_length));
    // A bare key yields false, while "host=" yields true with an empty value.
    if (rest.empty()) return false;
    value = Trim(rest.substr(1));
    return true;
}

// strtol stops at the first character that is no digit: "12x" gives 12, and text without leading
// digits gives 0.
int32_t Number(const std::string& value)
{
    return static_cast<int32_t>(strtol(value.c_str(), nullptr, 10));
}

void Parameter(const std::string& line, fluentbit_export_parameters_t* params)
{
    const std::string text = line.substr(strlen("plugin_"));
    if (!text.empty() && text[0] == '=') {
        zur_log_error("empty param name in line %s", line.c_str());
        return;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    // For "a = 5" the first piece is "a " and the second " 5"; both are trimmed when pushed. The
    // search result is capped at the text's size, so the last piece ends there and start then
    // passes the size, which ends the loop.
    while (start <= text.size() && pieces.size() < 2) {
        const size_t end = std::min(text.find('=', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return;
    if (pieces.size() >= 2)
        push_parameter(params, Trim(pieces[0]).c_str(), Trim(pieces[1]).c_str());
    else
        push_parameter(params, pieces[0].c_str(), "");
}

// Splits at commas and skips empty pieces, so "a,,b" appends a and b. The list is taken by
// reference because the append receives the address of the record's own pointer.
void SourceTags(const std::string& value, zur_string_array_t*& list)
{
    size_t start = 0;
    while (start <= value.size()) {
        const size_t end = std::min(value.find(',', start), value.size());
        if (end > start) {
            const std::string piece = value.substr(start, end - start);
            if (!zur_append_string_array(&list, piece.c_str()))
                zur_log_error(
                    "[FluentBitExportersArray] [%s] Failed to append source_tag '%s' to source_tag_list",
                    "parseExpFileToConfig", piece.c_str());
        }
        start = end + 1;
    }
}

void ParseLine(std::string line, fluentbit_exporter_config_t& config, const std::string& path)
{
    // Everything from the first '#' on is a comment, so a value cannot contain that character.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    struct Key {
        const char* key;
        std::string* text;
        int32_t* number;
    };
    // In each row one of the two pointers is set, and that choice selects text or number handling
    // below.
    const Key keys[] = {
        {"msgpack_data_layout", &config.msgpack_data_layout, nullptr},
        {"plugin_name", &config.plugin_name, nullptr},
        {"name", &config.name, nullptr},
        {"counterset", &config.counterset, nullptr},
        {"fieldset", &config.fieldset, nullptr},
        {"host", &config.host, nullptr},
        {"enable", nullptr, &config.enabled},
        {"port", nullptr, &config.port},
        {"batch_mode", nullptr, &config.batch_mode},
    };
    for (const Key& key : keys) {
        const size_t length = strlen(key.key);
        // Keys match as prefixes at position 0, so "plugin_name" does not match the "name" row. A
        // line shorter than the key compares unequal.
        if (line.compare(0, length, key.key) != 0) continue;
        std::string value;
        if (!ValueAfter(line, length, value)) return;
        if (key.text) {
            // An empty text keeps what the field had, so "host=" leaves the default address.
            if (!value.empty()) *key.text = value;
        } else if (key.number == &config.port) {
            // The port field is 16 bits wide: a value outside it is no port.
            const long port = strtol(value.c_str(), nullptr, 10);
            if (port < 0 || port > 65535)
                zur_log_error(
                    "[FluentBitExportersArray] [%s] port %ld in '%s' is outside 0 to 65535, ignored",
                    "parseExpFileToConfig", port, path.c_str());
            else
                config.port = static_cast<int32_t>(port);
        } else {
            *key.number = Number(value);
        }
        return;
    }
    // Repeated source_tag lines add to the same list instead of replacing it.
    if (line.compare(0, 10, "source_tag") == 0) {
        std::string value;
        if (ValueAfter(line, 10, value)) SourceTags(value, config.source_tag_list);
        return;
    }
    // "plugin_name" was consumed by the table above, so it does not end up among the parameters.
    if (line.compare(0, 7, "plugin_") == 0) Parameter(line, config.params);
}

} // namespace

namespace zur::exporter {

std::vector<std::string> getExpFilesNames(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        zur_log_error("[FluentBitExporter] [%s] Cannot open dir_path \"%s\"", "getExpFilesNames",
                      directory.c_str());
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first because size() - 4 would wrap around for shorter names.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exp") != 0) continue;
        struct stat st;
        // A name is dropped when stat confirms a directory; if stat fails the name stays, and
        // opening the file reports the problem.
        if (stat((directory + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool parseExpFileToConfig(const std::string& directory, const std::string& name,
                          std::vector<fluentbit_exporter_config_t*>& configs)
{
    // The whole path: a cut one would name another file.
    const std::string path = directory + "/" + name;
    std::ifstream file(path);
    if (!file) {
        zur_log_error("[FluentBitExportersArray] [%s] Cannot open config file '%s'", "parseExpFileToConfig",
                      path.c_str());
        return false;
    }
    auto* config = new (std::nothrow) fluentbit_exporter_config_t();
    if (!config) {
        zur_log_error("[FluentBitExportersArray] [%s] Failed to allocate config", "parseExpFileToConfig");
        return false;
    }
    // Both lists are requested before either is tested, so destroy_config can release whichever
    // one was made.
    config->source_tag_list = zur_init_string_array();
    config->params = fluentbit_export_init_parameters();
    if (!config->params || !config->source_tag_list) {
        destroy_config(config);
        return false;
    }
    std::string line;
    while (std::getline(file, line))
        ParseLine(line, *config, path);
    // From here the record belongs to the holder of configs, who releases it with destroy_config.
    configs.push_back(config);
    return true;
}

} // namespace zur::exporter
