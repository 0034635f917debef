#pragma once

// The plain entry of the counter label renaming; the exporter's interface
// hands it on.

#include "common/zur_dict.h"
#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Applies the label-renaming options of the dictionary to the counter label
// naming.
ZUR_EXPORT void zur_apply_rename_hca_label_option(const zur_custom_options* options);

ZUR_END_DECLS
