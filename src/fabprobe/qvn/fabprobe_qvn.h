#pragma once

// Fabric-manager clients (placeholder until their issue lands: no
// collection starts).

#include <cstdint>

namespace zur::fabprobe::qvn {

struct qvn_port_apply_state_t {
    bool active;
};

void init_generic_qvn_collection_plugin();
void destroy_generic_qvn_collection_plugin();
qvn_port_apply_state_t& get_qvn_port_apply_state();

} // namespace zur::fabprobe::qvn
