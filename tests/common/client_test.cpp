/*
 * Checks the client identity record and the host name that fills it, then the status texts, the
 * error message kept for the process and the forced exit. The host name tests share a fixture,
 * because they change environment variables that the name lookup reads; they expect the configured
 * value to be used as it stands and the system's name to be shortened at its first dot. Cases that
 * would disturb the test process itself, a changed system name and a SIGKILL, run in a child
 * process.
 */
#include "common/zur_client.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_log.h"

namespace {

// Keeps the caller's ZUR_HOST_NAME across a test, so tests may set or unset it freely and in any
// order.
class HostNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* saved = getenv("ZUR_HOST_NAME");
        had_ = saved != nullptr;
        // Copied at once, since a later setenv or unsetenv may invalidate the pointer that getenv
        // returned.
        if (had_) saved_ = saved;
    }
    void TearDown() override
    {
        // A variable that was unset must be unset again; writing back an empty string would leave
        // it present.
        if (had_)
            setenv("ZUR_HOST_NAME", saved_.c_str(), 1);
        else
            unsetenv("ZUR_HOST_NAME");
        unsetenv("HOST_NAME");
    }
    bool had_ = false;
    std::string saved_;
};

TEST_F(HostNameTest, ConfiguredNameIsCutToTheRecord)
{
    const std::string long_name(70, 'h');
    // The value has 10 + 10 + 70 = 90 characters, so the 63 kept ones end inside the last run of
    // 'h'.
    setenv("ZUR_HOST_NAME", (long_name.substr(0, 10) + ".with.dots" + long_name).c_str(), 1);
    zur_client_id_t* id = zur_client_id_allocate();
    ASSERT_NE(id, nullptr);
    // Taken as it is: no cut at the dot, the first 63 characters and a NUL.
    EXPECT_EQ(std::string(id->host_name), (long_name.substr(0, 10) + ".with.dots" + long_name).substr(0, 63));
    EXPECT_EQ(id->host_name[63], '\0');
    EXPECT_EQ(id->port, 0);
    free(id);
}

TEST_F(HostNameTest, BufferBoundsAndOnlyThePrefixedName)
{
    setenv("ZUR_HOST_NAME", "collector-7", 1);
    char small[5];
    // Filled with a non-zero byte so that a missing terminator would show: five bytes hold "coll"
    // and its NUL.
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(zur_get_hostname(small, sizeof(small)), small);
    EXPECT_STREQ(small, "coll");

    // The bare form is not read for this setting.
    unsetenv("ZUR_HOST_NAME");
    setenv("HOST_NAME", "bare-form", 1);
    char buffer[64];
    ASSERT_NE(zur_get_hostname(buffer, sizeof(buffer)), nullptr);
    EXPECT_STRNE(buffer, "bare-form");
}

TEST_F(HostNameTest, SystemNameIsCutAtTheFirstDot)
{
    unsetenv("ZUR_HOST_NAME");
    char system_name[256] = {};
    // One byte is held back because gethostname need not terminate a name it cuts; the zeroed last
    // byte does.
    ASSERT_EQ(gethostname(system_name, sizeof(system_name) - 1), 0);
    // Without a dot, find gives npos and substr keeps the whole name.
    const std::string expected = std::string(system_name).substr(0, std::string(system_name).find('.'));
    char buffer[64];
    ASSERT_EQ(zur_get_hostname(buffer, sizeof(buffer)), buffer);
    EXPECT_EQ(std::string(buffer), expected.substr(0, 63));
}

// A host name with a domain, set in a private UTS namespace of a child.
TEST_F(HostNameTest, DomainNameGivesTheShortName)
{
    unsetenv("ZUR_HOST_NAME");
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // The name is changed in a forked child, whose new namespace ends with it; the result comes
    // back as text through the pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        char result[128] = "SKIP";
        // 64 characters, the most the kernel keeps: too long for the
        // record's buffer, while its short name fits.
        static const char kName[] = "node7.rack2.example.com.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
        static_assert(sizeof(kName) - 1 == 64);
        // Both calls need privileges. If either fails, result keeps its "SKIP" and the parent
        // skips the test.
        if (unshare(CLONE_NEWUTS) == 0 && sethostname(kName, sizeof(kName) - 1) == 0) {
            zur_client_id_t* id = zur_client_id_allocate();
            char small[4];
            if (!id || !zur_get_hostname(small, sizeof(small)))
                strcpy(result, "NULL");
            else
                snprintf(result, sizeof(result), "%s|%s", id->host_name, small);
            free(id);
        }
        ssize_t ignored = write(pipe_fds[1], result, strlen(result));
        (void)ignored;
        // Leaves without exit handlers or a return into the test runner, which would otherwise go
        // on running tests in the child.
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the pipe.
    close(pipe_fds[1]);
    char result[128] = {};
    ssize_t got = 0, n;
    // Collects until end of file, as a pipe may deliver in pieces; the byte held back keeps the
    // zeroed buffer terminated.
    while ((n = read(pipe_fds[0], result + got, sizeof(result) - 1 - got)) > 0)
        got += n;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (std::string(result) == "SKIP") GTEST_SKIP() << "no permission for a private UTS namespace";
    // The record gets the whole short name, the four-byte buffer three characters and a NUL.
    EXPECT_STREQ(result, "node7|nod");
}

TEST(ClientId, CopyAndLayout)
{
    zur_client_id_t source;
    memset(&source, 0, sizeof(source));
    strcpy(source.host_name, "alpha");
    source.port = 65535;
    zur_client_id_t target;
    // A pattern other than zero, so the comparison of all 64 bytes also proves that the bytes
    // after "alpha" were copied.
    memset(&target, 0x5a, sizeof(target));
    zur_client_id_copy(&target, &source);
    EXPECT_EQ(memcmp(target.host_name, source.host_name, sizeof(source.host_name)), 0);
    EXPECT_EQ(target.port, 65535);

    testing::internal::CaptureStdout();
    zur_client_id_print();
    zur_client_id_print_struct_layout();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Client identifier zur_client_id_t\n"
                                                      "\n"
                                                      "Field                 Offset    Size"
                                                      " host_name                  0         64\n"
                                                      " port                       64        2\n");
}

TEST(StatusString, Table)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Ok"}, {1, "No memory"}, {2, "Unknown status"}, {-1, "Unknown status"}, {45, "Unknown status"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_STREQ(zur_status_string(status), text) << status;
}

TEST(ErrorMessage, SetAndGet)
{
    // The text lives for the process: "No error." holds only before the
    // first message (a repeated run keeps the last one).
    static bool first_run = true;
    // The static flag lets the test be repeated in one process, where the earlier message is still
    // set.
    if (first_run) {
        EXPECT_STREQ(zur_get_error_message(), "No error.");
    }
    first_run = false;
    zur_set_error_message("code %d", 5);
    EXPECT_STREQ(zur_get_error_message(), "code 5");
    // Longer than a typical fixed buffer: the text must come back whole, with the "!" at its end.
    const std::string long_text(5000, 'e');
    zur_set_error_message("%s!", long_text.c_str());
    EXPECT_EQ(std::string(zur_get_error_message()), long_text + "!");
    zur_set_error_message("%s", "");
    EXPECT_STREQ(zur_get_error_message(), "");
}

TEST(ForceExit, KillsItselfWithSigkill)
{
    // Runs the death test in a freshly started process instead of a bare fork, which is unreliable
    // once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The logger is set up inside the statement because that part runs in the child, whose stderr
    // is matched against the pattern.
    EXPECT_EXIT(
        {
            zur_init_stderr_logger(ZUR_LOG_LEVEL_INFO);
            zur_force_exit();
        },
        testing::KilledBySignal(SIGKILL), "\\[info\\] Force exiting process with code \\(SIGKILL\\)");
}

} // namespace
