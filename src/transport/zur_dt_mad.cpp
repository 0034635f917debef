#include "transport/zur_dt_mad.h"

#include <infiniband/mad.h>
#include <infiniband/umad.h>

#include <atomic>

namespace zur::transport {

struct DtMadPort {
    ibmad_port* port;
};

namespace {

class SystemDtMad final : public DtMad {
public:
    int init() const override { return umad_init(); }
    int done() const override { return umad_done(); }
    DtMadPort* openPort(const int* classes, int count) const override
    {
        ibmad_port* port = mad_rpc_open_port(nullptr, 0, const_cast<int*>(classes), count);
        return port ? new DtMadPort{port} : nullptr;
    }
    void closePort(DtMadPort* port) const override
    {
        if (!port) return;
        mad_rpc_close_port(port->port);
        delete port;
    }
    void setMkey(DtMadPort* port, uint64_t mkey) const override { smp_mkey_set(port->port, mkey); }
    int registerClient(DtMadPort* port, int mgmt_class, uint8_t rmpp_version) const override
    {
        return mad_register_client_via(mgmt_class, rmpp_version, port->port);
    }
    int send(DtMadPort* port, int agent, void* umad, int length, int timeout_ms, int retries) const override
    {
        return umad_send(mad_rpc_portid(port->port), agent, umad, length, timeout_ms, retries);
    }
};

std::atomic<const DtMad*> g_override{nullptr};

} // namespace

const DtMad& DtMad::System()
{
    static const SystemDtMad mad;
    return mad;
}

void SetDtMadForTesting(const DtMad* mad)
{
    g_override.store(mad);
}

const DtMad& CurrentDtMad()
{
    const DtMad* mad = g_override.load();
    return mad ? *mad : DtMad::System();
}

} // namespace zur::transport
