#pragma once

// The real backend: files under the platform root (sysfs) and the
// perf_event system calls. Holds no data.

#include "providers/perf_event/perf_event_backend.h"

namespace zur::perf_event {

class SysfsBackend final : public IBackend {
public:
    int ListEvents(const char* dir, std::vector<std::string>* names) override;
    int ReadU32File(const char* path, uint32_t* value) override;
    int ReadEventFile(const char* path, char* buffer, size_t size) override;
    int PerfEventOpen(perf_event_attr* attr, int pid, int cpu, int group_fd, unsigned long flags) override;
    int Ioctl(int fd, unsigned long request, unsigned long arg) override;
    ssize_t ReadFd(int fd, void* buffer, size_t size) override;
    int CloseFd(int fd) override;
};

} // namespace zur::perf_event
