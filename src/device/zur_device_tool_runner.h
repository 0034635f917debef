#pragma once

// Runs one of the maker's device tools from a fixed argument list (no
// shell) with a time limit, so that a hung tool cannot hang discovery. The
// tool runs in a process group of its own; on time-out the whole group is
// killed. run() blocks the calling thread until the tool ends or the limit
// passes; a runner keeps no state, so any thread may use one.

#include <chrono>
#include <string>
#include <vector>

namespace zur::device {

// The limit that discovery gives each device tool.
inline constexpr std::chrono::milliseconds kDeviceToolTimeLimit{5000};

struct ToolResult {
    enum class Outcome {
        kExited,      // ran to its end (or could not be executed: status 127)
        kStartFailed, // no process or pipe could be made
        kTimedOut,    // killed after the limit
    };
    Outcome outcome = Outcome::kStartFailed;
    int exit_status = -1; // exit code when the tool exited, else -1
    std::string output;   // standard output when captured
};

class DeviceToolRunner {
public:
    explicit DeviceToolRunner(std::chrono::milliseconds limit = kDeviceToolTimeLimit) : limit_(limit) {}

    // With capture, standard output is collected; without, standard output
    // and standard error go to /dev/null. Standard input is /dev/null.
    ToolResult run(const std::vector<std::string>& argv, bool capture_output) const;

private:
    std::chrono::milliseconds limit_;
};

} // namespace zur::device
