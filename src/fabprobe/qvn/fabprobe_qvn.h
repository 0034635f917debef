#pragma once

// Fabric-manager clients seen by the port data: the unhealthy-port
// verdicts, their handoff and the generic collection that feeds it.

#include "fabprobe/qvn/fabprobe_qvn_collection.h"
#include "fabprobe/qvn/fabprobe_qvn_handoff.h"
