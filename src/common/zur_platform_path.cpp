#include "common/zur_platform_path.h"

#include <mutex>

#include "common/zur_log.h"
#include "common/zur_platform_root.h"

namespace zur::common {

namespace {

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& rootPrefix()
{
    static std::string prefix;
    return prefix;
}

} // namespace

std::string PlatformPath::of(std::string_view absolute)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    std::string path = rootPrefix();
    path.append(absolute);
    return path;
}

std::string PlatformPath::root()
{
    std::lock_guard<std::mutex> lock(rootMutex());
    return rootPrefix();
}

void PlatformPath::setRoot(std::string_view root)
{
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    std::lock_guard<std::mutex> lock(rootMutex());
    rootPrefix().assign(root);
}

} // namespace zur::common

void zur_platform_set_root(const char* root)
{
    try {
        zur::common::PlatformPath::setRoot(root ? root : "");
    } catch (...) {
        zur_log_error("[platform] cannot set the platform root");
    }
}
