// Children that only their starter waits for: their status survives a loop
// that reaps every child and an ignored SIGCHLD; descriptors, process
// group, signals, time-outs and the kill on the way out; a keeper that
// shares its starter's memory, an environment that moves meanwhile, and a
// keeper killed from outside.

#include "common/zur_child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_reaper.h"
#include "common/zur_env.h"

extern char** environ;

namespace {

using zur::common::ChildProcess;
using zur::common::ChildSetup;
using zur::test::ChildReaper;

// Reads a descriptor to its end.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// A signal mask line of /proc/<pid>/status ("SigBlk:\t<hex>").
unsigned long long Mask(const std::string& status, const std::string& name)
{
    const size_t at = status.find(name + ":\t");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
}

// Waits for a condition until a deadline.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Fields of /proc/<pid>/stat after the command name: the state (field 3)
// and the parent (field 4); an empty state once the pid is gone.
std::pair<std::string, pid_t> StateAndParent(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string line = text.str();
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return {"", -1};
    std::istringstream fields(line.substr(name_end + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return {state, parent};
}

// True while the pid runs (not gone, not a zombie).
bool Running(pid_t pid)
{
    const std::string state = StateAndParent(pid).first;
    return !state.empty() && state != "Z" && state != "X";
}

// Runs a child with its standard output on a pipe; the output and status.
std::pair<std::string, int> RunCaptured(ChildSetup setup, int* start_error = nullptr)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"", -1};
    setup.stdout_fd = fds[1];
    ChildProcess child;
    const int error = child.start(setup);
    close(fds[1]);
    if (start_error) *start_error = error;
    std::string output = ReadAll(fds[0]);
    close(fds[0]);
    return {output, error == 0 ? child.wait() : -1};
}

TEST(ChildProcess, EveryStatusReachesItsStarterWhateverReapsChildren)
{
    struct Case {
        std::vector<std::string> argv;
        bool search_path;
        int start_error;
        int status;
    } cases[] = {
        {{"true"}, true, 0, 0},
        {{"/bin/sh", "-c", "exit 3"}, false, 0, 3 << 8},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false, 0, SIGTERM},
        {{"true"}, false, ENOENT, -1}, // not looked up in PATH
        {{"/no/such/program"}, true, ENOENT, -1},
        {{"/dev/null"}, false, EACCES, -1},
    };
    for (const auto mode : zur::test::kReaperModes) {
        SCOPED_TRACE(ChildReaper::name(mode));
        ChildReaper reaper(mode);
        // Many in a row: a child reaped by another would show as a lost
        // status now and then, not every time.
        for (int round = 0; round < 60; ++round) {
            for (const auto& c : cases) {
                ChildSetup setup;
                setup.argv = c.argv;
                setup.search_path = c.search_path;
                ChildProcess child;
                const int error = child.start(setup);
                ASSERT_EQ(error, c.start_error) << c.argv[0] << " round " << round;
                if (error != 0) continue;
                ASSERT_EQ(child.wait(), c.status) << c.argv.back() << " round " << round;
                EXPECT_EQ(child.pid(), -1);
            }
        }
        EXPECT_EQ(reaper.reaped(), 0);
    }
}

TEST(ChildProcess, DescriptorsGroupAndSignals)
{
    // Standard input from a pipe, output to another.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(write(in[1], "fed\n", 4), 4);
    close(in[1]);
    ChildSetup cat;
    cat.argv = {"cat"};
    cat.search_path = true;
    cat.stdin_fd = in[0];
    const auto fed = RunCaptured(cat);
    close(in[0]);
    EXPECT_EQ(fed, std::make_pair(std::string("fed\n"), 0));

    // The shell's process group (field 5 of its stat line) is its own pid.
    ChildSetup group;
    group.argv = {"/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"};
    group.own_process_group = true;
    const auto ids = RunCaptured(group);
    ASSERT_EQ(ids.second, 0);
    const size_t blank = ids.first.find(' ');
    ASSERT_NE(blank, std::string::npos) << ids.first;
    EXPECT_EQ(ids.first.substr(0, blank) + "\n", ids.first.substr(blank + 1));
    EXPECT_NE(std::to_string(getpgrp()) + "\n", ids.first.substr(blank + 1));

    // An ignored SIGPIPE and a blocked SIGUSR1 are inherited unless the
    // defaults are asked for.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t usr1, saved;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &saved);
    ChildSetup status;
    status.argv = {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
    const auto inherited = RunCaptured(status);
    status.default_signals = true;
    const auto defaults = RunCaptured(status);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    const unsigned long long pipe_bit = 1ull << (SIGPIPE - 1), usr1_bit = 1ull << (SIGUSR1 - 1);
    EXPECT_EQ(Mask(inherited.first, "SigBlk"), usr1_bit) << inherited.first;
    EXPECT_EQ(Mask(inherited.first, "SigIgn") & pipe_bit, pipe_bit) << inherited.first;
    EXPECT_EQ(Mask(defaults.first, "SigBlk"), 0u) << defaults.first;
    EXPECT_EQ(Mask(defaults.first, "SigIgn") & pipe_bit, 0u) << defaults.first;
}

TEST(ChildProcess, TimeOutKillAndTheWayOut)
{
    using Clock = ChildProcess::Clock;
    ChildSetup sleeper;
    sleeper.argv = {"/bin/sh", "-c", "sleep 30 & wait"};
    sleeper.own_process_group = true;
    {
        ChildProcess child;
        ASSERT_EQ(child.start(sleeper), 0);
        EXPECT_FALSE(child.waitUntil(Clock::now())); // a past deadline only looks
        const auto started = Clock::now();
        EXPECT_FALSE(child.waitUntil(started + std::chrono::milliseconds(100)));
        EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(100));
        child.kill();
        EXPECT_TRUE(child.waitUntil(Clock::now() + std::chrono::seconds(20)));
        const pid_t pid = child.pid();
        // Ended but not reaped: the pid is still held.
        EXPECT_EQ(::kill(pid, 0), 0);
        EXPECT_EQ(child.wait(), SIGKILL);
        EXPECT_EQ(child.wait(), -1);
        EXPECT_TRUE(child.waitUntil(Clock::now()));
    }
    pid_t left = -1;
    {
        ChildProcess child;
        ASSERT_EQ(child.start(sleeper), 0);
        left = child.pid();
    }
    // The destructor killed the group and reaped the shell; the group's
    // sleep goes once its new parent has reaped it.
    EXPECT_EQ(::kill(left, 0), -1);
    EXPECT_TRUE(WaitFor([&] { return ::kill(-left, 0) == -1; }));
}

TEST(ChildProcess, TheKeeperSharesItsStartersMemory)
{
    ChildSetup sleeper;
    sleeper.argv = {"/bin/sleep", "30"};
    ChildProcess child;
    ASSERT_EQ(child.start(sleeper), 0);
    const pid_t keeper = StateAndParent(child.pid()).second;
    ASSERT_GT(keeper, 0);
    ASSERT_NE(keeper, getpid());
    // A copy of the starter would grow to its size as the starter rewrites
    // its memory while the program runs; a shared one costs nothing.
    const long same = syscall(SYS_kcmp, getpid(), keeper, KCMP_VM, 0, 0);
    if (same < 0 && errno == ENOSYS) GTEST_SKIP() << "no kcmp on this kernel";
    EXPECT_EQ(same, 0) << "the keeper has an address space of its own";
    child.kill();
    EXPECT_EQ(child.wait(), SIGKILL);
}

TEST(ChildProcess, ProgramsStartWhileTheEnvironmentMoves)
{
    ASSERT_EQ(setenv("ZUR_CHILD_PROCESS_MARK", "kept", 1), 0);
    char** const original = environ;
    // Moves the array under the write lock as a moving realloc does, and
    // spoils the array it left as a freed one may be.
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        char** owned = nullptr;
        while (!stop.load()) {
            zur_env_write_lock();
            size_t count = 0;
            while (environ[count])
                ++count;
            auto moved = static_cast<char**>(malloc((count + 1) * sizeof(char*)));
            memcpy(moved, environ, (count + 1) * sizeof(char*));
            char** const left = environ;
            environ = moved;
            if (left == owned) {
                for (size_t i = 0; i < count; ++i)
                    left[i] = reinterpret_cast<char*>(8);
                free(left);
            }
            owned = moved;
            zur_env_write_unlock();
        }
        zur_env_write_lock();
        environ = original;
        zur_env_write_unlock();
        free(owned);
    });
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_out, 0);
    int failed_starts = 0, lost_marks = 0, last_error = 0;
    for (int round = 0; round < 300; ++round) {
        ChildSetup setup;
        setup.argv = {"/usr/bin/printenv", "ZUR_CHILD_PROCESS_MARK"};
        setup.search_path = true;
        setup.stdout_fd = null_out;
        ChildProcess child;
        const int error = child.start(setup);
        if (error != 0) {
            ++failed_starts;
            last_error = error;
            continue;
        }
        const int status = child.wait();
        // printenv ends with 1 when the mark is not in its environment.
        if (status != 0) ++lost_marks;
    }
    stop = true;
    mover.join();
    close(null_out);
    unsetenv("ZUR_CHILD_PROCESS_MARK");
    EXPECT_EQ(failed_starts, 0) << "last error " << strerror(last_error);
    EXPECT_EQ(lost_marks, 0);
}

TEST(ChildProcess, AKeeperKilledFromOutsideTakesItsProgramGroupAlong)
{
    using Clock = ChildProcess::Clock;
    struct Case {
        const char* script;
        bool needs_sigkill; // ignores SIGTERM
    } cases[] = {
        {"sleep 30 & echo ready; wait", false},
        {"trap '' TERM; sleep 30 & echo ready; wait", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ChildSetup setup;
        setup.argv = {"/bin/sh", "-c", c.script};
        setup.own_process_group = true;
        setup.stdout_fd = out[1];
        ChildProcess child;
        ASSERT_EQ(child.start(setup), 0);
        close(out[1]);
        char ready[6] = {};
        ASSERT_EQ(read(out[0], ready, sizeof ready), 6);
        close(out[0]);
        const pid_t program = child.pid();
        const pid_t keeper = StateAndParent(program).second;
        ASSERT_GT(keeper, 0);
        ASSERT_NE(keeper, getpid());
        ASSERT_EQ(::kill(keeper, SIGKILL), 0);

        const auto killed = Clock::now();
        // Noticed at once, the group ended, the command failed.
        EXPECT_TRUE(child.waitUntil(killed + std::chrono::seconds(20)));
        EXPECT_EQ(child.wait(), -1);
        const auto took = Clock::now() - killed;
        EXPECT_FALSE(Running(program));
        EXPECT_EQ(child.pid(), -1);
        if (c.needs_sigkill) {
            EXPECT_GE(took, std::chrono::milliseconds(1900));
        }
        EXPECT_LT(took, std::chrono::seconds(15));
        // The group's sleep goes too, once its new parent has reaped it.
        if (!WaitFor([&] { return ::kill(-program, 0) == -1; })) {
            ADD_FAILURE() << "the program's group outlived its keeper";
            ::kill(-program, SIGKILL);
        }
    }
}

} // namespace
