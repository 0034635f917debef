#include "device/zur_device_tool_runner.h"

#include "common/zur_external_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace zur::device {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attr() { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void kill_group(pid_t pid)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Waits for the child until the deadline; false when it is still running.
bool wait_until(pid_t pid, Clock::time_point deadline, int* status)
{
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true; // already reaped elsewhere
        if (Clock::now() >= deadline) return false;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

} // namespace

ToolResult DeviceToolRunner::run(const std::vector<std::string>& argv, bool capture_output) const
{
    ToolResult result;
    if (argv.empty()) return result;
    const Clock::time_point deadline = Clock::now() + limit_;

    int pipe_fds[2] = {-1, -1};
    if (capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture_output) {
        posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO, STDERR_FILENO);
    }
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(setup.attr(), &empty);
    posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    posix_spawnattr_setpgroup(setup.attr(), 0);
    posix_spawnattr_setflags(setup.attr(),
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    write_end.reset();
    if (error != 0) {
        if (zur::external::IsExecFailure(error)) {
            result.outcome = ToolResult::Outcome::kExited;
            result.exit_status = 127;
        }
        return result;
    }

    bool timed_out = false;
    if (capture_output) {
        // Read to end of file: grandchildren holding the pipe count too.
        char buffer[4096];
        for (;;) {
            struct pollfd pfd = {read_end.get(), POLLIN, 0};
            const int ready = poll(&pfd, 1, remaining_ms(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                timed_out = true;
                break;
            }
            const ssize_t n = read(read_end.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    int status = 0;
    if (timed_out || !wait_until(pid, deadline, &status)) {
        kill_group(pid);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.outcome = ToolResult::Outcome::kTimedOut;
        return result;
    }
    result.outcome = ToolResult::Outcome::kExited;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zur::device
