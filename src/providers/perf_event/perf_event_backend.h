#pragma once

// Everything the perf_event collector asks of the system: sysfs reads and
// the perf_event_open, ioctl, read and close calls. Tests hand the
// collector a fake in its place.
//
// Ownership: the collector owns its backend. Threads: the collector calls it
// from its one driving thread; implementations need no locking.

#include <linux/perf_event.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zur::perf_event {

class IBackend {
public:
    virtual ~IBackend() = default;
    // 0 and the entry names of `dir` (dot entries left out), or -1.
    virtual int ListEvents(const char* dir, std::vector<std::string>* names) = 0;
    // 0 and the decimal value of the file, or -1.
    virtual int ReadU32File(const char* path, uint32_t* value) = 0;
    // 0 and the file's text, NUL-terminated, in buffer; or -1.
    virtual int ReadEventFile(const char* path, char* buffer, size_t size) = 0;
    // A descriptor, or a negative value with errno set.
    virtual int PerfEventOpen(perf_event_attr* attr, int pid, int cpu, int group_fd, unsigned long flags) = 0;
    virtual int Ioctl(int fd, unsigned long request, unsigned long arg) = 0;
    virtual ssize_t ReadFd(int fd, void* buffer, size_t size) = 0;
    virtual int CloseFd(int fd) = 0;
};

} // namespace zur::perf_event
