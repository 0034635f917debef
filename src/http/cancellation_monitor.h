#pragma once

// Watches a client's socket while its request is handled and marks the
// request cancelled as soon as the peer closes, resets or fails the
// connection. Bytes the client sends ahead (a pipelined request) do not
// count: they are left for the session's next read.
//
// Every request being handled has one monitor thread, named "yrn_sess_mon",
// of a pool that the sessions of one Server share. Threads are parked between
// requests and reused, because creating and joining one thread per request
// would cost more than serving a small request. The pool holds at most as
// many threads as requests were ever handled at once.
//
// The pool is owned by its Server and by nothing that a session or a timer
// keeps alive, so its threads are joined by the thread that stops the
// Server's owner, never by one of the pool's own threads or later.
//
// Threads: any thread may start a watch; the watch ends on the thread that
// started it. stop() and the destructor may be called by any thread that is
// not handling a request of this pool.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/request_cancellation.h"

namespace yrn::http {

struct CancellationMonitorSettings {
    static constexpr const char* kPollSetting = "ZUR_HTTP_SERVER_CANCEL_POLL_MS";
    static constexpr const char* kGranularitySetting = "ZUR_HTTP_SERVER_CANCEL_GRANULARITY_MS";

    int poll_ms = 500;
    int granularity_ms = 10;
    int steps_per_check = 50;

    // Reads both settings ("%d"; unset or unreadable gives the default).
    static CancellationMonitorSettings FromSettings();
    static CancellationMonitorSettings Make(int poll_ms, int granularity_ms);
};

class CancellationMonitorPool {
public:
    CancellationMonitorPool();
    // stop().
    ~CancellationMonitorPool();

    CancellationMonitorPool(const CancellationMonitorPool&) = delete;
    CancellationMonitorPool& operator=(const CancellationMonitorPool&) = delete;

    // True when the peer has closed or the socket reports an error; never
    // reads from it.
    static bool PeerGone(int fd);

    // Stops and joins every monitor thread, after waiting for the watches
    // still running to end (none is, once the threads that handle requests
    // have returned). A watch started later starts a new thread.
    void stop();

    std::size_t threads() const;

private:
    friend class CancellationMonitor;
    struct Slot;

    // A parked slot with the watch in it, else a new slot and thread (throws
    // std::system_error when no thread can be started).
    Slot* start(int fd, std::shared_ptr<RequestCancellation> cancellation,
                const CancellationMonitorSettings& settings);
    static void finish(Slot* slot);
    static void run(Slot* slot);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

// One request's watch: from construction until destruction the pool's
// monitor thread checks the socket. When the destructor returns the socket
// is no longer polled, so the caller may close it.
class CancellationMonitor {
public:
    CancellationMonitor(CancellationMonitorPool& pool, int fd,
                        std::shared_ptr<RequestCancellation> cancellation,
                        const CancellationMonitorSettings& settings);
    ~CancellationMonitor();

    CancellationMonitor(const CancellationMonitor&) = delete;
    CancellationMonitor& operator=(const CancellationMonitor&) = delete;

private:
    CancellationMonitorPool::Slot* slot_;
};

} // namespace yrn::http
