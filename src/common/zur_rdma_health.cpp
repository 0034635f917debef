/*
 * Reads one hardware counter or the state text of one port from an InfiniBand device's sysfs
 * entries, and holds the tables that pair watched counters with likely causes. Both readers build
 * the path in a stack buffer, refuse one that does not fit, map it through PlatformPath and open
 * the file afresh, so nothing is kept between calls.
 */
#include "common/zur_rdma_health.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/zur_platform_path.h"
#include "common/zur_proc_stats.h"

// The index links this table to the causes below: out_of_buffer is entry 4, as is its cause, a
// worker stall. Insert or move entries in both tables together.
const char* const zur_rdma_health_counter_names[ZUR_RDMA_HEALTH_COUNTER_COUNT] = {
    "req_transport_retries_exceeded",
    "local_ack_timeout_err",
    "req_rnr_retries_exceeded",
    "rnr_nak_retry_err",
    "out_of_buffer",
    "packet_seq_err",
    "out_of_sequence",
    "rx_icrc_encapsulated",
    "np_cnp_sent",
    "rp_cnp_handled",
};

const char* const zur_rdma_health_counter_causes[ZUR_RDMA_HEALTH_COUNTER_COUNT] = {
    "peer (YRN) unreachable / not acking",
    "peer (YRN) unreachable / not acking",
    "peer not posting receives (YRN worker stall)",
    "peer not posting receives (YRN worker stall)",
    "peer not posting receives (YRN worker stall)",
    "fabric loss / corruption",
    "fabric loss / corruption",
    "fabric loss / corruption",
    "RoCE congestion (ECN/PFC)",
    "RoCE congestion (ECN/PFC)",
};

namespace zur::common {

namespace {

constexpr size_t kPathLimit = 255;

// The number is printed into the path as it is, so 0 and negative values are refused before any
// file is tried.
bool validPort(int port)
{
    return port >= 1 && port <= 255;
}

} // namespace

bool RdmaHealth::readCounter(const char* device, int port, const char* counter, uint64_t* value)
{
    if (!device || !counter || !value || !validPort(port)) return false;
    char logical[kPathLimit + 1];
    const int n = std::snprintf(logical, sizeof(logical), "/sys/class/infiniband/%s/ports/%d/hw_counters/%s",
                                device, port, counter);
    // snprintf returns the length it wanted to write. A 256-character path would be cut to 255 and
    // name a different file, so it is refused.
    if (n < 0 || static_cast<size_t>(n) > kPathLimit) return false;
    FILE* file = std::fopen(PlatformPath::of(logical).c_str(), "r");
    if (!file) return false;
    unsigned long long number = 0;
    const int got = std::fscanf(file, "%llu", &number);
    std::fclose(file);
    // An empty or non-numeric file stops here, before *value is touched.
    if (got != 1) return false;
    *value = number;
    return true;
}

void RdmaHealth::readPortState(const char* device, int port, char* buffer, size_t size)
{
    if (!buffer || size == 0) return;
    if (device && validPort(port)) {
        char logical[kPathLimit + 1];
        const int n =
            std::snprintf(logical, sizeof(logical), "/sys/class/infiniband/%s/ports/%d/state", device, port);
        if (n >= 0 && static_cast<size_t>(n) <= kPathLimit) {
            if (FILE* file = std::fopen(PlatformPath::of(logical).c_str(), "r")) {
                char line[256];
                const bool read = std::fgets(line, sizeof(line), file) != nullptr;
                std::fclose(file);
                if (read) {
                    line[std::strcspn(line, "\n")] = '\0';
                    const char* state = line;
                    // A line such as "4: ACTIVE" gives "ACTIVE"; a line without ": " is used
                    // whole.
                    if (const char* colon = std::strstr(line, ": ")) state = colon + 2;
                    std::snprintf(buffer, size, "%s", state);
                    return;
                }
            }
        }
    }
    // Reached for a null device, a bad port, an overlong path and a file that cannot be opened or
    // read.
    std::snprintf(buffer, size, "%s", "unknown");
}

} // namespace zur::common
