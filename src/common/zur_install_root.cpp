#include "common/zur_install_root.h"
#include "common/zur_env.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include "common/zur_platform_path.h"

namespace zur::common {

namespace {

// Whether the loaded object is the main program: the library run by
// itself (zur_info) rather than loaded by a program.
bool isMainProgram(const link_map* object)
{
    void* handle = dlopen(nullptr, RTLD_LAZY);
    if (!handle) return false;
    link_map* main_map = nullptr;
    const bool found = dlinfo(handle, RTLD_DI_LINKMAP, &main_map) == 0 && main_map == object;
    dlclose(handle);
    return found;
}

// The program's own file with its links resolved; none when unreadable.
std::optional<std::string> programFile()
{
    char* resolved = realpath(PlatformPath::of("/proc/self/exe").c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string file(resolved);
    free(resolved);
    return file;
}

} // namespace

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
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<const void*>(&InstallRoot::current), &info,
                reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0) {
        return ".";
    }
    // For the main program the loader names the file as it was started
    // ("zur_info" found on PATH, a relative path, a link): its real file
    // tells where it lies.
    if (object && isMainProgram(object)) {
        if (auto file = programFile()) return fromLibraryPath(*file);
    }
    if (!info.dli_fname || !*info.dli_fname) return ".";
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
