#pragma once
// A temporary data root for a test process whose export context lives until
// the process ends: removed at exit, so test runs leave nothing in /tmp.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace fabprobe_test {

struct ProcessDataRoots {
    std::mutex mutex;
    std::vector<std::string> paths;
    pid_t owner = 0;
};

inline ProcessDataRoots& DataRoots()
{
    // Never destroyed, so the exit handler can always read it.
    static auto* roots = new ProcessDataRoots;
    return *roots;
}

// Removes the folders this process made; a forked child that made none
// removes nothing.
inline void RemoveProcessDataRoots()
{
    ProcessDataRoots& roots = DataRoots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    if (roots.owner != ::getpid()) return;
    std::error_code ignored;
    for (const std::string& p : roots.paths)
        std::filesystem::remove_all(p, ignored);
    roots.paths.clear();
}

// Makes "/tmp/<prefix>_XXXXXX"; empty when it cannot be made. Removed at
// exit, or by RemoveProcessDataRoots before a forked child's _exit.
inline std::string MakeProcessDataRoot(const char* prefix)
{
    std::string path = std::string("/tmp/") + prefix + "_XXXXXX";
    if (!::mkdtemp(path.data())) return {};
    ProcessDataRoots& roots = DataRoots();
    std::lock_guard<std::mutex> lock(roots.mutex);
    if (roots.owner != ::getpid()) {
        roots.owner = ::getpid();
        roots.paths.clear();
        // A forked child that exits never takes its parent's folders.
        std::atexit(RemoveProcessDataRoots);
    }
    roots.paths.push_back(path);
    return path;
}

} // namespace fabprobe_test
