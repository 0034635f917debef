#include "transport/zur_sa_umad.h"

#include <atomic>

namespace zur::transport {

namespace {

class SystemSaUmad final : public SaUmad {
public:
    int caNames(std::vector<std::string>& names, int max) const override
    {
        std::vector<char[UMAD_CA_NAME_LEN]> list(max > 0 ? max : 1);
        const int count = umad_get_cas_names(list.data(), max);
        for (int i = 0; i < count; ++i)
            names.emplace_back(list[i]);
        return count;
    }
    int getPort(const char* ca_name, int port, umad_port_t* out) const override
    {
        return umad_get_port(ca_name, port, out);
    }
    int releasePort(umad_port_t* port) const override { return umad_release_port(port); }
    int openPort(const char* ca_name, int port) const override { return umad_open_port(ca_name, port); }
    int closePort(int port_id) const override { return umad_close_port(port_id); }
    int registerAgent(int port_id, int mgmt_class, int class_version, uint8_t rmpp_version) const override
    {
        return umad_register(port_id, mgmt_class, class_version, rmpp_version, nullptr);
    }
    int unregisterAgent(int port_id, int agent) const override { return umad_unregister(port_id, agent); }
    int send(int port_id, int agent, void* umad, int length, int timeout_ms, int retries) const override
    {
        return umad_send(port_id, agent, umad, length, timeout_ms, retries);
    }
    int recv(int port_id, void* umad, int* length, int timeout_ms) const override
    {
        return umad_recv(port_id, umad, length, timeout_ms);
    }
    int caPortGuids(const char* ca_name, std::vector<uint64_t>& guids, int max) const override
    {
        std::vector<__be64> list(max > 0 ? max : 1);
        const int count = umad_get_ca_portguids(ca_name, list.data(), max);
        for (int i = 0; i < count; ++i)
            guids.push_back(list[i]);
        return count;
    }
    int caNodeType(const char* ca_name) const override
    {
        umad_ca_t ca{};
        if (umad_get_ca(ca_name, &ca) < 0) return -1;
        const int type = static_cast<int>(ca.node_type);
        umad_release_ca(&ca);
        return type;
    }
};

std::atomic<const SaUmad*> g_override{nullptr};

} // namespace

const SaUmad& SaUmad::System()
{
    static const SystemSaUmad umad;
    return umad;
}

void SetSaUmadForTesting(const SaUmad* umad)
{
    g_override.store(umad);
}

const SaUmad& CurrentSaUmad()
{
    const SaUmad* umad = g_override.load();
    return umad ? *umad : SaUmad::System();
}

} // namespace zur::transport
