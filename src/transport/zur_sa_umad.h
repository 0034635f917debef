#pragma once

// The umad calls of the service-record client that need an adapter port,
// behind an interface so tests can stand a subnet administrator in for the
// fabric this machine lacks. The real one calls libibumad. Building and
// parsing the SA MADs is not behind the seam.

#include <infiniband/umad.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zur::transport {

class SaUmad {
public:
    virtual ~SaUmad() = default;
    // Up to `max` adapter names; negative on failure.
    virtual int caNames(std::vector<std::string>& names, int max) const = 0;
    virtual int getPort(const char* ca_name, int port, umad_port_t* out) const = 0;
    virtual int releasePort(umad_port_t* port) const = 0;
    virtual int openPort(const char* ca_name, int port) const = 0;
    virtual int closePort(int port_id) const = 0;
    virtual int registerAgent(int port_id, int mgmt_class, int class_version, uint8_t rmpp_version) const = 0;
    virtual int unregisterAgent(int port_id, int agent) const = 0;
    virtual int send(int port_id, int agent, void* umad, int length, int timeout_ms, int retries) const = 0;
    // umad_recv: the agent or negative with errno (ENOSPC: `length` holds the
    // size needed).
    virtual int recv(int port_id, void* umad, int* length, int timeout_ms) const = 0;
    virtual int caPortGuids(const char* ca_name, std::vector<uint64_t>& guids, int max) const = 0;
    // The node type, or negative.
    virtual int caNodeType(const char* ca_name) const = 0;

    static const SaUmad& System();
};

void SetSaUmadForTesting(const SaUmad* umad);
const SaUmad& CurrentSaUmad();

} // namespace zur::transport
