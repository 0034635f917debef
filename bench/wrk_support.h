#pragma once

// Helpers of the benchmarks that drive wrk against a server on loopback:
// a free port, a shell command's output and a field of wrk's report.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zur::bench {

inline unsigned short FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The word after `key` in wrk's report, "?" when the key is missing.
inline std::string Field(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    if (at == std::string::npos) return "?";
    auto begin = text.find_first_not_of(" \t", at + key.size());
    auto end = text.find_first_of(" \t\n", begin);
    return text.substr(begin, end - begin);
}

} // namespace zur::bench
