#include "http/session_manager.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/session_base.h"

namespace yrn::http {

SessionManager::SessionManager(boost::asio::io_context& io_context, std::int64_t shutdown_timeout_ms,
                               CancellationMonitorPool& monitors)
    : shutdown_timeout_ms_(shutdown_timeout_ms), io_context_(io_context), monitors_(&monitors)
{
}

std::int64_t SessionManager::ShutdownTimeoutFromSettings()
{
    int seconds = 0;
    const char* value = zur_getenv(kShutdownTimeoutSetting);
    if (!value || std::sscanf(value, "%d", &seconds) != 1) return 1000;
    return static_cast<std::int64_t>(seconds) * 1000;
}

void SessionManager::register_session(SessionBase* session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.insert(session);
    ++total_;
}

void SessionManager::unregister_session(SessionBase* session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_.erase(session) != 0 && session->closed_for_room()) --closing_for_room_;
}

std::size_t SessionManager::open_sessions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size() > closing_for_room_ ? sessions_.size() - closing_for_room_ : 0;
}

std::size_t SessionManager::idle_sessions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t idle = 0;
    for (auto* session : sessions_)
        if (session->idle_since() != 0 && !session->closed_for_room()) ++idle;
    return idle;
}

bool SessionManager::close_oldest_idle(bool spare_last)
{
    std::shared_ptr<SessionBase> oldest;
    // Released after the lock, as in cleanup: the last reference to a
    // session runs its destructor, which takes the lock.
    std::vector<std::shared_ptr<SessionBase>> passed_over;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A session that turns busy meanwhile fails the claim; the next
        // oldest is tried.
        for (;;) {
            SessionBase* candidate = nullptr;
            std::int64_t since = 0;
            std::size_t idle_count = 0;
            for (auto* session : sessions_) {
                const std::int64_t idle = session->idle_since();
                if (idle == 0 || session->closed_for_room()) continue;
                ++idle_count;
                if (since == 0 || idle < since) {
                    candidate = session;
                    since = idle;
                }
            }
            if (!candidate || (spare_last && idle_count < 2)) return false;
            // As in cleanup: a session being destroyed cannot be locked.
            oldest = candidate->weak_from_this().lock();
            if (oldest && candidate->claim_idle(since)) break;
            if (oldest)
                passed_over.push_back(std::move(oldest));
            else
                sessions_.erase(candidate);
        }
        ++closing_for_room_;
    }
    oldest->stop();
    return true;
}

std::size_t SessionManager::live_sessions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

std::size_t SessionManager::total() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void SessionManager::shutdown()
{
    set_running(false);
    std::size_t total = 0;
    std::size_t live = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        total = total_;
        live = sessions_.size();
        total_ = 0;
    }
    zur_log_info("[http] Sessions statistics from shutdown: total = %zu, continued opened = %zu", total,
                 live);
    if (live_sessions() == 0) return;
    auto timer = std::make_shared<boost::asio::steady_timer>(io_context_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdown_timeout_ms_);
    const std::int64_t period = shutdown_timeout_ms_ < 500 ? 50 : shutdown_timeout_ms_ / 10;
    check_sessions(shared_from_this(), std::move(timer), period, deadline);
}

void SessionManager::check_sessions(std::shared_ptr<SessionManager> self,
                                    std::shared_ptr<boost::asio::steady_timer> timer, std::int64_t period_ms,
                                    std::chrono::steady_clock::time_point deadline)
{
    if (self->live_sessions() == 0) return;
    timer->expires_after(std::chrono::milliseconds(period_ms));
    auto* raw = timer.get();
    raw->async_wait([self = std::move(self), timer = std::move(timer), period_ms,
                     deadline](const boost::system::error_code& ec) mutable {
        if (ec) {
            self->cleanup();
        } else if (self->live_sessions() == 0) {
            return;
        } else if (std::chrono::steady_clock::now() < deadline) {
            check_sessions(std::move(self), std::move(timer), period_ms, deadline);
        } else {
            self->cleanup();
        }
    });
}

void SessionManager::cleanup()
{
    // A session whose destruction has begun may still be in the set, waiting
    // for the lock to leave it; it can no longer be locked into a strong
    // reference and is passed over. The strong references are released, and
    // the sessions stopped, after the lock is dropped, so that a destructor
    // they trigger can take the lock.
    std::vector<std::shared_ptr<SessionBase>> alive;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        zur_log_info("[http] Sessions statistics from shutdown: force stop %zu sessions", sessions_.size());
        alive.reserve(sessions_.size());
        for (auto* session : sessions_)
            if (auto strong = session->weak_from_this().lock()) alive.push_back(std::move(strong));
        sessions_.clear();
        closing_for_room_ = 0;
    }
    for (auto& session : alive)
        session->stop();
}

} // namespace yrn::http
