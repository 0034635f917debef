#pragma once

// Runs an outside program straight from its argument list (no shell), so
// that every path reaches it as one unchanged argument. When no process can
// be created the start is retried after pauses of 100, 200 and 400 ms.
//
// Threads: a runner keeps no state; any thread may use one. run() blocks
// until the program ends.

#include <chrono>
#include <string>
#include <vector>

#include "common/zur_child_process.h"

namespace zur::external {

// Whether a start error means the process existed but its program could not
// run (a failed exec is reported as a start error); such a run counts as
// exit code 127, as a shell would report it.
bool IsExecFailure(int error);

class CommandRunner {
public:
    // Retries after the first failed start (so at most four starts).
    static constexpr int kRetries = 3;

    virtual ~CommandRunner() = default;

    // The program's wait status (exit code n gives n * 256; a program that
    // cannot be executed counts as exit code 127), or -1 when no process
    // could be created. With a stdout path, that file is created or
    // truncated and becomes the program's standard output; a failure to open
    // it throws std::system_error.
    int run(const std::vector<std::string>& argv, const std::string* stdout_path = nullptr);

    // The program and its arguments joined by blanks, for log texts.
    static std::string join(const std::vector<std::string>& argv);

protected:
    // Starts the program as the child; 0, or an errno value.
    virtual int spawn(const std::vector<std::string>& argv, int stdout_fd, zur::common::ChildProcess& child);
    // Sleeps the whole delay, resuming after signals.
    virtual void pause(std::chrono::milliseconds delay);
};

} // namespace zur::external
