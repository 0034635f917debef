#pragma once

// What every fuzz target of this folder shares: a silent logger that still
// formats each record, the exact-size copy of the input, a network of its
// own, input splitting, and the seed writer behind `--write-seeds=<dir>`.

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_log.h"

namespace zur::fuzz {

using Bytes = std::vector<uint8_t>;

// Formats every record, as a real sink would, and drops it.
inline void Discard(int, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void Discard(int, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

inline void Quiet()
{
    static const bool done = (zur_set_log_func(&Discard, ZUR_LOG_LEVEL_DEBUG), true);
    (void)done;
}

// An exact-size heap copy, so a read one past the end is an overread.
class Input {
public:
    Input(const uint8_t* data, size_t size) : size_(size), bytes_(new uint8_t[size ? size : 1])
    {
        if (size) std::memcpy(bytes_.get(), data, size);
    }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// A copy of [data, data + size) ending in a NUL, for readers of C texts.
inline std::unique_ptr<char[]> Text(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    return text;
}

// Pieces of an input: each a 16-bit little-endian length, then that many
// bytes (cut at the end of the input).
inline std::vector<Bytes> Pieces(const uint8_t* data, size_t size, size_t max_pieces = 64)
{
    std::vector<Bytes> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < max_pieces) {
        size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at) n = size - at;
        out.emplace_back(data + at, data + at + n);
        at += n;
    }
    return out;
}

inline Bytes Join(const std::vector<Bytes>& pieces)
{
    Bytes out;
    for (const Bytes& p : pieces) {
        out.push_back(uint8_t(p.size()));
        out.push_back(uint8_t(p.size() >> 8));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Targets whose readers answer the sender (acknowledgements, replies) run
// in a network namespace of their own, so a fuzzed address never leaves
// the process's loopback.
inline void IsolateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::perror("fuzz: unshare of the network namespace");
        std::abort();
    }
}

// Scratch names carry the process id: "<prefix><pid>...". libFuzzer may
// end a run without the exit handlers, so each target first removes what
// runs of processes that are gone left in `folder`.
inline std::string OwnName(const std::string& prefix)
{
    return prefix + std::to_string(getpid());
}

inline void SweepLeftovers(const std::string& folder, const std::string& prefix)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

// `--write-seeds=<dir>`: the target writes its seeds there and exits.
using SeedWriter = void (*)(const std::string& dir);

inline void WriteSeed(const std::string& dir, const std::string& name, const Bytes& bytes)
{
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteSeed(const std::string& dir, const std::string& name, uint8_t selector, const Bytes& bytes)
{
    Bytes with{selector};
    with.insert(with.end(), bytes.begin(), bytes.end());
    WriteSeed(dir, name, with);
}

inline Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline void HandleSeedFlag(int* argc, char*** argv, SeedWriter writer)
{
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.rfind("--write-seeds=", 0) == 0) {
            writer(arg.substr(14));
            std::exit(0);
        }
    }
}

} // namespace zur::fuzz
