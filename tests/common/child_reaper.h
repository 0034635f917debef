#pragma once

// Something else in the process that takes ended children away from their
// starter, for one scope:
// - kLibevLoop: libev's default loop runs on a thread of its own with a
//   child watcher on every pid, as the collector's loop does; its SIGCHLD
//   handler reaps every child that signals its end (waitpid(-1));
// - kIgnoredSigchld: SIGCHLD is ignored, so the kernel reaps such children
//   at once.

#include <ev.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace zur::test {

class ChildReaper {
public:
    enum class Mode { kLibevLoop, kIgnoredSigchld };

    explicit ChildReaper(Mode mode) : mode_(mode)
    {
        if (mode_ == Mode::kIgnoredSigchld) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGCHLD, &ignore, &previous_);
            return;
        }
        loop_ = ev_default_loop(0);
        ev_child_init(&child_, &ChildReaper::OnChild, 0, 0);
        child_.data = this;
        ev_child_start(loop_, &child_);
        ev_async_init(&stop_, [](struct ev_loop* loop, ev_async*, int) { ev_break(loop, EVBREAK_ALL); });
        ev_async_start(loop_, &stop_);
        thread_ = std::thread([this] { ev_run(loop_, 0); });
    }

    ~ChildReaper()
    {
        if (mode_ == Mode::kIgnoredSigchld) {
            sigaction(SIGCHLD, &previous_, nullptr);
            return;
        }
        ev_async_send(loop_, &stop_);
        thread_.join();
        ev_child_stop(loop_, &child_);
        ev_async_stop(loop_, &stop_);
        // Also restores SIGCHLD's disposition.
        ev_loop_destroy(loop_);
    }

    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Children the loop reaped (kLibevLoop).
    int reaped() const { return reaped_.load(); }

    static const char* name(Mode mode)
    {
        return mode == Mode::kLibevLoop ? "libev default loop" : "SIGCHLD ignored";
    }

private:
    static void OnChild(struct ev_loop*, ev_child* watcher, int)
    {
        static_cast<ChildReaper*>(watcher->data)->reaped_.fetch_add(1);
    }

    Mode mode_;
    struct sigaction previous_ = {};
    struct ev_loop* loop_ = nullptr;
    ev_child child_ = {};
    ev_async stop_ = {};
    std::thread thread_;
    std::atomic<int> reaped_{0};
};

// Pins the calling thread, and the threads it starts meanwhile, to the CPU
// it runs on, for one scope: the loop and the commands then take turns.
class OneCpu {
public:
    OneCpu()
    {
        saved_ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        const int cpu = sched_getcpu();
        CPU_SET(cpu < 0 ? 0 : cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCpu()
    {
        if (saved_ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

private:
    cpu_set_t saved_;
    bool saved_ok_ = false;
};

inline constexpr ChildReaper::Mode kReaperModes[] = {ChildReaper::Mode::kLibevLoop,
                                                     ChildReaper::Mode::kIgnoredSigchld};

} // namespace zur::test
