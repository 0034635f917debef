#pragma once

// Fabric-manager clients. Stand-in until their issue lands: the generic
// collection exists with its unhealthy-ports handoff, but no thread polls
// the fabric manager; a verdict answer is handed in through
// unhealthy_ports_response_map and PublishUnhealthyPortsHandoff, as the
// collection thread will do.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zur::fabprobe::qvn {

// One port's verdict; the first byte is the isolation flag.
struct qvn_port_data_t {
    bool is_isolated;
};
static_assert(sizeof(qvn_port_data_t) == 1, "qvn_port_data_t");

using QVNPortMap = std::unordered_map<uint16_t, qvn_port_data_t>;
using QVNPortVerdictMap = std::unordered_map<uint64_t, QVNPortMap>;
using QVNPortCallback = void (*)(uint64_t node_guid, uint16_t port, const qvn_port_data_t& data);

// Offers the collection's latest verdicts to the host's thread. The host
// only tries the lock, so a publishing collection never holds up a sweep.
// Lives as long as its collection, which owns the mutex, flag and slot.
class QVNUnhealthyPortsHandoff {
public:
    QVNUnhealthyPortsHandoff(std::mutex* mutex, bool* is_main_updated,
                             std::shared_ptr<QVNPortVerdictMap>* last_handoff_map)
        : handoff_lock(mutex ? std::unique_lock<std::mutex>(*mutex, std::defer_lock)
                             : std::unique_lock<std::mutex>()),
          is_main_updated_(is_main_updated), last_handoff_map_(last_handoff_map)
    {
    }
    bool acquireData();
    bool releaseData();
    // Held, not applied yet, and a map exists (an empty one counts).
    bool isDataReady() const;
    bool set_is_main_updated_unhealthy_ports(bool value);
    QVNPortVerdictMap* unhealthy_ports_last_handoff_map() const { return last_handoff_map_->get(); }

private:
    std::unique_lock<std::mutex> handoff_lock;
    bool* is_main_updated_;
    std::shared_ptr<QVNPortVerdictMap>* last_handoff_map_;
};

class QVNDataCollectionManager {
public:
    QVNDataCollectionManager();
    QVNUnhealthyPortsHandoff* handoff() { return handoff_.get(); }
    // Held by the collection thread while it publishes.
    std::mutex& handoff_mutex() { return handoff_mutex_; }
    // Collection side: a port isolated earlier and absent now is offered as
    // not isolated until the host has applied that once.
    void PublishUnhealthyPortsHandoff();

    std::shared_ptr<QVNPortVerdictMap> unhealthy_ports_response_map;

private:
    std::mutex handoff_mutex_;
    bool is_main_updated_ = false;
    std::shared_ptr<QVNPortVerdictMap> unhealthy_ports_last_handoff_map_;
    std::unique_ptr<QVNUnhealthyPortsHandoff> handoff_;
};

// Null until init_generic_qvn_collection_plugin.
extern QVNDataCollectionManager* g_generic_qvn_collection;

struct QVNPortApplyState {
    bool active;
    // Calls every callback for every (GUID, port, verdict) of the map.
    void ApplyFullPicture(const QVNPortVerdictMap& map, const QVNPortCallback* callbacks, size_t count) const;
};

void init_generic_qvn_collection_plugin();
void destroy_generic_qvn_collection_plugin();
QVNPortApplyState* get_qvn_port_apply_state();

} // namespace zur::fabprobe::qvn
