// RDMA link health checks of the communicator: the local port state at
// start-up, a counter baseline when the endpoint comes up, and one diagnosis
// per lost connection. They only log.

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "transport/zur_communicator_state.h"

namespace zur::transport {

namespace {

constexpr size_t kStateSize = 64;

// Finds the device and port to watch, once: the first success is kept, and later changes of the
// environment have no effect. The adapter from SrAdapter comes before UCX_NET_DEVICES. False means
// that neither names a device, and the callers then skip their check.
bool Resolve(zur_communicator* c)
{
    zur_comm_rdma_health& h = c->health;
    if (h.resolved) return true;
    std::string adapter;
    int sr_port = 0;
    if (zur::transport::SrAdapter(c, adapter, sr_port)) {
        std::memset(h.device, 0, sizeof(h.device));
        std::memcpy(h.device, adapter.data(), std::min<size_t>(adapter.size(), sizeof(h.device) - 1));
        h.port = sr_port;
        h.resolved = true;
        return true;
    }
    const char* devices = zur_getenv_plain("UCX_NET_DEVICES");
    if (!devices || !*devices) return false;
    // Only the first entry counts: "mlx5_0:1,mlx5_1:1" gives the device mlx5_0 and port 1. At most
    // 127 characters are looked at.
    std::string first(devices, strnlen(devices, 127));
    first = first.substr(0, first.find(','));
    const auto colon = first.find(':');
    std::string name = first.substr(0, colon);
    // With 63 characters at most, the zeroed h.device keeps a terminator, provided it holds at
    // least 64 bytes.
    if (name.size() > 63) name.resize(63);
    int port = 1;
    if (colon != std::string::npos) {
        // atoi gives 0 for text that is not a number, so "mlx5_0:x" ends up on port 1, just like
        // an entry without a colon.
        port = std::atoi(first.c_str() + colon + 1);
        if (port < 1) port = 1;
    }
    std::memset(h.device, 0, sizeof(h.device));
    std::memcpy(h.device, name.data(), name.size());
    h.port = port;
    h.resolved = true;
    return true;
}

std::string PortState(const zur_comm_rdma_health& h)
{
    char state[kStateSize] = {};
    zur_rdma_health_read_port_state(h.device, h.port, state, sizeof(state));
    // A state that could not be read becomes "unknown", which the callers treat like any other
    // state that is not ACTIVE.
    return state[0] ? state : "unknown";
}

} // namespace

void HealthStartupCheck(zur_communicator* c)
{
    // During a scan the port is not settled yet. OnProbeResult fills in the device later and takes
    // the baseline, which logs the port state.
    if (ScanChoosing(c)) {
        zur_log_info("[comm][rdma-health] startup; device auto-selection in progress, deferring local RDMA "
                     "port health "
                     "check");
        return;
    }
    if (!Resolve(c)) return;
    const zur_comm_rdma_health& h = c->health;
    const std::string state = PortState(h);
    if (state == "ACTIVE") {
        zur_log_info("[comm][rdma-health] startup; local RDMA port is ACTIVE (dev=%s port=%d state=%s)",
                     h.device, h.port, state.c_str());
        return;
    }
    zur_log_warning(
        "[comm][rdma-health] startup; local RDMA port is NOT ACTIVE (dev=%s port=%d state=%s) - local HCA "
        "disabled or link/port down",
        h.device, h.port, state.c_str());
    // Over TCP an inactive RDMA port does not stop the work, so the restart message is limited to
    // the other transports.
    if (c->run_over_tcp != 1)
        zur_log_error(
            "[comm][rdma-health] startup; application restart required to work on this device (dev=%s "
            "port=%d).",
            h.device, h.port);
}

void HealthConnectionBaseline(zur_communicator* c)
{
    if (!Resolve(c)) return;
    zur_comm_rdma_health& h = c->health;
    const std::string state = PortState(h);
    zur_log_info("[comm][rdma-health] client connected; local RDMA port is %s (dev=%s port=%d)",
                 state.c_str(), h.device, h.port);
    // Start of the uptime that HealthLossReport prints; a new connection overwrites it together
    // with the counters.
    h.connected_at = zur_take_timestamp();
    for (int i = 0; i < ZUR_RDMA_HEALTH_COUNTER_COUNT; ++i) {
        h.baseline[i] = 0;
        // A counter that cannot be read is marked invalid and left out of the loss report;
        // comparing it with 0 would show its whole past count as new errors.
        h.baseline_valid[i] =
            zur_rdma_health_read_counter(h.device, h.port, zur_rdma_health_counter_names[i], &h.baseline[i]);
        if (!h.baseline_valid[i]) h.baseline[i] = 0;
    }
    // Allows one loss report; HealthLossReport takes it back.
    h.armed = true;
}

void HealthLossReport(zur_communicator* c, const char* label)
{
    zur_comm_rdma_health& h = c->health;
    if (!h.resolved || !h.armed) return;
    // Cleared before any reading, so a second loss event for the same connection logs nothing
    // until a new baseline is taken.
    h.armed = false;
    const std::string state = PortState(h);
    const uint64_t now = zur_take_timestamp();
    // Microseconds to seconds: 90500000 becomes 90.5. The comparison keeps the unsigned
    // subtraction from wrapping if the clock reads earlier than the baseline.
    const double up = now > h.connected_at ? static_cast<double>(now - h.connected_at) / 1e6 : 0.0;
    zur_log_warning("[comm][rdma-health] %s after %.1fs up; dev=%s:%d state=%s", label, up, h.device, h.port,
                    state.c_str());
    // A port that is down already explains the loss, so the counters are not consulted.
    if (state != "ACTIVE") {
        zur_log_warning(
            "[comm][rdma-health] HCA state is not ACTIVE. Local HCA disabled or cable/link gone.");
        return;
    }
    bool rose = false;
    for (int i = 0; i < ZUR_RDMA_HEALTH_COUNTER_COUNT; ++i) {
        if (!h.baseline_valid[i]) continue;
        uint64_t value = 0;
        if (!zur_rdma_health_read_counter(h.device, h.port, zur_rdma_health_counter_names[i], &value))
            continue;
        // Only growth since the baseline counts: 10 then 13 is logged as +3. A counter that was
        // reset and now reads lower is skipped, as the subtraction would wrap to a huge number.
        if (value <= h.baseline[i]) continue;
        rose = true;
        zur_log_warning("[comm][rdma-health] %s +%llu => %s", zur_rdma_health_counter_names[i],
                        static_cast<unsigned long long>(value - h.baseline[i]),
                        zur_rdma_health_counter_causes[i]);
    }
    if (!rose)
        zur_log_warning(
            "[comm][rdma-health] all RoCE/IB error counters flat => timeout originated above the local HCA "
            "(peer side).");
}

// Checks a port through the verbs library and keeps the opened context in the caller's variable
// for the next call. An open context is reused without comparing device names, so the caller must
// pass the same device as long as it is set, and must close it in the end.
void HealthVerbsPortCheck(const Verbs& verbs, VerbsContext*& context, const char* label, const char* device,
                          int port)
{
    if (!device || !*device) return;
    if (port < 1 || port > 255) {
        zur_log_warning("[comm] %s; cannot check RDMA port state for dev=%s: invalid port %d", label, device,
                        port);
        return;
    }
    if (!context) {
        std::vector<std::string> names;
        int error = 0;
        if (!verbs.deviceNames(names, error)) {
            zur_log_warning("[comm] ibv_get_device_list failed (errno=%d): cannot query %s:%d", error, device,
                            port);
            return;
        }
        // Looking the name up first tells a missing device apart from one that is listed but
        // cannot be opened.
        bool present = false;
        for (const std::string& name : names)
            present = present || name == device;
        if (!present) {
            zur_log_warning("[comm] RDMA device '%s' not present in ibv device list", device);
            return;
        }
        error = 0;
        context = verbs.open(device, error);
        if (!context) {
            zur_log_warning("[comm] ibv_open_device(%s) failed (errno=%d)", device, error);
            return;
        }
    }
    VerbsPortAttributes attributes;
    const int rc = verbs.queryPort(context, port, attributes);
    if (rc != 0) {
        zur_log_warning("[comm] %s; ibv_query_port(%s:%d) failed (res=%d): dropping context", label, device,
                        port, rc);
        // A context that fails a query is closed and cleared, so the next call opens the device
        // anew. An inactive port, by contrast, is a valid answer and keeps the context open.
        verbs.close(context);
        context = nullptr;
        return;
    }
    const std::string state = verbs.portStateText(attributes.state);
    if (attributes.state == kVerbsPortActive) {
        zur_log_info("[comm] %s; local RDMA port is ACTIVE (dev=%s port=%d state=%s)", label, device, port,
                     state.c_str());
    } else {
        zur_log_warning(
            "[comm] %s; local RDMA port is NOT ACTIVE (dev=%s port=%d state=%s phys_state=%u) - local "
            "link/port likely down",
            label, device, port, state.c_str(), attributes.phys_state);
    }
}

} // namespace zur::transport
