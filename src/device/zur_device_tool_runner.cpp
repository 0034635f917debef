/*
 * Starts a tool as a child process, optionally collects its standard output through a pipe, and
 * waits for it under a single deadline. run() first prepares the descriptors, then starts the
 * child, reads to end of file when capturing, and finally reaps the child. Fd objects close the
 * descriptors on each way out, and reading and waiting share the same deadline.
 */
#include "device/zur_device_tool_runner.h"

#include "common/zur_child_process.h"
#include "common/zur_external_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zur::device {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 for none. Copying is barred because two owners would close the same
// number twice.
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

// Clamped at 0 because poll takes a negative timeout as a wait without end.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ToolResult DeviceToolRunner::run(const std::vector<std::string>& argv, bool capture_output) const
{
    ToolResult result;
    if (argv.empty()) return result;
    // Fixed once for the whole run: with a limit of 5000 ms, 3000 spent reading leave 2000 for the
    // exit.
    const Clock::time_point deadline = Clock::now() + limit_;

    int pipe_fds[2] = {-1, -1};
    if (capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    Fd read_end(pipe_fds[0]);
    Fd write_end(pipe_fds[1]);

    // Standard input, and without capture standard output and error, are
    // /dev/null.
    Fd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
    Fd null_out(capture_output ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_in.get() < 0 || (!capture_output && null_out.get() < 0)) return result;
    zur::common::ChildSetup setup;
    setup.argv = argv;
    setup.own_process_group = true;
    setup.default_signals = true;
    setup.stdin_fd = null_in.get();
    setup.stdout_fd = capture_output ? write_end.get() : null_out.get();
    setup.stderr_fd = null_out.get();
    zur::common::ChildProcess tool;
    const int error = tool.start(setup);
    // The parent's copy has to be closed before reading. While it is open the pipe never reaches
    // end of file, and each captured run would last until the deadline.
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
            // A signal restarts the wait with the time that is left, so interruptions do not
            // stretch the limit. Other poll errors are handled as a time-out.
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
    // End of output does not mean the tool has ended, so its exit is awaited too. On a time-out,
    // output read so far stays in the result.
    if (timed_out || !tool.waitUntil(deadline)) {
        tool.kill();
        tool.wait();
        result.outcome = ToolResult::Outcome::kTimedOut;
        return result;
    }
    const int status = tool.wait();
    result.outcome = ToolResult::Outcome::kExited;
    // A tool ended by a signal has no exit code: it is reported as kExited with status -1.
    result.exit_status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace zur::device
