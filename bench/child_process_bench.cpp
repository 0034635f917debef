// Starting a program through the keeper against posix_spawn, beside a
// touched heap of 16 and 512 MiB; and the private memory outside this
// process while a program runs and this process rewrites its heap.

#include <benchmark/benchmark.h>
#include <linux/kcmp.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_child_process.h"

extern char** environ;

namespace {

using zur::common::ChildProcess;
using zur::common::ChildSetup;

// This process's heap, every page written, of the size asked for.
std::vector<char>& Heap(size_t mib)
{
    static std::vector<char> heap;
    if (heap.size() != (mib << 20)) {
        heap.clear();
        heap.shrink_to_fit();
        heap.assign(mib << 20, 1);
    }
    return heap;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Start alone (timed by hand: posix_spawn also returns once the program
// runs) or start and wait, of /bin/true.
void BM_ChildProcess(benchmark::State& state)
{
    Heap(static_cast<size_t>(state.range(0)));
    const bool and_wait = state.range(1) != 0;
    ChildSetup setup;
    setup.argv = {"/bin/true"};
    for (auto _ : state) {
        ChildProcess child;
        const auto begin = std::chrono::steady_clock::now();
        const int error = child.start(setup);
        if (!and_wait) state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - begin));
        const int status = error == 0 ? child.wait() : -1;
        if (and_wait) state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - begin));
        if (status != 0) {
            state.SkipWithError("/bin/true did not run");
            break;
        }
    }
}

void BM_PosixSpawn(benchmark::State& state)
{
    Heap(static_cast<size_t>(state.range(0)));
    const bool and_wait = state.range(1) != 0;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        const auto begin = std::chrono::steady_clock::now();
        const int error = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
        if (!and_wait) state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - begin));
        int status = -1;
        if (error == 0) waitpid(pid, &status, 0);
        if (and_wait) state.SetIterationTime(Seconds(std::chrono::steady_clock::now() - begin));
        if (status != 0) {
            state.SkipWithError("/bin/true did not run");
            break;
        }
    }
}

BENCHMARK(BM_ChildProcess)
    ->ArgNames({"heap_MiB", "wait"})
    ->ArgsProduct({{16, 512}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawn)
    ->ArgNames({"heap_MiB", "wait"})
    ->ArgsProduct({{16, 512}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// Private memory that a process adds to this one's, in MiB: none when it
// shares this process's address space, else its private dirty pages.
double PrivateOutside(pid_t pid)
{
    if (syscall(SYS_kcmp, getpid(), pid, KCMP_VM, 0, 0) == 0) return 0;
    const std::string rollup = ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const size_t at = rollup.find("Private_Dirty:");
    if (at == std::string::npos) return -1;
    return std::stod(rollup.substr(at + 14)) / 1024;
}

// The keeper and the program (a sleep) before and after this process
// rewrites its 512 MiB heap.
void BM_PrivateMemoryOutsideWhileTheHeapIsRewritten(benchmark::State& state)
{
    std::vector<char>& heap = Heap(static_cast<size_t>(state.range(0)));
    ChildSetup setup;
    setup.argv = {"/bin/sleep", "1000"};
    for (auto _ : state) {
        ChildProcess child;
        if (child.start(setup) != 0) {
            state.SkipWithError("no sleep");
            break;
        }
        const pid_t program = child.pid();
        const pid_t keeper = ParentOf(program);
        const double before = PrivateOutside(keeper) + PrivateOutside(program);
        memset(heap.data(), heap[0] + 1, heap.size());
        benchmark::ClobberMemory();
        const double after = PrivateOutside(keeper) + PrivateOutside(program);
        state.counters["outside_before_MiB"] = before;
        state.counters["outside_after_MiB"] = after;
        state.counters["keeper_shares_memory"] = syscall(SYS_kcmp, getpid(), keeper, KCMP_VM, 0, 0) == 0;
        child.kill();
        child.wait();
    }
}

BENCHMARK(BM_PrivateMemoryOutsideWhileTheHeapIsRewritten)
    ->ArgName("heap_MiB")
    ->Arg(512)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
