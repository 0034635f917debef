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
