#pragma once

// A callback run again and again on an I/O context, one interval after the
// end of the previous run (so runs never overlap). Start and Stop may be
// called from any thread; the timer is touched only on the task's strand.
// Owned by std::shared_ptr: a pending wait keeps the task alive.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/zur_export.h"

namespace zur::data {

class ZUR_EXPORT PeriodicTask : public std::enable_shared_from_this<PeriodicTask> {
public:
    PeriodicTask(boost::asio::io_context& context, std::chrono::milliseconds interval, std::string name,
                 std::function<void()> callback);
    ~PeriodicTask();
    PeriodicTask(const PeriodicTask&) = delete;
    PeriodicTask& operator=(const PeriodicTask&) = delete;

    void Start();
    void Stop();
    const std::string& name() const { return name_; }
    std::chrono::milliseconds interval() const { return interval_; }

private:
    void schedule();
    void onExpired(const boost::system::error_code& error);

    std::atomic<bool> running_{false};
    std::chrono::milliseconds interval_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    std::function<void()> callback_;
    std::string name_;
};

} // namespace zur::data
