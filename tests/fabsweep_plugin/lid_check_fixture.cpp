// A fixture plug-in built from the stage objects with the switch-network
// plug-in's link options, exporting the LID check so that a test can see
// which flags the plug-in's code reads when the tool defines its own.
#include "fabsweep_plugin/stage.h"

extern "C" __attribute__((visibility("default"))) int fixture_lid_check(FabProbe* probe, bool* can_send)
{
    return check_if_can_send_mads_by_lid(probe, *can_send);
}
