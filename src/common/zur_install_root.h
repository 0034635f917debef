#pragma once

// How the installation root is found (see zur_root.h). Pure functions apart
// from current(), which reads the environment and the loaded file's path.

#include <optional>
#include <string>
#include <string_view>

namespace zur::common {

class InstallRoot {
public:
    // The root now: from `ZUR_ROOT`, else from the file holding this code;
    // when that file is the main program, from its real file
    // ("/proc/self/exe", links resolved).
    static std::string current();

    // The value of `ZUR_ROOT` without trailing '/'; none when unset, empty
    // or only slashes.
    static std::optional<std::string> fromSetting(const char* value);

    // The root for code loaded from `file` (a path as the loader reports
    // it): its folder less a final "/lib" or "/bin", or "." when there is
    // no folder or nothing is left.
    static std::string fromLibraryPath(std::string_view file);

    // The root and a sub-path joined as zur_get_zur_root_path does.
    static std::string join(std::string_view root, const char* sub_path);
};

} // namespace zur::common
