#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace yrn::http {

class SessionManager;

// The part of a session the session manager sees. Registered with the
// manager from construction to destruction. Always shared-owned.
class SessionBase : public std::enable_shared_from_this<SessionBase> {
public:
    explicit SessionBase(std::shared_ptr<SessionManager> manager);
    virtual ~SessionBase();

    SessionBase(const SessionBase&) = delete;
    SessionBase& operator=(const SessionBase&) = delete;

    // Cancels and closes the connection. Safe from any thread: the work is
    // handed to the session's strand.
    virtual void stop() = 0;

    // Steady-clock nanoseconds since the session began to wait for its next
    // request; 0 while it handles one or writes. Any thread may read it.
    std::int64_t idle_since() const noexcept { return idle_since_.load(std::memory_order_acquire); }
    // Claims an idle session for closing (true once, while it waits) and
    // marks it closed to make room, so that its end is not logged. Called
    // under the session manager's lock.
    bool claim_idle(std::int64_t since) noexcept;
    bool closed_for_room() const noexcept { return closed_for_room_.load(std::memory_order_acquire); }

protected:
    // Called on the session's strand.
    void set_idle(bool idle) noexcept;

    std::shared_ptr<SessionManager> manager_;

private:
    std::atomic<std::int64_t> idle_since_{0};
    std::atomic<bool> closed_for_room_{false};
};

} // namespace yrn::http
