#pragma once

// Shared pieces of the HTTP tests: a log capture, an io_context run by a
// few threads, raw client sockets over loopback and unix-domain sockets with
// deadlines, and a reader of pipelined HTTP responses.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_log.h"

namespace zur_test {

using Clock = std::chrono::steady_clock;

// Waits for `condition` until the deadline; true when it became true.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Collects every log record of the process while it lives.
class LogCapture {
public:
    explicit LogCapture(int level = ZUR_LOG_LEVEL_DEBUG)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        zur_set_log_func(&LogCapture::Record, level);
    }
    ~LogCapture() { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    static std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    static bool Contains(const std::string& text)
    {
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    static int Count(const std::string& text)
    {
        int count = 0;
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }
    static bool WaitContains(const std::string& text,
                             std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        return WaitFor([&] { return Contains(text); }, limit);
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void Record(int, const char* format, ...)
    {
        char buffer[8192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(buffer);
    }
};

// An io_context run by `threads` threads until Stop().
class IoRunner {
public:
    explicit IoRunner(int threads = 2) : work_(boost::asio::make_work_guard(io_))
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~IoRunner() { Stop(); }
    void Stop()
    {
        work_.reset();
        io_.stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Lets pending work finish (timers included) before the threads end.
    void Drain()
    {
        work_.reset();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A loopback port that was free a moment ago.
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

// A temporary folder removed with its content.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zur_http_test_XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Response {
    int status = 0;
    std::string reason;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    std::string body;

    std::optional<std::string> header(const std::string& name) const
    {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
        return std::nullopt;
    }
};

// A blocking client socket with deadlines on every read.
class RawClient {
public:
    // A receive buffer size (before connecting, so that it bounds the
    // window) makes a slow reader.
    static RawClient Tcp(unsigned short port, int receive_buffer = 0)
    {
        RawClient client(::socket(AF_INET, SOCK_STREAM, 0));
        if (receive_buffer > 0)
            ::setsockopt(client.fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        client.connected_ = ::connect(client.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return client;
    }
    static RawClient Unix(const std::string& path)
    {
        RawClient client(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        client.connected_ = ::connect(client.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        return client;
    }

    RawClient(RawClient&& other) noexcept
        : fd_(other.fd_), connected_(other.connected_), pending_(std::move(other.pending_))
    {
        other.fd_ = -1;
    }
    RawClient& operator=(RawClient&&) = delete;
    ~RawClient() { Close(); }

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Reads at most `limit` bytes that are there within `wait`; the count.
    std::size_t ReadSome(std::size_t limit, std::chrono::milliseconds wait)
    {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return 0;
        std::string buffer(limit, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), limit, MSG_DONTWAIT);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Reads what arrives until the peer closes or the deadline passes; true
    // when the peer closed (end of stream or reset).
    bool ReadUntilClosed(std::string& out, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = Clock::now() + limit;
        out += pending_;
        pending_.clear();
        for (;;) {
            char buffer[65536];
            const int ms = RemainingMs(deadline);
            if (ms <= 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, ms) <= 0) return false;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads one whole response (Content-Length framing, or until close).
    std::optional<Response> ReadResponse(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (auto response = TryParse()) return response;
            char buffer[65536];
            const int ms = RemainingMs(deadline);
            if (ms <= 0) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, ms) <= 0) return std::nullopt;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return TryParse();
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // True when the peer has closed its side (reads end of stream) within
    // the deadline, with no bytes before it.
    bool WaitPeerClosed(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::string rest;
        return ReadUntilClosed(rest, limit) && rest.empty();
    }

    const std::string& pending() const { return pending_; }

private:
    explicit RawClient(int fd) : fd_(fd) {}

    static int RemainingMs(Clock::time_point deadline)
    {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    }

    std::optional<Response> TryParse()
    {
        const auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) return std::nullopt;
        Response response;
        const std::string head = pending_.substr(0, end);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        const auto first_space = status_line.find(' ');
        const auto second_space = status_line.find(' ', first_space + 1);
        response.version = status_line.substr(0, first_space);
        response.status = std::atoi(status_line.substr(first_space + 1, 3).c_str());
        if (second_space != std::string::npos) response.reason = status_line.substr(second_space + 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            const std::string line = head.substr(pos, next - pos);
            const auto colon = line.find(':');
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            response.headers.emplace_back(line.substr(0, colon), value);
            pos = next + 2;
        }
        const std::size_t body_start = end + 4;
        std::size_t length = 0;
        if (auto text = response.header("Content-Length")) {
            length = std::strtoull(text->c_str(), nullptr, 10);
        } else if (response.status == 204 || response.status == 304) {
            length = 0;
        } else {
            if (!closed_) return std::nullopt;
            length = pending_.size() - body_start;
        }
        if (pending_.size() < body_start + length) return std::nullopt;
        response.body = pending_.substr(body_start, length);
        pending_.erase(0, body_start + length);
        return response;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

inline std::string Get(const std::string& target, const std::string& extra_headers = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "\r\n";
}

inline std::string Request(const std::string& method, const std::string& target, const std::string& body = "",
                           const std::string& extra_headers = "")
{
    return method + " " + target +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
}

// A chunked POST of the body "abc" whose trailer holds `trailer` (its
// fields, each ended by CRLF).
inline std::string ChunkedPost(const std::string& target, const std::string& trailer)
{
    return "POST " + target +
           " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" + trailer +
           "\r\n";
}

// Sends `count` chunked requests, each on a connection of its own, whose
// trailer holds a field too large for a header; true when the server ended
// every one of them without a response.
inline bool SendOversizedTrailers(unsigned short port, int count)
{
    const std::string request = ChunkedPost("/x", "X-T: " + std::string(65534, 't') + "\r\n");
    for (int i = 0; i < count; ++i) {
        auto client = RawClient::Tcp(port);
        if (!client.connected()) return false;
        client.Send(request); // the server may end the connection before the last byte
        std::string answer;
        if (!client.ReadUntilClosed(answer) || !answer.empty()) return false;
    }
    return true;
}

// Number of threads of this process.
inline int ThreadCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count;
}

// Names of this process's threads.
inline std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* file = std::fopen(path.c_str(), "r")) {
                char name[64] = {};
                if (std::fgets(name, sizeof name, file)) {
                    std::string text(name);
                    if (!text.empty() && text.back() == '\n') text.pop_back();
                    names.push_back(text);
                }
                std::fclose(file);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Waits until no thread named "yrn_..." is left and the process has
// at most `expected` threads. A joined thread stays in /proc/self/task for a moment
// after the join returns (the kernel wakes the joiner before it reaps the
// thread), so this waits with a deadline; a thread that was not joined, a
// parked one, never leaves.
inline bool NoLibraryThreadLeft(int expected, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return WaitFor(
        [&] {
            const auto names = ThreadNames();
            // A thread that was alive before and ended meanwhile is no leak.
            return ThreadCount() <= expected &&
                   std::none_of(names.begin(), names.end(),
                                [](const std::string& n) { return n.rfind("yrn_", 0) == 0; });
        },
        limit);
}

} // namespace zur_test
