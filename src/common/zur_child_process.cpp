#include "common/zur_child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/zur_env.h"

extern char** environ;

namespace zur::common {
namespace {

// Messages of the keeper to the starter, one write each.
enum Kind : int { kStarted = 1, kFailed = 2, kEnded = 3 };
struct Message {
    int kind;
    int value; // kStarted: the program's pid; kFailed: errno; kEnded: wait status
};

// What the keeper and the program read, at the head of the block that also
// holds their stacks. The keeper shares the starter's memory and outlives
// start(), so it reads nothing but this block; the starter unmaps it only
// once the keeper is reaped and the program has left the memory (execed or
// ended).
struct Plan {
    const char* const* paths = nullptr; // candidates for the program, in order
    char* const* argv = nullptr;
    char* const* envp = nullptr; // a copy, taken under the environment lock
    sigset_t mask;               // the program's signal mask
    long default_action[8] = {}; // kernel sigaction records: SIG_DFL
    long ignore_action[8] = {};  // SIG_IGN
    bool own_group = false;
    bool default_sigpipe = false;
    bool sigchld_ignored = false; // given back to the program
    int fds[3] = {-1, -1, -1};    // become 0, 1 and 2
    int report_write = -1;        // keeper -> starter
    int release_read = -1;        // closed by the starter once it has the status
    long max_fd = 1 << 20;
    char* program_stack = nullptr; // its top
    volatile int exec_error = 0;   // the program's setup or exec error, set before it ends
    int program_pid = 0;           // set by the kernel once the program exists
    int program_in_memory = 1;     // cleared (and woken) by the kernel when it execs or ends
};

constexpr size_t kStackSize = 32 * 1024; // raw system calls only

std::vector<std::string> Candidates(const ChildSetup& setup)
{
    const std::string& name = setup.argv[0];
    if (!setup.search_path || name.find('/') != std::string::npos || name.empty()) return {name};
    // Where execvp looks when PATH is unset.
    const char* env = getenv("PATH");
    const std::string search = env ? env : "/bin:/usr/bin";
    std::vector<std::string> paths;
    size_t from = 0;
    for (;;) {
        const size_t colon = search.find(':', from);
        const size_t length = colon == std::string::npos ? search.size() - from : colon - from;
        // An empty entry is the current folder.
        std::string path = length == 0 ? std::string(".") : search.substr(from, length);
        path += '/';
        path += name;
        paths.push_back(std::move(path));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    return paths;
}

// From the clone on: raw system calls only. Keeper and program share the
// starter's memory and run with its thread pointer, so they touch no
// library state, no errno, no sanitizer hook and no stack guard of that
// thread.
#if defined(__has_attribute) && __has_attribute(no_stack_protector)
#define ZUR_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), no_stack_protector))
#else
#define ZUR_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

// A system call that returns -errno instead of setting errno.
ZUR_CHILD_CODE inline long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    register long x4 asm("x4") = e;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#else
#error "raw system calls are written for x86_64 and aarch64 only"
#endif
}

ZUR_CHILD_CODE inline long Ptr(const volatile void* pointer)
{
    return reinterpret_cast<long>(pointer);
}

} // namespace
} // namespace zur::common

// clone(2) onto a stack of the caller's: the child calls run(arg), which
// does not return. The parent gets the child's pid or -errno.
extern "C" long zur_child_clone(unsigned long flags, void* stack_top, int* parent_tid, int* child_tid,
                                void (*run)(void*), void* arg);

// clang-format off
#define ZUR_CHILD_STRING(x) #x
#define ZUR_CHILD_NUMBER(x) ZUR_CHILD_STRING(x)
#if defined(__x86_64__)
// Kernel order: flags, stack, parent tid, child tid, tls.
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".type zur_child_clone, @function\n"
    "zur_child_clone:\n"
    ".cfi_startproc\n"
    "  andq $-16, %rsi\n"
    "  subq $16, %rsi\n"
    "  movq %r8, (%rsi)\n"
    "  movq %r9, 8(%rsi)\n"
    "  movq %rcx, %r10\n"
    "  xorl %r8d, %r8d\n"
    "  movl $" ZUR_CHILD_NUMBER(SYS_clone) ", %eax\n"
    "  syscall\n"
    "  testq %rax, %rax\n"
    "  jz 1f\n"
    "  ret\n"
    "1:\n"
    "  .cfi_undefined rip\n"
    "  xorl %ebp, %ebp\n"
    "  popq %rax\n"
    "  popq %rdi\n"
    "  callq *%rax\n"
    "  hlt\n"
    ".cfi_endproc\n"
    ".size zur_child_clone, .-zur_child_clone\n"
    ".popsection\n");
#elif defined(__aarch64__)
// Kernel order: flags, stack, parent tid, tls, child tid.
asm(".pushsection .text\n"
    ".p2align 4\n"
    ".type zur_child_clone, %function\n"
    "zur_child_clone:\n"
    ".cfi_startproc\n"
    "  and x1, x1, #-16\n"
    "  stp x4, x5, [x1, #-16]!\n"
    "  mov x4, x3\n"
    "  mov x3, xzr\n"
    "  mov x8, #" ZUR_CHILD_NUMBER(SYS_clone) "\n"
    "  svc #0\n"
    "  cbz x0, 1f\n"
    "  ret\n"
    "1:\n"
    "  ldp x1, x0, [sp], #16\n"
    "  mov x29, xzr\n"
    "  mov x30, xzr\n"
    "  blr x1\n"
    "  brk #0\n"
    ".cfi_endproc\n"
    ".size zur_child_clone, .-zur_child_clone\n"
    ".popsection\n");
#endif
// clang-format on

namespace zur::common {
namespace {

// The program's side, on its own stack while the keeper waits as vfork's
// parent does: its setup, then the exec; a failure is left in the plan.
[[noreturn]] ZUR_CHILD_CODE void RunProgram(void* arg)
{
    Plan& plan = *static_cast<Plan*>(arg);
    const long sigset_size = (_NSIG - 1) / 8;
    long error = 0;
    if (plan.own_group) error = Sys(SYS_setpgid, 0, 0);
    // Every source is lifted above the standard descriptors first, so that
    // no dup below overwrites a source still to be used.
    int moved[3] = {-1, -1, -1};
    for (int i = 0; i < 3 && error == 0; ++i) {
        if (plan.fds[i] < 0) continue;
        const long fd = Sys(SYS_fcntl, plan.fds[i], F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            error = fd;
        else
            moved[i] = static_cast<int>(fd);
    }
    for (int i = 0; i < 3 && error == 0; ++i)
        if (moved[i] >= 0) {
            const long done = Sys(SYS_dup3, moved[i], i, 0);
            if (done < 0) error = done;
        }
    // A handler of the starter's would run here on the starter's memory:
    // back to the default, as the exec would do.
    for (int sig = 1; sig < _NSIG && error == 0; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        long action[8];
        if (Sys(SYS_rt_sigaction, sig, 0, Ptr(action), sigset_size) != 0) continue;
        if (action[0] != Ptr(reinterpret_cast<const void*>(SIG_DFL)) &&
            action[0] != Ptr(reinterpret_cast<const void*>(SIG_IGN)))
            error = Sys(SYS_rt_sigaction, sig, Ptr(plan.default_action), 0, sigset_size);
    }
    if (error == 0 && plan.sigchld_ignored)
        error = Sys(SYS_rt_sigaction, SIGCHLD, Ptr(plan.ignore_action), 0, sigset_size);
    if (error == 0 && plan.default_sigpipe)
        error = Sys(SYS_rt_sigaction, SIGPIPE, Ptr(plan.default_action), 0, sigset_size);
    if (error == 0) error = Sys(SYS_rt_sigprocmask, SIG_SETMASK, Ptr(&plan.mask), 0, sigset_size);
    if (error == 0) {
        // As execvp: a later candidate is tried unless the failure is final.
        bool denied = false;
        for (const char* const* path = plan.paths; *path; ++path) {
            error = Sys(SYS_execve, Ptr(*path), Ptr(plan.argv), Ptr(plan.envp));
            if (error == -EACCES) {
                denied = true;
                continue;
            }
            if (error != -ENOENT && error != -ENOTDIR && error != -ESTALE && error != -ENODEV &&
                error != -ETIMEDOUT)
                break;
        }
        if (denied && (error == -ENOENT || error == -ENOTDIR)) error = -EACCES;
    }
    plan.exec_error = error < 0 ? static_cast<int>(-error) : ECHILD;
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

// The keeper: the starter's direct child, sharing its memory, with every
// signal blocked from the clone on (the starter blocks them around it). It
// never executes anything, so its end raises no signal (exit signal 0), and
// no waitpid(-1) of the starter's process nor an ignored SIGCHLD can take
// it; it starts the program as its own child and hands the program's
// status to the starter.
[[noreturn]] ZUR_CHILD_CODE void RunKeeper(void* arg)
{
    Plan& plan = *static_cast<Plan*>(arg);
    const long sigset_size = (_NSIG - 1) / 8;
    // Blocked already by its starter; so they stay whatever is sent to it.
    const long all = -1; // the kernel's signal set is one word here
    Sys(SYS_rt_sigprocmask, SIG_BLOCK, Ptr(&all), 0, sigset_size);
    // Its own copy of the dispositions: an ignored SIGCHLD would have the
    // kernel reap the program at once.
    Sys(SYS_rt_sigaction, SIGCHLD, Ptr(plan.default_action), 0, sigset_size);
    // As vfork: back here once the program has execed or ended. The kernel
    // notes the program's pid, and clears program_in_memory when it leaves
    // the shared memory, for a starter whose keeper was killed meanwhile.
    const long program =
        zur_child_clone(CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD,
                        plan.program_stack, &plan.program_pid, &plan.program_in_memory, &RunProgram, &plan);
    // Only its two pipe ends stay: the starter's other descriptors (its
    // sockets, the program's pipes) must not outlive their closing there.
    const int keep[2] = {plan.report_write, plan.release_read};
    CloseAllBut(0, plan.max_fd, keep, 2);
    if (program < 0) {
        Report(plan, kFailed, static_cast<int>(-program));
        for (;;)
            Sys(SYS_exit_group, 0);
    }
    siginfo_t info;
    const int error = plan.exec_error;
    if (error != 0) {
        Report(plan, kFailed, error);
        Sys(SYS_waitid, P_PID, program, Ptr(&info), WEXITED, 0);
        for (;;)
            Sys(SYS_exit_group, 0);
    }
    Report(plan, kStarted, static_cast<int>(program));
    // The ended program stays a zombie until the starter lets go, so that
    // its pid (and process group) cannot be reused under the starter's kill.
    long waited;
    do {
        waited = Sys(SYS_waitid, P_PID, program, Ptr(&info), WEXITED | WNOWAIT, 0);
    } while (waited == -EINTR);
    int status = -1;
    if (waited == 0) switch (info.si_code) {
        case CLD_EXITED: status = (info.si_status & 0xff) << 8; break;
        case CLD_KILLED: status = info.si_status & 0x7f; break;
        case CLD_DUMPED: status = (info.si_status & 0x7f) | 0x80; break;
        default: break;
        }
    Report(plan, kEnded, status);
    char byte;
    while (Sys(SYS_read, plan.release_read, Ptr(&byte), 1) == -EINTR) {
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

// Holds the environment still while it is copied.
class EnvReadLock {
public:
    EnvReadLock() { zur_env_read_lock(); }
    ~EnvReadLock() { zur_env_read_unlock(); }
    EnvReadLock(const EnvReadLock&) = delete;
    EnvReadLock& operator=(const EnvReadLock&) = delete;
};

// The keeper's block: the plan and what it points to, then a guard page and
// the keeper's stack, then a guard page and the program's stack.
class Block {
public:
    Block() = default;
    ~Block()
    {
        if (base_) munmap(base_, size_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // 0 or the errno value of the mapping.
    int map(size_t data_bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        data_ = (sizeof(Plan) + alignof(std::max_align_t) + data_bytes + page - 1) / page * page;
        size_ = data_ + 2 * (page + kStackSize);
        void* base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return errno;
        base_ = static_cast<char*>(base);
        if (mprotect(base_ + data_, page, PROT_NONE) != 0 ||
            mprotect(base_ + data_ + page + kStackSize, page, PROT_NONE) != 0)
            return errno;
        plan_ = new (base_) Plan;
        next_ = base_ + sizeof(Plan);
        keeper_stack_ = base_ + data_ + page + kStackSize;
        plan_->program_stack = base_ + size_;
        return 0;
    }

    Plan& plan() { return *plan_; }
    char* keeper_stack() const { return keeper_stack_; }
    size_t size() const { return size_; }

    template <typename T> T* take(size_t count)
    {
        const auto at = reinterpret_cast<uintptr_t>(next_);
        next_ = reinterpret_cast<char*>((at + alignof(T) - 1) / alignof(T) * alignof(T));
        T* taken = reinterpret_cast<T*>(next_);
        next_ += count * sizeof(T);
        return taken;
    }

    char* copy(const char* text, size_t length)
    {
        char* to = take<char>(length + 1);
        memcpy(to, text, length);
        to[length] = '\0';
        return to;
    }

    void* release()
    {
        void* base = base_;
        base_ = nullptr;
        return base;
    }

private:
    char* base_ = nullptr;
    size_t size_ = 0;
    size_t data_ = 0;
    Plan* plan_ = nullptr;
    char* next_ = nullptr;
    char* keeper_stack_ = nullptr;
};

// Bytes the block needs for a text vector of `count` entries and `bytes`
// characters.
size_t VectorBytes(size_t count, size_t bytes)
{
    return (count + 1) * sizeof(char*) + alignof(char*) + bytes + count;
}

bool ReadMessage(int fd, Message& message)
{
    ssize_t got;
    do {
        got = read(fd, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof message);
}

// True once the program has ended (or cannot be seen any more) by the
// deadline.
bool AwaitEnd(int pidfd, pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int timeout = left.count() <= 0        ? 0
                            : left.count() > INT_MAX ? INT_MAX
                                                     : static_cast<int>(left.count());
        if (pidfd >= 0) {
            struct pollfd ended = {pidfd, POLLIN, 0};
            const int n = poll(&ended, 1, timeout);
            if (n != 0 && !(n < 0 && errno == EINTR)) return true;
        } else if (::kill(pid, 0) != 0) {
            return true;
        } else if (timeout > 0) {
            // No pidfd on this kernel: look again shortly.
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (timeout == 0) return false;
    }
}

void Signal(int pidfd, pid_t pid, int sig)
{
    if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0) return;
    ::kill(pid, sig);
}

// Unmaps the block of a reaped keeper once its program has left it; left
// mapped if the program never does (it would run on freed memory).
void ReleaseBlock(void* block, size_t size)
{
    auto& plan = *static_cast<Plan*>(block);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (__atomic_load_n(&plan.program_pid, __ATOMIC_ACQUIRE) != 0) {
        for (;;) {
            const int in_memory = __atomic_load_n(&plan.program_in_memory, __ATOMIC_ACQUIRE);
            if (in_memory == 0) break;
            if (std::chrono::steady_clock::now() > deadline) return;
            struct timespec pause = {0, 100 * 1000 * 1000};
            syscall(SYS_futex, &plan.program_in_memory, FUTEX_WAIT, in_memory, &pause, nullptr, 0);
        }
    }
    munmap(block, size);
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
    Pipe report, release;
    if (!report.ok() || !release.ok()) return errno;

    Block block;
    {
        // PATH and the environment are copied while no writer moves them:
        // the program reads them after the clone, in shared memory.
        EnvReadLock env;
        const std::vector<std::string> paths = Candidates(setup);
        size_t bytes = VectorBytes(paths.size(), 0) + VectorBytes(setup.argv.size(), 0);
        for (const auto& path : paths)
            bytes += path.size();
        for (const auto& arg : setup.argv)
            bytes += arg.size();
        size_t env_count = 0, env_bytes = 0;
        for (char** entry = environ; entry && *entry; ++entry, ++env_count)
            env_bytes += strlen(*entry);
        bytes += VectorBytes(env_count, env_bytes);
        if (const int error = block.map(bytes)) return error;

        Plan& plan = block.plan();
        auto path_ptrs = block.take<const char*>(paths.size() + 1);
        for (size_t i = 0; i < paths.size(); ++i)
            path_ptrs[i] = block.copy(paths[i].data(), paths[i].size());
        path_ptrs[paths.size()] = nullptr;
        plan.paths = path_ptrs;
        auto argv = block.take<char*>(setup.argv.size() + 1);
        for (size_t i = 0; i < setup.argv.size(); ++i)
            argv[i] = block.copy(setup.argv[i].data(), setup.argv[i].size());
        argv[setup.argv.size()] = nullptr;
        plan.argv = argv;
        auto envp = block.take<char*>(env_count + 1);
        for (size_t i = 0; i < env_count; ++i)
            envp[i] = block.copy(environ[i], strlen(environ[i]));
        envp[env_count] = nullptr;
        plan.envp = envp;
    }
    Plan& plan = block.plan();
    plan.own_group = setup.own_process_group;
    plan.default_sigpipe = setup.default_signals;
    if (setup.default_signals)
        sigemptyset(&plan.mask);
    else
        pthread_sigmask(SIG_BLOCK, nullptr, &plan.mask);
    plan.ignore_action[0] = reinterpret_cast<long>(SIG_IGN); // the handler leads the record
    struct sigaction sigchld = {};
    plan.sigchld_ignored = sigaction(SIGCHLD, nullptr, &sigchld) == 0 && sigchld.sa_handler == SIG_IGN;
    plan.fds[0] = setup.stdin_fd;
    plan.fds[1] = setup.stdout_fd;
    plan.fds[2] = setup.stderr_fd;
    struct rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        plan.max_fd = std::min<long>(static_cast<long>(files.rlim_cur), plan.max_fd);
    plan.report_write = report.write_end();
    plan.release_read = release.read_end();

    // The keeper shares this memory and ends without a signal (exit signal
    // 0). No handler of ours may run on it: it starts with every signal
    // blocked and keeps them so (the C library's own two included, which
    // pthread_sigmask leaves open).
    unsigned long all[_NSIG / (8 * sizeof(long))], saved[_NSIG / (8 * sizeof(long))];
    std::fill(std::begin(all), std::end(all), ~0ul);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, all, saved, sizeof all);
    const long keeper = zur_child_clone(CLONE_VM, block.keeper_stack(), nullptr, nullptr, &RunKeeper, &plan);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, saved, nullptr, sizeof saved);
    if (keeper < 0) return static_cast<int>(-keeper);
    keeper_ = static_cast<pid_t>(keeper);
    block_size_ = block.size();
    block_ = block.release();
    report.close_write();
    release.close_read();
    report_fd_ = report.release_read();
    release_fd_ = release.release_write();
    own_group_ = setup.own_process_group;
    received_ = false;
    status_ = -1;

    Message message = {};
    const bool got = ReadMessage(report_fd_, message);
    if (got && message.kind == kStarted) {
        pid_ = message.value;
        // Taken while the keeper holds the program unreaped.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        return 0;
    }
    int error = got && message.kind == kFailed && message.value != 0 ? message.value : ECHILD;
    if (!got) {
        // The keeper is gone without a word: a program it made runs on.
        const pid_t made = __atomic_load_n(&plan.program_pid, __ATOMIC_ACQUIRE);
        if (made > 0) {
            pid_ = made;
            pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
            endOrphan();
        }
        received_ = true;
    }
    wait();
    return error;
}

bool ChildProcess::receive()
{
    received_ = true;
    Message message = {};
    if (ReadMessage(report_fd_, message) && message.kind == kEnded) {
        status_ = message.value;
        return true;
    }
    // Its keeper ended without the program's status: killed from outside.
    endOrphan();
    return false;
}

void ChildProcess::endOrphan()
{
    if (pid_ <= 0) return;
    // Nobody holds the program unreaped any more: its group is ended now,
    // gently first.
    if (own_group_) ::kill(-pid_, SIGTERM);
    Signal(pidfd_, pid_, SIGTERM);
    const bool ended = AwaitEnd(pidfd_, pid_, Clock::now() + std::chrono::seconds(2));
    if (own_group_) ::kill(-pid_, SIGKILL);
    if (!ended) {
        Signal(pidfd_, pid_, SIGKILL);
        AwaitEnd(pidfd_, pid_, Clock::now() + std::chrono::seconds(20));
    }
    pid_ = -1;
}

bool ChildProcess::waitUntil(Clock::time_point deadline)
{
    if (keeper_ <= 0 || received_) return true;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int timeout = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        struct pollfd ready = {report_fd_, POLLIN, 0};
        const int n = poll(&ready, 1, timeout);
        if (n > 0) {
            receive();
            return true;
        }
        if (n < 0 && errno != EINTR) return true; // wait() reports what is wrong
        if (n == 0 && timeout == 0) return false;
    }
}

int ChildProcess::wait()
{
    if (keeper_ <= 0) return -1;
    if (!received_ && pid_ > 0) receive();
    const int status = status_;
    // Lets the keeper reap the program and end.
    close(release_fd_);
    close(report_fd_);
    release_fd_ = report_fd_ = -1;
    reapKeeper();
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    received_ = false;
    status_ = -1;
    return status;
}

void ChildProcess::reapKeeper()
{
    siginfo_t info;
    int reaped;
    while ((reaped = waitid(P_PID, static_cast<id_t>(keeper_), &info, WEXITED | __WALL)) != 0 &&
           errno == EINTR) {
    }
    keeper_ = -1;
    // A keeper that could not be reaped may still run on its block.
    if (reaped == 0) ReleaseBlock(block_, block_size_);
    block_ = nullptr;
    block_size_ = 0;
}

void ChildProcess::kill()
{
    if (pid_ <= 0) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

} // namespace zur::common
