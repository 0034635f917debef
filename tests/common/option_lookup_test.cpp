/*
 * Runs tables of cases through the option lookup: pattern matching in four modes, enabling of
 * providers by name, file or component, counter selection, and the order of dictionary,
 * environment and default. List turns literals into the C string arrays these functions take and
 * frees them at the end of its scope. An absent list and an empty one are separate inputs, so many
 * tables carry a flag for absence. Warnings belong to the checked behaviour, so the log is
 * captured for each test.
 */
#include "common/zur_option_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "common/captured_log.h"

namespace {

using zur::test::CapturedLog;
using Texts = std::vector<std::string>;

// Owns a string array built from a list; null stands for an absent list.
class List {
public:
    // Leaves the pointer null, which is how a case passes an absent list.
    List() = default;
    // The array is created before anything is appended, so an empty list gives a valid array with
    // no entries and not a null pointer.
    List(std::initializer_list<const char*> items) : array_(zur_init_string_array())
    {
        for (const char* s : items)
            zur_append_string_array(&array_, s);
    }
    // Copying is ruled out because two owners would free the same array.
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { zur_free_string_array(array_); }
    const zur_string_array_t* get() const { return array_; }

private:
    zur_string_array_t* array_ = nullptr;
};

// Copies the strings, so the result stays valid after the array is freed. A null array gives an
// empty result.
Texts texts(const zur_string_array_t* array)
{
    Texts out;
    for (uint64_t i = 0; array && i < array->count; ++i)
        out.emplace_back(array->strings[i]);
    return out;
}

// Must equal the logged text exactly, because the tests count whole messages.
const char* const kConflictWarning =
    "'%s' will not run. specified in disable-provider and in enable-provider.";

std::string conflict(const char* name)
{
    char text[256];
    std::snprintf(text, sizeof text, kConflictWarning, name);
    return text;
}

class OptionLookup : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
};

TEST_F(OptionLookup, MatchPatternsByMode)
{
    // These are the mode numbers the functions take: exact, wildcard, regular expression and
    // contains, in the same order as the name table tested below.
    enum { E = 0, W = 1, R = 2, C = 3 };
    struct Case {
        const char* name;
        std::initializer_list<const char*> patterns;
        int mode;
        bool match;
    };
    // One matching entry is enough, as with "nothing" followed by "port_*". A wildcard has to
    // cover the whole name, so "rsk" fails for "brsk", while contains accepts it as a part. Modes
    // 4 and -1 lie outside the table and match nothing, even for identical texts. An empty list
    // matches nothing in any of the four modes.
    const Case cases[] = {
        {"brsk", {"brsk"}, E, true},
        {"brsk", {"BRSK"}, E, false},
        {"brsk", {"BRSK"}, W, true},     // case folded
        {"brsk.hca", {"brsk"}, W, true}, // through the appended ".*"
        {"brsk_x", {"brsk*"}, W, true},
        {"brsk", {"rsk"}, W, false},
        {"brsk", {"rsk"}, C, true},
        {"libbrsk_provider.so", {"BRSK"}, C, false}, // contains is case-sensitive
        {"port_rcv_data", {"nothing", "port_*"}, W, true},
        {"port_rcv_data", {"port_rcv_dat?"}, W, true},
        {"port_rcv_data", {"port_[a-z]+_data"}, R, true},
        {"port_rcv_data", {"rcv"}, R, false}, // the whole name must match
        {"port_rcv_data", {"port_(rcv|xmit)_data"}, R, true},
        {"Port_rcv_data", {"port_.*"}, R, false},    // case-sensitive
        {"port_rcv_data", {"(", "port.*"}, R, true}, // an invalid pattern matches nothing
        {"ab", {"a|ab"}, R, true},                   // leftmost-longest finds the full match
        {"brsk", {"brsk"}, 4, false},
        {"brsk", {"brsk"}, -1, false},
        {"brsk", {}, E, false},
        {"brsk", {}, W, false},
        {"brsk", {}, R, false},
        {"brsk", {}, C, false},
    };
    for (const Case& c : cases) {
        List patterns(c.patterns);
        EXPECT_EQ(zur_match_patterns(c.name, patterns.get(), c.mode), c.match)
            << c.name << " mode " << c.mode << " first " << (c.patterns.size() ? *c.patterns.begin() : "-");
    }
    // An absent list gives no match for valid modes and for those just outside the range.
    for (int mode = -1; mode <= 4; ++mode)
        EXPECT_FALSE(zur_match_patterns("brsk", nullptr, mode));
    // The pattern "(" occurs in one case only. One message shows that it was reported once, while
    // that case still matched through its second pattern.
    EXPECT_EQ(CapturedLog::count_prefix("Invalid regular expression '('"), 1u);
}

TEST_F(OptionLookup, NameMatchingTable)
{
    // The position in this array is the mode number, so both directions of the lookup are checked
    // with the same index.
    const char* names[] = {"exact", "wildcard", "regexp", "contains"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(zur_name_matching_string(i), names[i]);
        EXPECT_EQ(zur_name_matching_from_string(names[i]), i);
    }
    EXPECT_EQ(zur_name_matching_string(4), nullptr);
    EXPECT_EQ(zur_name_matching_string(-1), nullptr);
    // Names are compared with case, and -1 stands for an unknown, empty or null name.
    EXPECT_EQ(zur_name_matching_from_string("Wildcard"), -1);
    EXPECT_EQ(zur_name_matching_from_string(""), -1);
    EXPECT_EQ(zur_name_matching_from_string(nullptr), -1);
}

TEST_F(OptionLookup, ProviderNameFromFilePath)
{
    struct Case {
        const char* path;
        const char* name; // null: no provider file
    };
    // The name is what remains between "lib" and "_provider.so". These take 3 + 12 = 15
    // characters, so a file name needs at least 16. A leading "events_" is dropped too, unless
    // nothing would be left: "libevents__provider.so" keeps "events_". Directories are cut off
    // first, so the "lib" in "/opt/libdir/" does not count, and nothing may follow ".so".
    const Case cases[] = {
        {"lib_provider.so", nullptr}, // 15 characters
        {"libx_provider.so", "x"},
        {"libevents_perf_provider.so", "perf"},
        {"libevents__provider.so", "events_"},
        {"libevents_x_provider.so", "x"},
        {"/opt/lib/libx_provider.so", "x"},
        {"/opt/libdir/x_provider.so", nullptr},
        {"libx_provider.so.1", nullptr},
        {"libx_exporter.so", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // A marker that is never dereferenced. It must still be there after a failure, which shows
        // that the output is written only on success.
        char* name = reinterpret_cast<char*>(0x1);
        const bool ok = extract_provider_name_from_file_path(c.path, &name);
        EXPECT_EQ(ok, c.name != nullptr) << c.path;
        if (ok) {
            EXPECT_STREQ(name, c.name) << c.path;
            // On success the caller owns the name and releases it with free().
            std::free(name);
        } else {
            EXPECT_EQ(name, reinterpret_cast<char*>(0x1)) << c.path;
        }
    }
    char* name = nullptr;
    EXPECT_FALSE(extract_provider_name_from_file_path(nullptr, &name));
    EXPECT_FALSE(extract_provider_name_from_file_path("libx_provider.so", nullptr));
}

TEST_F(OptionLookup, EnableListsForNamesAndFiles)
{
    using L = std::initializer_list<const char*>;
    enum Kind { kName, kFile, kFileExact };
    struct Case {
        Kind kind;
        const char* name;
        // True passes a null pointer, while false with empty braces passes a list without entries.
        bool enableAbsent;
        L enable;
        bool disableAbsent;
        L disable;
        bool enabled;
        bool warns;
    };
    const char* file = "libbrsk_provider.so";
    // A provider needs a match in the enable list and none in the disable list; matching both
    // disables it and logs the warning. For files, "brsk*" in the disable list is taken literally,
    // so it spares "libbrsk_provider.so". The exact variant compares the extracted name: "brs" is
    // not "brsk", and "libevents_brsk_provider.so" answers to "brsk". An absent enable list
    // enables nothing.
    const Case cases[] = {
        {kFile, file, false, {"*"}, false, {"brsk"}, false, true},
        {kFile, file, false, {"*"}, false, {"brsk*"}, true, false}, // disabling files uses no wildcards
        {kFile, file, false, {"brsk"}, true, {}, true, false},      // substring enables
        {kFile, file, false, {"lib*_provider.so"}, true, {}, true, false},
        {kFile, file, true, {}, true, {}, false, false},
        {kFile, file, false, {"perf"}, false, {}, false, false},
        {kFileExact, file, false, {"brsk"}, true, {}, true, false},
        {kFileExact, file, false, {"brs"}, true, {}, false, false},
        {kFileExact, file, false, {"*"}, true, {}, true, false}, // exact: "*" alone stands for every provider
        {kFileExact, file, false, {"brs*"}, true, {}, false, false},    // but no other wildcard
        {kFileExact, file, false, {"*"}, false, {"perf"}, true, false}, // one disable entry spares the others
        {kFileExact, file, false, {"*"}, false, {"brsk"}, false, true},
        {kFileExact, file, true, {}, false, {}, false, false},
        {kFileExact, file, false, {"brsk"}, false, {"brsk"}, false, true},
        {kFileExact, "libevents_brsk_provider.so", false, {"brsk"}, true, {}, true, false},
        {kName, "brsk", false, {"*"}, false, {"brsk"}, false, true},
        {kName, "brsk", false, {"*"}, false, {"br*"}, false, true}, // names use wildcards on both lists
        {kName, "brsk.hca", false, {"brsk"}, true, {}, true, false},
        {kName, "brsk", false, {"BRSK"}, true, {}, true, false},
        {kName, "perf", false, {"brsk"}, true, {}, false, false},
        {kName, "brsk", true, {}, true, {}, false, false},
    };
    for (const Case& c : cases) {
        // Compiles although List cannot be copied: both branches are temporaries of the same type,
        // and C++17 builds the chosen one directly in the variable.
        List enable = c.enableAbsent ? List() : List(c.enable);
        List disable = c.disableAbsent ? List() : List(c.disable);
        CapturedLog::clear();
        bool result = false;
        switch (c.kind) {
        case kName: result = zur_plugin_is_enabled(c.name, enable.get(), disable.get()); break;
        case kFile: result = zur_plugin_file_is_enabled(c.name, enable.get(), disable.get()); break;
        case kFileExact:
            result = zur_plugin_file_is_enabled_exact(c.name, enable.get(), disable.get());
            break;
        }
        const std::string label = std::string(c.name) + " kind " + std::to_string(c.kind) + " enable " +
                                  (c.enable.size() ? *c.enable.begin() : "-") + " disable " +
                                  (c.disable.size() ? *c.disable.begin() : "-");
        EXPECT_EQ(result, c.enabled) << label;
        // The warning names the argument as passed, so for files it shows the whole file name and
        // not the extracted provider. Disabling without a match in the enable list stays silent.
        EXPECT_EQ(CapturedLog::count(conflict(c.name)), c.warns ? 1u : 0u) << label;
    }
    List any{"*"};
    CapturedLog::clear();
    // Without an extractable name even "*" does not enable the file; the function logs the reason
    // and returns false.
    EXPECT_FALSE(zur_plugin_file_is_enabled_exact("notaplugin.so", any.get(), nullptr));
    EXPECT_EQ(CapturedLog::count("unable to extract provider name from file name notaplugin.so"), 1u);
}

TEST_F(OptionLookup, ComponentsFollowTheProviderEntries)
{
    zur_options_t options{};
    EXPECT_TRUE(zur_comp_is_enabled("anything", nullptr));
    // Unlike the provider checks above, which treat an absent enable list as nothing enabled,
    // components are all enabled when neither list exists.
    EXPECT_TRUE(zur_comp_is_enabled("anything", &options)); // both lists absent

    List enable{"brsk"};
    // The options only borrow the array. List keeps ownership, so it has to live as long as the
    // options are used, and the cast merely fits the non-const field.
    options.enabled_providers = const_cast<zur_string_array_t*>(enable.get());
    EXPECT_TRUE(zur_comp_is_enabled("brsk", &options));
    EXPECT_TRUE(zur_comp_is_enabled("brsk.hca", &options));
    EXPECT_FALSE(zur_comp_is_enabled("perf", &options));

    // Disabling one component leaves its siblings alone: "brsk.temp" is still covered by the
    // enable entry "brsk".
    List disable{"brsk.hca"};
    options.disabled_providers = const_cast<zur_string_array_t*>(disable.get());
    EXPECT_FALSE(zur_comp_is_enabled("brsk.hca", &options));
    EXPECT_TRUE(zur_comp_is_enabled("brsk.temp", &options));
}

TEST_F(OptionLookup, PluginFileNamedByComponentEntry)
{
    struct Case {
        const char* file;
        std::initializer_list<const char*> list;
        bool substring;
        bool exact;
    };
    // An entry is cut at its last dot, and the front part is compared with the file: "brsk.hca"
    // gives "brsk" and "a.b.c" gives "a.b". The substring variant looks for that part anywhere in
    // the file name, so "brs" is enough. The exact variant needs it to equal the extracted
    // provider name, so it rejects "brs" and also "notaplugin.so", from which no name can be
    // extracted.
    const Case cases[] = {
        {"libbrsk_provider.so", {"brsk.hca", "perf"}, true, true},
        {"libbrsk_provider.so", {"perf", "brsk"}, false, false}, // entries without '.' are skipped
        {"libbrsk_provider.so", {"brs.hca"}, true, false},
        {"liba.b_provider.so", {"a.b.c"}, true, true}, // the provider part is a.b
        {"libbrsk_provider.so", {}, false, false},
        {"notaplugin.so", {"notaplugin.x"}, true, false},
    };
    for (const Case& c : cases) {
        List list(c.list);
        EXPECT_EQ(zur_plugin_file_component_is_enabled(c.file, list.get()), c.substring) << c.file;
        EXPECT_EQ(zur_plugin_file_component_is_enabled_exact(c.file, list.get()), c.exact) << c.file;
    }
    EXPECT_FALSE(zur_plugin_file_component_is_enabled("libbrsk_provider.so", nullptr));
    EXPECT_FALSE(zur_plugin_file_component_is_enabled_exact("libbrsk_provider.so", nullptr));
}

TEST_F(OptionLookup, MatchCounterNames)
{
    using L = std::initializer_list<const char*>;
    struct Case {
        L names;
        bool includeAbsent;
        L include;
        bool excludeAbsent;
        L exclude;
        bool mandatoryAbsent;
        L mandatory;
        int mode;
        Texts expected;
    };
    // Names are kept if they match the include list and not the exclude list; then the mandatory
    // ones are added and the result is sorted. In the first case "c" and "a" pass through "*", "b"
    // is added although it is not among the names, and "a" still appears once. In the third, "b"
    // is excluded but returns as mandatory. Sorting by byte value puts capitals before small
    // letters.
    const Case cases[] = {
        {{"c", "a"}, false, {"*"}, true, {}, false, {"b", "a"}, 1, {"a", "b", "c"}},
        {{"c", "a", "b"}, false, {"*"}, false, {"b"}, true, {}, 1, {"a", "c"}},
        {{"c", "a", "b"}, false, {"*"}, false, {"b"}, false, {"b"}, 1, {"a", "b", "c"}}, // mandatory stays
        {{"port_rcv", "port_xmit", "temp"},
         false,
         {"port"},
         true,
         {},
         true,
         {},
         3,
         {"port_rcv", "port_xmit"}},
        {{"port_rcv", "port_xmit"}, false, {"port_rcv"}, true, {}, true, {}, 0, {"port_rcv"}},
        {{"a", "b"}, true, {}, true, {}, true, {}, 1, {}}, // no include list keeps none
        {{}, false, {"*"}, true, {}, false, {"m"}, 1, {"m"}},
        {{}, false, {"*"}, true, {}, true, {}, 1, {}},
        {{"B", "a", "C"}, false, {"*"}, true, {}, false, {}, 1, {"B", "C", "a"}}, // byte order
    };
    for (const Case& c : cases) {
        List names(c.names);
        List include = c.includeAbsent ? List() : List(c.include);
        List exclude = c.excludeAbsent ? List() : List(c.exclude);
        List mandatory = c.mandatoryAbsent ? List() : List(c.mandatory);
        zur_string_array_t* selected =
            zur_match_counter_names(names.get(), include.get(), exclude.get(), mandatory.get(), c.mode);
        // A selection that keeps nothing is still an array, which the caller frees. Null is the
        // answer to a null list of names, checked at the end.
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(texts(selected), c.expected);
        zur_free_string_array(selected);
    }
    List include{"*"};
    EXPECT_EQ(zur_match_counter_names(nullptr, include.get(), nullptr, nullptr, 1), nullptr);
}

TEST_F(OptionLookup, EnvironmentKeys)
{
    struct Case {
        const char* option;
        const char* prefix;
        const char* key;
    };
    // Letters become capitals and "-" becomes "_", while other characters such as the dot stay.
    // The prefix is put in front, even for an empty option name.
    const Case cases[] = {
        {"update-interval", "ZUR_", "ZUR_UPDATE_INTERVAL"},
        {"buffer.size", "ZUR_", "ZUR_BUFFER.SIZE"},
        {"prometheus-fset-dir", "ZUR_", "ZUR_PROMETHEUS_FSET_DIR"},
        {"x", "", "X"},
        {"", "ZUR_", "ZUR_"},
    };
    for (const Case& c : cases) {
        char* key = zur_option_name_to_environment_key(c.option, c.prefix);
        EXPECT_STREQ(key, c.key) << c.option;
        // The key is allocated for the caller, who releases it with free().
        std::free(key);
    }
    char* key = zur_option_to_env_name("exporter-pagora-url");
    EXPECT_STREQ(key, "ZUR_EXPORTER_PAGORA_URL");
    std::free(key);
}

// Dictionary first (whatever it holds), then the environment, then the
// default; only the int lookup honours the key without "ZUR_".
TEST_F(OptionLookup, PrecedenceOfTheThreeLookups)
{
    struct Case {
        const char* dict;     // null: not in the dictionary
        const char* prefixed; // ZUR_ZT_LOOKUP_OPT
        const char* bare;     // ZT_LOOKUP_OPT
        const char* text;
        int number;
        uint64_t unsignedNumber;
    };
    // The three defaults differ, so an expected value of "dflt", 5 or 6 shows that the lookup fell
    // back.
    const char* d = "dflt";
    // Numbers are read from the front of the text: "12ms" gives 12 and " -3" gives -3, which the
    // unsigned lookup wraps to 2^64 - 3. The largest 64-bit value becomes -1 as an int, because
    // only its low 32 bits remain. "abc" in the dictionary leads straight to the numeric defaults,
    // although the environment holds 34.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, d, 5, 6},
        {"12", "34", "56", "12", 12, 12},
        {"abc", "34", "56", "abc", 5, 6}, // a dictionary value is never passed over
        {"", "34", nullptr, "", 5, 6},
        {nullptr, "34", nullptr, "34", 34, 34},
        {nullptr, nullptr, "56", d, 56, 6},
        {nullptr, "34", "56", "34", 34, 34},
        {nullptr, "12ms", nullptr, "12ms", 12, 12},
        {nullptr, " -3", nullptr, " -3", -3, static_cast<uint64_t>(-3)},
        {nullptr, "x", nullptr, "x", 5, 6},
        {"18446744073709551615", nullptr, nullptr, "18446744073709551615", -1, UINT64_MAX},
    };
    // By the key rule tested above, this becomes ZUR_ZT_LOOKUP_OPT, or ZT_LOOKUP_OPT without the
    // prefix.
    const char* option = "zt-lookup-opt";
    for (const Case& c : cases) {
        zur_custom_options* dict = zur_dict_create();
        ASSERT_NE(dict, nullptr);
        if (c.dict) {
            ASSERT_TRUE(zur_dict_add(dict, option, c.dict));
        }
        if (c.prefixed) {
            setenv("ZUR_ZT_LOOKUP_OPT", c.prefixed, 1);
        } else {
            // Needed because a variable set for an earlier row would otherwise still be there.
            unsetenv("ZUR_ZT_LOOKUP_OPT");
        }
        if (c.bare) {
            setenv("ZT_LOOKUP_OPT", c.bare, 1);
        } else {
            unsetenv("ZT_LOOKUP_OPT");
        }
        const std::string label = std::string("dict=") + (c.dict ? c.dict : "-") +
                                  " prefixed=" + (c.prefixed ? c.prefixed : "-") +
                                  " bare=" + (c.bare ? c.bare : "-");
        CapturedLog::clear();
        EXPECT_STREQ(zur_get_configuration_option_string(dict, option, d), c.text) << label;
        EXPECT_EQ(zur_get_configuration_option_int(dict, option, 5), c.number) << label;
        EXPECT_EQ(zur_get_configuration_option_uint64(dict, option, 6), c.unsignedNumber) << label;
        const size_t conflicts = CapturedLog::count_prefix("[zur_getenv] Environment variables conflict");
        // The conflict is reported only when the environment is consulted and both spellings hold
        // different texts, as with "34" and "56". One record after three lookups fits the rule
        // that only the int lookup reads the bare key.
        EXPECT_EQ(conflicts, !c.dict && c.prefixed && c.bare && std::strcmp(c.prefixed, c.bare) ? 1u : 0u)
            << label;
        // A null dictionary holds nothing.
        if (!c.dict) {
            EXPECT_STREQ(zur_get_configuration_option_string(nullptr, option, d), c.text) << label;
        }
        zur_dict_delete(dict);
    }
    unsetenv("ZUR_ZT_LOOKUP_OPT");
    unsetenv("ZT_LOOKUP_OPT");
    // Without an option name there is nothing to look up, so the default comes back.
    EXPECT_STREQ(zur_get_configuration_option_string(nullptr, nullptr, "d"), "d");
    EXPECT_EQ(zur_get_configuration_option_int(nullptr, nullptr, 3), 3);
}

TEST_F(OptionLookup, StrictBooleanText)
{
    for (const char* t : {"1", "true", "True", "T"})
        EXPECT_TRUE(zur::detail::string_to_bool(t)) << t;
    for (const char* t : {"0", "false", "False", "F"})
        EXPECT_FALSE(zur::detail::string_to_bool(t)) << t;
    // Near misses such as "TRUE", "t" or " 1" must throw and not count as false, so the caller can
    // tell a bad text from a real "false". This is stricter than the numeric lookups, which accept
    // leading blanks and trailing text.
    for (const char* t : {"TRUE", "yes", "", "t", "f", " 1", "2"}) {
        try {
            zur::detail::string_to_bool(t);
            // Reached only if the call returned normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no exception for '" << t << "'";
        } catch (const boost::bad_lexical_cast& e) {
            EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
        }
    }
}

} // namespace
