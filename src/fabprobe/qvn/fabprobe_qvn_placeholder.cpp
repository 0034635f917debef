/*
 * Passes port isolation verdicts from a publisher to a host through one mutex, a flag and a map
 * slot that the manager owns. PublishUnhealthyPortsHandoff installs a new map and clears the flag;
 * the host calls acquireData, checks isDataReady, applies the map, sets the flag and calls
 * releaseData. The flag feeds back into the next publication, which decides by it whether cleared
 * ports still need reporting.
 */
#include <cerrno>
#include <system_error>

#include "common/zur_log.h"
#include "fabprobe/qvn/fabprobe_qvn.h"

namespace zur::fabprobe::qvn {

QVNDataCollectionManager* g_generic_qvn_collection = nullptr;

bool QVNUnhealthyPortsHandoff::acquireData()
{
    if (!handoff_lock.mutex()) throw std::system_error(EPERM, std::generic_category());
    if (handoff_lock.owns_lock()) throw std::system_error(EDEADLK, std::generic_category());
    return handoff_lock.try_lock();
}

bool QVNUnhealthyPortsHandoff::releaseData()
{
    if (!handoff_lock.owns_lock()) {
        zur_log_error("[GENERIC_QVN] Failed to release QVN handoff data: handoff_lock is not owned.");
        return false;
    }
    handoff_lock.unlock();
    return true;
}

bool QVNUnhealthyPortsHandoff::isDataReady() const
{
    // Ownership is tested first, so the flag and the slot are read only under the mutex.
    return handoff_lock.owns_lock() && !*is_main_updated_ && *last_handoff_map_;
}

bool QVNUnhealthyPortsHandoff::set_is_main_updated_unhealthy_ports(bool value)
{
    if (!handoff_lock.owns_lock()) {
        zur_log_error(
            "[GENERIC_QVN] Failed to set is_main_updated_unhealthy_ports: handoff_lock is not owned.");
        return false;
    }
    *is_main_updated_ = value;
    return true;
}

QVNDataCollectionManager::QVNDataCollectionManager()
    : handoff_(std::make_unique<QVNUnhealthyPortsHandoff>(&handoff_mutex_, &is_main_updated_,
                                                          &unhealthy_ports_last_handoff_map_))
{
}

void QVNDataCollectionManager::PublishUnhealthyPortsHandoff()
{
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    auto next = std::make_shared<QVNPortVerdictMap>();
    // Ports from the last map start as cleared, and the response then overwrites those it names.
    // With port 1 isolated before and only port 2 in the response, the host gets 1 false and 2
    // true; port 1 leaves the map once that was applied.
    if (unhealthy_ports_last_handoff_map_) {
        for (const auto& [guid, ports] : *unhealthy_ports_last_handoff_map_)
            for (const auto& [port, data] : ports)
                // A false entry the host applied already is dropped.
                if (data.is_isolated || !is_main_updated_) (*next)[guid][port] = qvn_port_data_t{false};
    }
    if (unhealthy_ports_response_map)
        for (const auto& [guid, ports] : *unhealthy_ports_response_map)
            for (const auto& [port, data] : ports)
                (*next)[guid][port] = data;
    // This drops the slot's reference to the old map, so a raw pointer from
    // unhealthy_ports_last_handoff_map() must not be used after the host releases the lock.
    unhealthy_ports_last_handoff_map_ = std::move(next);
    is_main_updated_ = false;
}

void QVNPortApplyState::ApplyFullPicture(const QVNPortVerdictMap& map, const QVNPortCallback* callbacks,
                                         size_t count) const
{
    for (const auto& [guid, ports] : map)
        for (const auto& [port, data] : ports)
            for (size_t i = 0; i < count; ++i)
                callbacks[i](guid, port, data);
}

void init_generic_qvn_collection_plugin()
{
    if (!g_generic_qvn_collection) g_generic_qvn_collection = new QVNDataCollectionManager();
}

void destroy_generic_qvn_collection_plugin()
{
    delete g_generic_qvn_collection;
    g_generic_qvn_collection = nullptr;
}

QVNPortApplyState* get_qvn_port_apply_state()
{
    static QVNPortApplyState state{};
    return &state;
}

} // namespace zur::fabprobe::qvn
