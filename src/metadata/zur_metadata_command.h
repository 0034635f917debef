#pragma once

// Runs a command line through "/bin/sh -c" with a time-out, blocking the
// caller. The shell leads a process group of its own, and the whole group
// is killed on time-out and on every way out, so no child of a compound
// command keeps writing after the run. Any thread; no shared state.

#include <string>

namespace zur::data {

// 0 success; 9 timed out; 2 start or wait failed, or exit status 127; -1 no
// end reported; else the exit status (the signal number for a signal).
int runShellCommand(const std::string& command, int timeoutSec);

} // namespace zur::data
