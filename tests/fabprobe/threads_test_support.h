#pragma once

// The host's side of the thread tests, run on the calling thread.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fakes/fabprobe_host.h"

namespace fabprobe_test {

// `sweeps` sweeps over the 16 nodes from `first`, 8 ports each (PortRcvData
// set to the sweep number), with the fan-out of two node readings, a
// release of every other node's ports but 1 to 3 each third sweep, and the
// iteration end with `skip`.
inline void SweepWithFanOut(uint64_t first, uint64_t sweeps, const fabsweep::SkipMap& skip)
{
    fabsweep::Record pc(60);
    for (uint64_t sweep = 1; sweep <= sweeps; ++sweep) {
        fabsweep::Scope scope;
        if (sweep % 3 == 0)
            for (uint64_t g = first; g < first + 16; g += 2)
                scope[g] = {1, 2, 3};
        init_iter_pm_plugin(sweep * 1000, scope);
        for (uint64_t g = first; g < first + 16; ++g) {
            for (uint16_t p = 1; p <= 8; ++p) {
                pc.Put<uint32_t>(40, static_cast<uint32_t>(sweep));
                const fabsweep::Record handle = fabsweep::PortHandle(g, p, 1);
                on_port_counters(reinterpret_cast<const counters_src_t*>(handle.data()), pc.data());
            }
            on_general_info(g, fabsweep::GeneralInfoRecord().data());
            on_port_temperature(g, 40);
        }
        fabsweep::SkipMap this_sweep = skip;
        export_api_end(this_sweep);
    }
}

} // namespace fabprobe_test
