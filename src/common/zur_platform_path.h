#pragma once

// Resolves a fixed platform path ("/proc/stat", "/sys/class/...") under the
// root chosen by zur_platform_set_root (the real root by default).

#include <string>
#include <string_view>

namespace zur::common {

class PlatformPath {
public:
    // The root prefix followed by `absolute`, which starts with '/'.
    static std::string of(std::string_view absolute);
    // The current root prefix; empty for the real root.
    static std::string root();
    static void setRoot(std::string_view root);
};

} // namespace zur::common
