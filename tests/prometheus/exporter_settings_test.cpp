// The exporter's settings, one child process per case: some settings are
// read once per process, and every case starts from a clean environment.
// The child builds the exporter and reports what it saw as text lines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_dict.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

using zur::test::CapturedLog;
using Env = std::vector<std::pair<std::string, std::string>>;

// Names that the child removes from its environment before a case, both as written here and with
// the prefix ZUR_. A setting missing from this list would keep whatever value the machine running
// the tests has, and could change the result of cases that never mention it.
const char* const kSettings[] = {"PROMETHEUS_ALWAYS_USE_LABELS",
                                 "PROMETHEUS_USE_EXTENDED_SCRAPER_ID",
                                 "PROMETHEUS_SHOW_TIMESTAMPS",
                                 "PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS",
                                 "PROMETHEUS_USE_TAG_AS_LABEL",
                                 "PROMETHEUS_TIMESTAMP_MICROSECONDS",
                                 "PROMETHEUS_FAST_JSON_SERIALIZER",
                                 "PROMETHEUS_FAST_CSV_SERIALIZER",
                                 "PROMETHEUS_FAST_XCSET_SERIALIZER",
                                 "PROMETHEUS_GEN_GPU_FILE",
                                 "PROMETHEUS_CACHE_EVICTIONS_SEC",
                                 "PROMETHEUS_CACHE_EVICTION_SCALE_FACTOR",
                                 "PROMETHEUS_METRICS_CACHE_EVICTION_MSEC",
                                 "DOCKER_ENV",
                                 "RUN_IN_DOCKER",
                                 "PROMETHEUS_COLLECTION_PATH",
                                 "KMV_COLLECTIONS_PATH",
                                 "QVN_TELEMETRY_MANAGED_MODE",
                                 "PROMETHEUS_CACHE_COMPRESSION",
                                 "PROMETHEUS_CACHE_ENABLED",
                                 "PROMETHEUS_ALLOWED_TAGS",
                                 "PROMETHEUS_EXCLUDED_TAGS",
                                 "PROMETHEUS_ALLOWED_SCOPE",
                                 "PROMETHEUS_EXCLUDED_SCOPE",
                                 "PROMETHEUS_SCOPE_FILE",
                                 "PROMETHEUS_EXCLUDED_SCOPE_FILE",
                                 "PROMETHEUS_ALLOWED_TYPES",
                                 "PROMETHEUS_EXCLUDED_TYPES",
                                 "PROMETHEUS_ENABLE_TYPE_FILTER_CACHE",
                                 "PROMETHEUS_STATISTICS_DISABLE",
                                 "PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC",
                                 "MALLOC_RELEASE_PERIOD",
                                 "MALLOC_MMAP_ENABLED",
                                 "PROMETHEUS_STREAMED_RENDERER",
                                 "PROMETHEUS_NUM_THREADS"};

using Options = std::map<std::string, std::string>;

// The inputs of one child. The constructor lets tests write nested braces: the first list holds
// the environment, the second the options dictionary, and the flag comes last. In {{{"NAME",
// "1"}}} only the environment is given, with a single pair.
struct ChildCase {
    ChildCase(Env e = {}, Options o = {}, bool malloc = false)
        : env(std::move(e)), options(std::move(o)), mallocMaintenance(malloc)
    {
    }
    Env env;
    Options options;
    // Selects which of the two create functions the child calls. It is false by default, so
    // trimming tasks and their log lines appear only in cases that ask for them.
    bool mallocMaintenance;
};

// What one exporter showed: its log and its state, one fact a line.
struct Report {
    // Stays false when the create function returned null. The facts are missing in that case and
    // facts.at() would throw, so tests assert this first.
    bool created = false;
    std::vector<std::string> log;
    // Keyed by the name without the leading '@'. A repeated name overwrites the earlier value.
    std::map<std::string, std::string> facts;
};

// Runs in the child and turns the exporter's state into text, since the parent cannot reach the
// child's objects. RunChild takes the lines apart again, so the format here and the parsing there
// have to change together.
std::string Describe(PrometheusExporter& exporter)
{
    std::string text;
    // One fact becomes one line, such as "@sweep=6". A value must not contain a newline: the rest
    // of it would be taken for a log line.
    auto fact = [&](const std::string& key, const std::string& value) {
        text += "@" + key + "=" + value + "\n";
    };
    // Tasks are listed in the exporter's own order as name and interval in milliseconds, for
    // example "statistics:300000;". The tests compare the whole string, so order and number of
    // tasks are checked along with the intervals.
    std::string tasks;
    for (const auto& task : exporter.periodicTasks())
        tasks += task->name() + ":" + std::to_string(task->interval().count()) + ";";
    fact("tasks", tasks);
    // Written in the same bracket form as the setting, but with ages in microseconds: "[a]5" in
    // the environment comes back as "[a]5000000".
    std::string map;
    for (const auto& [pattern, age] : exporter.evictionMap().patterns)
        map += "[" + pattern + "]" + std::to_string(age);
    fact("evictions", map);
    fact("sweep", std::to_string(exporter.sweepPeriod()));
    fact("allowed_tags", exporter.pageFilter().AllowedTags().ToString());
    fact("type_cache", exporter.pageFilter().TypeCacheEnabled() ? "on" : "off");
    fact("gpu", exporter.gpuFilePath());
    fact("metrics_eviction", std::to_string(exporter.metricsCacheEviction()));
    return text;
}

// Runs body in a child with a clean environment plus the case's; the
// child's log (info and up, debug with debugLog) and facts come back.
Report RunChild(const ChildCase& setup, bool debugLog = false,
                const std::function<std::string(PrometheusExporter&)>& extra = nullptr)
{
    int fds[2];
    // The pipe has to exist before the fork, so that both processes hold its ends.
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only writes, so it gives up the reading end.
        close(fds[0]);
        for (const char* name : kSettings) {
            unsetenv(name);
            unsetenv((std::string("ZUR_") + name).c_str());
        }
        // The case's own variables go in after the cleaning, which would otherwise remove them
        // again.
        for (const auto& [name, value] : setup.env)
            setenv(name.c_str(), value.c_str(), 1);
        // Stays null when the case has no options, so these cases also cover creation without a
        // dictionary.
        zur_custom_options* options = nullptr;
        if (!setup.options.empty()) {
            options = zur_dict_create();
            for (const auto& [key, value] : setup.options)
                zur_dict_add(options, key.c_str(), value.c_str());
        }
        // The configuration log is written while the exporter is being created, so the capture has
        // to be in place before that.
        CapturedLog::install(debugLog ? ZUR_LOG_LEVEL_DEBUG : ZUR_LOG_LEVEL_INFO);
        zur_pt_exporter_t* handle = setup.mallocMaintenance
                                        ? zur_create_pt_exporter(options)
                                        : zur_create_pt_exporter_without_malloc_maintenance(options);
        std::string text;
        // The log is taken right after the creation. Lines logged later, for example while extra
        // runs, do not reach the report.
        for (const std::string& line : CapturedLog::snapshot())
            text += line + "\n";
        if (handle) {
            auto* exporter = reinterpret_cast<PrometheusExporter*>(handle);
            text += "@created=yes\n" + Describe(*exporter);
            // Runs while the exporter is still alive. A failed gtest check in here would not reach
            // the parent's result, because the child's exit code reflects only the write below;
            // extra therefore returns its findings as fact lines for the parent to check.
            if (extra) text += extra(*exporter);
            zur_destroy_pt_exporter(handle);
        }
        const ssize_t written = write(fds[1], text.data(), text.size());
        close(fds[1]);
        // _exit ends the child at once, without the exit handlers and static destructors copied
        // from the parent. Returning instead would let the child carry on with the remaining tests
        // as a second test program. A short write becomes exit code 1.
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    // The parent must close its copy of the writing end. As long as one is open, read never
    // reports the end of the data and the loop below would not finish.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. In the opposite order, a child with more text
    // than the pipe can hold would block in write while the parent blocks in waitpid.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Also catches a child that crashed, since a process ended by a signal has not exited
    // normally.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Report report;
    size_t start = 0;
    // Log records may span lines; facts start with '@'.
    std::string pending;
    // Splits the text at newlines; a last piece without one is kept as well. Log lines and facts
    // may come in any order, as each line is sorted by its first character alone.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '@') {
            // Only the first '=' separates, so a value may contain more of them. For "@sweep=6" eq
            // is 6: the five characters from position 1 give "sweep", and the rest after the sign
            // gives "6".
            const size_t eq = line.find('=');
            report.facts[line.substr(1, eq - 1)] = line.substr(eq + 1);
        } else {
            // A record that spans several lines becomes several entries here, so a search cannot
            // match across its line breaks.
            report.log.push_back(line);
        }
    }
    report.created = report.facts.count("created") != 0;
    return report;
}

// Cuts the configuration block out of the log: from the title on, as long as lines start with the
// class name or two blanks. The title is entry 0, so the first setting has index 1. Without a
// title the result is empty, and tests that index into it rely on the block being there.
std::vector<std::string> ConfigurationLog(const Report& report)
{
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : report.log) {
        // rfind with position 0 looks only at the start of the line, so this is a prefix test.
        if (line.rfind("PrometheusExporter configuration", 0) == 0) inside = true;
        if (inside && (line.rfind("PrometheusExporter", 0) == 0 || line.rfind("  ", 0) == 0))
            lines.push_back(line);
        else if (inside)
            break;
    }
    return lines;
}

// True if one log line contains the fragment. Log text that was broken over two lines has to be
// searched for in parts.
bool Logged(const Report& report, const std::string& fragment)
{
    for (const std::string& line : report.log)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

TEST(ExporterSettings, DefaultsAndConfigurationLog)
{
    const Report report = RunChild({});
    ASSERT_TRUE(report.created);
    // The block is compared as a whole, so the order of the lines, their padding and any added or
    // missing line are checked too. A new setting in the log also shifts the indexes used in the
    // next test.
    EXPECT_EQ(ConfigurationLog(report),
              (std::vector<std::string>{"PrometheusExporter configuration              :",
                                        "  always use labels                           : false",
                                        "  use extended scraper id                     : true",
                                        "  print timestamps                            : true",
                                        "  add string counters as labels               : true",
                                        "  use tag as label                            : false",
                                        "  use usec timestamp                          : false",
                                        "  use fast json serializer                    : true",
                                        "  use fast csv serializer                     : true",
                                        "  use fast xcset serializer                   : true",
                                        "  metrics cache eviction msec                 : 300000",
                                        "  cache compression enabled                   : false",
                                        "  cache enabled                               : true",
                                        "  qvnt in managed mode                        : false",
                                        "  kmv read root                               : /tmp/collections",
                                        "  kmv write root                              : /tmp/collections",
                                        "  cache eviction interval                     : 0 sec."}));
    // No eviction task without the setting; no trimming when the host trims.
    EXPECT_EQ(report.facts.at("tasks"), "statistics:300000;");
    EXPECT_EQ(report.facts.at("evictions"), "");
    EXPECT_EQ(report.facts.at("gpu"), "");
    EXPECT_EQ(report.facts.at("type_cache"), "off");
    EXPECT_FALSE(Logged(report, "malloc_maint"));

    // The trimming task comes after the configuration log.
    const Report trimming = RunChild({{}, {}, true});
    // Gives the index of the first line with the fragment, or the size of the log if there is
    // none.
    auto position = [&](const std::string& fragment) {
        for (size_t i = 0; i < trimming.log.size(); ++i)
            if (trimming.log[i].find(fragment) != std::string::npos) return i;
        return trimming.log.size();
    };
    // This check alone would pass if the trimming line were missing, because a missing line counts
    // as the largest position. The next check rules that out.
    EXPECT_LT(position("cache eviction interval"), position("[malloc_maint] periodic malloc_trim started"));
    EXPECT_LT(position("[malloc_maint] periodic malloc_trim started"), trimming.log.size());
}

TEST(ExporterSettings, SwitchesContainerRootsAndNumbers)
{
    ChildCase setup;
    // Mixes names with and without the ZUR_ prefix, and several spellings of the switches: yes,
    // True, 1, t and true turn them on, 0, no and f turn them off. "1500x" is read as 1500, so
    // text after the number is ignored. The statistics interval of 7 seconds appears as 7000 ms in
    // the task list.
    setup.env = {{"PROMETHEUS_ALWAYS_USE_LABELS", "yes"},
                 {"ZUR_PROMETHEUS_SHOW_TIMESTAMPS", "0"},
                 {"PROMETHEUS_TIMESTAMP_MICROSECONDS", "True"},
                 {"ZUR_PROMETHEUS_FAST_CSV_SERIALIZER", "no"},
                 {"ZUR_PROMETHEUS_CACHE_COMPRESSION", "1"},
                 {"ZUR_PROMETHEUS_CACHE_ENABLED", "f"},
                 {"QVN_TELEMETRY_MANAGED_MODE", "t"},
                 {"DOCKER_ENV", "true"},
                 {"ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC", "1500x"},
                 {"ZUR_PROMETHEUS_GEN_GPU_FILE", "/tmp/gpu.json"},
                 {"ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC", "7"}};
    const Report report = RunChild(setup);
    ASSERT_TRUE(report.created);
    const std::vector<std::string> log = ConfigurationLog(report);
    // With compression on, an extra line for the buffer size appears at index 13 and moves the
    // later ones down by one. The write root is therefore entry 16 here, but entry 15 in the two
    // reports below, which run without compression.
    ASSERT_EQ(log.size(), 18u); // with the decompression buffer line
    EXPECT_EQ(log[1], "  always use labels                           : true");
    EXPECT_EQ(log[3], "  print timestamps                            : false");
    EXPECT_EQ(log[6], "  use usec timestamp                          : true");
    EXPECT_EQ(log[9], "  use fast xcset serializer                   : true");
    EXPECT_EQ(log[8], "  use fast csv serializer                     : false");
    EXPECT_EQ(log[10], "  metrics cache eviction msec                 : 1500");
    EXPECT_EQ(log[11], "  cache compression enabled                   : true");
    EXPECT_EQ(log[12], "  cache enabled                               : false");
    EXPECT_EQ(log[13], "  decompression buffer size (compile-time)    : 128 KB");
    EXPECT_EQ(log[14], "  qvnt in managed mode                        : true");
    // DOCKER_ENV is set and neither path variable is, so these are the default roots inside a
    // container.
    EXPECT_EQ(log[15], "  kmv read root                               : /data/collections");
    EXPECT_EQ(log[16], "  kmv write root                              : "
                       "/opt/brisca/peltra/services/telemetry/data/collections/");
    EXPECT_EQ(report.facts.at("gpu"), "/tmp/gpu.json");
    EXPECT_EQ(report.facts.at("tasks"), "statistics:7000;");

    // Outside a container the write root is the read root.
    const Report custom =
        RunChild({{{"PROMETHEUS_COLLECTION_PATH", "/srv/c"}, {"ZUR_KMV_COLLECTIONS_PATH", "/w"}}});
    // Only the read path counts outside a container: /w is given as the write path, yet /srv/c is
    // used for both.
    EXPECT_EQ(ConfigurationLog(custom)[15], "  kmv write root                              : /srv/c");
    // In a container both are read.
    const Report docker = RunChild({{{"ZUR_RUN_IN_DOCKER", "1"}, {"ZUR_KMV_COLLECTIONS_PATH", "/w"}}});
    EXPECT_EQ(ConfigurationLog(docker)[15], "  kmv write root                              : /w");
}

TEST(ExporterSettings, ANegativeMetricsEvictionIsRefusedForTheDefault)
{
    // Both negative rows, down to the smallest 32-bit number, fall back to 300000 with a warning.
    // Zero is not negative and has to survive as 0, as it has a meaning of its own: no age limit.
    struct Case {
        const char* value;
        const char* used;
        bool warned;
    } cases[] = {{"-1", "300000", true}, {"-2147483648", "300000", true}, {"0", "0", false},
                 {"1500x", "1500", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Report report = RunChild({{{"ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC", c.value}}});
        ASSERT_TRUE(report.created);
        EXPECT_EQ(report.facts.at("metrics_eviction"), c.used);
        // The warnings are counted, not just searched for, so a setting that is read twice and
        // warns twice would be noticed.
        size_t warnings = 0;
        for (const std::string& line : report.log)
            if (line.find("ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC must not be negative") != std::string::npos)
                ++warnings;
        EXPECT_EQ(warnings, c.warned ? 1u : 0u);
    }
}

TEST(ExporterSettings, EvictionEntriesAndSweepPeriod)
{
    // The sweep is the smallest age divided by ten in whole seconds, but at least 1. "[a]60[b]30"
    // gives 30 / 10 = 3, "[a]  45s" gives 4, and "[a]5" would give 0 and is raised to 1. In the
    // patterns, '^' or '$' next to a single character or nothing comes out as the empty pattern,
    // while "[^ab]" and "[ab$]" are kept as written.
    struct Case {
        const char* value;
        const char* evictions;
        const char* sweep;
    } cases[] = {
        {"[]60", "[]60000000", "6"},
        {"60", "[]60000000", "6"},
        {"[a]60]9", "", "1"}, // rejected piece: the sweep runs over nothing
        {"[a]60[b]30", "[a]60000000[b]30000000", "3"},
        {"[a]5", "[a]5000000", "1"},
        {"", "[]0", "1"},
        {"[counters]300[^port]60", "[counters]300000000[^port]60000000", "6"},
        {"300", "[]300000000", "30"},
        {"[^]30", "[]30000000", "3"},
        {"[$]30", "[]30000000", "3"},
        {"[^$]30", "[]30000000", "3"},
        {"[^a]30", "[]30000000", "3"},
        {"[a$]30", "[]30000000", "3"},
        {"[^ab]30", "[^ab]30000000", "3"},
        {"[ab$]30", "[ab$]30000000", "3"},
        {"[a]20[a]40", "[a]40000000", "4"}, // a later entry replaces
        {"[a]-5[b]20", "[b]20000000", "2"}, // a negative age is rejected
        {"[a]  45s", "[a]45000000", "4"},   // blanks before, text after the number
    };
    for (const auto& c : cases) {
        const Report report = RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", c.value}}});
        ASSERT_TRUE(report.created) << c.value;
        EXPECT_EQ(report.facts.at("evictions"), c.evictions) << c.value;
        EXPECT_EQ(report.facts.at("sweep"), c.sweep) << c.value;
        // The eviction task is present whenever the variable is set, even if all its entries were
        // rejected. Its interval is the sweep in milliseconds, so a sweep of 6 appears as 6000,
        // and it stands before the statistics task.
        EXPECT_EQ(report.facts.at("tasks"),
                  "prometheus exporter:" + std::to_string(std::stoul(c.sweep) * 1000) + ";statistics:300000;")
            << c.value;
        // The interval must be the last line of the block, as ConfigurationLog stops at the first
        // line that does not belong to it.
        EXPECT_EQ(ConfigurationLog(report).back(),
                  std::string("  cache eviction interval                     : ") + c.sweep + " sec.")
            << c.value;
    }

    const Report rejected = RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[a]60]9"}}});
    // The quoted key starts after the opening bracket and runs to the end of the entry. It
    // contains two closing brackets, so it cannot be split into one pattern and one age.
    EXPECT_TRUE(
        Logged(rejected, "[pattern map] Incorrect key data 'a]60]9'. Expected pair []. Input is '[a]60]9'"));
    const Report negative = RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[a]-5"}}});
    // A negative age gets the same message as a broken bracket pair, so the log does not tell the
    // two apart.
    EXPECT_TRUE(
        Logged(negative, "[pattern map] Incorrect key data 'a]-5'. Expected pair []. Input is '[a]-5'"));
    const Report collision = RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[port]10[port_xmit]20"}}});
    // "port" is contained in "port_xmit", so both patterns could match the same data with
    // different ages. This is reported in the log.
    EXPECT_TRUE(Logged(collision, "Keys 'port_xmit' and 'port' may be apply to same data. Input is "
                                  "'[port]10[port_xmit]20'"));

    // An age that is no number, or out of range, fails the construction.
    for (const char* value : {"[a]x", "[x]", "[a]99999999999999999999"})
        EXPECT_FALSE(RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", value}}}).created) << value;

    // The map's own listing ends the configuration log at debug level.
    const Report listed = RunChild({{{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[a]5"}}}, true);
    EXPECT_TRUE(Logged(listed, "[pattern map] data cache eviction sec"));
    EXPECT_TRUE(Logged(listed, "[pattern map] key: a"));
    EXPECT_TRUE(Logged(listed, " 5000000"));
}

TEST(ExporterSettings, ScaleFactorIsReadFromTheEnvironmentOnly)
{
    // Uses a single age of 60 seconds, so the sweep is simply 60 divided by the factor: 6 with the
    // default of 10, and 12 with 5. Had the dictionary's 2 been taken, it would be 30.
    ChildCase setup;
    setup.env = {{"ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC", "[a]60"}};
    setup.options = {{"prometheus-cache-eviction-scale-factor", "2"}};
    EXPECT_EQ(RunChild(setup).facts.at("sweep"), "6"); // the dictionary entry is ignored

    setup.env.push_back({"ZUR_PROMETHEUS_CACHE_EVICTION_SCALE_FACTOR", "5"});
    EXPECT_EQ(RunChild(setup).facts.at("sweep"), "12");

    // Below 1 would divide by zero: warned, and the default used.
    setup.env.back().second = "0";
    const Report zero = RunChild(setup);
    EXPECT_EQ(zero.facts.at("sweep"), "6");
    EXPECT_TRUE(Logged(zero, "Invalid prometheus-cache-eviction-scale-factor 0, using 10"));
}

TEST(ExporterSettings, PageFilterOptionsPreferTheDictionary)
{
    // The two variables also cover both spellings, one with the prefix and one without.
    ChildCase setup;
    setup.env = {{"ZUR_PROMETHEUS_ALLOWED_TAGS", "from_env"}, {"PROMETHEUS_ENABLE_TYPE_FILTER_CACHE", "yes"}};
    const Report fromEnv = RunChild(setup);
    EXPECT_NE(fromEnv.facts.at("allowed_tags").find("from_env"), std::string::npos);
    EXPECT_EQ(fromEnv.facts.at("type_cache"), "on");

    // The environment stays as it was, so both places now give a value and the test shows which
    // one wins.
    setup.options = {{"prometheus-allowed-tags", "from_dict"}, {"prometheus-enable-type-filter-cache", "0"}};
    const Report fromDict = RunChild(setup);
    EXPECT_NE(fromDict.facts.at("allowed_tags").find("from_dict"), std::string::npos);
    // The dictionary's list replaces the one from the environment; the two are not merged.
    EXPECT_EQ(fromDict.facts.at("allowed_tags").find("from_env"), std::string::npos);
    // "0" in the dictionary also wins over "yes" in the environment, so an option can switch off
    // what a variable turned on.
    EXPECT_EQ(fromDict.facts.at("type_cache"), "off");
}

TEST(ExporterSettings, StatisticsAndTrimmingTasks)
{
    // The trimming period is 30000 ms by default. The dictionary's 250 wins over the variable's
    // 1000, and a period of 0 or switching off mmap removes the task. For the statistics interval,
    // 0 is refused with a warning and "abc" also leads to 300 seconds. Disabling statistics
    // without trimming leaves no task at all, hence the empty string.
    struct Case {
        ChildCase setup;
        const char* tasks;
        // A fragment that must occur in the log. Null means that the log is not checked for that
        // row, not that nothing was logged.
        const char* line; // logged, or null
    } cases[] = {
        {{{}, {}, true},
         "statistics:300000;malloc trim:30000;",
         "[malloc_maint] periodic malloc_trim started, period=30000 ms"},
        {{{}, {{"malloc-release-period", "0"}}, true},
         "statistics:300000;",
         "[malloc_maint] periodic malloc_trim disabled (malloc-release-period=0)"},
        {{{{"ZUR_MALLOC_RELEASE_PERIOD", "1000"}}, {{"malloc-release-period", "250"}}, true},
         "statistics:300000;malloc trim:250;",
         "period=250 ms"},
        {{{{"ZUR_MALLOC_RELEASE_PERIOD", "1000"}}, {}, true},
         "statistics:300000;malloc trim:1000;",
         "period=1000 ms"},
        {{{{"ZUR_MALLOC_MMAP_ENABLED", "false"}}, {}, true},
         "statistics:300000;",
         "[malloc_maint] periodic malloc_trim disabled (ZUR_MALLOC_MMAP_ENABLED=false)"},
        {{{{"ZUR_PROMETHEUS_STATISTICS_DISABLE", "1"}}, {}, false}, "", nullptr},
        {{{{"ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC", "0"}}, {}, false},
         "statistics:300000;",
         "Invalid ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC 0, using 300 sec."},
        {{{{"ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC", "abc"}}, {}, false}, "statistics:300000;", nullptr},
    };
    for (const auto& c : cases) {
        const Report report = RunChild(c.setup);
        ASSERT_TRUE(report.created);
        EXPECT_EQ(report.facts.at("tasks"), c.tasks);
        if (c.line) {
            EXPECT_TRUE(Logged(report, c.line)) << c.line;
        }
    }
}

TEST(ExporterSettings, StreamedRendererIsReadOnceFromTheEnvironment)
{
    // A unix socket needs no free port, and the process id keeps the paths of parallel runs apart.
    const std::string socketPath = ::testing::TempDir() + "/streamed_" + std::to_string(getpid()) + ".sock";
    ChildCase setup;
    setup.env = {{"ZUR_PROMETHEUS_STREAMED_RENDERER", "1"}};
    // The lambda runs in the child, between the description and the destruction of the exporter.
    // It can still use socketPath by reference, because the fork copied the parent's memory.
    const Report report = RunChild(setup, false, [&](PrometheusExporter& exporter) {
        std::string text;
        // By the end of this call the switch must have been read as "1". The variable is then
        // changed and the endpoint set again, so a second reading would show up as "off".
        exporter.setEndpoint("unix://" + socketPath);
        setenv("ZUR_PROMETHEUS_STREAMED_RENDERER", "0", 1); // too late: read once
        exporter.setEndpoint("unix://" + socketPath);
        text +=
            std::string("@streamed=") + (PrometheusExporter::streamedRendererEnabled() ? "on" : "off") + "\n";
        // Starts only after the endpoint has been set for the second time, so the requests below
        // meet the server built with the changed variable in place.
        exporter.start();
        // Nothing is cached, so a working route answers 204; any other status, such as 404 for an
        // unknown path, is reported as "no".
        const std::string legacy =
            zur::test::ShellOutput("curl -s -o /dev/null -w '%{http_code}' --unix-socket " + socketPath +
                                   " http://localhost/legacy/metrics");
        // Fetches the headers and not just the status, because the check below also looks for
        // X-Request-ID. Both signs are needed for a "yes", as a 204 alone would look the same as
        // the answer on the legacy path.
        const std::string other = zur::test::ShellOutput("curl -s -D - -o /dev/null --unix-socket " +
                                                         socketPath + " http://localhost/metrics");
        text += std::string("@legacy=") + (legacy == "204" ? "yes" : "no") + "\n";
        text += std::string("@other=") +
                (other.find("204 No Content") != std::string::npos &&
                         other.find("X-Request-ID: ") != std::string::npos
                     ? "yes"
                     : "no") +
                "\n";
        // Stopped here, before RunChild destroys the exporter, and after both requests have their
        // answers.
        exporter.stop();
        return text;
    });
    ASSERT_TRUE(report.created);
    EXPECT_EQ(report.facts.at("streamed"), "on");
    EXPECT_EQ(report.facts.at("legacy"), "yes");
    EXPECT_EQ(report.facts.at("other"), "yes");
}

} // namespace
