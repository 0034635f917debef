/*
 * Answers sysfs lookups and perf calls from maps that a test fills beforehand, and records the
 * calls for later checks. AddPmu lays out the type file, the event files and the directory lists,
 * which the list and read overrides find by exact path. PerfEventOpen hands out rising descriptor
 * numbers, and the ioctl, read and close overrides work on those. Failures are chosen through
 * fields of the shared state and set errno, so the collector's error texts can be checked too.
 */
#pragma once

// An in-memory PMU behind the collector's backend seam. The collector owns
// the backend, so the test keeps a shared pointer to its state: files,
// directories, which calls fail, and a record of what was opened and closed.

#include <errno.h>
#include <string.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "providers/perf_event/perf_event_backend.h"

namespace zur::test {

struct FakePerfState {
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> dirs;

    int fail_open_call = -1; // 0-based perf_event_open call that fails with EACCES
    // Zero switches the failure off, since no perf request used here has that value.
    unsigned long fail_ioctl_request = 0;
    int fail_read_fd = -1;

    struct Open {
        perf_event_attr attr;
        int pid;
        int cpu;
        int group_fd;
        unsigned long flags;
        int fd;
    };
    std::vector<Open> opens;
    // Counts failed calls too, unlike opens, which lists successful ones.
    int open_calls = 0;
    std::vector<std::pair<int, unsigned long>> ioctls; // (fd, request); arguments checked below
    // Runs parallel to ioctls: entry i is the argument of request i.
    std::vector<unsigned long> ioctl_args;
    std::set<int> open_fds;
    std::vector<int> closed;
    std::map<int, uint64_t> counts; // value a read of the descriptor returns
    // Numbers are not reused after a close, so a reopened counter can be told from the earlier
    // one.
    int next_fd = 100;

    void AddPmu(const std::string& pmu, const std::string& type,
                const std::map<std::string, std::string>& events)
    {
        const std::string base = std::string("/sys/bus/event_source/devices/") + pmu;
        files[base + "/type"] = type;
        // The reference stays valid during the loop, as inserting into a std::map does not move
        // its other entries.
        auto& names = dirs[base + "/events"];
        for (const auto& [name, text] : events) {
            names.push_back(name);
            files[base + "/events/" + name] = text;
        }
        dirs["/sys/bus/event_source/devices"].push_back(pmu);
    }
};

class FakePerfBackend final : public perf_event::IBackend {
public:
    explicit FakePerfBackend(std::shared_ptr<FakePerfState> state) : s_(std::move(state)) {}

    int ListEvents(const char* dir, std::vector<std::string>* names) override
    {
        auto it = s_->dirs.find(dir);
        if (it == s_->dirs.end()) return -1;
        *names = it->second;
        return 0;
    }
    int ReadU32File(const char* path, uint32_t* value) override
    {
        auto it = s_->files.find(path);
        if (it == s_->files.end()) return -1;
        char* end = nullptr;
        // Parsing stops at the first non-digit, so "7\n" reads as 7; a text without leading digits
        // fails below.
        const unsigned long v = strtoul(it->second.c_str(), &end, 10);
        if (end == it->second.c_str()) return -1;
        *value = static_cast<uint32_t>(v);
        return 0;
    }
    int ReadEventFile(const char* path, char* buffer, size_t size) override
    {
        auto it = s_->files.find(path);
        if (it == s_->files.end()) return -1;
        snprintf(buffer, size, "%s", it->second.c_str());
        return 0;
    }
    int PerfEventOpen(perf_event_attr* attr, int pid, int cpu, int group_fd, unsigned long flags) override
    {
        // Compares the count before the increment: with fail_open_call = 2, calls 0 and 1 succeed
        // and the third fails. The default -1 matches no call.
        if (s_->open_calls++ == s_->fail_open_call) {
            errno = EACCES;
            return -1;
        }
        const int fd = s_->next_fd++;
        // The attributes are copied, so a test can inspect them after the caller's struct is gone.
        s_->opens.push_back({*attr, pid, cpu, group_fd, flags, fd});
        s_->open_fds.insert(fd);
        return fd;
    }
    int Ioctl(int fd, unsigned long request, unsigned long arg) override
    {
        s_->ioctls.emplace_back(fd, request);
        s_->ioctl_args.push_back(arg);
        // The request was recorded before this check, so a failed one appears in ioctls as well.
        if (request == s_->fail_ioctl_request) {
            errno = EINVAL;
            return -1;
        }
        // Clears the counts of all descriptors, not just the group of fd.
        if (request == PERF_EVENT_IOC_RESET)
            for (auto& entry : s_->counts)
                entry.second = 0;
        return 0;
    }
    ssize_t ReadFd(int fd, void* buffer, size_t size) override
    {
        if (fd == s_->fail_read_fd || !s_->open_fds.count(fd)) {
            errno = EIO;
            return -1;
        }
        // A descriptor without a stored count gets the value 0 here.
        const uint64_t value = s_->counts[fd];
        memcpy(buffer, &value, size < sizeof value ? size : sizeof value);
        return static_cast<ssize_t>(sizeof value);
    }
    int CloseFd(int fd) override
    {
        // Recorded before the result is known, so closed also lists descriptors whose close fails
        // with EBADF.
        s_->closed.push_back(fd);
        return s_->open_fds.erase(fd) ? 0 : (errno = EBADF, -1);
    }

private:
    std::shared_ptr<FakePerfState> s_;
};

} // namespace zur::test
