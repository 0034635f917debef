#include "http/cancellation_monitor.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "common/zur_env.h"
#include "common/zur_thread_name.h"

namespace yrn::http {

namespace {

int ReadSetting(const char* name, int fallback)
{
    int value = 0;
    const char* text = zur_getenv(name);
    if (!text || std::sscanf(text, "%d", &value) != 1) return fallback;
    return value;
}

} // namespace

struct CancellationMonitorPool::Slot {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle; // a watch ended
    bool watching = false;        // a request is being handled
    bool parked = false;          // the thread waits without a time-out
    bool stop = false;            // the pool goes
    std::uint64_t generation = 0;
    int fd = -1;
    std::shared_ptr<RequestCancellation> cancellation;
    CancellationMonitorSettings settings;
    std::thread thread;
};

CancellationMonitorSettings CancellationMonitorSettings::FromSettings()
{
    return Make(ReadSetting(kPollSetting, 500), ReadSetting(kGranularitySetting, 10));
}

CancellationMonitorSettings CancellationMonitorSettings::Make(int poll_ms, int granularity_ms)
{
    CancellationMonitorSettings settings;
    settings.poll_ms = poll_ms;
    settings.granularity_ms = granularity_ms;
    const int step = granularity_ms < 1 ? 1 : granularity_ms;
    settings.steps_per_check = poll_ms / step;
    if (settings.steps_per_check < 1) settings.steps_per_check = 1;
    return settings;
}

CancellationMonitorPool::CancellationMonitorPool() = default;

CancellationMonitorPool::~CancellationMonitorPool()
{
    stop();
}

void CancellationMonitorPool::stop()
{
    std::vector<std::unique_ptr<Slot>> slots;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots.swap(slots_);
    }
    for (auto& slot : slots) {
        {
            // A running watch still refers to its slot: it must end first.
            std::unique_lock<std::mutex> lock(slot->mutex);
            slot->idle.wait(lock, [&] { return !slot->watching; });
            slot->stop = true;
        }
        slot->wake.notify_one();
    }
    for (auto& slot : slots)
        if (slot->thread.joinable()) slot->thread.join();
}

std::size_t CancellationMonitorPool::threads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

bool CancellationMonitorPool::PeerGone(int fd)
{
    // POLLRDHUP reports the peer's close even while unread bytes are waiting;
    // POLLIN is not asked for, so pipelined requests leave the flag alone.
    pollfd entry{fd, POLLRDHUP, 0};
    const int ready = ::poll(&entry, 1, 0);
    return ready > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

CancellationMonitorPool::Slot*
CancellationMonitorPool::start(int fd, std::shared_ptr<RequestCancellation> cancellation,
                               const CancellationMonitorSettings& settings)
{
    auto assign = [&](Slot& slot) {
        slot.watching = true;
        ++slot.generation;
        slot.fd = fd;
        slot.cancellation = std::move(cancellation);
        slot.settings = settings;
    };
    std::lock_guard<std::mutex> pool_lock(mutex_);
    for (auto& slot : slots_) {
        std::unique_lock<std::mutex> lock(slot->mutex);
        if (slot->watching) continue;
        assign(*slot);
        // A thread still in its timed wait picks the new watch up by itself
        // within one step; only a parked one needs waking.
        const bool parked = slot->parked;
        lock.unlock();
        if (parked) slot->wake.notify_one();
        return slot.get();
    }
    auto slot = std::make_unique<Slot>();
    assign(*slot);
    Slot* raw = slot.get();
    raw->thread = std::thread([raw] { run(raw); });
    slots_.push_back(std::move(slot));
    return raw;
}

void CancellationMonitorPool::finish(Slot* slot)
{
    // Under the slot's lock: the thread polls only under it, so the socket
    // is not touched once this returns. The monitor thread needs no wake-up;
    // it notices at its next step and parks. stop() may be waiting for this
    // watch and free the slot as soon as it sees it idle, hence the notify
    // under the lock.
    std::lock_guard<std::mutex> lock(slot->mutex);
    slot->watching = false;
    slot->fd = -1;
    slot->cancellation.reset();
    slot->idle.notify_all();
}

void CancellationMonitorPool::run(Slot* slot)
{
    zur_set_thread_name("yrn_sess_mon");
    std::unique_lock<std::mutex> lock(slot->mutex);
    while (!slot->stop) {
        if (!slot->watching) {
            slot->parked = true;
            slot->wake.wait(lock, [slot] { return slot->stop || slot->watching; });
            slot->parked = false;
            continue;
        }
        const std::uint64_t generation = slot->generation;
        const auto current = [slot, generation] {
            return !slot->stop && slot->watching && slot->generation == generation;
        };
        int steps = 0;
        while (current()) {
            if (++steps >= slot->settings.steps_per_check) {
                if (PeerGone(slot->fd)) {
                    // Marked once; the request is not watched any further.
                    slot->cancellation->cancel();
                    slot->parked = true;
                    slot->wake.wait(lock, [&] { return !current(); });
                    slot->parked = false;
                    break;
                }
                steps = 0;
            }
            if (slot->settings.granularity_ms >= 1) {
                slot->wake.wait_for(lock, std::chrono::milliseconds(slot->settings.granularity_ms));
            } else {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
    }
}

CancellationMonitor::CancellationMonitor(CancellationMonitorPool& pool, int fd,
                                         std::shared_ptr<RequestCancellation> cancellation,
                                         const CancellationMonitorSettings& settings)
    : slot_(pool.start(fd, std::move(cancellation), settings))
{
}

CancellationMonitor::~CancellationMonitor()
{
    CancellationMonitorPool::finish(slot_);
}

} // namespace yrn::http
