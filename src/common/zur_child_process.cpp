#include "common/zur_child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

extern char** environ;

namespace zur::common {
namespace {

// Messages of the keeper to the starter, one write each.
enum Kind : int { kStarted = 1, kFailed = 2, kEnded = 3 };
struct Message {
    int kind;
    int value; // kStarted: the program's pid; kFailed: errno; kEnded: wait status
};

// What the keeper and the program need, prepared before the first clone:
// a copy of a multi-threaded process may only make system calls.
struct Plan {
    std::vector<std::string> paths; // candidates for the program, in order
    std::vector<const char*> path_ptrs;
    std::vector<char*> argv;
    char** envp = nullptr;
    bool own_group = false;
    sigset_t mask; // the program's signal mask
    bool default_sigpipe = false;
    bool sigchld_ignored = false;        // given back to the program
    int fds[3] = {-1, -1, -1};           // become 0, 1 and 2
    int report_write = -1;               // keeper -> starter
    int exec_read = -1, exec_write = -1; // program -> keeper: the exec's error
    int release_read = -1;               // closed by the starter once it has the status
    long max_fd = 1 << 20;
};

void BuildPaths(const ChildSetup& setup, Plan& plan)
{
    const std::string& name = setup.argv[0];
    if (!setup.search_path || name.find('/') != std::string::npos || name.empty()) {
        plan.paths.push_back(name);
        return;
    }
    // Where execvp looks when PATH is unset.
    const char* env = getenv("PATH");
    const std::string search = env ? env : "/bin:/usr/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = search.find(':', from);
        const size_t length = colon == std::string::npos ? search.size() - from : colon - from;
        // An empty entry is the current folder.
        std::string path = length == 0 ? std::string(".") : search.substr(from, length);
        path += '/';
        path += name;
        plan.paths.push_back(std::move(path));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
}

// From the clone on: raw system calls only (no library locks, no
// sanitizer hooks); errno is the copy's own.
#define ZUR_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

ZUR_CHILD_CODE inline long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    return syscall(number, a, b, c, d, e);
}

ZUR_CHILD_CODE inline long Ptr(const void* pointer)
{
    return reinterpret_cast<long>(pointer);
}

// The program's side: its setup, then the exec; a failure goes to the
// keeper.
[[noreturn]] ZUR_CHILD_CODE void RunProgram(const Plan& plan)
{
    int error = 0;
    if (plan.own_group && Sys(SYS_setpgid, 0, 0) != 0) error = errno;
    // Every source is lifted above the standard descriptors first, so that
    // no dup below overwrites a source still to be used.
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3 && error == 0; ++i) {
        if (plan.fds[i] < 0) continue;
        const long fd = Sys(SYS_fcntl, plan.fds[i], F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            error = errno;
        else
            moved[i] = static_cast<int>(fd);
    }
    for (int i = 0; i < 3 && error == 0; ++i)
        if (moved[i] >= 0 && Sys(SYS_dup3, moved[i], i, 0) < 0) error = errno;
    const long sigset_size = (_NSIG - 1) / 8;
    if (error == 0 && plan.sigchld_ignored) {
        long action[8] = {};
        action[0] = Ptr(reinterpret_cast<const void*>(SIG_IGN)); // the handler leads the record
        if (Sys(SYS_rt_sigaction, SIGCHLD, Ptr(action), 0, sigset_size) != 0) error = errno;
    }
    if (error == 0 && plan.default_sigpipe) {
        long action[8] = {}; // a zeroed kernel sigaction is SIG_DFL on every layout
        if (Sys(SYS_rt_sigaction, SIGPIPE, Ptr(action), 0, sigset_size) != 0) error = errno;
    }
    if (error == 0 && Sys(SYS_rt_sigprocmask, SIG_SETMASK, Ptr(&plan.mask), 0, sigset_size) != 0)
        error = errno;
    if (error == 0) {
        // As execvp: a later candidate is tried unless the failure is final.
        bool denied = false;
        for (const char* const* path = plan.path_ptrs.data(); *path; ++path) {
            Sys(SYS_execve, Ptr(*path), Ptr(plan.argv.data()), Ptr(plan.envp));
            error = errno;
            if (error == EACCES) {
                denied = true;
                continue;
            }
            if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                error != ETIMEDOUT)
                break;
        }
        if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
    }
    Sys(SYS_write, plan.exec_write, Ptr(&error), sizeof error);
    for (;;)
        Sys(SYS_exit_group, 127);
}

ZUR_CHILD_CODE void Report(const Plan& plan, int kind, int value)
{
    const Message message = {kind, value};
    Sys(SYS_write, plan.report_write, Ptr(&message), sizeof message);
}

// Closes every descriptor from `from` on but the kept ones (`to` is the
// descriptor limit).
ZUR_CHILD_CODE void CloseAllBut(long from, long to, const int* keep, int count)
{
    int sorted[3];
    for (int i = 0; i < count; ++i)
        sorted[i] = keep[i];
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) {
            const int t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
    for (int i = 0; i <= count; ++i) {
        const long last = i < count ? sorted[i] - 1L : INT_MAX;
        // Kernels before close_range: one by one up to the descriptor limit.
        if (from <= last && Sys(SYS_close_range, from, last, 0) != 0)
            for (long fd = from; fd <= last && fd <= to; ++fd)
                Sys(SYS_close, fd);
        if (i < count) from = sorted[i] + 1L;
    }
}

// The keeper: the starter's direct child. It never executes anything, so
// its end raises no signal (exit signal 0), and no waitpid(-1) of the
// starter's process nor an ignored SIGCHLD can take it; it starts the
// program as its own child and hands the program's status to the starter.
[[noreturn]] ZUR_CHILD_CODE void RunKeeper(const Plan& plan)
{
    const long sigset_size = (_NSIG - 1) / 8;
    long all[8];
    for (long& word : all)
        word = -1;
    // None of the starter's handlers runs here; the program sets its own mask.
    Sys(SYS_rt_sigprocmask, SIG_BLOCK, Ptr(all), 0, sigset_size);
    // An ignored SIGCHLD would have the kernel reap the program at once.
    const long default_action[8] = {};
    Sys(SYS_rt_sigaction, SIGCHLD, Ptr(default_action), 0, sigset_size);
#if defined(__s390__)
    const long program = Sys(SYS_clone, 0, SIGCHLD, 0, 0, 0); // stack first there
#else
    const long program = Sys(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#endif
    if (program == 0) RunProgram(plan);
    const int clone_error = errno;
    // Only its three pipe ends stay: the starter's other descriptors (its
    // sockets, the program's pipes) must not outlive their closing there.
    const int keep[3] = {plan.report_write, plan.exec_read, plan.release_read};
    CloseAllBut(0, plan.max_fd, keep, 3);
    if (program < 0) {
        Report(plan, kFailed, clone_error);
        for (;;)
            Sys(SYS_exit_group, 0);
    }
    int error = 0;
    long got;
    do {
        got = Sys(SYS_read, plan.exec_read, Ptr(&error), sizeof error);
    } while (got < 0 && errno == EINTR);
    siginfo_t info;
    if (got == static_cast<long>(sizeof error)) {
        Report(plan, kFailed, error != 0 ? error : ECHILD);
        Sys(SYS_waitid, P_PID, program, Ptr(&info), WEXITED, 0);
        for (;;)
            Sys(SYS_exit_group, 0);
    }
    Report(plan, kStarted, static_cast<int>(program));
    // The ended program stays a zombie until the starter lets go, so that
    // its pid (and process group) cannot be reused under the starter's kill.
    int status = -1;
    for (;;) {
        for (char* byte = reinterpret_cast<char*>(&info); byte < reinterpret_cast<char*>(&info + 1); ++byte)
            *byte = 0;
        if (Sys(SYS_waitid, P_PID, program, Ptr(&info), WEXITED | WNOWAIT, 0) == 0) break;
        if (errno != EINTR) break;
    }
    switch (info.si_code) {
    case CLD_EXITED: status = (info.si_status & 0xff) << 8; break;
    case CLD_KILLED: status = info.si_status & 0x7f; break;
    case CLD_DUMPED: status = (info.si_status & 0x7f) | 0x80; break;
    default: break;
    }
    Report(plan, kEnded, status);
    char byte;
    while (Sys(SYS_read, plan.release_read, Ptr(&byte), 1) != 0 && errno == EINTR) {
    }
    Sys(SYS_waitid, P_PID, program, Ptr(&info), WEXITED, 0);
    for (;;)
        Sys(SYS_exit_group, 0);
}

class Pipe {
public:
    Pipe() { ok_ = pipe2(fds_, O_CLOEXEC) == 0; }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok() const { return ok_; }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    int release_read()
    {
        const int fd = fds_[0];
        fds_[0] = -1;
        return fd;
    }
    int release_write()
    {
        const int fd = fds_[1];
        fds_[1] = -1;
        return fd;
    }
    void close_read()
    {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write()
    {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

bool ReadMessage(int fd, Message& message)
{
    ssize_t got;
    do {
        got = read(fd, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof message);
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (keeper_ > 0) {
        kill();
        wait();
    }
}

int ChildProcess::start(const ChildSetup& setup)
{
    if (keeper_ > 0 || setup.argv.empty()) return EINVAL;
    Plan plan;
    BuildPaths(setup, plan);
    for (const auto& path : plan.paths)
        plan.path_ptrs.push_back(path.c_str());
    plan.path_ptrs.push_back(nullptr);
    for (const auto& arg : setup.argv)
        plan.argv.push_back(const_cast<char*>(arg.c_str()));
    plan.argv.push_back(nullptr);
    plan.envp = environ;
    plan.own_group = setup.own_process_group;
    plan.default_sigpipe = setup.default_signals;
    if (setup.default_signals)
        sigemptyset(&plan.mask);
    else
        pthread_sigmask(SIG_BLOCK, nullptr, &plan.mask);
    struct sigaction sigchld = {};
    plan.sigchld_ignored = sigaction(SIGCHLD, nullptr, &sigchld) == 0 && sigchld.sa_handler == SIG_IGN;
    plan.fds[0] = setup.stdin_fd;
    plan.fds[1] = setup.stdout_fd;
    plan.fds[2] = setup.stderr_fd;
    struct rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        plan.max_fd = std::min<long>(static_cast<long>(files.rlim_cur), plan.max_fd);

    Pipe report, exec, release;
    if (!report.ok() || !exec.ok() || !release.ok()) return errno;
    plan.report_write = report.write_end();
    plan.exec_read = exec.read_end();
    plan.exec_write = exec.write_end();
    plan.release_read = release.read_end();

    // A fork-like clone whose end raises no signal (exit signal 0).
    const long keeper = Sys(SYS_clone, 0, 0, 0, 0, 0);
    if (keeper == 0) RunKeeper(plan);
    if (keeper < 0) return errno;
    keeper_ = static_cast<pid_t>(keeper);
    report.close_write();
    exec.close_read();
    exec.close_write();
    release.close_read();
    report_fd_ = report.release_read();
    release_fd_ = release.release_write();
    own_group_ = setup.own_process_group;

    Message message = {};
    if (ReadMessage(report_fd_, message) && message.kind == kStarted) {
        pid_ = message.value;
        return 0;
    }
    const int error = message.kind == kFailed && message.value != 0 ? message.value : ECHILD;
    wait();
    return error;
}

bool ChildProcess::waitUntil(Clock::time_point deadline)
{
    if (keeper_ <= 0) return true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        struct pollfd ready = {report_fd_, POLLIN, 0};
        const int n = poll(&ready, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true; // wait() reports what is wrong
        if (n == 0 && timeout == 0) return false;
    }
}

int ChildProcess::wait()
{
    if (keeper_ <= 0) return -1;
    Message message = {};
    const bool ended = pid_ > 0 && ReadMessage(report_fd_, message) && message.kind == kEnded;
    // Lets the keeper reap the program and end.
    close(release_fd_);
    close(report_fd_);
    release_fd_ = report_fd_ = -1;
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(keeper_), &info, WEXITED | __WALL) != 0 && errno == EINTR) {
    }
    keeper_ = pid_ = -1;
    return ended ? message.value : -1;
}

void ChildProcess::kill()
{
    if (pid_ <= 0) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

} // namespace zur::common
