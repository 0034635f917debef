#pragma once

#include <atomic>

namespace yrn::http {

// Set once, by the monitor thread of the request, when the client has gone
// away; read by handlers from any thread. Shared by the session's call, the
// monitor and the handler; it only ever goes from false to true.
class RequestCancellation {
public:
    bool is_cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_{false};
};

} // namespace yrn::http
