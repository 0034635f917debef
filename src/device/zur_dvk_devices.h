#pragma once

// The maker's device directory /dev/dvk and its tools: whether the
// directory holds device nodes, the names of the adapters' nodes (a file
// scan with a fallback to "dvklist -v"), and whether the link tool runs.
// The tools run with a time limit (zur_device_tool_runner.h). No state; any
// thread may call, and the calling thread waits for the tools.

#include <string>
#include <vector>

#include "common/zur_export.h"

namespace zur::common {

// True when /dev/dvk can be opened and holds no character device or link.
ZUR_EXPORT bool is_dvk_dir_empty();
// True when /sys/class/net/<name>/type reads 1.
ZUR_EXPORT bool is_ethernet_interface(const std::string& name);
// Names of the adapters' DVK nodes; true when at least one was found. Throws
// std::filesystem::filesystem_error when /dev/dvk cannot be tested.
ZUR_EXPORT bool device_utils_get_dvk_hca_names(std::vector<std::string>& names, bool ethernet_only);
// True when "dazurav_ize --version" ran with status 0.
ZUR_EXPORT bool prw_check_brxlink();

} // namespace zur::common
