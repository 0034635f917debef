/*
 * Tests the logger from two sides. Environment filtering, thread safety and the file sink are
 * observed from outside: a probe program runs in a shell, and its exit code and output lines are
 * compared with patterns. The other tests call the logger within this process, through a memory
 * stream, a user function or a context, and the last one loads two shared objects and lets one
 * adopt the other's sink. Logger state is process-wide, so a test that logs here first sets up its
 * own sink.
 */
#include "common/zur_log.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kProbe = std::string(ZUR_TEST_BUILD_DIR) + "/tests/common/log_probe";

struct ProbeResult {
    // Exit code of the probe, or -1 when the pipe could not be opened.
    int status;
    std::vector<std::string> lines;
};

// Runs the probe with a clean logger environment plus `env`, capturing stderr.
ProbeResult runProbe(const std::string& env, const std::string& args)
{
    // `env` drops the three variables before it applies the new assignments, so settings of the
    // calling shell cannot change a result. Neither `env` nor `args` is quoted: the shell splits
    // them at spaces, which lets one string carry several assignments or arguments.
    const std::string cmd = "env -u ZUR_API_LOG_LEVEL -u API_LOG_LEVEL -u ZUR_LOG_THREAD_SAFE " + env + " " +
                            kProbe + " " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ProbeResult result{-1, {}};
    if (!pipe) return result;
    std::string text;
    char buffer[4096];
    // The output is read to its end before pclose(), which waits for the probe to exit. The thread
    // test prints 8000 records of over 200 characters, more than a pipe holds, so waiting first
    // would leave both sides blocked.
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
    result.status = WEXITSTATUS(pclose(pipe));
    std::istringstream in(text);
    // getline() yields no extra line after a final newline, so empty output gives an empty vector.
    for (std::string line; std::getline(in, line);) result.lines.push_back(line);
    return result;
}

// Matches the bracketed date and time with milliseconds, and one space. It holds no capture group,
// so a pattern appended to it counts its own groups from 1.
const std::string kPrefix = R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";

// Global because the user log function has no argument through which a test could pass its own
// storage.
std::vector<std::string> captured;

// Puts the level before the text so that one comparison checks both, as in "6:still captured". A
// record longer than 511 characters is cut by vsnprintf().
void capture(int level, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    captured.push_back(std::to_string(level) + ":" + buffer);
}

} // namespace

TEST(Log, LevelFromEnvironmentFiltersRecords)
{
    struct Case {
        std::string env;
        std::vector<std::string> expected;
    };
    // Without a usable level nothing is printed. Level 4 stops after warnings and level 6 after
    // info. With both names set, 6 under the prefixed name beats 7 under the bare one, so the
    // debug record is missing. A negative level lets all five records through. Notice records
    // carry no tag.
    const std::vector<Case> cases = {
        {"", {}},
        {"ZUR_API_LOG_LEVEL=verbose", {}},
        {"ZUR_API_LOG_LEVEL=4", {"[error] error record", "[warning] warning record"}},
        {"API_LOG_LEVEL=6",
         {"[error] error record", "[warning] warning record", "notice record", "[info] info record"}},
        {"ZUR_API_LOG_LEVEL=6 API_LOG_LEVEL=7",
         {"[error] error record", "[warning] warning record", "notice record", "[info] info record"}},
        {"ZUR_API_LOG_LEVEL=-2",
         {"[error] error record", "[warning] warning record", "notice record", "[info] info record",
          "[debug] debug record"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const ProbeResult r = runProbe(c.env, "levels");
        ASSERT_EQ(r.status, 0);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the
        // expected size.
        ASSERT_EQ(r.lines.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // Square brackets would form a character class in the pattern, so a backslash goes
            // before each: "[info] info record" becomes "\[info\] info record".
            EXPECT_TRUE(std::regex_match(r.lines[i], std::regex(kPrefix + std::regex_replace(c.expected[i],
                                                                                     std::regex(R"([\[\]])"),
                                                                                     R"(\$&)") +
                                                              "$")))
                << r.lines[i];
        }
    }
}

TEST(Log, RecordsFromManyThreadsNeverInterleave)
{
    const int threads = 16, records = 500;
    const ProbeResult r = runProbe("ZUR_API_LOG_LEVEL=6", "threads " + std::to_string(threads) + " " +
                                                              std::to_string(records));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), static_cast<size_t>(threads * records));
    // Group 2 is one letter and must be followed by 199 copies of itself. Another thread's text
    // inside a record breaks that run, and a cut record lacks " end".
    const std::regex line(kPrefix + R"(\[info\] t(\d+) r\d+ ([a-z])\2{199} end$)");
    for (const auto& l : r.lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST(Log, FileLoggerInMissingFolderFallsBackToStderr)
{
    // Opening the file fails because the folder does not exist. The probe reports that with exit
    // code 1, yet its next record still has to appear on stderr.
    const ProbeResult r = runProbe("", "file /nonexistent-folder/x/log.txt");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(r.lines[0], std::regex(kPrefix + R"(\[info\] after file init$)")));
}

TEST(Log, FileLoggerWritesRecordsToTheFile)
{
    // mkdtemp() overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zur_log_testXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/log.txt";
    const ProbeResult r = runProbe("", "file " + path);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.lines.empty());
    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(kPrefix + R"(\[info\] after file init$)")));
    // The file goes first, because rmdir() removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(Log, DumpHexLayout)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    zur_dump_hex("0123456789ABCDEFGHIJ", 20, stream);
    zur_dump_hex("ignored", 0, stream);
    // The stream sets `text` and `size` when it is flushed or closed, so they may be read only
    // after this call. The buffer then belongs to the test, which frees it.
    fclose(stream);
    // Twenty bytes make one row of 16 and one of 4. The short row is padded in both columns, and
    // the call with length 0 adds nothing.
    const std::string expected =
        "30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |  0123456789ABCDEF \n"
        "47 48 49 4A                                       |  GHIJ             \n";
    EXPECT_EQ(std::string(text, size), expected);
    free(text);
}

TEST(Log, LogHexThroughUserFunctionPadsShortLine)
{
    // log_hex() emits its rows at level 7, so a lower limit here would filter them out.
    zur_set_log_func(capture, 7);
    const unsigned char bytes[20] = {0x00, 0x41, 0x7f, 0x20, 0x7e, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'x', 'y', 'z', 0xff};
    log_hex(bytes, sizeof(bytes));
    log_hex(bytes, 0);
    ASSERT_EQ(captured.size(), 2u);
    // Bytes outside 0x20 to 0x7e show as dots: 0x00 and 0x7f do, while the space and "~" appear as
    // themselves.
    EXPECT_EQ(captured[0], "7:00 41 7F 20 7E 01 02 03  04 05 06 07 08 09 0A 0B  |  .A. ~........... ");
    // The hex column is padded to keep the bar aligned, but the text column is not, unlike in
    // zur_dump_hex().
    EXPECT_EQ(captured[1], "7:78 79 7A FF                                       |  xyz. ");

    // The user function outlives sink changes.
    captured.clear();
    EXPECT_FALSE(zur_enable_syslog_and_stream(nullptr));
    zur_close_logger();
    zur_log_info("still %s", "captured");
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0], "7:[logger] [zur_enable_syslog_and_stream] syslog-and-stream not supported for "
                           "FUNCTION facility");
    EXPECT_EQ(captured[1], "6:still captured");
}

TEST(Log, FilteredRecordIsNotFormatted)
{
    zur_init_stderr_logger(4);
    int evaluated = 0;
    // Counts evaluations of a log argument. At level 4 the debug call must skip its arguments
    // altogether, and the error call must evaluate them once.
    auto touch = [&] { return ++evaluated; };
    zur_log_debug("%d", touch());
    EXPECT_EQ(evaluated, 0);
    zur_log_error("%d", touch());
    EXPECT_EQ(evaluated, 1);
}

TEST(Log, OwnContextDoesNotRegister)
{
    zur_init_stderr_logger(6);
    zur_logger_ctx_t* ctx = zur_get_logger_ctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->facility, ZUR_LOG_FACILITY_STDERR);
    EXPECT_EQ(ctx->stream, stderr);
    EXPECT_EQ(ctx->log_func, nullptr);
    EXPECT_EQ(ctx->level, 6);
    // Registering the logger's own context succeeds but changes nothing. Were the flag set, the
    // logger would count as a guest of itself and refuse to close, as the plug-in does below.
    EXPECT_TRUE(_zur_register_logger(ctx));
    EXPECT_FALSE(is_registered);
    EXPECT_FALSE(_zur_register_logger(nullptr));
    zur_destroy_logger_ctx(ctx);
}

TEST(Log, ContextLayoutIsFixed)
{
    // A context passes between separately built copies of the logger, so moving a field would make
    // an existing plug-in read the wrong bytes. The numbers hold for 8-byte pointers.
    EXPECT_EQ(offsetof(zur_logger_ctx_t, facility), 0u);
    EXPECT_EQ(offsetof(zur_logger_ctx_t, stream), 8u);
    EXPECT_EQ(offsetof(zur_logger_ctx_t, log_func), 16u);
    EXPECT_EQ(offsetof(zur_logger_ctx_t, level), 24u);
    EXPECT_EQ(offsetof(zur_logger_ctx_t, mutex), 32u);
    EXPECT_EQ(sizeof(zur_logger_ctx_t), 40u);
}

// The host is the real library; the plug-in carries its own hidden copy of
// the logger and, once registered, writes into the host's log file.
TEST(Log, PluginAdoptsHostLogger)
{
    const std::string api = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_api.so.1";
    const std::string plugin = std::string(ZUR_TEST_BUILD_DIR) + "/tests/plugins/liblog_fixture_plugin.so";
    // RTLD_GLOBAL offers the host's symbols to objects loaded later, so the address checks below
    // show that the plug-in still binds to its own logger.
    void* host = dlopen(api.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(host, nullptr) << dlerror();
    void* plug = dlopen(plugin.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(plug, nullptr) << dlerror();

    // dlsym() returns untyped pointers, so the compiler cannot check these signatures; they must
    // be kept equal to the exported functions by hand.
    auto host_init_file = reinterpret_cast<bool (*)(const char*, int)>(dlsym(host, "zur_init_file_logger"));
    auto host_get_ctx = reinterpret_cast<zur_logger_ctx_t* (*)()>(dlsym(host, "zur_get_logger_ctx"));
    auto host_free_ctx = reinterpret_cast<void (*)(zur_logger_ctx_t*)>(dlsym(host, "zur_destroy_logger_ctx"));
    auto host_close = reinterpret_cast<void (*)()>(dlsym(host, "zur_close_logger"));
    auto host_log = dlsym(host, "_zur_log");
    auto host_level = dlsym(host, "zur_log_level");
    auto reg = reinterpret_cast<bool (*)(zur_logger_ctx_t*)>(dlsym(plug, "zur_register_logger"));
    auto plug_log = reinterpret_cast<void (*)(int, const char*)>(dlsym(plug, "fixture_log"));
    auto plug_log_addr = reinterpret_cast<const void* (*)()>(dlsym(plug, "fixture_log_function_address"));
    auto plug_level_addr = reinterpret_cast<const void* (*)()>(dlsym(plug, "fixture_log_level_address"));
    auto plug_registered = reinterpret_cast<bool (*)()>(dlsym(plug, "fixture_is_registered"));
    auto plug_close = reinterpret_cast<bool (*)()>(dlsym(plug, "fixture_close_logger"));
    ASSERT_TRUE(host_init_file && host_get_ctx && host_free_ctx && host_close && host_log && host_level && reg &&
                plug_log && plug_log_addr && plug_level_addr && plug_registered && plug_close);

    // The plug-in's logger is its own code and state, not the host's symbols.
    EXPECT_NE(plug_log_addr(), host_log);
    EXPECT_NE(plug_level_addr(), host_level);
    EXPECT_EQ(dlsym(plug, "_zur_log"), nullptr) << "plug-in must not export its logger";

    char dir[] = "/tmp/zur_log_pluginXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/host.log";
    ASSERT_TRUE(host_init_file(path.c_str(), 6));
    zur_logger_ctx_t* ctx = host_get_ctx();
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(reg(ctx));
    // The context is freed right after registration, and the records logged afterwards must still
    // reach the file, so the plug-in cannot depend on this pointer.
    host_free_ctx(ctx);
    EXPECT_TRUE(plug_registered());

    plug_log(6, "hello from the plug-in");
    plug_log(7, "filtered by the adopted level");
    // A registered logger refuses to close or re-initialise: the host's file stays open.
    EXPECT_FALSE(plug_close());
    plug_log(3, "after refused close");
    // Closing the host's sink comes before reading, so that buffered records are in the file.
    host_close();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kPrefix + R"(\[info\] \[fixture\] hello from the plug-in$)")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kPrefix + R"(\[error\] \[fixture\] after refused close$)")));
    std::remove(path.c_str());
    rmdir(dir);
}
