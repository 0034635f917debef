/*
 * Registers each session with its manager for exactly its lifetime and tracks since when it has
 * been idle, 0 meaning busy.
 */
#include "http/session_base.h"

#include <chrono>
#include <utility>

#include "http/session_manager.h"

namespace yrn::http {

SessionBase::SessionBase(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager))
{
    manager_->register_session(this);
}

SessionBase::~SessionBase()
{
    manager_->unregister_session(this);
}

void SessionBase::set_idle(bool idle) noexcept
{
    std::int64_t since = 0;
    if (idle) {
        since = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
        // Zero is reserved for busy.
        if (since == 0) since = 1;
    }
    idle_since_.store(since, std::memory_order_release);
}

bool SessionBase::claim_idle(std::int64_t since) noexcept
{
    if (since == 0 || closed_for_room()) return false;
    // Succeeds only if the session is still in the same idle period the caller saw; a request
    // arriving meanwhile changes the value.
    if (!idle_since_.compare_exchange_strong(since, 0, std::memory_order_acq_rel)) return false;
    closed_for_room_.store(true, std::memory_order_release);
    return true;
}

} // namespace yrn::http
