/*
 * Reads algorithm descriptions from a config file or folder into a map keyed by version text, and
 * later writes the event type names of the usable ones to an fset file. Parsed entries start with
 * event type index 255. The index has to be filled in between retrieve_ppcc_algo_metadata and
 * create_ppcc_named_algo_counters_fset, because the latter leaves out entries still at 255.
 * build_algo_version produces the same text form as the map keys, so a reported algorithm can be
 * looked up.
 */
#include "fabprobe/plugins/fabprobe_ppcc_algo.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_env.h"

namespace {

constexpr char kTag[] = "[ExportAPI][PPCC]";
constexpr char kDirEnv[] = "ZUR_PPCC_ALGO_CONFIG_DIR";
constexpr char kCsetEnv[] = "PROMETHEUS_CSET_DIR";

// Cuts text that is too long and always terminates it: with size 4, "abcdef" becomes "abc". `size`
// must be at least 1, or `size - 1` would wrap.
void CopyText(char* to, size_t size, const std::string& from)
{
    const size_t n = from.size() < size - 1 ? from.size() : size - 1;
    memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Drops leading blanks, a comment and the blanks before it or at the end.
std::string Strip(const std::string& line)
{
    size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos || line[begin] == '#') return {};
    // "  name: x # note" becomes "name: x". A '#' ends the text wherever it stands, so no value
    // can contain one.
    size_t end = line.find('#', begin);
    if (end == std::string::npos) end = line.size();
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return line.substr(begin, end - begin);
}

// For "name: abc" with the key at 0 and a length of 5, the search starts after the colon and
// returns "abc". A key with nothing behind it gives an empty string.
std::string ValueAfter(const std::string& line, size_t key_at, size_t key_length)
{
    size_t at = line.find_first_not_of(" \t", key_at + key_length);
    return at == std::string::npos ? std::string() : line.substr(at);
}

// "[a,b,]" loses its brackets and yields a and b. "a,,b" yields three names, the middle one empty.
// Blanks around a name are kept as part of it.
void parse_counter_names(const std::string& value, algo_metadata_t& algo)
{
    if (value.size() < 2) {
        fabprobe::Print("%s empty counter list", kTag);
        return;
    }
    std::string list = value;
    if (list.front() == '[' && list.back() == ']') list = list.substr(1, list.size() - 2);
    // Starting again from 0 lets a second list in the same block replace the first. "[]" leaves
    // the count at 0, and the block is then rejected at its end.
    algo.counter_count = 0;
    if (list.empty()) return;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        const bool last = comma == std::string::npos;
        if (last) comma = list.size();
        // A trailing comma adds nothing.
        if (last && start == list.size() && start != 0) break;
        // Tested before the copy, so the name array is never written past its last entry; further
        // names are dropped.
        if (algo.counter_count == kPpccMaxCounters) {
            fabprobe::Print("%s Unexpected number of counters, will take first %d counters", kTag,
                            kPpccMaxCounters);
            break;
        }
        CopyText(algo.counter_names[algo.counter_count++], kPpccNameLength,
                 list.substr(start, comma - start));
        if (last) break;
        start = comma + 1;
    }
}

void log_algo_info(const algo_metadata_t& algo)
{
    if (!ppcc_algo_debug()) return;
    fabprobe::Print("%s [DEBUG] name=%s", kTag, algo.name);
    fabprobe::Print("%s [DEBUG] event_name=%s", kTag, algo.event_type_name);
    fabprobe::Print("%s [DEBUG] algo_id=%u", kTag, algo.algo_id);
    fabprobe::Print("%s [DEBUG] version=%s", kTag, algo.version);
    fabprobe::Print("%s [DEBUG] major_ver=%u, minor_ver=%u", kTag, algo.major, algo.minor);
    for (int i = 0; i < algo.counter_count; ++i)
        fabprobe::Print("%s [DEBUG] counter[%d]=%s", kTag, i, algo.counter_names[i]);
}

// Reports only the first missing item, in the order name, version, counters. `number` is the
// block's position in the file, counted from 0.
bool full_algo_data_retrieved(const algo_metadata_t& algo, const std::string& version, int number)
{
    const char* missing = nullptr;
    if (!algo.name[0])
        missing = "name";
    else if (version.empty())
        missing = "version";
    else if (algo.counter_count == 0)
        missing = "counter names";
    if (!missing) return true;
    fabprobe::Print("%s Failed to get algo[%d] %s", kTag, number, missing);
    return false;
}

// "7.1.2" with the name abc gives id 7, major 1, minor 2 and the event type name "ppcc_abc-1-2".
// The map key is the text as it stands in the file, so it must be written just as
// build_algo_version prints it to be found. A text without three numbers adds nothing to the map.
void post_parse_process(algo_metadata_t& algo, const std::string& version, AlgoVersionToMetadata& map)
{
    unsigned id = 0, major = 0, minor = 0;
    if (sscanf(version.c_str(), "%u.%u.%u", &id, &major, &minor) != 3) {
        fabprobe::Print("%s Unexpected version format, expected uint32.uint8.uint8, got %s", kTag,
                        version.c_str());
    } else {
        algo.algo_id = id;
        algo.major = static_cast<uint8_t>(major);
        algo.minor = static_cast<uint8_t>(minor);
        snprintf(algo.event_type_name, sizeof(algo.event_type_name), "ppcc_%s-%u-%u", algo.name, algo.major,
                 algo.minor);
        auto it = map.find(version);
        if (it != map.end()) {
            fabprobe::Print("%s [WARN] version:%s was already added, and will be overriden", kTag,
                            version.c_str());
            // The later description wins, so for duplicates across files the order in which they
            // are read decides.
            it->second = algo;
        } else {
            map.emplace(version, algo);
        }
    }
    log_algo_info(algo);
}

// Leaves out folders, "." and ".." among them, and does not descend into them. The order is
// whatever readdir gives, which is not sorted. A folder that cannot be opened gives an empty list,
// as an empty one does.
std::vector<std::string> get_file_list(const char* folder)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder);
    if (!dir) {
        fabprobe::Print("%s Unable to open dir %s, %s", kTag, folder, strerror(errno));
        return files;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat st {};
        // An entry that cannot be examined stays in the list; opening it later reports the
        // problem.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        files.push_back(path);
    }
    closedir(dir);
    return files;
}

} // namespace

bool ppcc_algo_debug()
{
    // Read once on first use, so changing the variable later has no effect.
    static const bool debug = fabprobe::HostBool("ZUR_PPCC_ALGO_ENABLE_DEBUG", false);
    return debug;
}

// Must keep the same "id.major.minor" form as the config files, for example "7.1.2", as it has to
// match the map keys.
void build_algo_version(char* buffer, size_t size, const ZUR_AlgoInfo& entry)
{
    snprintf(buffer, size, "%u.%u.%u", entry.algo_id, entry.algo_major_version, entry.algo_minor_version);
}

// Lines count only between ca_algo_start and ca_algo_end. A block is checked and stored at its end
// line, so one still open at the end of the file is dropped. True means that the file could be
// read, not that it held a valid block.
bool parse_algo_config_file(const char* path, AlgoVersionToMetadata& map)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        fabprobe::Print("%s Failed to open ppcc config file: '%s'", kTag, path);
        return false;
    }
    if (ppcc_algo_debug()) fabprobe::Print("%s [DEBUG] Parsing algo config file: '%s'", kTag, path);
    // One record is reused for all blocks; the map receives a copy each time.
    auto* algo = static_cast<algo_metadata_t*>(calloc(1, sizeof(algo_metadata_t)));
    if (!algo) {
        fclose(file);
        return false;
    }
    std::string version;
    bool inside = false;
    int number = 0;
    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    while ((length = getline(&raw, &capacity, file)) >= 0) {
        std::string line(raw, static_cast<size_t>(length));
        // getline keeps the newline, but the last line of a file may have none.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        line = Strip(line);
        if (line.empty()) continue;
        if (!inside) {
            if (line.find("ca_algo_start") == std::string::npos) continue;
            // Wipes the previous block's values, which would otherwise hide a missing name or
            // counter list in this one.
            memset(algo, 0, sizeof(*algo));
            algo->event_type_index = 255;
            version.clear();
            inside = true;
            continue;
        }
        size_t at = 0;
        // Keys are found anywhere in the line and the first match wins. "ppcc_counters_name_list:"
        // does not contain "name:", so it reaches its own branch. The numbers 5, 8 and 24 are the
        // key lengths including the colon.
        if ((at = line.find("name:")) != std::string::npos) {
            CopyText(algo->name, sizeof(algo->name), ValueAfter(line, at, 5));
        } else if ((at = line.find("version:")) != std::string::npos) {
            version = ValueAfter(line, at, 8);
            CopyText(algo->version, sizeof(algo->version), version);
        } else if ((at = line.find("ppcc_counters_name_list:")) != std::string::npos) {
            parse_counter_names(ValueAfter(line, at, 24), *algo);
        } else if (line.find("ca_algo_end") != std::string::npos) {
            if (full_algo_data_retrieved(*algo, version, number))
                post_parse_process(*algo, version, map);
            else
                fabprobe::Print("%s Invalid algo[%d] %s, entry skipped", kTag, number, path);
            // Counts rejected blocks too, so the number in a message matches the block's place in
            // the file.
            ++number;
            inside = false;
        }
    }
    // getline allocated and grew this buffer; it is still null if nothing was read, which free
    // accepts.
    free(raw);
    free(algo);
    fclose(file);
    return true;
}

// Takes either a single file or a folder. For a folder, one readable file is enough for true.
bool parse_algo_config(const char* path, AlgoVersionToMetadata& map)
{
    struct stat st {};
    if (stat(path, &st) != 0) {
        fabprobe::Print("%s Unable to stat dir %s, %s", kTag, path, strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return parse_algo_config_file(path, map);
    const std::vector<std::string> files = get_file_list(path);
    if (files.empty()) {
        fabprobe::Print("%s Failed to find files in %s\n", kTag, path);
        return false;
    }
    bool read = false;
    // The parse call stands left of the `||` so that every file is read; the other way round, the
    // loop would stop parsing after the first success.
    for (const std::string& file : files)
        read = parse_algo_config_file(file.c_str(), map) || read;
    return read;
}

// Null only when the allocation fails. A missing or unreadable configuration still returns a map,
// possibly empty, which the caller owns.
AlgoVersionToMetadata* retrieve_ppcc_algo_metadata()
{
    auto* map = new (std::nothrow) AlgoVersionToMetadata();
    if (!map) {
        fabprobe::Print("%s Failed to allocate AlgoVersionToMetadata", kTag);
        return nullptr;
    }
    const char* dir = getenv(kDirEnv);
    if (!dir || !dir[0]) {
        fabprobe::Print("%s [WARN] Algo Config file was not supplied via env var '%s', counters will not be "
                        "renamed",
                        kTag, kDirEnv);
        return map;
    }
    if (!parse_algo_config(dir, *map)) fabprobe::Print("%s Failed to parse algo config", kTag);
    return map;
}

void create_ppcc_named_algo_counters_fset(const AlgoVersionToMetadata* map)
{
    if (!map) {
        fabprobe::Print("%s named algo_counters fset will not be created, algo_metadata is NULL", kTag);
        return;
    }
    // This text is heap memory, so each way out from here on has to free it.
    char* dir = get_str_from_env(kCsetEnv, "");
    struct stat st {};
    if (!dir || !dir[0]) {
        fabprobe::Print("%s named algo_counters fset will not be create, env var %s is not set", kTag,
                        kCsetEnv);
        free(dir);
        return;
    }
    if (stat(dir, &st) != 0) {
        fabprobe::Print("%s named algo_counters fset will not be created, cset dir %s does not exist", kTag,
                        dir);
        free(dir);
        return;
    }
    char path[512] = {};
    fabprobe_path_join(dir, "algo_counters.fset", path, sizeof(path));
    free(dir);
    // Leaving before the file is opened keeps an existing fset file intact, since mode "w" would
    // empty it.
    if (map->empty()) return;
    const bool debug = ppcc_algo_debug();
    if (debug) fabprobe::Print("%s [DEBUG] named algo_counters fset will be written to %s", kTag, path);
    FILE* file = fopen(path, "w");
    if (!file) {
        fabprobe::Print("%s Unable to open fset named algo_counters for writing %s", kTag, path);
        return;
    }
    for (const auto& [version, algo] : *map) {
        // An entry whose type could not be declared has no counters to name.
        if (algo.event_type_index == 255) continue;
        // Each usable entry becomes one section line such as "[ppcc_abc-1-2]"; the counter names
        // themselves are not written.
        fprintf(file, "[%s]\n", algo.event_type_name);
        fflush(file);
        if (debug) fabprobe::Print("%s [DEBUG] algo_counters.fset: %s", kTag, algo.event_type_name);
    }
    fclose(file);
}

// Parses the configuration into a local map that is thrown away, so its use lies in the messages
// printed. The result is 1 only when the variable is unset or empty.
int main_parse_algo_config(void)
{
    const char* dir = getenv(kDirEnv);
    if (!dir || !dir[0]) {
        printf("please specify algo file by the env var: %s\n", kDirEnv);
        fflush(stdout);
        return 1;
    }
    printf("parsing algo_dir: %s\n", dir);
    fflush(stdout);
    AlgoVersionToMetadata map;
    parse_algo_config(dir, map);
    return 0;
}
