#pragma once

// The umad and MAD-library calls of the transfer sender that need an
// adapter port, behind an interface so tests can capture the MADs this
// machine cannot send. The real one calls libibumad and libibmad. Building
// the MAD itself is not behind the seam.

#include <cstddef>
#include <cstdint>

#include "common/zur_export.h"

namespace zur::transport {

struct DtMadPort; // an open MAD port; what it is depends on the implementation

class ZUR_EXPORT DtMad {
public:
    virtual ~DtMad() = default;
    virtual int init() const = 0; // umad_init
    virtual int done() const = 0; // umad_done
    // The first device and its first active port, with these classes.
    virtual DtMadPort* openPort(const int* classes, int count) const = 0;
    virtual void closePort(DtMadPort* port) const = 0;
    virtual void setMkey(DtMadPort* port, uint64_t mkey) const = 0;
    // The agent id, or negative.
    virtual int registerClient(DtMadPort* port, int mgmt_class, uint8_t rmpp_version) const = 0;
    // umad_send: 0 or an error.
    virtual int send(DtMadPort* port, int agent, void* umad, int length, int timeout_ms,
                     int retries) const = 0;

    static const DtMad& System();
};

// The implementation the senders created from now on use; null restores
// the system one. For tests.
ZUR_EXPORT void SetDtMadForTesting(const DtMad* mad);
const DtMad& CurrentDtMad();

} // namespace zur::transport
