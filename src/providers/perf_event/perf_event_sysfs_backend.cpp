/*
 * Carries out the collector's file look-ups and perf_event calls on the running system. Methods
 * that take a path map it through PlatformPath before opening it, and report 0 or -1. Methods that
 * take a descriptor pass their arguments straight to the system call and return its result, with
 * errno left as the call set it.
 */
#include "providers/perf_event/perf_event_sysfs_backend.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/zur_platform_path.h"

namespace zur::perf_event {

namespace {

// The bytes read (NUL-terminated in buffer), or -1. A read error keeps its
// errno across the close.
long ReadTextFile(const char* path, char* buffer, size_t size)
{
    if (!buffer || size == 0) return -1;
    const std::string real = common::PlatformPath::of(path);
    FILE* file = fopen(real.c_str(), "r");
    if (!file) return -1;
    // One byte is kept back for the terminator, so a file longer than size - 1 bytes is cut there
    // without an error.
    const size_t got = fread(buffer, 1, size - 1, file);
    if (ferror(file)) {
        const int saved = errno;
        fclose(file);
        errno = saved;
        return -1;
    }
    if (fclose(file) != 0) return -1;
    buffer[got] = '\0';
    return static_cast<long>(got);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int SysfsBackend::ListEvents(const char* dir, std::vector<std::string>* names)
{
    if (!dir || !names) return -1;
    names->clear();
    const std::string real = common::PlatformPath::of(dir);
    DIR* handle = opendir(real.c_str());
    if (!handle) return -1;
    while (const dirent* entry = readdir(handle)) {
        // Drops "." and "..", which readdir also returns, along with hidden files.
        if (entry->d_name[0] == '.') continue;
        names->emplace_back(entry->d_name);
    }
    if (closedir(handle) != 0) {
        names->clear();
        return -1;
    }
    return 0;
}

int SysfsBackend::ReadU32File(const char* path, uint32_t* value)
{
    if (!path || !value) return -1;
    char text[64];
    if (ReadTextFile(path, text, sizeof text) < 0) return -1;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = strtoull(text, &end, 10);
    // Without digits, end stays at text. 4294967295 is the largest number accepted; 4294967296 is
    // refused, where the cast would turn it into 0.
    if (errno == ERANGE || end == text || number > 4294967295ull) return -1;
    // Sysfs values usually end in a newline: "24\n" gives 24, while "24x" fails the check that
    // follows.
    while (IsSpace(*end))
        ++end;
    if (*end != '\0') return -1;
    *value = static_cast<uint32_t>(number);
    return 0;
}

int SysfsBackend::ReadEventFile(const char* path, char* buffer, size_t size)
{
    if (!path || !buffer || size == 0) return -1;
    return ReadTextFile(path, buffer, size) < 0 ? -1 : 0;
}

int SysfsBackend::PerfEventOpen(perf_event_attr* attr, int pid, int cpu, int group_fd, unsigned long flags)
{
    // glibc has no wrapper for this call, hence the call by number. The result is a descriptor or
    // -1, so it fits an int.
    return static_cast<int>(syscall(__NR_perf_event_open, attr, pid, cpu, group_fd, flags));
}

int SysfsBackend::Ioctl(int fd, unsigned long request, unsigned long arg)
{
    return ioctl(fd, request, arg);
}

ssize_t SysfsBackend::ReadFd(int fd, void* buffer, size_t size)
{
    return read(fd, buffer, size);
}

int SysfsBackend::CloseFd(int fd)
{
    return close(fd);
}

} // namespace zur::perf_event
