/*
 * Decides which names are selected by pattern lists and looks up single option values. The name
 * functions go through zur_match_patterns, or through a provider name cut out of a plug-in file
 * name, and the enable checks end in bothListsWarn, where a disable entry beats an enable entry.
 * Counter selection chains two filter passes, adds the mandatory names and sorts. The option
 * getters ask the dictionary first, then the environment under a derived key, and fall back to the
 * caller's default.
 */
#include "common/zur_option_lookup.h"

#include <fnmatch.h>
#include <regex.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

constexpr char kEnvPrefix[] = "ZUR_";
constexpr char kLibPrefix[] = "lib";
constexpr char kProviderSuffix[] = "_provider.so";
constexpr char kEventsPrefix[] = "events_";
// sizeof counts the terminating NUL, hence the minus one here and in the length computations
// below.
constexpr size_t kEventsPrefixLength = sizeof(kEventsPrefix) - 1;
constexpr uint64_t kRateLimitUsec = 9999999;

const zur_pair_t kNameMatchingTable[] = {
    {ZUR_NAME_MATCHING_EXACT, "exact"},   {ZUR_NAME_MATCHING_WILDCARD, "wildcard"},
    {ZUR_NAME_MATCHING_REGEXP, "regexp"}, {ZUR_NAME_MATCHING_CONTAINS, "contains"},
    {ZUR_NAME_MATCHING_UNKNOWN, nullptr},
};

// kFailed is kept apart from kNo because it ends the whole pattern search, while kNo moves on to
// the next pattern.
enum class Match { kNo, kYes, kFailed };

// Ignores case, unlike the other modes. Pattern "brsk" takes "BRSK" in the first test and
// "brsk.latency" in the second, but not "brsklatency".
Match matchWildcard(const char* name, const char* pattern)
{
    if (fnmatch(pattern, name, FNM_CASEFOLD) == 0) return Match::kYes;
    // "brsk" also selects the components "brsk.<component>".
    char* extended = zur_expand_string_template("%s.*", pattern);
    if (!extended) {
        zur_log_error("Error: unable to allocate memory for wildcard string search");
        return Match::kFailed;
    }
    const bool hit = fnmatch(extended, name, FNM_CASEFOLD) == 0;
    std::free(extended);
    return hit ? Match::kYes : Match::kNo;
}

// A POSIX extended expression that matches the whole name. Leftmost-longest
// matching finds the full-length match whenever one exists.
Match matchRegexp(const char* name, const char* pattern)
{
    regex_t re;
    const int rc = regcomp(&re, pattern, REG_EXTENDED);
    if (rc != 0) {
        // Counter selection tries every name: one warning per 10 seconds.
        static std::atomic<uint64_t> lastWarning{0};
        // One timestamp serves all patterns, so a second bad pattern within the interval is not
        // logged. Relaxed order is enough, as the value only throttles logging; two threads racing
        // here may both log.
        const uint64_t now = zur_take_timestamp();
        const uint64_t previous = lastWarning.load(std::memory_order_relaxed);
        if (previous == 0 || now - previous > kRateLimitUsec) {
            lastWarning.store(now, std::memory_order_relaxed);
            char reason[128];
            regerror(rc, &re, reason, sizeof(reason));
            zur_log_warning("Invalid regular expression '%s' in name matching: %s", pattern, reason);
        }
        // A pattern that does not compile counts as no match, so the remaining patterns are still
        // tried.
        return Match::kNo;
    }
    regmatch_t m;
    // The match must span the name: "cpu" on "cpu_idle" ends at 3 instead of 8 and is refused,
    // while "a|ab" on "ab" ends at 2 and is accepted.
    const bool hit = regexec(&re, name, 1, &m, 0) == 0 && m.rm_so == 0 &&
                     static_cast<size_t>(m.rm_eo) == std::strlen(name);
    regfree(&re);
    return hit ? Match::kYes : Match::kNo;
}

// The contains mode looks for the pattern inside the name, not the reverse, and is case-sensitive.
// An unknown mode matches nothing.
Match matchOne(const char* name, const char* pattern, int mode)
{
    switch (mode) {
    case ZUR_NAME_MATCHING_EXACT: return std::strcmp(pattern, name) == 0 ? Match::kYes : Match::kNo;
    case ZUR_NAME_MATCHING_WILDCARD: return matchWildcard(name, pattern);
    case ZUR_NAME_MATCHING_REGEXP: return matchRegexp(name, pattern);
    case ZUR_NAME_MATCHING_CONTAINS: return std::strstr(name, pattern) ? Match::kYes : Match::kNo;
    default: return Match::kNo;
    }
}

// Provider name of a plug-in file name (no folder part), or null.
char* providerNameFromFileName(const char* fileName, bool logFailure)
{
    const size_t length = std::strlen(fileName);
    const size_t libLength = sizeof(kLibPrefix) - 1;
    const size_t suffixLength = sizeof(kProviderSuffix) - 1;
    // The length test comes first so that the later subtraction cannot wrap; it also refuses
    // "lib_provider.so", whose name part would be empty.
    if (length <= libLength + suffixLength || std::strncmp(fileName, kLibPrefix, libLength) != 0 ||
        !zur_string_ends_with(fileName, kProviderSuffix))
        return nullptr;
    const char* start = fileName + libLength;
    size_t nameLength = length - libLength - suffixLength;
    // The strict comparison keeps a name that consists of "events_" alone from becoming empty.
    if (nameLength > kEventsPrefixLength && std::strncmp(start, kEventsPrefix, kEventsPrefixLength) == 0) {
        start += kEventsPrefixLength;
        nameLength -= kEventsPrefixLength;
    }
    char* name = strndup(start, nameLength);
    if (!name && logFailure) zur_log_error("Error: unable to allocate memory for provider name");
    return name;
}

// A name found in neither list is not enabled; being absent from the disable list is not enough.
bool bothListsWarn(const char* name, bool enabled, bool disabled)
{
    if (enabled && disabled) {
        zur_log_warning("'%s' will not run. specified in disable-provider and in enable-provider.", name);
        return false;
    }
    return enabled && !disabled;
}

// Provider part of a component entry (text before the last '.'): callback
// per entry; true on the first entry the test accepts.
template <typename Test> bool anyComponentEntry(const zur_string_array_t* list, Test test, bool* failed)
{
    for (uint64_t i = 0; i < list->count; ++i) {
        const char* entry = list->strings[i];
        const char* dot = std::strrchr(entry, '.');
        if (!dot) continue;
        char* provider = strndup(entry, static_cast<size_t>(dot - entry));
        if (!provider) {
            zur_log_error("Error: unable to allocate memory for component string search");
            *failed = true;
            return false;
        }
        const bool hit = test(provider);
        std::free(provider);
        if (hit) return true;
    }
    return false;
}

// Keeps the names whose match result equals keepMatching, in their original order. A null pattern
// list matches nothing, so it gives an empty list when keeping matches and the full list when
// dropping them. The caller owns the result; null means failure.
zur_string_array_t* filterNames(const zur_string_array_t* names, const zur_string_array_t* patterns, int mode,
                                bool keepMatching)
{
    zur_string_array_t* kept = zur_init_string_array();
    if (!kept) return nullptr;
    for (uint64_t i = 0; i < names->count; ++i) {
        if (zur_match_patterns(names->strings[i], patterns, mode) != keepMatching) continue;
        if (!zur_append_string_array(&kept, names->strings[i])) {
            zur_free_string_array(kept);
            return nullptr;
        }
    }
    return kept;
}

// Orders by byte value, so upper-case letters come before lower-case ones. Only the pointers move.
void sortNames(zur_string_array_t* array)
{
    std::sort(array->strings, array->strings + array->count,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

} // namespace

// Stops at the first hit. An allocation failure in the wildcard mode gives false at once, even if
// a later pattern would have matched.
bool zur_match_patterns(const char* name, const zur_string_array_t* patterns, int mode)
{
    if (!name || !patterns) return false;
    for (uint64_t i = 0; i < patterns->count; ++i) {
        switch (matchOne(name, patterns->strings[i], mode)) {
        case Match::kYes: return true;
        case Match::kFailed: return false;
        case Match::kNo: break;
        }
    }
    return false;
}

const char* zur_name_matching_string(int mode)
{
    return pair_get_string(kNameMatchingTable, mode);
}

int zur_name_matching_from_string(const char* text)
{
    return pair_get_number(kNameMatchingTable, text);
}

// *name is written only on success, and the caller then frees it. A path without a slash is taken
// as the file name itself.
bool extract_provider_name_from_file_path(const char* path, char** name)
{
    if (!path || !name) return false;
    const char* slash = std::strrchr(path, '/');
    char* provider = providerNameFromFileName(slash ? slash + 1 : path, true);
    if (!provider) return false;
    *name = provider;
    return true;
}

// Both lists are read as wildcard patterns, so case is ignored and "abc" also covers
// "abc.<component>".
bool zur_plugin_is_enabled(const char* name, const zur_string_array_t* enable_list,
                           const zur_string_array_t* disable_list)
{
    if (!name) return false;
    const bool enabled = zur_match_patterns(name, enable_list, ZUR_NAME_MATCHING_WILDCARD);
    const bool disabled = zur_match_patterns(name, disable_list, ZUR_NAME_MATCHING_WILDCARD);
    return bothListsWarn(name, enabled, disabled);
}

bool zur_plugin_file_is_enabled(const char* file_name, const zur_string_array_t* enable_list,
                                const zur_string_array_t* disable_list)
{
    if (!file_name) return false;
    // Enable entries get two chances: "*" matches as a wildcard, and "abc" matches inside
    // "libabc_provider.so". Disable entries are tried only as plain substrings.
    const bool enabled = zur_match_patterns(file_name, enable_list, ZUR_NAME_MATCHING_WILDCARD) ||
                         zur_match_patterns(file_name, enable_list, ZUR_NAME_MATCHING_CONTAINS);
    const bool disabled = zur_match_patterns(file_name, disable_list, ZUR_NAME_MATCHING_CONTAINS);
    return bothListsWarn(file_name, enabled, disabled);
}

// Compares whole provider names, so file_name must come without a folder part; otherwise the "lib"
// prefix test fails and the result is false.
bool zur_plugin_file_is_enabled_exact(const char* file_name, const zur_string_array_t* enable_list,
                                      const zur_string_array_t* disable_list)
{
    if (!file_name || !enable_list) return false;
    char* provider = providerNameFromFileName(file_name, true);
    if (!provider) {
        zur_log_warning("unable to extract provider name from file name %s", file_name);
        return false;
    }
    // The default enable entry "*" stands for every provider, also here:
    // otherwise a single disable entry would disable them all.
    const bool enabled =
        zur_string_array_contains(enable_list, provider) || zur_string_array_contains(enable_list, "*");
    const bool disabled = zur_string_array_contains(disable_list, provider);
    std::free(provider);
    return bothListsWarn(file_name, enabled, disabled);
}

bool zur_comp_is_enabled(const char* component_name, const zur_options_t* options)
{
    // With neither list given, everything is enabled. Once either list exists, the name must match
    // the enable list.
    if (!options || (!options->enabled_providers && !options->disabled_providers)) return true;
    return zur_plugin_is_enabled(component_name, options->enabled_providers, options->disabled_providers);
}

// True when the provider part of some "provider.component" entry occurs anywhere in the file name:
// "abc.rx" selects "libabc_provider.so".
bool zur_plugin_file_component_is_enabled(const char* file_name, const zur_string_array_t* list)
{
    if (!file_name || !list || list->count == 0) return false;
    bool failed = false;
    const bool hit = anyComponentEntry(
        list, [&](const char* provider) { return std::strstr(file_name, provider) != nullptr; }, &failed);
    return hit && !failed;
}

// Stricter than the substring variant: for "libabc_provider.so" the entry "abc.rx" counts, while
// "ab.rx" does not.
bool zur_plugin_file_component_is_enabled_exact(const char* file_name, const zur_string_array_t* list)
{
    if (!file_name || !list || list->count == 0) return false;
    char* name = providerNameFromFileName(file_name, true);
    if (!name) return false;
    bool failed = false;
    const bool hit = anyComponentEntry(
        list, [&](const char* provider) { return std::strcmp(provider, name) == 0; }, &failed);
    std::free(name);
    return hit && !failed;
}

// For names cpu.a, cpu.b and mem.a in wildcard mode, include "cpu*" keeps the first two, exclude
// "*.b" drops cpu.b, and mandatory mem.a brings the result to cpu.a, mem.a. The caller frees the
// returned list.
zur_string_array_t* zur_match_counter_names(const zur_string_array_t* names,
                                            const zur_string_array_t* include,
                                            const zur_string_array_t* exclude,
                                            const zur_string_array_t* mandatory, int mode)
{
    if (!names) return nullptr;
    zur_string_array_t* included = filterNames(names, include, mode, true);
    if (!included) return nullptr;
    zur_string_array_t* selected = filterNames(included, exclude, mode, false);
    // Released before the result check, so the intermediate list is freed on the failure path too.
    zur_free_string_array(included);
    if (!selected) return nullptr;
    if (!mandatory || mandatory->count == 0) {
        sortNames(selected);
        return selected;
    }
    // Mandatory names are joined after both filters, so neither exclude nor absence from names can
    // remove them.
    if (!zur_string_array_join(&selected, mandatory)) {
        zur_log_error("could not join mandatory counters properly to names array");
        zur_log_error("failed to match counter names");
        zur_free_string_array(selected);
        return nullptr;
    }
    // Sorting first puts equal names next to each other before duplicates are removed.
    sortNames(selected);
    if (!zur_string_array_remove_duplicates(&selected, true)) {
        zur_log_error("could not remove duplicates from string array");
        zur_log_error("failed to match counter names");
        zur_free_string_array(selected);
        return nullptr;
    }
    return selected;
}

// "log-level" with prefix "ZUR_" becomes "ZUR_LOG_LEVEL", in 4 + 9 + 1 bytes. The prefix is copied
// unchanged, and a null prefix counts as empty.
char* zur_option_name_to_environment_key(const char* option, const char* prefix)
{
    if (!option) return nullptr;
    const char* p = prefix ? prefix : "";
    const size_t lp = std::strlen(p);
    const size_t lo = std::strlen(option);
    char* key = static_cast<char*>(std::malloc(lp + lo + 1));
    if (!key) return nullptr;
    std::memcpy(key, p, lp);
    for (size_t i = 0; i < lo; ++i) {
        const unsigned char c = static_cast<unsigned char>(option[i]);
        key[lp + i] = c == '-' ? '_' : static_cast<char>(std::toupper(c));
    }
    key[lp + lo] = '\0';
    return key;
}

char* zur_option_to_env_name(const char* option)
{
    return zur_option_name_to_environment_key(option, kEnvPrefix);
}

const char* zur_get_configuration_option_string(const zur_custom_options* dict, const char* option,
                                                const char* default_value)
{
    if (!option) return default_value;
    if (const char* value = zur_dict_get(dict, option)) return value;
    char* key = zur_option_to_env_name(option);
    if (!key) return default_value;
    const char* value = zur_getenv_plain(key);
    // The key served only for the search and can go before the value is returned. If the key
    // cannot be built, the default is used instead.
    std::free(key);
    return value ? value : default_value;
}

int zur_get_configuration_option_int(const zur_custom_options* dict, const char* option, int default_value)
{
    if (!option) return default_value;
    const char* text = zur_dict_get(dict, option);
    if (!text) {
        char* key = zur_option_to_env_name(option);
        if (!key) return default_value;
        text = zur_getenv(key);
        std::free(key);
    }
    int value = 0;
    // sscanf needs only a leading number: "12abc" gives 12, while "abc" or an empty text gives the
    // default.
    if (!text || std::sscanf(text, "%d", &value) != 1) return default_value;
    return value;
}

uint64_t zur_get_configuration_option_uint64(const zur_custom_options* dict, const char* option,
                                             uint64_t default_value)
{
    if (!option) return default_value;
    const char* text = zur_dict_get(dict, option);
    if (!text) {
        char* key = zur_option_to_env_name(option);
        if (!key) return default_value;
        text = zur_getenv_plain(key);
        std::free(key);
    }
    unsigned long value = 0;
    // Leading digits are enough here as well, so "100ms" reads as 100.
    if (!text || std::sscanf(text, "%lu", &value) != 1) return default_value;
    return value;
}

namespace zur::detail {

// The comparison is exact, so "TRUE", "yes" or "1 " with a trailing blank throws. Callers must be
// ready for the exception, as there is no default.
bool string_to_bool(const std::string& text)
{
    if (text == "1" || text == "true" || text == "True" || text == "T") return true;
    if (text == "0" || text == "false" || text == "False" || text == "F") return false;
    throw boost::bad_lexical_cast(typeid(std::string), typeid(bool));
}

} // namespace zur::detail
