#pragma once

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

protected:
    std::shared_ptr<SessionManager> manager_;
};

} // namespace yrn::http
