#include "metadata/zur_metadata_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <climits>

extern char** environ;

namespace zur::data {

namespace {

// Kills what is left of the group and reaps the shell if it still runs.
void KillGroup(pid_t pid, bool reapShell)
{
    ::kill(-pid, SIGKILL);
    if (!reapShell) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int runShellCommand(const std::string& command, int timeoutSec)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return 2;
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return 2;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = timeoutSec <= 0
                           ? Clock::duration::zero()
                           : std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(timeoutSec));
    const bool unbounded = timeoutSec > 0 && static_cast<long long>(timeoutSec) > LLONG_MAX / 1000000000LL;
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            KillGroup(pid, false);
            return 2;
        }
        if (!unbounded && Clock::now() - start >= limit) {
            KillGroup(pid, true);
            return 9;
        }
        struct timespec pause {
            0, 2000000
        };
        nanosleep(&pause, nullptr);
    }
    // Background children of the shell go with it.
    KillGroup(pid, false);
    int result = -1;
    if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = WTERMSIG(status);
    return result == 127 ? 2 : result;
}

} // namespace zur::data
