#pragma once

// The verbs calls of the peer link's local port checks, behind an interface
// so tests can stand in for adapters this machine does not have. The real
// one calls libibverbs. The transfer sender extends it.

#include <cstdint>
#include <string>
#include <vector>

namespace zur::transport {

// An open device; what it is depends on the implementation.
struct VerbsContext;

struct VerbsPortAttributes {
    int state = 0; // the verbs port state number (4 is active)
    unsigned phys_state = 0;
};

class Verbs {
public:
    virtual ~Verbs() = default;
    // The names of the devices; false with `error` (errno) when the list
    // cannot be had.
    virtual bool deviceNames(std::vector<std::string>& names, int& error) const = 0;
    // Null with `error` (errno) when the device cannot be opened.
    virtual VerbsContext* open(const std::string& name, int& error) const = 0;
    virtual void close(VerbsContext* context) const = 0;
    // 0, or the verbs result.
    virtual int queryPort(VerbsContext* context, int port, VerbsPortAttributes& attributes) const = 0;
    virtual std::string portStateText(int state) const = 0;

    // libibverbs.
    static const Verbs& System();
};

constexpr int kVerbsPortActive = 4;

} // namespace zur::transport
