#include "fabprobe/qvn/fabprobe_qvn.h"

namespace zur::fabprobe::qvn {

void init_generic_qvn_collection_plugin() {}
void destroy_generic_qvn_collection_plugin() {}

qvn_port_apply_state_t& get_qvn_port_apply_state()
{
    static qvn_port_apply_state_t state{};
    return state;
}

} // namespace zur::fabprobe::qvn
