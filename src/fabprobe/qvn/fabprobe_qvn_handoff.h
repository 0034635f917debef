#pragma once

// Unhealthy-port verdicts and the handoff that carries them from the
// collection thread to the host's thread.
//
// The collection thread publishes under the manager's handoff mutex, taken
// blocking; the host's thread only tries it through the handoff's own lock
// object, so a slow fabric manager never holds up a sweep. The lock object
// belongs to the host's thread alone; the publication locks the mutex
// directly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/zur_export.h"
#include "common/zur_json_document.h"

namespace zur::fabprobe::qvn {

// One port's verdict; the first byte is the isolation flag.
struct qvn_port_data_t {
    bool is_isolated;
};
static_assert(sizeof(qvn_port_data_t) == 1, "qvn_port_data_t");

using QVNPortMap = std::unordered_map<uint16_t, qvn_port_data_t>;
using QVNPortVerdictMap = std::unordered_map<uint64_t, QVNPortMap>;
using QVNPortCallback = void (*)(uint64_t node_guid, uint16_t port, const qvn_port_data_t& data);

// Adds the ports the policy answer isolates to `map`. False for a null
// value or map and for an answer that is no array; bad elements are
// skipped one by one.
bool parse_isolated_port(const zur::json::Document* json, const std::shared_ptr<QVNPortVerdictMap>& map);

// Offers the collection's latest verdicts to the host's thread. Lives as
// long as its collection, which owns the mutex, flag and slot.
class QVNUnhealthyPortsHandoff {
public:
    QVNUnhealthyPortsHandoff(std::mutex* mutex, bool* is_main_updated,
                             std::shared_ptr<QVNPortVerdictMap>* last_handoff_map)
        : handoff_lock(mutex ? std::unique_lock<std::mutex>(*mutex, std::defer_lock)
                             : std::unique_lock<std::mutex>()),
          is_main_updated_(is_main_updated), last_handoff_map_(last_handoff_map)
    {
    }
    // Tries the lock. Throws std::system_error: EPERM without a mutex,
    // EDEADLK when this handoff holds it already.
    bool acquireData();
    bool releaseData();
    // Held, not applied yet, and a map exists (an empty one counts).
    bool isDataReady() const;
    bool set_is_main_updated_unhealthy_ports(bool value);
    // The map the manager's slot holds now (null before the first answer).
    QVNPortVerdictMap* unhealthy_ports_last_handoff_map() const
    {
        return last_handoff_map_ ? last_handoff_map_->get() : nullptr;
    }

private:
    std::unique_lock<std::mutex> handoff_lock;
    bool* is_main_updated_;
    std::shared_ptr<QVNPortVerdictMap>* last_handoff_map_;
};

// Whether the host has reset every port since start or finalisation.
// Touched only by the host's thread.
struct QVNPortApplyState {
    bool active;
    // Calls every callback for every (GUID, port, verdict) of the map.
    void ApplyFullPicture(const QVNPortVerdictMap& map, const QVNPortCallback* callbacks, size_t count) const;
};

QVNPortApplyState* get_qvn_port_apply_state();

// The collection side of a publication, over the manager's fields. Both
// expect the handoff mutex held.
void DeleteFalseEntries(QVNPortVerdictMap& handoff_map);
void MergeResponseIntoHandoff(QVNPortVerdictMap& handoff_map, const QVNPortVerdictMap& response);

ZUR_EXPORT qvn_port_data_t qvn_port_data_cleared();
// The changes from `old_map` to `new_map`; a port that left becomes cleared.
ZUR_EXPORT QVNPortVerdictMap compute_qvn_port_cache_delta(const QVNPortVerdictMap& old_map,
                                                          const QVNPortVerdictMap& new_map);

} // namespace zur::fabprobe::qvn
