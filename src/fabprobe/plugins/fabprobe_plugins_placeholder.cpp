// Placeholders of the data plug-ins; weak so tests can link recording
// fakes in their place.
#include "fabprobe/plugins/fabprobe_plugins.h"

#define FABPROBE_PLACEHOLDER __attribute__((weak))

FABPROBE_PLACEHOLDER void init_corrid_plugin(void) {}
FABPROBE_PLACEHOLDER void init_iter_corrid_plugin(uint64_t, const fabprobe_scope_t&) {}
FABPROBE_PLACEHOLDER void export_corrid_plugin_end(fabprobe_skip_map_t&) {}
FABPROBE_PLACEHOLDER void finalize_corrid_plugin(void) {}
