#pragma once

// Starts a program so that only its starter gets its status, whatever else
// runs in the process: a SIGCHLD handler that reaps every child (libev's
// default loop calls waitpid(-1) on SIGCHLD), a loop that reaps nothing, or
// an ignored SIGCHLD (which has the kernel reap children at once).
//
// The program is not the starter's direct child. A small keeper process is:
// it never executes anything, so its end raises no signal and no
// waitpid(-1) sees it; it starts the program as its own child, reports the
// program's status through a pipe and keeps the ended program unreaped
// until the starter has its status. The keeper keeps only its pipes open
// (the starter's sockets and pipes close as usual). It shares the
// starter's memory (nothing is copied, whatever the starter's size): it
// runs with every signal blocked on a small stack of its own, in a block
// that also holds what it and the program read (argument vector, PATH
// candidates, a copy of the environment taken under zur_env_read_lock), and
// starts the program as vfork does.
//
// A keeper killed from outside before it reported the program's end takes
// the program along: the starter then ends the program's process group
// (SIGTERM, SIGKILL after 2 s) and wait() reports -1.
//
// Ownership: a ChildProcess owns its keeper, its program and the keeper's
// block until wait(); the destructor kills (SIGKILL) and reaps a program
// still there. One thread at a time uses an object.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zur::common {

struct ChildSetup {
    std::vector<std::string> argv;  // argv[0] is the program
    bool search_path = false;       // an argv[0] without '/' is looked up in PATH
    bool own_process_group = false; // the child leads a process group of its own
    bool default_signals = false;   // empty signal mask, SIGPIPE at its default
    // Become the child's standard input, output and error; -1 inherits.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // 0 once the program runs; else the errno value of the failure (of the
    // process creation, of the program's setup or of its exec; whatever was
    // made is reaped by then). The program inherits the descriptors that are
    // not close-on-exec, as with fork and exec.
    int start(const ChildSetup& setup);

    // The program's pid while it is not reaped, else -1.
    pid_t pid() const { return pid_; }

    // Waits until the program has ended or the deadline passes (a past
    // deadline only looks); true when it has ended. It is not reaped yet, so
    // its pid and process group stay reserved until wait(). A keeper found
    // gone has its program ended here first (up to 2 s).
    bool waitUntil(Clock::time_point deadline);

    // Waits for the program's end and reaps it: the wait status as waitpid
    // gives it (exit code n gives n * 256, a signal its number), or -1 when
    // nothing was started or its end cannot be had (its keeper was killed).
    int wait();

    // SIGKILL to the program, and to its process group when it leads one.
    // Safe until wait(): an unreaped program's pid is never reused.
    void kill();

private:
    bool receive();
    void endOrphan();
    void reapKeeper();

    pid_t pid_ = -1;    // the program
    pid_t keeper_ = -1; // the direct child
    int report_fd_ = -1;
    int release_fd_ = -1;
    int pidfd_ = -1; // the program, from its start on (where the kernel has pidfds)
    bool own_group_ = false;
    bool received_ = false; // the keeper's last word is in: the status, or its end
    int status_ = -1;
    void* block_ = nullptr; // the keeper's stacks and plan, shared with it
    size_t block_size_ = 0;
};

} // namespace zur::common
