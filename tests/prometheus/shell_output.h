#pragma once

// The standard output of a shell command, for checks by outside tools.

#include <cstdio>
#include <string>

namespace zur::test {

inline std::string ShellOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

} // namespace zur::test
