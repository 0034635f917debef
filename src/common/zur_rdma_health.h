#pragma once

// Readers of an InfiniBand device's hardware counters and port state in
// sysfs, for the communicator's RDMA health watch.

#include <cstddef>
#include <cstdint>

namespace zur::common {

class RdmaHealth {
public:
    static bool readCounter(const char* device, int port, const char* counter, uint64_t* value);
    static void readPortState(const char* device, int port, char* buffer, size_t size);
};

} // namespace zur::common
