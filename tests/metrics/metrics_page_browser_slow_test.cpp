// The metrics page in headless Chromium, as a user sees it: pages written by
// metrics_page_writer from batches of the Python encoder, driven over the
// DevTools protocol by metrics_page_browser.py. Screenshots stay in
// <build>/tests/metrics/browser_outputs.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Hands the command to the shell and returns everything read from its pipe. The status is what
// pclose returns, a wait status rather than a plain exit code, so callers compare it only with 0.
// If the pipe cannot be opened, the status is -1 and the text is empty.
std::string RunCommand(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char chunk[4096];
    // Reading until fread returns 0 empties the pipe before pclose waits, so a child with a lot of
    // output is not left blocked on a full pipe.
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        out.append(chunk, n);
    status = pclose(pipe);
    return out;
}

TEST(MetricsPageBrowser, UserSessionInChromium)
{
    if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    const std::string dir = ZUR_TEST_BUILD_DIR "/tests/metrics";
    const std::string src = ZUR_TEST_SOURCE_DIR "/tests/metrics";
    const std::string outputs = dir + "/browser_outputs";
    int status = 0;
    for (const char* kind : {"hour", "days"}) {
        const std::string batches = outputs + "/" + kind + ".bin";
        const std::string page = outputs + "/" + kind + ".html";
        // Each && runs the next step only after the one before it succeeded, so the writer starts
        // only once the encoder has finished, and a failure anywhere in the chain gives a nonzero
        // status.
        std::string log = RunCommand("mkdir -p " + outputs + " && /usr/bin/python3 " + src +
                                         "/metrics_page_fixture.py " + kind + " " + batches + " && " + dir +
                                         "/metrics_page_writer " + batches + " " + page,
                                     status);
        ASSERT_EQ(status, 0) << log;
    }
    const std::string log = RunCommand("/usr/bin/python3 " + src + "/metrics_page_browser.py " + outputs +
                                           "/hour.html " + outputs + "/days.html " + outputs,
                                       status);
    EXPECT_EQ(status, 0) << log;
    // The driver runs as a single command with its error stream joined to its output, so a stray
    // warning fails this check even when the exit status is 0.
    EXPECT_EQ(log, "ok\n");
}

} // namespace
