#include "common/zur_external_command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <system_error>

#include "common/zur_log.h"

namespace zur::external {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

bool IsExecFailure(int error)
{
    switch (error) {
    case ENOENT:
    case EACCES:
    case ENOEXEC:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EPERM:
    case ETXTBSY:
    case EISDIR: return true;
    default: return false;
    }
}

int CommandRunner::run(const std::vector<std::string>& argv, const std::string* stdout_path)
{
    if (argv.empty()) return -1;
    // Close-on-exec here; the child's dup onto its standard output clears it.
    const int fd =
        stdout_path ? open(stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1;
    if (stdout_path && fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + *stdout_path);
    Fd out(fd);
    for (int attempt = 1;; ++attempt) {
        zur::common::ChildProcess child;
        const int error = spawn(argv, out.get(), child);
        if (error == 0) return child.wait();
        if (IsExecFailure(error)) return W_EXITCODE(127, 0);
        if (attempt > kRetries) return -1;
        pause(std::chrono::milliseconds(100) * (1 << (attempt - 1)));
        zur_log_debug("[gzip] Retrying command (attempt %d/%d) after file access error", attempt, kRetries);
    }
}

std::string CommandRunner::join(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

int CommandRunner::spawn(const std::vector<std::string>& argv, int stdout_fd,
                         zur::common::ChildProcess& child)
{
    zur::common::ChildSetup setup;
    setup.argv = argv;
    setup.search_path = true;
    setup.stdout_fd = stdout_fd;
    return child.start(setup);
}

void CommandRunner::pause(std::chrono::milliseconds delay)
{
    const auto ms = delay.count();
    struct timespec request = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    struct timespec remaining = {0, 0};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

} // namespace zur::external
