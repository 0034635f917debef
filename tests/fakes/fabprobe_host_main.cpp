// The diagnostics tool's stand-in as a program: opens the staged
// libzur_fabprobe.so and runs a sweep script.
//   fabprobe_host <library> <script file>
// Exit status: 0 when the script ran, 2 when it could not.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/fabprobe_host.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <library> <script>\n", argv[0]);
        return 2;
    }
    std::ifstream script(argv[2]);
    if (!script) {
        fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(script, line);)
        lines.push_back(line);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    fabsweep::Entries entries;
    std::string error;
    if (!entries.Resolve(library, &error) || !fabsweep::RunScript(entries, lines, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    fflush(stdout);
    return 0;
}
