#pragma once

// Runs the current test again in a process of its own, for a test that
// needs what the product keeps once per process (a symbol looked up at its
// first use, a line logged once, a rate limit, a setting read once) as a new
// process has it, whatever the tests before it in this process did:
//
//   TEST(Suite, Name)
//   {
//       if (!zur::test::InFreshProcess()) return;
//       ... the test ...
//   }
//
// In the first process the call starts the program again with a filter of
// this one test, waits for it and fails the test unless it ran and passed
// there; its output comes on the same standard output and error. In that
// second process the call returns true and the test runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/zur_env.h"

extern char** environ;

namespace zur::test {

inline bool InFreshProcess()
{
    // "<fd>:<test>": the second process writes one byte to the descriptor
    // to show that the filter found its test (a filter that matches nothing
    // passes too).
    static constexpr char kMark[] = "ZUR_TEST_FRESH_PROCESS";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* mark = getenv(kMark)) {
        const char* colon = strchr(mark, ':');
        if (colon && name == colon + 1) {
            const int fd = atoi(mark);
            const char ran = 1;
            if (write(fd, &ran, 1) != 1) ADD_FAILURE() << "could not report to the first process";
            close(fd);
            // Programs this test starts are no second process of it.
            unsetenv(kMark);
            return true;
        }
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << strerror(errno);
        return false;
    }
    // The descriptor's number in the second process: the one above the
    // standard three, which a new process has free.
    constexpr int kChildFd = 3;
    std::vector<std::string> env;
    // The code under test changes the environment under this lock.
    zur_env_read_lock();
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // One report file per program, not one overwritten by each test.
        if (entry.rfind(std::string(kMark) + "=", 0) == 0 || entry.rfind("GTEST_OUTPUT=", 0) == 0) continue;
        env.push_back(entry);
    }
    zur_env_read_unlock();
    env.push_back(std::string(kMark) + "=" + std::to_string(kChildFd) + ":" + name);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + name;
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string brief = std::string("--gtest_brief=") + (GTEST_FLAG_GET(brief) ? "1" : "0");
    char* argv[] = {program.data(), filter.data(), disabled.data(), brief.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    // What this process printed comes before the second one's text.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "posix_spawn: " << strerror(rc);
        return false;
    }
    char ran = 0;
    ssize_t n;
    do
        n = read(fds[0], &ran, 1);
    while (n < 0 && errno == EINTR);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(n, 1) << name << " did not run in its own process";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed in its own process (status " << status << "); its output is above";
    return false;
}

} // namespace zur::test
