/*
 * Runs a callback repeatedly on an io_context, with a timer that is armed anew after each run.
 * Start posts the first arming, each expiry runs the callback and arms the next, and Stop clears
 * running_ and cancels the timer. Timer work goes through one strand, and the pending handlers
 * hold a shared_ptr that keeps the task alive.
 */
#include "prometheus/exporter/zur_periodic_task.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "common/zur_log.h"

namespace zur::data {

PeriodicTask::PeriodicTask(boost::asio::io_context& context, std::chrono::milliseconds interval,
                           std::string name, std::function<void()> callback)
    : interval_(interval), strand_(boost::asio::make_strand(context)), timer_(context),
      callback_(std::move(callback)), name_(std::move(name))
{
}

PeriodicTask::~PeriodicTask()
{
    Stop();
}

void PeriodicTask::Start()
{
    // The exchange makes a repeated Start harmless: a second chain of timers is not begun. The
    // task must already be owned by a shared_ptr.
    if (running_.exchange(true)) return;
    auto self = shared_from_this();
    try {
        boost::asio::post(strand_, [self] { self->schedule(); });
    } catch (const boost::system::system_error& e) {
        zur_log_error("[periodic task] %s: Error scheduling timer: %s", name_.c_str(), e.what());
    }
}

void PeriodicTask::Stop()
{
    if (!running_.exchange(false)) return;
    // During destruction no shared_ptr can be obtained any more, so nothing is posted.
    std::shared_ptr<PeriodicTask> self = weak_from_this().lock();
    if (!self) {
        zur_log_debug("[periodic task] %s: Object is being destroyed - timer destructor will handle cleanup",
                      name_.c_str());
        return;
    }
    try {
        boost::asio::post(strand_, [self] { self->timer_.cancel(); });
    } catch (const boost::system::system_error& e) {
        zur_log_error("[periodic task] %s: Error canceling timer: %s", name_.c_str(), e.what());
    }
}

void PeriodicTask::schedule()
{
    auto self = shared_from_this();
    const auto now = std::chrono::steady_clock::now();
    const auto latest = std::chrono::steady_clock::time_point::max();
    // Clamped: an expiry past the clock's range waits "for ever".
    const auto expiry = interval_ > std::chrono::duration_cast<std::chrono::milliseconds>(latest - now)
                            ? latest
                            : now + interval_;
    timer_.expires_at(expiry);
    timer_.async_wait(boost::asio::bind_executor(
        strand_, [self](const boost::system::error_code& error) { self->onExpired(error); }));
}

void PeriodicTask::onExpired(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted) return;
    // Catches an expiry that was already queued when Stop ran, which cancelling can no longer
    // abort.
    if (!running_) return;
    try {
        callback_();
    } catch (const std::exception& e) {
        zur_log_error("[periodic task] %s: Error executing callback: %s", name_.c_str(), e.what());
    } catch (...) {
        zur_log_error("[periodic task] %s: Unknown error executing callback", name_.c_str());
    }
    // Armed only after the callback returns, so runs do not overlap and the interval counts from
    // the end of each run.
    schedule();
}

} // namespace zur::data
