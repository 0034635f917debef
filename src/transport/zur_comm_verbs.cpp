#include "transport/zur_comm_verbs.h"

#include <cerrno>
#include <infiniband/verbs.h>

namespace zur::transport {

struct VerbsContext {
    ibv_context* context;
};

namespace {

class SystemVerbs final : public Verbs {
public:
    bool deviceNames(std::vector<std::string>& names, int& error) const override
    {
        errno = 0;
        int count = 0;
        ibv_device** list = ibv_get_device_list(&count);
        if (!list) {
            error = errno;
            return false;
        }
        for (int i = 0; i < count; ++i)
            names.emplace_back(ibv_get_device_name(list[i]));
        ibv_free_device_list(list);
        return true;
    }
    VerbsContext* open(const std::string& name, int& error) const override
    {
        int count = 0;
        ibv_device** list = ibv_get_device_list(&count);
        if (!list) {
            error = errno;
            return nullptr;
        }
        VerbsContext* result = nullptr;
        for (int i = 0; i < count && !result; ++i) {
            if (name != ibv_get_device_name(list[i])) continue;
            errno = 0;
            ibv_context* context = ibv_open_device(list[i]);
            if (context) {
                result = new VerbsContext{context};
            } else {
                error = errno;
            }
        }
        ibv_free_device_list(list);
        return result;
    }
    void close(VerbsContext* context) const override
    {
        if (!context) return;
        ibv_close_device(context->context);
        delete context;
    }
    int queryPort(VerbsContext* context, int port, VerbsPortAttributes& attributes) const override
    {
        ibv_port_attr attr{};
        const int rc = ibv_query_port(context->context, static_cast<uint8_t>(port), &attr);
        if (rc != 0) return rc;
        attributes.state = attr.state;
        attributes.phys_state = attr.phys_state;
        return 0;
    }
    std::string portStateText(int state) const override
    {
        return ibv_port_state_str(static_cast<ibv_port_state>(state));
    }
};

} // namespace

const Verbs& Verbs::System()
{
    static const SystemVerbs verbs;
    return verbs;
}

} // namespace zur::transport
