#include "common/zur_install_root.h"
#include "common/zur_env.h"

#include <dlfcn.h>
#include <stdlib.h>

namespace zur::common {

std::optional<std::string> InstallRoot::fromSetting(const char* value)
{
    if (!value) return std::nullopt;
    std::string_view root(value);
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    if (root.empty()) return std::nullopt;
    return std::string(root);
}

std::string InstallRoot::fromLibraryPath(std::string_view file)
{
    const std::size_t slash = file.rfind('/');
    // A slash at position 0 alone is no folder to speak of.
    if (slash == std::string_view::npos || slash == 0) return ".";
    std::string_view folder = file.substr(0, slash);
    if (folder.size() >= 4) {
        const std::string_view tail = folder.substr(folder.size() - 4);
        if (tail == "/lib" || tail == "/bin") folder.remove_suffix(4);
    }
    if (folder.empty()) return ".";
    return std::string(folder);
}

std::string InstallRoot::current()
{
    // Only the prefixed name: a bare "ROOT" of some other program must not
    // move the folder plug-ins are loaded from.
    if (auto root = fromSetting(zur_getenv_plain("ZUR_ROOT"))) return *root;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&InstallRoot::current), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname) {
        return ".";
    }
    return fromLibraryPath(info.dli_fname);
}

std::string InstallRoot::join(std::string_view root, const char* sub_path)
{
    std::string path(root);
    if (sub_path && *sub_path) {
        if (*sub_path != '/') path += '/';
        path += sub_path;
    }
    return path;
}

} // namespace zur::common
