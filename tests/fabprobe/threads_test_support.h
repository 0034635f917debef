#pragma once

// The host's side of the thread tests, run on the calling thread.

#include <cstdint>
#include <functional>

#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fakes/fabprobe_host.h"

namespace fabprobe_test {

// `sweeps` sweeps over the 16 nodes from `first`, 8 ports each (PortRcvData
// set to the sweep number), with the fan-out of two node readings, a
// release of every other node's ports but 1 to 3 each third sweep, and the
// iteration end with `skip`; `each_sweep`, when given, is called as each
// sweep begins.
inline void SweepWithFanOut(uint64_t first, uint64_t sweeps, const fabsweep::SkipMap& skip,
                            const std::function<void()>& each_sweep = {})
{
    fabsweep::Record pc(60);
    for (uint64_t sweep = 1; sweep <= sweeps; ++sweep) {
        if (each_sweep) each_sweep();
        fabsweep::Scope scope;
        if (sweep % 3 == 0)
            for (uint64_t g = first; g < first + 16; g += 2)
                scope[g] = {1, 2, 3};
        init_iter_pm_plugin(sweep * 1000, scope);
        for (uint64_t g = first; g < first + 16; ++g) {
            for (uint16_t p = 1; p <= 8; ++p) {
                pc.Put<uint32_t>(40, static_cast<uint32_t>(sweep));
                const fabsweep::Record handle = fabsweep::PortHandle(g, p, 1);
                on_port_counters(reinterpret_cast<const counters_src_t*>(handle.data()), pc.data());
            }
            on_general_info(g, fabsweep::GeneralInfoRecord().data());
            on_port_temperature(g, 40);
        }
        fabsweep::SkipMap this_sweep = skip;
        export_api_end(this_sweep);
    }
}

} // namespace fabprobe_test

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/paced_threads.h"

#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/transfer_test_support.h"

namespace fabprobe_test {

// Settings of the thread tests, set before the export starts: the transfer
// receiver runs, no data files are written.
inline bool ReceiverWithoutFiles()
{
    setenv("ZUR_FILE_WRITE_ENABLED", "0", 1);
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    return true;
}

// Plays the transfer worker: a thread of its own sends kind-1 records of
// the local schema for `nodes` GUIDs from `first` (ports 1 to `ports`), as
// many as the test hands over, and at least `minimum` in all by the time it
// is stopped. The receiver must run. Each record holds
// zur_api_data_write_lock, which the sweeps need too: the test hands over a
// few records per sweep (zur::test::PacedThreads).
class KindOneSender {
public:
    KindOneSender(uint64_t first, uint64_t nodes, uint16_t ports, uint64_t minimum, uint8_t fill)
        : minimum_(minimum)
    {
        data_ = dt::Receiver::getInstance().getDataCallback(dt::MSG_TYPE_PORT_COUNTERS);
        if (!data_) return;
        memcpy(id_, global_context_api_export->counters_schema_id, sizeof(id_));
        zur_api_context_t* writer = create_event_context(first + 0x10000);
        block_ = CutRecord(writer, fill);
        zur_api_destroy_context(writer);
        if (block_.empty()) return;
        worker_ = std::make_unique<zur::test::PacedThreads>([=, this](uint64_t n) {
            if (data_(first + n % nodes, static_cast<uint16_t>(1 + n % ports), id_, n,
                      static_cast<uint32_t>(block_.size()), block_.data()))
                written_.fetch_add(1);
        });
    }
    ~KindOneSender() { Stop(); }
    bool running() const { return worker_ != nullptr; }
    // Lets the thread send `records` more while the caller goes on.
    void Hand(uint64_t records)
    {
        if (worker_) worker_->Hand(records);
    }
    // Sends what was handed over, and what the minimum still lacks, and
    // joins the thread; the number of records the callback accepted.
    uint64_t Stop()
    {
        if (worker_) worker_->Stop(minimum_);
        return written_.load();
    }

private:
    dt::ReceiverCallback data_ = nullptr;
    uint8_t id_[16] = {};
    std::vector<uint8_t> block_;
    const uint64_t minimum_;
    std::atomic<uint64_t> written_{0};
    std::unique_ptr<zur::test::PacedThreads> worker_;
};

} // namespace fabprobe_test
