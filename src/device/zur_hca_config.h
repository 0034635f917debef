#pragma once

// Adapter choices of an adapter counter provider: whether a port is a
// virtual function without a subnet management interface, and the mode
// ("init", "sample" or "ignore") configured for a component and adapter.
// No state; any thread may call.

#include <stdbool.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// 1 virtual, 0 not virtual (also when the port has no has_smi file), -1 the
// flag file could not be read.
ZUR_EXPORT int is_virtual_hca(const char* hca_name, unsigned port);
// Applies the option "<component>.<device>" (or the default mode); true
// when a valid mode was applied to the two flags.
ZUR_EXPORT bool get_hca_config(const char* component, const char* device, const zur_custom_options* options,
                               const char* default_mode, bool* sample, bool* init);
// True when the text begins with a mode word; the flags are then set.
ZUR_EXPORT bool apply_hca_mode_text(const char* mode, const char* component, const char* device, bool* sample,
                                    bool* init);

ZUR_END_DECLS
