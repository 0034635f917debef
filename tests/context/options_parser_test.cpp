/*
 * Checks how the collector's settings are read from the command line, the environment and an INI
 * file. Most tests call zur_get_options through the fixture's Run and then look at the returned
 * record, at its custom_options dictionary, which keeps the text given for each option, or at the
 * error text. The fixture removes known settings from the process environment before a test
 * starts, so what a test sees comes from its own SetEnv, WriteIni and Run calls. The environment
 * belongs to the whole process, so variables set in one step stay visible to later runs of the
 * same test until they are unset.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_dict.h"
#include "context/zur_options_api.h"
#include "context/zur_options_parser.h"

// POSIX leaves the declaration of environ to the program; SetUp walks this null-terminated array.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using zur::context::OptionsParser;

// Lets a unique_ptr own the C record. The deleter is not called for a null pointer, so a refused
// parse can be held in the same type.
struct OptionsDeleter {
    void operator()(zur_options_t* options) const { zur_release_options(options); }
};
using OptionsPtr = std::unique_ptr<zur_options_t, OptionsDeleter>;

// Copies the keys but leaves each value as the pointer the dictionary handed out, because a key
// may have no value and a std::string cannot be built from null. Use the result only while the
// dictionary lives.
std::vector<std::pair<std::string, const char*>> DictEntries(const zur_custom_options* dict)
{
    std::vector<std::pair<std::string, const char*>> entries;
    // The lambda captures nothing, so it converts to a plain C function pointer; the vector
    // reaches it through the user argument instead.
    zur_dict_enum(
        dict,
        [](const char* key, const char* value, void* user) {
            static_cast<decltype(entries)*>(user)->emplace_back(key, value);
            return true;
        },
        &entries);
    return entries;
}

// Tells a key stored without a value from a key that is absent, which zur_dict_get cannot do when
// it answers null.
bool DictHasKey(const zur_custom_options* dict, const std::string& key)
{
    for (const auto& [k, v] : DictEntries(dict))
        if (k == key) return true;
    return false;
}

// Turns a null array into an empty vector. A test that must tell an absent list from an empty one
// therefore compares the pointer itself with nullptr.
std::vector<std::string> Strings(const zur_string_array_t* array)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; array && i < array->count; ++i)
        out.emplace_back(array->strings[i]);
    return out;
}

// Gives each test a cleared environment and a folder of its own, and removes both the folder and
// the variables set through SetEnv afterwards.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start from an environment without any setting of ours.
        std::vector<std::string> names;
        // Names are only collected here and unset in a second loop, because unsetenv rearranges
        // the array that this loop is walking.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // rfind with position 0 can match only at the start, so it is a prefix test. The
            // monotonic variable lacks the prefix and has to be named separately.
            if (name.rfind("ZUR_", 0) == 0 || name == "ENABLE_MONOTONIC_TIMESTAMPS") names.push_back(name);
        }
        for (const auto& name : names)
            unsetenv(name.c_str());
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("options_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }

    void TearDown() override
    {
        // A name may be listed twice or be unset already; unsetenv accepts a name that is not
        // there.
        for (const auto& name : set_env_)
            unsetenv(name.c_str());
        fs::remove_all(dir_);
    }

    // Overwrites an existing value and remembers the name for TearDown. A variable set with plain
    // setenv would outlive the test.
    void SetEnv(const std::string& name, const std::string& value)
    {
        setenv(name.c_str(), value.c_str(), 1);
        set_env_.push_back(name);
    }

    std::string WriteIni(const std::string& text, const std::string& name = "zur.ini")
    {
        const fs::path path = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the parser can read the whole file. Writing the same name again replaces the old text.
        std::ofstream(path) << text;
        return path.string();
    }

    // Builds a C style argv from the strings and parses it. The result is null when the options
    // are refused.
    OptionsPtr Run(std::vector<std::string> args)
    {
        // The program name goes in before any pointer is taken, since an insertion moves the
        // strings and would leave earlier pointers dangling.
        args.insert(args.begin(), "zur_collector");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The count includes the program name but not the closing null. The strings die on return,
        // so tests that read text from the record also rely on it not pointing into argv.
        return OptionsPtr(zur_get_options(static_cast<int>(args.size()), argv.data()));
    }

    fs::path dir_;
    std::vector<std::string> set_env_;
};

TEST_F(OptionsTest, DefaultsWithoutArgumentsOrEnvironment)
{
    OptionsPtr o = Run({});
    ASSERT_TRUE(o);
    EXPECT_STREQ(o->program_name, "zur_collector");
    EXPECT_EQ(o->verbosity, 6u);
    EXPECT_EQ(o->config_file, nullptr);
    EXPECT_EQ(o->name_matching, 1u);
    EXPECT_EQ(o->update_period_ms, 1000u);
    EXPECT_EQ(o->stats_period_sec, 15u);
    EXPECT_EQ(o->port, 27500);
    EXPECT_EQ(o->http_port, 9117);
    EXPECT_EQ(o->event_buffer_size, 1048576u);
    EXPECT_EQ(o->counter_buffer_size, 1048576u);
    EXPECT_EQ(o->data_file_size_limit_mb, 128);
    EXPECT_EQ(o->data_file_time_limit_sec, 1800);
    EXPECT_STREQ(o->influx_db, "telvane");
    EXPECT_EQ(o->influx_bulk, 300);
    EXPECT_EQ(o->influx_min_reconnect_sec, 10);
    EXPECT_EQ(o->influx_max_reconnect_sec, 600);
    EXPECT_TRUE(o->multirate_export);
    EXPECT_TRUE(o->exact_plugin_match);
    EXPECT_FALSE(o->enable_monotonic_timestamps);
    EXPECT_EQ(o->ucx_device_probe_timeout_ms, 4000u);
    EXPECT_EQ(o->nofile_limit, 0);
    // The digest is empty because no file was read; with a file it has 32 characters.
    EXPECT_EQ(o->config_md5[0], '\0');
    EXPECT_EQ(Strings(o->enabled_providers), std::vector<std::string>{"*"});
    EXPECT_EQ(o->disabled_providers, nullptr) << "a list with no entries stays absent";
    // The catch-all entry goes with the default name matching; with "-m exact" the list is empty
    // instead.
    EXPECT_EQ(Strings(o->counter_names), std::vector<std::string>{"*"});
    // Defaults are not written to the dictionary, so its entries show which options were really
    // given.
    EXPECT_TRUE(DictEntries(o->custom_options).empty());
}

// The same option from each layer: defaults < INI < environment < command line.
TEST_F(OptionsTest, LayersOverrideInOrder)
{
    // A null env, ini or cmd means that the layer does not give the option. The getter turns the
    // field into text so that numbers, paths and flags share one table.
    struct Case {
        const char* option;
        const char* env;
        const char* ini;
        const char* cmd;
        std::function<std::string(const zur_options_t*)> get;
        std::string expected;
    };
    auto update = [](const zur_options_t* o) { return std::to_string(o->update_period_ms); };
    auto output = [](const zur_options_t* o) {
        return std::string(o->output_dir ? o->output_dir : "(none)");
    };
    auto daemon = [](const zur_options_t* o) { return std::string(o->daemon_mode ? "true" : "false"); };
    // The first row gives 500 in the environment, 100 in the file and 2000 on the command line,
    // and 2000 wins; dropping the command line yields 500. The daemon row with "0" over "1" shows
    // that a false from a higher layer also overrides a true below it.
    const Case cases[] = {
        {"update", "500", "100", "2000", update, "2000"},
        {"update", "500", "100", nullptr, update, "500"},
        {"update", nullptr, "100", nullptr, update, "100"},
        {"update", nullptr, nullptr, "2000", update, "2000"},
        {"update", nullptr, nullptr, nullptr, update, "1000"},
        {"output", "/env", "/ini", "/cmd", output, "/cmd"},
        {"output", "/env", "/ini", nullptr, output, "/env"},
        {"output", nullptr, "/ini", nullptr, output, "/ini"},
        {"daemon", "0", "1", nullptr, daemon, "false"},
        {"daemon", nullptr, "1", nullptr, daemon, "true"},
        {"daemon", "1", "0", nullptr, daemon, "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " env=" + (c.env ? c.env : "-") +
                     " ini=" + (c.ini ? c.ini : "-") + " cmd=" + (c.cmd ? c.cmd : "-"));
        // Variables of the previous row must go first, or the third row, which has no environment
        // value, would still see 500 and not the file's 100.
        for (const auto& name : set_env_)
            unsetenv(name.c_str());
        // One side is made a std::string so that the text is compared and not the addresses of two
        // literals.
        const std::string key = c.option == std::string("update")   ? "ZUR_UPDATE"
                                : c.option == std::string("output") ? "ZUR_OUTPUT"
                                                                    : "ZUR_DAEMON";
        if (c.env) SetEnv(key, c.env);
        std::vector<std::string> args;
        // Assigning replaces the list, so this has to come before the command line option is
        // appended.
        if (c.ini) args = {"-c", WriteIni(std::string("[zur]\n") + c.option + " = " + c.ini + "\n")};
        if (c.cmd) {
            args.push_back(std::string("--") + c.option);
            args.push_back(c.cmd);
        }
        OptionsPtr o = Run(args);
        ASSERT_TRUE(o);
        EXPECT_EQ(c.get(o.get()), c.expected);
        // Every accepted option is also in the dictionary.
        EXPECT_EQ(DictHasKey(o->custom_options, c.option), c.env || c.ini || c.cmd);
    }
}

TEST_F(OptionsTest, RefusedValuesNameTheReason)
{
    // The message is only the beginning of the expected text, because some errors go on with
    // details such as the system's reason for a failed open.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Limits are tried just outside the range, for example 0 and 3600001 for an update period of 1
    // to 3600000. The value 4294967296 is one more than 32 bits can hold and must be refused with
    // its full number, not wrapped to 0. The standalone conflict is tried in both orders, as
    // either option may come second.
    const Case cases[] = {
        {{"-u", "0"},
         "Command line error: update period must be positive integer up to 3600000, 0 is given."},
        {{"--update", "3600001"},
         "Command line error: update period must be positive integer up to 3600000, 3600001 is given."},
        {{"-v", "8"}, "Verbosity level is a number between 0 and 7, 8 is given."},
        {{"-p", "65536"},
         "Port number must be positive integer up to 65535, 65536 is given.Use 0 if you don't want to use "
         "communication"},
        {{"--http-port", "-1"},
         "Port number must be positive integer up to 65535, -1 is given.Use 0 if you don't want to use "
         "communication"},
        {{"-m", "fuzzy"}, "Unsupported method of event name matching 'fuzzy'"},
        {{"-I", "3601"}, "Statistics period must be a number between 0 and 3600, 3601 is given."},
        {{"-S", "0"}, "Size limit must be a positive integer, 0 is given."},
        {{"-T", "0"}, "Time limit must be a number, 0 is given."},
        {{"-s", "soon"}, "Time limit must be a number, soon is given."},
        {{"-C", "-1"}, "Time limit must be a non-negative number, -1 is given."},
        {{"--nofile-limit", "-5"}, "Open-files limit must be a non-negative number, -5 is given."},
        {{"--influx-bulk", "-1"}, "InfluxDB buffer size must be a positive integer, -1 is given."},
        {{"--ucx-device-probe-timeout-ms", "0"},
         "UCX device probe timeout must be a positive integer (ms) up to 4294967295, 0 given."},
        {{"--ucx-device-probe-timeout-ms", "4294967296"},
         "UCX device probe timeout must be a positive integer (ms) up to 4294967295, 4294967296 given."},
        {{"--sr-connect-dev", "mlx5_0", "-a"},
         "'standalone' is not compatible with 'sr-connect-dev'. Choose one option."},
        {{"-a", "--sr-connect-dev", "mlx5_0"},
         "'standalone' is not compatible with 'sr-connect-dev'. Choose one option."},
        {{"--no-such-option"}, "parse error."},
        {{"-u"}, "parse error."},
        {{"-f", "/nonexistent/counters.txt"},
         "Failed appending contents of file '/nonexistent/counters.txt' to the list of counters: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // GoogleTest allows one capture of standard error at a time, so each capture is closed by
        // GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        OptionsPtr o = Run(c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(o);
        // The stored message starts with the reason itself, while the text on standard error puts
        // the failing layer in front of it.
        EXPECT_EQ(std::string(zur_get_error_message()).rfind(c.message, 0), 0u) << zur_get_error_message();
        EXPECT_NE(err.find("Failed to parse command line options: " + std::string(c.message)),
                  std::string::npos)
            << err;
    }
    // The upper limit itself is still accepted.
    OptionsPtr top = Run({"-u", "3600000"});
    ASSERT_TRUE(top);
    EXPECT_EQ(top->update_period_ms, 3600000u);
}

TEST_F(OptionsTest, RefusalsFromEnvironmentAndFileNameTheirLayer)
{
    SetEnv("ZUR_UPDATE", "0");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run({}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Failed to read environment options: Command line error: update period"),
              std::string::npos);
    // Left in place, the refused value would be met again by the runs below, which are meant to
    // fail because of the file.
    unsetenv("ZUR_UPDATE");

    const std::string ini = WriteIni("[zur]\nverbose = 9\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run({"-c", ini}));
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Failed to load configuration file '" + ini +
                                                    "': Verbosity level is a number between 0 and 7, 9"),
        std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run({"-c", (dir_ / "missing.ini").string()}));
    // Only the system's text for a missing file is looked for, so the wording around it may
    // change.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No such file or directory"), std::string::npos);
}

TEST_F(OptionsTest, SizesParseWithSuffixesAndCap)
{
    // Suffixes are powers of 1024: 2M is 2 * 1024 * 1024 = 2097152. Sizes above 100M are cut to
    // it, so 300M gives 104857600. Text that cannot be read gives 0, and so do the suffix G and a
    // number too long for the integer type, which is not cut to the cap.
    const std::pair<const char*, uint32_t> cases[] = {
        {"2M", 2097152},
        {"512k", 524288},
        {"1G", 0},
        {"300M", 104857600},
        {"100", 100},
        {"7B", 7},
        {"3K", 3072},
        {"", 0},
        {"M", 0},
        {"12x", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(OptionsParser::ParseSize(text), expected) << text;

    OptionsPtr o = Run({"-b", "2M", "--counter-buffer-size", "512k"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->event_buffer_size, 2097152u);
    EXPECT_EQ(o->counter_buffer_size, 524288u);
}

TEST_F(OptionsTest, BooleansFollowTheStrictTextRule)
{
    // Just "1", "true" and "True" count as true here. Other text, even "TRUE" or "yes", is not
    // refused but reads as false.
    const std::pair<const char*, bool> cases[] = {
        {"1", true}, {"true", true}, {"True", true}, {"TRUE", false}, {"yes", false}, {"0", false},
    };
    for (const auto& [text, expected] : cases) {
        SetEnv("ZUR_DAEMON", text);
        OptionsPtr o = Run({});
        ASSERT_TRUE(o);
        EXPECT_EQ(o->daemon_mode, expected) << text;
    }
    // A flag on the command line sets true; optional arguments read the text.
    OptionsPtr o = Run({"--stop-with-yrn", "--ucx-device-scan=false", "-d"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->stop_with_yrn);
    EXPECT_FALSE(o->ucx_device_scan);
    OptionsPtr off = Run({"--stop-with-yrn=false"});
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->stop_with_yrn);
}

TEST_F(OptionsTest, MonotonicDefaultComesFromTheEnvironment)
{
    // "yes" turns this setting on, although the same text is false under the rule for ZUR_DAEMON.
    SetEnv("ENABLE_MONOTONIC_TIMESTAMPS", "yes");
    OptionsPtr o = Run({});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->enable_monotonic_timestamps);
}

TEST_F(OptionsTest, ExtraOptionsAndAccumulatedLists)
{
    // The file and the command line both give prometheus-include and free-key, to show that one is
    // joined while the other is replaced.
    const std::string ini = WriteIni("[zur]\nprometheus-include = a\nfree-key = 1\n[other]\nupdate = 5\n");
    OptionsPtr o = Run({"-c", ini, "-X", "key=a=b", "-X", "flag", "-X", "prometheus-include=b", "-X",
                        "free-key=2", "-i", "c1", "-i", "c2", "-x", "c3"});
    ASSERT_TRUE(o);
    // The text is split at the first equals sign, so the value may contain more of them.
    EXPECT_STREQ(zur_dict_get(o->custom_options, "key"), "a=b");
    EXPECT_TRUE(DictHasKey(o->custom_options, "flag"));
    EXPECT_EQ(zur_dict_get(o->custom_options, "flag"), nullptr);
    // The extra option passes its key on and leaves no entry under its own name.
    EXPECT_FALSE(DictHasKey(o->custom_options, "extra"));
    // The "a" from the file and the "b" from the command line accumulate to "a,b", whereas
    // free-key keeps just the last value.
    EXPECT_STREQ(zur_dict_get(o->custom_options, "prometheus-include"), "a,b");
    EXPECT_STREQ(zur_dict_get(o->custom_options, "free-key"), "2");
    // Another section is ignored.
    EXPECT_EQ(o->update_period_ms, 1000u);
    EXPECT_EQ(Strings(o->counter_names), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(Strings(o->excluded_counter_names), std::vector<std::string>{"c3"});
    // The record collects both -i values, but the dictionary entry for include holds only the last
    // one.
    EXPECT_STREQ(zur_dict_get(o->custom_options, "include"), "c2");
    // The file was read in a second pass on a fresh record.
    EXPECT_STREQ(o->config_file, ini.c_str());
    // An MD5 digest has 16 bytes, which makes 32 hexadecimal digits.
    EXPECT_EQ(std::strlen(o->config_md5), 32u);
}

TEST_F(OptionsTest, ProvidersAndCorrectedDefaults)
{
    // The short and the long form feed the same list, and naming a provider drops the default "*".
    OptionsPtr o = Run({"-E", "perf", "--enable-provider", "brsk", "-D", "old", "-m", "exact"});
    ASSERT_TRUE(o);
    EXPECT_EQ(Strings(o->enabled_providers), (std::vector<std::string>{"perf", "brsk"}));
    EXPECT_EQ(Strings(o->disabled_providers), std::vector<std::string>{"old"});
    // Unlike include, repeated providers are joined with commas in the dictionary too.
    EXPECT_STREQ(zur_dict_get(o->custom_options, "enable-provider"), "perf,brsk");
    EXPECT_STREQ(zur_dict_get(o->custom_options, "disable-provider"), "old");
    EXPECT_TRUE(Strings(o->counter_names).empty()); // exact matching: no "*"

    OptionsPtr explicit_only = Run({"--enable-explicitly"});
    ASSERT_TRUE(explicit_only);
    // Without a named provider this flag leaves the list null in place of the default "*".
    EXPECT_EQ(explicit_only->enabled_providers, nullptr);
}

TEST_F(OptionsTest, PeerPortAndServiceRecordDevice)
{
    // Port and device exclude each other and the later one on the command line wins: here the port
    // clears the device, below the device sets the port back to 0.
    OptionsPtr o = Run({"--sr-connect-dev", "mlx5_0", "--port", "1234"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 1234);
    EXPECT_EQ(o->sr_connect_dev, nullptr);

    OptionsPtr dev = Run({"--port", "1234", "--sr-connect-dev", "mlx5_0"});
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->port, 0);
    EXPECT_STREQ(dev->sr_connect_dev, "mlx5_0");

    // The environment is read in table order: the device comes after the port.
    SetEnv("ZUR_PORT", "4321");
    SetEnv("ZUR_SR_CONNECT_DEV", "mlx5_1");
    OptionsPtr env = Run({});
    ASSERT_TRUE(env);
    EXPECT_EQ(env->port, 0);
    EXPECT_STREQ(env->sr_connect_dev, "mlx5_1");

    // The device has to go because standalone mode is refused together with it. ZUR_PORT is still
    // 4321, so the port of 0 below comes from standalone mode.
    unsetenv("ZUR_SR_CONNECT_DEV");
    OptionsPtr standalone = Run({"-a"});
    ASSERT_TRUE(standalone);
    EXPECT_TRUE(standalone->standalone);
    EXPECT_EQ(standalone->port, 0);
}

TEST_F(OptionsTest, RunOverTcpIgnoresFalseTexts)
{
    // Here text that begins with "False" or "false" switches the option off, even with more behind
    // it, and "no" counts as true, the reverse of the strict rule used for ZUR_DAEMON.
    const std::pair<const char*, bool> cases[] = {
        {"False", false}, {"false-ish", false}, {"no", true}, {"1", true}};
    for (const auto& [text, expected] : cases) {
        SetEnv("ZUR_RUN_OVER_TCP", text);
        OptionsPtr o = Run({});
        ASSERT_TRUE(o);
        EXPECT_EQ(o->run_over_tcp, expected) << text;
    }
}

TEST_F(OptionsTest, TemplatesArePaired)
{
    // Giving either template fills the other with the same text, so the test sets one and reads
    // the other.
    OptionsPtr o = Run({"--data-template", "{{source}}/{{id}}.bin"});
    ASSERT_TRUE(o);
    EXPECT_STREQ(o->data_events_template, "{{source}}/{{id}}.bin");
    OptionsPtr e = Run({"--data-events-template", "ev/{{id}}.bin"});
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->data_template, "ev/{{id}}.bin");
}

TEST_F(OptionsTest, RuntimeFolderExpandsHostNames)
{
    EXPECT_EQ(OptionsParser::ExpandHostName("/var/run/$HOSTNAME/$FQDN", "node1.lab"),
              "/var/run/node1/node1.lab");
    // Each occurrence is replaced, also when two touch: for a.b.c the name $FQDN becomes a.b.c
    // twice, and $HOSTNAME becomes a, the part before the first dot.
    EXPECT_EQ(OptionsParser::ExpandHostName("$FQDN$FQDN-$HOSTNAME", "a.b.c"), "a.b.ca.b.c-a");
    EXPECT_EQ(OptionsParser::ExpandHostName("/plain", "x"), "/plain");

    // The buffer is zeroed and one byte is held back, because gethostname need not terminate a
    // name that it had to cut.
    char host[100] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const std::string full = host;
    OptionsPtr o = Run({"-R", "/run/$HOSTNAME/$FQDN"});
    ASSERT_TRUE(o);
    // On a host without a domain find returns npos and substr keeps the whole name, so both parts
    // are then equal.
    EXPECT_EQ(std::string(o->runtime_configuration_folder),
              "/run/" + full.substr(0, full.find('.')) + "/" + full);
    // The dictionary keeps the text as it was given; the expansion goes only into the record.
    EXPECT_STREQ(zur_dict_get(o->custom_options, "runtime-configuration-folder"), "/run/$HOSTNAME/$FQDN");
}

TEST_F(OptionsTest, ConfigurationFileNamingItselfIsRefused)
{
    const std::string ini = WriteIni("[zur]\nconfig = /etc/other.ini\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Run({"-c", ini}));
    // The output is not checked, but the capture has to be ended before another can start.
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(zur_get_error_message(),
                 "Configuration file may be specified only once to prevent recursion.");
}

TEST_F(OptionsTest, AddPciAddressLabelWritesTheDictionaryOnly)
{
    OptionsPtr o = Run({"--add-pci-address-label", "-q"});
    ASSERT_TRUE(o);
    // A flag without an argument is stored as the text "true".
    EXPECT_STREQ(zur_dict_get(o->custom_options, "add-pci-address-label"), "true");
    EXPECT_TRUE(o->exit_after_schema_write);
}

using OptionsDeathTest = OptionsTest;

TEST_F(OptionsDeathTest, VersionAndHelpExitWithZero)
{
    // In this style the child runs the test program anew, so SetUp runs in the child as well and
    // WriteIni inside a statement uses the child's own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Standard output goes to standard error so that the match sees it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Run({"--version"});
        },
        testing::ExitedWithCode(0), "Telvane counters collector 1\\.7\\.");
    // The expected text is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Run({"-h"});
        },
        testing::ExitedWithCode(0), "Usage: zur \\[OPTIONS\\]");
    // Standalone mode keeps local IPC, and the help says so.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Run({"-h"});
        },
        testing::ExitedWithCode(0),
        "--standalone +Run collector in standalone mode\\. Disables yrn connection; "
        "local IPC stays on\\. \\(false\\)");
    // The variable is set inside the statement, so only the child process sees it and the cases
    // below run without it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            setenv("ZUR_VERSION", "", 1);
            Run({});
        },
        testing::ExitedWithCode(0), "Telvane build info:");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Run({"-c", WriteIni("[zur]\nversion = 1\n")});
        },
        testing::ExitedWithCode(0), "Telvane counters collector");
    // Help asked for from the file prints the same option list, with the default update period of
    // 1000 in parentheses.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            Run({"-c", WriteIni("[zur]\nhelp = 1\n")});
        },
        testing::ExitedWithCode(0),
        "  -u, --update period           Counters update period in milliseconds \\(1000\\)\\.");
}

} // namespace
