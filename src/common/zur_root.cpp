#include "common/zur_root.h"

#include <exception>
#include <string.h>

#include "common/zur_install_root.h"

char* zur_get_zur_root_path(const char* sub_path)
{
    try {
        const std::string path =
            zur::common::InstallRoot::join(zur::common::InstallRoot::current(), sub_path);
        return strdup(path.c_str());
    } catch (const std::exception&) {
        // Out of memory: the caller gets null, nothing is logged.
    }
    return nullptr;
}
