#pragma once

// Helpers of the telemetry-transfer tests: running the independent Python
// reader, and a network namespace of the test's own.

#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zur::test {

inline std::string DtReaderPath()
{
    return std::string(ZUR_TEST_SOURCE_DIR) + "/tests/fakes/dt_receiver.py";
}

// Runs a command and gives its standard output.
inline std::string RunCapture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.append(chunk.data(), n);
    pclose(pipe);
    return out;
}

inline std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

inline std::string Hex(const void* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

// Enters a network namespace of this process with lo up and 127.0.0.2 on
// it, so the sender's own address (the first other than 127.0.0.1) is on
// loopback and fixed ports collide with nobody. Call before any thread
// starts. False when namespaces are not allowed here.
inline bool EnterOwnNetworkNamespace()
{
    static const bool entered = [] {
        if (unshare(CLONE_NEWNET) != 0) return false;
        return system("ip link set lo up && ip addr add 127.0.0.2/8 dev lo") == 0;
    }();
    return entered;
}

} // namespace zur::test

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

namespace zur::test {

// The Python receiver serving UDP, answering by `script` (JSON text), its
// events as JSON lines in a file. Killed on destruction.
class DtReceiverProcess {
public:
    explicit DtReceiverProcess(const std::string& script)
        : out_(::testing::TempDir() + "dt_receiver_" + std::to_string(getpid()) + "_" +
               std::to_string(++serial_) + ".jsonl")
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string reader = DtReaderPath();
            execl("/usr/bin/python3", "python3", reader.c_str(), "serve", out_.c_str(), script.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* in = fdopen(fds[0], "r");
        char line[64] = {};
        if (in && fgets(line, sizeof(line), in)) sscanf(line, "PORT %d", &port_);
        if (in) fclose(in);
    }
    ~DtReceiverProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(out_.c_str());
    }
    int port() const { return port_; }
    // Events written so far; waits until `min_count` are there or 5 s passed.
    std::vector<nlohmann::json> events(const std::string& kind = "", size_t min_count = 0) const
    {
        std::vector<nlohmann::json> found;
        for (int i = 0; i < 500; ++i) {
            found.clear();
            std::ifstream in(out_);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty()) continue;
                nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
                if (event.is_discarded()) continue;
                if (kind.empty() || event["event"] == kind) found.push_back(event);
            }
            if (found.size() >= min_count) break;
            usleep(10000);
        }
        return found;
    }

private:
    std::string out_;
    pid_t pid_ = -1;
    int port_ = 0;
    static inline int serial_ = 0;
};

// The host's environment store stand-in, loaded once into the global scope.
inline void LoadEnvStoreHost()
{
    static void* host = [] {
        const std::string path =
            std::string(ZUR_TEST_BUILD_DIR) + "/tests/plugins/libenv_store_host_fixture.so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }();
    (void)host;
}

inline void HostSet(const char* name, const char* value)
{
    using Set = void (*)(const char*, const char*);
    auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "fabprobe_env_set"));
    if (set) set(name, value);
}

inline std::string HostGet(const char* name)
{
    using Get = const char* (*)(const char*);
    auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "fabprobe_env_get"));
    const char* value = get ? get(name) : nullptr;
    return value ? value : "<unset>";
}

} // namespace zur::test
