/*
 * Checks the readers of /proc and /sys and the conversion of CPU cycles to time, mostly against
 * small file trees written for each test. ProcFixture points the platform root at a temporary
 * directory; a test puts files there, calls a reader and compares both the result and the captured
 * log lines. The root and the cached conversion rate belong to the whole process, so the fixture
 * resets the root afterwards and the tests that fill the cache run in child processes. A few tests
 * set the root to null and read the real machine, where they can check only ranges and tolerances.
 */
#include "common/zur_proc_stats.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_cpu_frequency.h"
#include "common/zur_platform_root.h"
#include "common/zur_proc_self.h"

namespace {

using zur::common::CpuFrequency;
using zur::common::CycleConverter;
using zur::common::SelfStats;
using zur::test::CapturedLog;

int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A counter read between two clock reads that lie close together, so that
// being descheduled does not skew the pair.
std::pair<uint64_t, int64_t> samplePair()
{
    // Tries again until the two clock reads lie less than 20 us apart.
    for (;;) {
        const int64_t before = monotonicNs();
        const uint64_t cycles = zur_read_cycle_counter();
        const int64_t after = monotonicNs();
        // The midpoint is off by at most 10 us, so over a run of 50 ms both ends together add at
        // most 0.04 percent, far below the 2 percent the tests allow.
        if (after - before < 20000) return {cycles, before + (after - before) / 2};
    }
}

// Spins on the monotonic clock for `ms` and returns the counter cycles and
// nanoseconds that passed.
std::pair<uint64_t, int64_t> measure(int ms)
{
    const auto start = samplePair();
    // Spins rather than sleeps, so the call also uses CPU time; the test on the real process at
    // the end relies on that.
    while (monotonicNs() - start.second < static_cast<int64_t>(ms) * 1000000) {
    }
    const auto end = samplePair();
    return {end.first - start.first, end.second - start.second};
}

// A fixture tree with proc/ and sys/ under a temporary root.
class ProcFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/proc_stats_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        zur_platform_set_root(root_.c_str());
        CapturedLog::install();
    }
    void TearDown() override
    {
        // The root is process-wide: left in place, it would send later tests to a directory that
        // no longer exists.
        zur_platform_set_root(nullptr);
        std::filesystem::remove_all(root_);
    }
    void put(const std::string& relative, const std::string& content)
    {
        const std::filesystem::path path = root_ + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary and closes at the end of this statement, so the content is on
        // file before a reader opens it. Opening truncates, so a second put to the same path
        // replaces the first.
        std::ofstream(path) << content;
    }
    // Builds a stat line for this process. Counted from the state letter after the name, utime is
    // field 12 and stime field 13, which is where the parser looks for them.
    std::string ownStat(unsigned long long utime, unsigned long long stime, const char* name = "proc_test")
    {
        return std::to_string(getpid()) + " (" + name + ") S 1 1 1 0 -1 4194304 97 0 0 0 " +
               std::to_string(utime) + " " + std::to_string(stime) +
               " 0 0 20 0 1 0 112001 3133440 365 18446744073709551615 0\n";
    }
    // Names the test's own pid, because the utilization sampler reads the stat file of the process
    // it runs in.
    std::string ownStatPath() const { return "proc/" + std::to_string(getpid()) + "/stat"; }
    std::string root_;
};

struct CpuinfoCase {
    const char* name;
    const char* content; // null: no file
    uint64_t hz;
    bool without_at;
    const char* warning; // expected warning or null
};

// ProcFixture already is a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Cpuinfo : public ProcFixture, public ::testing::WithParamInterface<CpuinfoCase> {};

TEST_P(Cpuinfo, FrequencyFromModelName)
{
    const CpuinfoCase& c = GetParam();
    if (c.content) put("proc/cpuinfo", c.content);
    EXPECT_EQ(zur_parse_cpuinfo(), c.hz);
    EXPECT_EQ(get_cpu_freq(), c.hz);
    const auto reading = CpuFrequency::readCpuinfo(root_ + "/proc/cpuinfo");
    EXPECT_EQ(reading.hz, c.hz);
    EXPECT_EQ(reading.model_without_at, c.without_at);
    if (c.warning) {
        // Three, because each of the three calls above reads the file anew and warns for itself; a
        // cached result would lower the count.
        EXPECT_EQ(CapturedLog::count(c.warning), 3u);
    } else {
        EXPECT_TRUE(CapturedLog::snapshot().empty());
    }
}

// Three results stand for something other than a plain reading. 1000000000 is the fallback when no
// number is found, 1 is tick mode for a value below 1 GHz or not a number, and UINT64_MAX is the
// cap for an infinite one. NoAt and NoModelName both give the fallback, but only NoAt sets
// without_at, which is what lets the conversions calibrate. AtGHzOther shows that the first model
// name counts.
const CpuinfoCase kCpuinfoCases[] = {
    {"AtGHz", "processor\t: 0\nmodel name\t: Some CPU @ 2.60GHz\n", 2600000000ull, false, nullptr},
    {"AtGHzOther", "model name\t: Other CPU @ 3.70GHz\nmodel name\t: x @ 1.00GHz\n", 3700000000ull, false,
     nullptr},
    {"NoAt", "model name\t: Intel(R) Xeon(R) Processor\n", 1000000000ull, true, nullptr},
    {"BelowOneGHz", "model name\t: Slow @ 0.5GHz\n", 1ull, false,
     "Could not get correct value of frequency. Values are in ticks."},
    {"NoNumberAfterAt", "model name\t: Odd @ GHz\n", 1000000000ull, false, "Could not read CPU frequency"},
    {"NotANumber", "model name\t: Odd @ nanGHz\n", 1ull, false,
     "Could not get correct value of frequency. Values are in ticks."},
    {"Huge", "model name\t: Odd @ infGHz\n", UINT64_MAX, false, nullptr},
    {"NoModelName", "processor\t: 0\nflags\t: fpu\n", 1000000000ull, false, nullptr},
    {"NoFile", nullptr, 1000000000ull, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, Cpuinfo, ::testing::ValuesIn(kCpuinfoCases),
                         [](const ::testing::TestParamInfo<CpuinfoCase>& info) { return info.param.name; });

TEST(CycleConverter, ConversionsAtFixedFrequencies)
{
    const CycleConverter ghz26(2600000000ull);
    EXPECT_DOUBLE_EQ(ghz26.toSeconds(5200000000ull), 2.0);
    EXPECT_EQ(ghz26.fromSeconds(3), 7800000000ull);
    EXPECT_EQ(ghz26.toMicros(2600), 1u);
    EXPECT_EQ(ghz26.toMicros(2599), 0u); // truncated
    // At 2600 cycles per microsecond this is exactly the largest 32-bit value. One microsecond
    // more must stay there instead of wrapping to 0, and one less must come through unchanged.
    EXPECT_EQ(ghz26.toMicros32(2600ull * 4294967295ull), 4294967295u);
    EXPECT_EQ(ghz26.toMicros32(2600ull * 4294967296ull), 4294967295u);
    EXPECT_EQ(ghz26.toMicros32(2600ull * 4294967294ull), 4294967294u);

    // Tick mode: microseconds equal cycles.
    const CycleConverter ticks(1);
    EXPECT_EQ(ticks.toMicros(5000), 5000u);
    EXPECT_EQ(ticks.toMicros32(5000000000ull), 4294967295u);
    // At a frequency of 1 a second is one cycle too, so 5000 cycles give 5000 in both units.
    EXPECT_DOUBLE_EQ(ticks.toSeconds(5000), 5000.0);

    // Saturation instead of undefined conversions.
    EXPECT_EQ(ticks.toMicros(UINT64_MAX), UINT64_MAX);
    // The product needs 96 bits and is capped at the largest 64-bit value.
    EXPECT_EQ(CycleConverter(UINT64_MAX).fromSeconds(UINT32_MAX), UINT64_MAX);
}

// Each call of forConversions reads the path it is given, so three contents in a row give three
// independent results.
TEST_F(ProcFixture, ConversionsCalibrateOnlyWithoutAt)
{
    put("proc/cpuinfo", "model name\t: Some CPU @ 2.60GHz\n");
    EXPECT_EQ(CpuFrequency::forConversions(root_ + "/proc/cpuinfo"), 2600000000ull);
    EXPECT_EQ(CapturedLog::count_prefix("[proc] CPU model name states no frequency"), 0u);

    put("proc/cpuinfo", "model name\t: Slow @ 0.5GHz\n");
    // A stated frequency that is too low keeps tick mode; it is not replaced by a measured rate.
    EXPECT_EQ(CpuFrequency::forConversions(root_ + "/proc/cpuinfo"), 1u);

    put("proc/cpuinfo", "model name\t: Intel(R) Xeon(R) Processor\n");
    const uint64_t hz = CpuFrequency::forConversions(root_ + "/proc/cpuinfo");
    EXPECT_EQ(
        CapturedLog::count_prefix("[proc] CPU model name states no frequency; cycle counter calibrated at "),
        1u);
    ASSERT_GT(hz, 0u);
    // The calibrated rate converts a measured interval to its real length.
    const auto [cycles, ns] = measure(50);
    const double us = static_cast<double>(CycleConverter(hz).toMicros(cycles));
    // The tolerance is 2 percent, about 1 ms for the 50 ms measured.
    EXPECT_NEAR(us, ns / 1000.0, ns / 1000.0 * 0.02);
}

// Child bodies of the tests below: the process-wide cache is filled once,
// so each case runs in a child of its own.
void checkRealConversions()
{
    zur_platform_set_root(nullptr);
    (void)zur_convert_cycles_to_usec(0); // fills the cache
    const std::pair<uint64_t, int64_t> run = measure(50);
    const double us = static_cast<double>(zur_convert_cycles_to_usec(run.first));
    const double sec = zur_convert_cycles_to_sec(run.first);
    const double expected = run.second / 1000.0;
    // The 32-bit result must equal the truncated 64-bit one, as 50 ms is only about 50000 us. A
    // full second must come to more cycles than the run took.
    const bool ok = std::fabs(us - expected) < expected * 0.02 &&
                    std::fabs(sec * 1e6 - expected) < expected * 0.02 &&
                    zur_convert_cycles_to_usec_uint32(run.first) == static_cast<uint32_t>(us) &&
                    zur_convert_sec_to_cycles(1) > run.first;
    // The exit code is what the parent checks, so all comparisons are folded into one flag.
    std::exit(ok ? 0 : 1);
}

void checkTickConversions()
{
    const bool ok = zur_convert_cycles_to_usec(5000) == 5000 && zur_convert_sec_to_cycles(7) == 7 &&
                    zur_convert_cycles_to_usec_uint32(5000000000ull) == 4294967295u;
    std::exit(ok ? 0 : 1);
}

// The parent must not call the zur_convert functions itself: a forked child would inherit the
// filled cache, and the child of the tick mode test would then convert at the wrong rate.
TEST(CycleConversions, RealCpuinfoGivesRealTime)
{
    EXPECT_EXIT(checkRealConversions(), ::testing::ExitedWithCode(0), "");
}

// The reported frequency stays as the model name gives it, even where the
// conversions measure the counter instead.
TEST(CycleConversions, RealCpuinfoReportedUnchanged)
{
    zur_platform_set_root(nullptr);
    const auto reading = CpuFrequency::readCpuinfo("/proc/cpuinfo");
    EXPECT_EQ(zur_parse_cpuinfo(), reading.hz);
    // Where the conversions would calibrate, the reported value must still be the fallback.
    if (reading.model_without_at) {
        EXPECT_EQ(zur_parse_cpuinfo(), 1000000000ull);
    }
}

TEST_F(ProcFixture, TickModeConversionsKeepCycles)
{
    // Must be written before the child runs, since the child's first conversion reads the
    // frequency and keeps it.
    put("proc/cpuinfo", "model name\t: Slow @ 0.5GHz\n");
    EXPECT_EXIT(checkTickConversions(), ::testing::ExitedWithCode(0), "");
}

// errors is the whole log expected from the parse, empty for a good line. For a line that must
// fail, the values from pid to start are not looked at.
struct StatCase {
    const char* name;
    std::string line;
    bool ok;
    int32_t pid;
    std::string program;
    uint64_t utime, stime, start;
    std::vector<std::string> errors;
};

class StatLine : public ProcFixture, public ::testing::WithParamInterface<StatCase> {};

TEST_P(StatLine, Parse)
{
    const StatCase& c = GetParam();
    zur_proc_info_t info;
    // The zeroed start time differs from that of the line, so the parser takes the process for a
    // new one and sets the reference times to the current ones, as checked at the end.
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(parse_and_save_proc_stat(c.line.c_str(), &info), c.ok);
    EXPECT_EQ(CapturedLog::snapshot(), c.errors);
    if (!c.ok) return;
    EXPECT_EQ(info.pid, c.pid);
    EXPECT_EQ(std::string(info.name), c.program);
    EXPECT_EQ(info.utime, c.utime);
    EXPECT_EQ(info.stime, c.stime);
    EXPECT_EQ(info.start_time, c.start);
    EXPECT_EQ(info.ref_utime, c.utime);
    EXPECT_EQ(info.ref_stime, c.stime);
}

// Twenty fields from the state letter on, with utime 12th, stime 13th and the start time 20th. The
// fillers differ from the three values looked for, so reading a neighbouring field shows up. One
// field more is the least the parser accepts. These strings must stay above kStatCases, which is
// built from them in order of definition.
const std::string kTail20 = "S 1 2 3 4 5 6 7 8 9 10 111 222 13 14 15 16 17 18 999";
const std::string kTail21 = kTail20 + " 3133440";

// The name runs from the first opening to the last closing parenthesis, so "(a) b (c))" gives "a)
// b (c)". The pid may be hexadecimal or negative. A utime of 20 digits is read as 0 without
// failing the line. A line with too few fields is logged twice, once with the count and once
// quoted with its line break.
const StatCase kStatCases[] = {
    {"Plain", "13013 (cat) " + kTail21 + " 365 0\n", true, 13013, "cat", 111, 222, 999, {}},
    {"NameWithParenAndBlanks", "42 (a) b (c)) " + kTail21 + "\n", true, 42, "a) b (c)", 111, 222, 999, {}},
    {"HexPid", "0x1f (x) " + kTail21, true, 31, "x", 111, 222, 999, {}},
    {"NegativePid", "-7 (x) " + kTail21, true, -7, "x", 111, 222, 999, {}},
    {"LongFieldGivesZero",
     "1 (x) S 1 2 3 4 5 6 7 8 9 10 12345678901234567890 222 13 14 15 16 17 18 999 1\n",
     true,
     1,
     "x",
     0,
     222,
     999,
     {}},
    {"TwentyFields",
     "5 (x) " + kTail20 + "\n",
     false,
     0,
     "",
     0,
     0,
     0,
     {"Unable to parse line: not enough number of fields 20", "'5 (x) " + kTail20 + "\n'"}},
    {"NoOpenParen",
     "5 x) " + kTail21,
     false,
     0,
     "",
     0,
     0,
     0,
     {"Wrong line format: cannot find the start of programm name"}},
    {"NoCloseParen",
     "5 (x " + kTail21,
     false,
     0,
     "",
     0,
     0,
     0,
     {"Wrong line format: cannot find the end of programm name"}},
    {"NothingAfterName", "5 (x)", false, 0, "", 0, 0, 0, {"Too short line"}},
};

INSTANTIATE_TEST_SUITE_P(Table, StatLine, ::testing::ValuesIn(kStatCases),
                         [](const ::testing::TestParamInfo<StatCase>& info) { return info.param.name; });

// The same record is passed to each parse, because the parser compares the new start time with the
// stored one. With 999 again the references stay at 111 and 222 while utime moves to 500; with
// 1000 they become 7 and 8.
TEST_F(ProcFixture, StatReferenceTimesFollowStartTime)
{
    zur_proc_info_t info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_TRUE(parse_and_save_proc_stat(("1 (x) " + kTail21).c_str(), &info));
    EXPECT_EQ(info.ref_utime, 111u);
    // Same process later: references stay.
    ASSERT_TRUE(
        parse_and_save_proc_stat("1 (x) S 1 2 3 4 5 6 7 8 9 10 500 600 13 14 15 16 17 18 999 1", &info));
    EXPECT_EQ(info.utime, 500u);
    EXPECT_EQ(info.ref_utime, 111u);
    EXPECT_EQ(info.ref_stime, 222u);
    // A new process under the same pid: references restart.
    ASSERT_TRUE(parse_and_save_proc_stat("1 (x) S 1 2 3 4 5 6 7 8 9 10 7 8 13 14 15 16 17 18 1000 1", &info));
    EXPECT_EQ(info.ref_utime, 7u);
    EXPECT_EQ(info.ref_stime, 8u);
    EXPECT_EQ(info.start_time, 1000u);
}

TEST_F(ProcFixture, LongProgramNameIsCut)
{
    const std::string name(5000, 'n');
    zur_proc_info_t info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_TRUE(parse_and_save_proc_stat(("1 (" + name + ") " + kTail21).c_str(), &info));
    // The name is cut to 4095 characters plus the terminator, yet the fields behind the full name
    // are still found, as the parse succeeds.
    EXPECT_EQ(std::strlen(info.name), 4095u);
}

TEST_F(ProcFixture, StatmLine)
{
    zur_proc_info_t info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_TRUE(parse_and_save_proc_statm("765 365 300 5 0 1200 0\n", &info));
    EXPECT_EQ(info.size, 765u);
    EXPECT_EQ(info.resident, 365u);
    EXPECT_EQ(info.shared, 300u);
    // Three values are read but three fields are not enough; the scan test below accepts a line of
    // four.
    EXPECT_FALSE(parse_and_save_proc_statm("765 365 300\n", &info));
    EXPECT_EQ(
        CapturedLog::snapshot(),
        (std::vector<std::string>{"Unable to parse line: not enough number of fields 3", "'765 365 300\n'"}));
}

TEST_F(ProcFixture, ReadProcLineLimits)
{
    put("proc/12/stat", "0123456789");
    // Room for four characters and the terminator. A longer line is cut and still counts as read.
    char buffer[5];
    EXPECT_TRUE(read_proc_line("12", "/stat", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "0123");
    char big[64];
    EXPECT_TRUE(read_proc_line("12", "/stat", big, sizeof(big)));
    EXPECT_STREQ(big, "0123456789");
    put("proc/13/stat", "");
    // An empty file fails just like a missing one.
    EXPECT_FALSE(read_proc_line("13", "/stat", big, sizeof(big)));
    EXPECT_FALSE(read_proc_line("14", "/stat", big, sizeof(big)));
    // "/proc/" + name + suffix beyond 99 characters is refused.
    const std::string name(88, '1');
    put("proc/" + name + "/stat", "x");
    EXPECT_TRUE(read_proc_line(name.c_str(), "/stat", big, sizeof(big)));
    // With 88 digits the path has 6 + 88 + 5 = 99 characters and passes; one more makes 100. The
    // temporary root does not count towards the limit, or the shorter name would fail too.
    const std::string longer(89, '1');
    put("proc/" + longer + "/stat", "x");
    EXPECT_FALSE(read_proc_line(longer.c_str(), "/stat", big, sizeof(big)));
}

struct Scan {
    std::vector<std::pair<int32_t, std::string>> seen;
    // Stays -1 if the final callback is not called; otherwise it holds that callback's argument as
    // 0 or 1.
    int done = -1;
};

TEST_F(ProcFixture, ScanHandsOutReadableProcesses)
{
    // Only 10 and 20 are complete. Process 11 lacks statm, 12 has too few stat fields, and self
    // and the plain file stat are not process numbers, so none of these may be handed out.
    put("proc/10/stat", "10 (ten) " + kTail21 + "\n");
    put("proc/10/statm", "1 2 3 4 5 6 7\n");
    put("proc/11/stat", "11 (no statm) " + kTail21 + "\n");
    put("proc/12/stat", "12 (short) S 1\n");
    put("proc/12/statm", "1 2 3 4 5 6 7\n");
    put("proc/20/stat", "20 (twenty) " + kTail21 + "\n");
    put("proc/20/statm", "9 8 7 6\n");
    put("proc/self/stat", "1 (self) " + kTail21 + "\n");
    put("proc/self/statm", "1 2 3 4\n");
    put("proc/stat", "cpu 1 2 3 4\n");

    Scan scan;
    // The callbacks are plain function pointers and cannot capture, so the Scan travels through
    // the user pointer.
    read_proc_dir(
        [](zur_proc_info_t* info, void* user) {
            static_cast<Scan*>(user)->seen.emplace_back(info->pid, std::string(info->name) + ":" +
                                                                       std::to_string(info->resident));
        },
        [](bool ok, void* user) { static_cast<Scan*>(user)->done = ok; }, &scan);
    // Directory order is unspecified, so the results are sorted before they are compared. The
    // number behind the name is resident, the second field of statm.
    std::sort(scan.seen.begin(), scan.seen.end());
    EXPECT_EQ(scan.seen, (std::vector<std::pair<int32_t, std::string>>{{10, "ten:2"}, {20, "twenty:8"}}));
    EXPECT_EQ(scan.done, 1);
    EXPECT_EQ(CapturedLog::count("Unable to read string from " + root_ + "/proc/11/statm"), 1u);
    // Fields are counted from the state letter: the line of process 12 has only S and 1 there.
    EXPECT_EQ(CapturedLog::count("Unable to parse line: not enough number of fields 2"), 1u);

    std::filesystem::remove_all(root_ + "/proc");
    Scan failed;
    // The final callback runs even when the directory cannot be opened, then with false. No
    // process is handed out, so the first callback may be null here.
    read_proc_dir(
        nullptr, [](bool ok, void* user) { static_cast<Scan*>(user)->done = ok; }, &failed);
    EXPECT_EQ(failed.done, 0);
    EXPECT_EQ(CapturedLog::count("Unable to open /proc, No such file or directory"), 1u);
}

TEST_F(ProcFixture, Uptime)
{
    put("proc/uptime", "1120.01 17742.11\n");
    zur_cpu_uptime_t uptime{0, 0};
    ASSERT_TRUE(get_cpu_stats(&uptime));
    // The record holds single precision, so the values are compared as floats.
    EXPECT_FLOAT_EQ(uptime.uptime, 1120.01f);
    EXPECT_FLOAT_EQ(uptime.idle, 17742.11f);

    std::filesystem::remove(root_ + "/proc/uptime");
    EXPECT_FALSE(get_cpu_stats(&uptime));
    EXPECT_EQ(CapturedLog::count("Unable to read system uptime"), 1u);
}

TEST_F(ProcFixture, CpuUtilizationSamples)
{
    zur_proc_stats_t stats;
    ASSERT_EQ(zur_proc_stats_init(&stats), 0);
    EXPECT_GE(stats.num_cpus, 1);
    EXPECT_EQ(stats.first_sample, 1);
    // Replaces the real number of processors, so that the percentages below are the same on every
    // machine.
    stats.num_cpus = 4;

    // Only the first four numbers of the cpu line count, here 4000 in all. Adding the two sevens
    // would make the next difference 386 instead of 400 and its result miss 200.
    put("proc/stat", "cpu  1000 0 1000 2000 7 7\ncpu0 1 2 3 4\n");
    put(ownStatPath(), ownStat(100, 100));
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 0.0f); // first sample
    EXPECT_EQ(stats.first_sample, 0);

    // Two of four processors busy for 100 ticks each.
    put("proc/stat", "cpu  1200 0 1200 2000\n");
    put(ownStatPath(), ownStat(200, 200));
    // The process used 200 ticks of the machine's 400, a share of one half, times 4 processors
    // times 100 percent.
    EXPECT_FLOAT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 200.0f);

    // Fewer than 10 machine ticks: 0.
    put("proc/stat", "cpu  1205 0 1204 2000\n");
    put(ownStatPath(), ownStat(205, 204));
    // The sum went from 4400 to 4409, a difference of 9.
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 0.0f);

    // Never more than all processors.
    put("proc/stat", "cpu  1215 0 1214 2000\n");
    put(ownStatPath(), ownStat(1205, 1204));
    // About 2000 process ticks stand against at most 29 machine ticks, far beyond the limit of 4
    // times 100.
    EXPECT_FLOAT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 400.0f);

    // Unreadable contents: -1 without a warning, the record untouched.
    const zur_proc_stats_t before = stats;
    put("proc/stat", "intr 1 2 3\n");
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    // Here the machine line is good and only the process line is bad, so the sampler must not
    // store the new machine figures until both have been parsed; the bytewise comparison below
    // would show it.
    put("proc/stat", "cpu  1300 0 1300 2000\n");
    put(ownStatPath(), "1 (x) S\n");
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    EXPECT_EQ(std::memcmp(&before, &stats, sizeof(stats)), 0);

    // Missing files: -1.
    std::filesystem::remove(root_ + "/proc/stat");
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    EXPECT_TRUE(CapturedLog::snapshot().empty());

    EXPECT_EQ(zur_proc_stats_init(nullptr), -1);
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(nullptr), -1.0f);
}

TEST_F(ProcFixture, ResidentSize)
{
    zur_proc_stats_t stats;
    ASSERT_EQ(zur_proc_stats_init(&stats), 0);
    put("proc/self/statm", "1000 25 10 1 0 50 0\n");
    const uint64_t page_kb = static_cast<uint64_t>(sysconf(_SC_PAGESIZE) / 1024);
    EXPECT_EQ(zur_proc_stats_get_rss_kb(&stats), page_kb * 25);
    // The size comes from the file alone, so a null record gives the same answer: 25 resident
    // pages, or 100 kB with pages of 4 kB.
    EXPECT_EQ(zur_proc_stats_get_rss_kb(nullptr), page_kb * 25);
    put("proc/self/statm", "garbage\n");
    // 0 stands for a failed read, whether the content is bad or the file is gone.
    EXPECT_EQ(zur_proc_stats_get_rss_kb(&stats), 0u);
    std::filesystem::remove(root_ + "/proc/self/statm");
    EXPECT_EQ(zur_proc_stats_get_rss_kb(&stats), 0u);

    zur_platform_set_root(nullptr);
    EXPECT_GT(zur_proc_stats_get_rss_kb(nullptr), 0u);
}

TEST_F(ProcFixture, OpenFailureWarningWindow)
{
    // Time of the last warning in microseconds; 0 means there was none, so the first failure warns
    // at once.
    uint64_t ts = 0;
    SelfStats::warnOpenFailure("/proc/stat", EMFILE, &ts);
    EXPECT_EQ(CapturedLog::count_prefix(
                  "[proc] RLIMIT_NOFILE reached: cannot open /proc/stat (Too many open files); "
                  "soft limit="),
              1u);
    EXPECT_NE(ts, 0u);
    SelfStats::warnOpenFailure("/proc/stat", ENFILE, &ts);
    EXPECT_EQ(CapturedLog::snapshot().size(), 1u); // within 600 s
    // Moves the record back by 600 s instead of waiting for the window to pass.
    ts -= 600000000ull;                            // the window has passed
    SelfStats::warnOpenFailure("/proc/stat", ENFILE, &ts);
    EXPECT_EQ(CapturedLog::count(
                  "[proc] System-wide open file limit reached: cannot open /proc/stat (Too many open "
                  "files in system)"),
              1u);
    // Other errors say nothing but still open a window.
    uint64_t other = 0;
    SelfStats::warnOpenFailure("/x", ENOENT, &other);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(CapturedLog::snapshot().size(), 2u);
    // Without a record every failure warns.
    SelfStats::warnOpenFailure("/x", EMFILE, nullptr);
    SelfStats::warnOpenFailure("/x", EMFILE, nullptr);
    // The two calls without a record add one line each to the two already there.
    EXPECT_EQ(CapturedLog::snapshot().size(), 4u);
}

// With the descriptor limit really exhausted the sampler warns once, stays
// silent, and a successful sample in between restarts the window.
TEST_F(ProcFixture, ExhaustedDescriptorsWarnOnce)
{
    put("proc/stat", "cpu  1000 0 1000 2000\n");
    put(ownStatPath(), ownStat(100, 100));
    zur_proc_stats_t stats;
    ASSERT_EQ(zur_proc_stats_init(&stats), 0);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> held;
    auto exhaust = [&] {
        for (;;) {
            const int fd = dup(0);
            if (fd < 0) {
                // ASSERT leaves only the lambda, so the test itself would go on. Any error but
                // EMFILE means that the limit was not what stopped dup.
                ASSERT_EQ(errno, EMFILE);
                return;
            }
            held.push_back(fd);
        }
    };
    auto release = [&] {
        for (int fd : held)
            close(fd);
        held.clear();
    };
    // A little room above what is open now, so the release below is enough
    // for the sampler to open its files again.
    rlim_t open_now = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++open_now;
    struct rlimit low = saved;
    // Lowering the soft limit also keeps the number of descriptors to use up small, whatever the
    // machine allows.
    low.rlim_cur = open_now + 16;
    ASSERT_LE(low.rlim_cur, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    const std::string prefix = "[proc] RLIMIT_NOFILE reached: cannot open " + root_ + "/proc/stat";
    exhaust();
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    // The second failure falls inside the window opened by the first and adds no line.
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    release();
    EXPECT_EQ(CapturedLog::count_prefix(prefix), 1u);
    EXPECT_EQ(
        CapturedLog::count(prefix + " (Too many open files); soft limit=" + std::to_string(low.rlim_cur)),
        1u);

    // The failed samples did not use up the first one, so this success still returns 0. It also
    // clears the warning time, which is why the next failure warns again at once.
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 0.0f);
    EXPECT_EQ(stats.cpu_warn_ts, 0u);
    exhaust();
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), -1.0f);
    release();
    // The limit holds for the whole process, so it has to be put back for the tests that follow.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(CapturedLog::count_prefix(prefix), 2u);
}

TEST_F(ProcFixture, PortState)
{
    const std::string base = "sys/class/infiniband/dev0/ports/";
    put(base + "1/state", "4: ACTIVE\n");
    put(base + "2/state", "DOWN\n");
    put(base + "3/state", "");
    // Ports 0 and 256 get a readable file, so their result of unknown can only come from the check
    // of the port number and not from a missing file.
    put(base + "0/state", "4: ACTIVE\n");
    put(base + "256/state", "4: ACTIVE\n");
    struct Case {
        const char* device;
        // The reader drops the number and colon in front of the state if there are any. A size of
        // 4 leaves three characters and the terminator, for the fallback text as well: ACT and
        // unk.
        int port;
        size_t size;
        const char* expected;
    } cases[] = {
        {"dev0", 1, 32, "ACTIVE"},   {"dev0", 2, 32, "DOWN"},    {"dev0", 3, 32, "unknown"},
        {"dev0", 4, 32, "unknown"},  {"dev0", 0, 32, "unknown"}, {"dev0", 256, 32, "unknown"},
        {nullptr, 1, 32, "unknown"}, {"dev0", 1, 4, "ACT"},      {"dev0", 9, 4, "unk"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // Filled with a character that none of the results contains, so an answer that was not
        // written or not terminated does not match.
        std::memset(buffer, 'X', sizeof(buffer));
        zur_rdma_health_read_port_state(c.device, c.port, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << (c.device ? c.device : "null") << " " << c.port;
    }
    const std::string device(300, 'd');
    char buffer[32];
    zur_rdma_health_read_port_state(device.c_str(), 1, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "unknown");
    // With a size of 0 not even a terminator may be written, so the Z has to survive.
    buffer[0] = 'Z';
    zur_rdma_health_read_port_state("dev0", 1, buffer, 0);
    EXPECT_EQ(buffer[0], 'Z');
    // Nothing to compare: the call only has to return.
    zur_rdma_health_read_port_state("dev0", 1, nullptr, 8);
}

TEST_F(ProcFixture, HardwareCounter)
{
    const std::string base = "sys/class/infiniband/dev0/ports/1/hw_counters/";
    put(base + "out_of_buffer", "18446744073709551615\n");
    put(base + "bad", "n/a\n");
    // A value that no file contains. Each failing call below must leave it alone, which the last
    // line checks for all of them at once.
    uint64_t value = 7;
    EXPECT_TRUE(zur_rdma_health_read_counter("dev0", 1, "out_of_buffer", &value));
    // The largest 64-bit number must be read in full, neither capped at the signed maximum nor
    // taken for an error.
    EXPECT_EQ(value, UINT64_MAX);
    value = 7;
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 1, "bad", &value));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 1, "missing", &value));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 0, "out_of_buffer", &value));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 256, "out_of_buffer", &value));
    EXPECT_FALSE(zur_rdma_health_read_counter(nullptr, 1, "out_of_buffer", &value));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 1, nullptr, &value));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 1, "out_of_buffer", nullptr));
    EXPECT_FALSE(zur_rdma_health_read_counter("dev0", 1, std::string(250, 'c').c_str(), &value));
    EXPECT_EQ(value, 7u);
}

TEST(RdmaHealth, CounterTable)
{
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"req_transport_retries_exceeded", "peer (YRN) unreachable / not acking"},
        {"local_ack_timeout_err", "peer (YRN) unreachable / not acking"},
        {"req_rnr_retries_exceeded", "peer not posting receives (YRN worker stall)"},
        {"rnr_nak_retry_err", "peer not posting receives (YRN worker stall)"},
        {"out_of_buffer", "peer not posting receives (YRN worker stall)"},
        {"packet_seq_err", "fabric loss / corruption"},
        {"out_of_sequence", "fabric loss / corruption"},
        {"rx_icrc_encapsulated", "fabric loss / corruption"},
        {"np_cnp_sent", "RoCE congestion (ECN/PFC)"},
        {"rp_cnp_handled", "RoCE congestion (ECN/PFC)"},
    };
    // The loop indexes both tables with the positions of this list, so the sizes must agree before
    // it runs. Names and causes are parallel arrays, and a new counter needs its entry at the same
    // place in both.
    ASSERT_EQ(expected.size(), static_cast<size_t>(ZUR_RDMA_HEALTH_COUNTER_COUNT));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(zur_rdma_health_counter_names[i], expected[i].first);
        EXPECT_EQ(zur_rdma_health_counter_causes[i], expected[i].second);
    }
}

TEST(ProcStatsReal, OwnProcessOnThisMachine)
{
    zur_platform_set_root(nullptr);
    zur_proc_stats_t stats;
    ASSERT_EQ(zur_proc_stats_init(&stats), 0);
    EXPECT_EQ(zur_proc_stats_get_cpu_utilization(&stats), 0.0f);
    // Burn CPU until the machine counters move enough for a real sample.
    float use = 0;
    const int64_t deadline = monotonicNs() + 5000000000ll;
    // A sample stays 0 until the machine has counted at least 10 ticks, so the test spins in steps
    // of 20 ms and gives up after 5 s.
    while (monotonicNs() < deadline) {
        measure(20);
        use = zur_proc_stats_get_cpu_utilization(&stats);
        if (use > 0) break;
    }
    EXPECT_GT(use, 0.0f);
    EXPECT_LE(use, 100.0f * stats.num_cpus);

    bool found = false;
    read_proc_dir(
        [](zur_proc_info_t* info, void* user) {
            // Stays false if the own process is not handed out or has no resident pages. The final
            // callback is null here, so the scan has to do without one.
            if (info->pid == getpid()) *static_cast<bool*>(user) = info->resident > 0;
        },
        nullptr, &found);
    EXPECT_TRUE(found);
}

} // namespace
