#include "context/zur_config_manager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/zur_ini.h"
#include "common/zur_json.h"
#include "common/zur_log.h"

namespace {

struct Entry {
    std::string value;
    bool from_command = false; // added by a configuration command
};

} // namespace

struct zur_config_manager {
    std::mutex mutex;
    std::map<std::string, Entry> values;
};

namespace {

const zur::json::Document* Member(const zur::json::Object& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
}

// "services.config_manager.<name>" as an object, or null.
const zur::json::Document* ConfigObject(const zur_json_object_t* section, const char* name)
{
    if (!section) return nullptr;
    const zur::json::Document* services = Member(*zur::json::FromHandle(section), "services");
    if (!services || !services->is_object()) return nullptr;
    const zur::json::Document* manager =
        Member(services->get_ref<const zur::json::Object&>(), "config_manager");
    if (!manager || !manager->is_object()) return nullptr;
    const zur::json::Document* found = Member(manager->get_ref<const zur::json::Object&>(), name);
    return found && found->is_object() ? found : nullptr;
}

bool Store(zur_config_manager_t* m, const char* key, const std::string& value, bool from_command)
{
    if (!m || !key) return false;
    try {
        std::lock_guard<std::mutex> lock(m->mutex);
        Entry& entry = m->values[key];
        entry.value = value;
        entry.from_command = from_command;
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to add string '%s': %s", key, e.what());
        return false;
    }
}

// The real path of a file that may not exist yet: its folder resolved, its
// name kept.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!realpath(folder.c_str(), resolved)) return {};
    return std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool UnderAllowedFolder(const std::string& path)
{
    const char* list = std::getenv("ZUR_CONFIG_MANAGER_INI_DIRS");
    if (!list || !*list) return false;
    const std::string real = RealPath(path);
    if (real.empty()) return false;
    std::string folders(list);
    size_t start = 0;
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        if (colon == std::string::npos) colon = folders.size();
        const std::string folder = folders.substr(start, colon - start);
        start = colon + 1;
        char resolved[PATH_MAX];
        if (folder.empty() || !realpath(folder.c_str(), resolved)) continue;
        std::string prefix(resolved);
        if (prefix != "/") prefix += "/";
        if (real.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

} // namespace

ZUR_EXTERN_C zur_config_manager_t* zur_create_config_manager(void)
{
    try {
        return new zur_config_manager();
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to create service: %s", e.what());
        return nullptr;
    }
}

ZUR_EXTERN_C bool zur_destroy_config_manager(zur_config_manager_t* m)
{
    delete m;
    return true;
}

ZUR_EXTERN_C bool zur_config_manager_add_string(zur_config_manager_t* m, const char* key, const char* value)
{
    if (!value) {
        zur_log_error("[zur config manager] failed to add string '%s': %s", key ? key : "", "no value");
        return false;
    }
    return Store(m, key, value, false);
}

ZUR_EXTERN_C bool zur_config_manager_add_int(zur_config_manager_t* m, const char* key, int32_t value)
{
    return Store(m, key, std::to_string(value), false);
}

ZUR_EXTERN_C bool zur_config_manager_get_string_size(zur_config_manager_t* m, const char* key, size_t* size)
{
    if (!m || !key || !size) return false;
    try {
        std::lock_guard<std::mutex> lock(m->mutex);
        auto it = m->values.find(key);
        *size = it == m->values.end() ? 0 : it->second.value.size() + 1;
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to get size for key '%s': %s", key, e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_config_manager_get_string(zur_config_manager_t* m, const char* key, char* buffer,
                                                size_t size, const char* default_value)
{
    if (!m || !buffer) return false;
    if (!key || !default_value) {
        zur_log_error("[zur config manager] failed to get string for key '%s': %s", key ? key : "",
                      "missing key or default");
        return false;
    }
    std::string value;
    try {
        std::lock_guard<std::mutex> lock(m->mutex);
        auto it = m->values.find(key);
        value = it == m->values.end() ? default_value : it->second.value;
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to get string for key '%s': %s", key, e.what());
        return false;
    }
    if (value.size() >= size) {
        zur_log_error("[zur config manager] buffer size of %lu bytes is too small for key '%s'",
                      static_cast<unsigned long>(size), key);
        return false;
    }
    std::memset(buffer, 0, size);
    std::memcpy(buffer, value.data(), value.size());
    return true;
}

ZUR_EXTERN_C bool zur_config_manager_get_int(zur_config_manager_t* m, const char* key, int32_t* value,
                                             int32_t default_value)
{
    if (!value) return false;
    char buffer[1024];
    if (!zur_config_manager_get_string(m, key, buffer, sizeof(buffer), std::to_string(default_value).c_str()))
        return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(buffer, &end, 10);
    if (end == buffer || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        zur_log_debug("[zur config manager] value '%s' of key '%s' is not a 32-bit integer", buffer, key);
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

ZUR_EXTERN_C bool zur_config_manager_remove_key(zur_config_manager_t* m, const char* key)
{
    if (!m || !key) return false;
    try {
        std::lock_guard<std::mutex> lock(m->mutex);
        return m->values.erase(key) > 0;
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to remove key '%s': %s", key, e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_config_manager_add_values(zur_config_manager_t* m, const zur_json_object_t* section)
{
    if (!m) return false;
    const zur::json::Document* add = ConfigObject(section, "add");
    if (!add) {
        zur_log_debug("[zur config add values] no values found");
        return false;
    }
    try {
        for (const auto& [name, value] : add->get_ref<const zur::json::Object&>()) {
            if (!value.is_string()) continue;
            {
                std::lock_guard<std::mutex> lock(m->mutex);
                auto it = m->values.find(name);
                if (it != m->values.end() && !it->second.from_command) {
                    zur_log_error(
                        "[zur config add values] '%s' is registered by the collector; a command cannot "
                        "replace it",
                        name.c_str());
                    return false;
                }
            }
            if (!Store(m, name.c_str(), value.get_ref<const std::string&>(), true)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur config manager] failed to add string '%s': %s", "add", e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_config_manager_set_content(zur_config_manager_t* m, const zur_json_object_t* section)
{
    if (!m) return false;
    const char* path_name = "services.config_manager.set_content";
    const zur::json::Document* request = ConfigObject(section, "set_content");
    if (!request) {
        zur_log_debug("[zur config set content] '%s' is not found", path_name);
        return false;
    }
    try {
        const auto& object = request->get_ref<const zur::json::Object&>();
        const zur::json::Document* file_id = Member(object, "file_id");
        const zur::json::Document* section_name = Member(object, "section");
        const zur::json::Document* clear = Member(object, "clear");
        const zur::json::Document* content = Member(object, "content");
        std::string ini_section;
        if (!section_name || !section_name->is_string()) {
            zur_log_info(
                "[zur config set content] section is not specified, proceed as sectionless ini (cfg)");
        } else {
            ini_section = section_name->get_ref<const std::string&>();
        }
        if (!file_id || !file_id->is_string()) {
            zur_log_error("[zur config set content] 'file_id' is not specified");
            return false;
        }
        const std::string& id = file_id->get_ref<const std::string&>();
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(m->mutex);
            auto it = m->values.find(id);
            if (it == m->values.end()) {
                zur_log_error("[zur config set content] 'file_id' is not configured");
                return false;
            }
            entry = it->second;
        }
        // A path a command named is written only inside the folders the
        // operator listed.
        if (entry.from_command && !UnderAllowedFolder(entry.value)) {
            zur_log_error(
                "[zur config set content] file id '%s' was added by a command and its file is not under a "
                "folder of ZUR_CONFIG_MANAGER_INI_DIRS; refusing to write it",
                id.c_str());
            return false;
        }
        const bool clear_first = !(clear && clear->is_boolean() && !clear->get<bool>());
        const zur_json_object_t* members =
            content && content->is_object() ? zur::json::ObjectHandle(*content) : nullptr;
        return zur_update_ini_section(entry.value.c_str(), ini_section.c_str(), members, clear_first);
    } catch (const std::exception& e) {
        zur_log_error("[zur config set content] %s", e.what());
        return false;
    }
}
