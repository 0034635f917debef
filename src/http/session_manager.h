#pragma once

// Knows the live sessions of one listener, carries the running flag that
// sessions and accept completions read, and bounds the shutdown: when the
// listener closes it waits up to the shutdown time-out for the sessions to
// end, then stops the rest.
//
// Shared by the listener, its detectors and its sessions. Any thread may
// register, unregister and count; shutdown() runs on the listener's strand,
// the wait's timer on the io_context.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "http/cancellation_monitor.h"

namespace yrn::http {

class SessionBase;

class SessionManager : public std::enable_shared_from_this<SessionManager> {
public:
    static constexpr const char* kShutdownTimeoutSetting = "ZUR_HTTP_SERVER_SESSION_SHUTDOWN_TIMEOUT";

    // `monitors` is the Server's pool. The manager may outlive it (sessions
    // and timers keep the manager), but the pool is used only while a
    // request is handled, which ends before the Server goes.
    SessionManager(boost::asio::io_context& io_context, std::int64_t shutdown_timeout_ms,
                   CancellationMonitorPool& monitors);

    // ZUR_HTTP_SERVER_SESSION_SHUTDOWN_TIMEOUT in milliseconds (seconds in the
    // setting); 1000 when unset or not a number.
    static std::int64_t ShutdownTimeoutFromSettings();

    void register_session(SessionBase* session);
    void unregister_session(SessionBase* session);

    bool is_running() const noexcept { return running_.load(std::memory_order_acquire); }
    // Returns the previous value.
    bool set_running(bool running) noexcept { return running_.exchange(running, std::memory_order_acq_rel); }

    // Logs the statistics and starts the bounded wait; returns at once.
    void shutdown();

    // One step of the wait.
    static void check_sessions(std::shared_ptr<SessionManager> self,
                               std::shared_ptr<boost::asio::steady_timer> timer, std::int64_t period_ms,
                               std::chrono::steady_clock::time_point deadline);

    // Stops every live session and empties the set.
    void cleanup();

    // Stops the session that has waited longest for its next request, to
    // give its connection's room to a new one; false when none waits, or,
    // with `spare_last`, when it is the only one that waits.
    bool close_oldest_idle(bool spare_last = false);

    std::size_t live_sessions() const;
    // Live sessions less those closed to make room that have not ended yet.
    std::size_t open_sessions() const;
    // Live sessions waiting for their next request.
    std::size_t idle_sessions() const;
    std::size_t total() const;
    std::int64_t shutdown_timeout_ms() const noexcept { return shutdown_timeout_ms_; }
    // The Server's monitor pool, which watches the requests of these sessions.
    CancellationMonitorPool& monitors() noexcept { return *monitors_; }

private:
    std::atomic<bool> running_{false};
    std::int64_t shutdown_timeout_ms_;
    boost::asio::io_context& io_context_;
    std::unordered_set<SessionBase*> sessions_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::size_t closing_for_room_ = 0;
    CancellationMonitorPool* monitors_;
};

} // namespace yrn::http
