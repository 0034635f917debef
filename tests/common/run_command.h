#pragma once

// Runs a shell command and gives its standard output (empty when it cannot
// be started).

#include <cstdio>
#include <string>

#include "common/zur_env.h"

namespace zur::test {

inline std::string RunCommand(const std::string& command)
{
    std::string output;
    // The code under test may change the environment meanwhile, under the
    // environment lock: the child's exec reads it, so it is held until then.
    zur_env_read_lock();
    FILE* pipe = popen(command.c_str(), "r");
    zur_env_read_unlock();
    if (!pipe) return output;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

} // namespace zur::test
