#include "metadata/zur_metadata_command.h"

#include <sys/wait.h>

#include <chrono>

#include "common/zur_child_process.h"

namespace zur::data {

int runShellCommand(const std::string& command, int timeoutSec)
{
    zur::common::ChildSetup setup;
    setup.argv = {"/bin/sh", "-c", command};
    setup.own_process_group = true;
    zur::common::ChildProcess shell;
    if (shell.start(setup) != 0) return 2;

    using Clock = zur::common::ChildProcess::Clock;
    // A time-out of 0 or less has expired already: the wait only looks.
    const auto deadline = timeoutSec <= 0 ? Clock::now() : Clock::now() + std::chrono::seconds(timeoutSec);
    if (!shell.waitUntil(deadline)) {
        shell.kill();
        shell.wait();
        return 9;
    }
    // Background children of the shell go with it (the ended shell still
    // holds its group).
    shell.kill();
    const int status = shell.wait();
    if (status < 0) return 2;
    int result = -1;
    if (WIFEXITED(status))
        result = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result = WTERMSIG(status);
    return result == 127 ? 2 : result;
}

} // namespace zur::data
