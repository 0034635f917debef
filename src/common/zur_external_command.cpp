#include "common/zur_external_command.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <system_error>

#include "common/zur_log.h"

extern char** environ;

namespace zur::external {
namespace {

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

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
        pid_t pid = -1;
        const int error = spawn(argv, out.get(), &pid);
        if (error == 0) {
            int status = 0;
            pid_t waited;
            do {
                waited = waitpid(pid, &status, 0);
            } while (waited < 0 && errno == EINTR);
            return waited == pid ? status : -1;
        }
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

int CommandRunner::spawn(const std::vector<std::string>& argv, int stdout_fd, pid_t* pid)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    FileActions actions;
    if (stdout_fd >= 0) {
        const int error = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, STDOUT_FILENO);
        if (error != 0) return error;
    }
    return posix_spawnp(pid, args[0], actions.get(), nullptr, args.data(), environ);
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
