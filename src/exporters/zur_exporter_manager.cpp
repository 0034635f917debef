// Loads exporter plug-ins in legacy or per-instance mode, starts them and
// hands them pages through the data router and the multirate gate.

#include <dlfcn.h>
#include <errno.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/zur_convert.h"
#include "common/zur_install_root.h"
#include "common/zur_root.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_timestamp.h"
#include "exporters/zur_exporter_manager_impl.h"

namespace zur::exporter {

std::mutex& ManagerMutex()
{
    static std::mutex mutex;
    return mutex;
}

zur_exporter_manager_t*& RegisteredManager()
{
    static zur_exporter_manager_t* manager = nullptr;
    return manager;
}

} // namespace zur::exporter

namespace {

using zur::exporter::ExporterInstance;

constexpr const char* kLibraryPattern = "/*_exporter.so";
constexpr const char* kPrefix = "exporter-";
constexpr size_t kPrefixLength = 9;
constexpr const char* kPluginSuffix = "-plugin";

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// "exporter-<NAME>-plugin" with a non-empty NAME.
bool IsDeclarationKey(const char* key)
{
    const size_t length = strlen(key);
    return StartsWith(key, kPrefix) && length > 15 && strcmp(key + length - 7, kPluginSuffix) == 0;
}

void FreeInstance(ExporterInstance* instance)
{
    zur_dict_delete(instance->options);
    free(instance->name);
    delete instance;
}

// Destroys every instance and closes its library, in list order.
void DestroyInstances(zur_exporter_manager_t* manager)
{
    ExporterInstance* instance = manager->head;
    while (instance) {
        ExporterInstance* next = instance->next;
        if (instance->api->destroy) instance->api->destroy(instance->handle);
        dlclose(instance->library);
        FreeInstance(instance);
        instance = next;
    }
    manager->head = nullptr;
}

void Append(zur_exporter_manager_t* manager, ExporterInstance* instance)
{
    ExporterInstance** tail = &manager->head;
    while (*tail)
        tail = &(*tail)->next;
    *tail = instance;
}

bool HasInstance(const zur_exporter_manager_t* manager, const char* name)
{
    for (const ExporterInstance* i = manager->head; i; i = i->next)
        if (strcmp(i->name, name) == 0) return true;
    return false;
}

void HandOverLogger(void* library, const char* path)
{
    using RegisterLogger = bool (*)(zur_logger_ctx_t*);
    auto hook = reinterpret_cast<RegisterLogger>(dlsym(library, ZUR_EXPORTER_REGISTER_LOGGER_SYMBOL));
    if (!hook) {
        zur_log_debug("[exporter manager] no logger hook in '%s'", path);
        return;
    }
    zur_logger_ctx_t* ctx = zur_get_logger_ctx();
    if (!ctx) {
        zur_log_error("[exporter manager] Could not get logger ctx");
        return;
    }
    if (hook(ctx))
        zur_log_debug("[exporter manager] Successfully registered plugin logger (%s)", path);
    else
        zur_log_error("[exporter manager] Could not register plugin logger (%s)", path);
    zur_destroy_logger_ctx(ctx);
}

const char* CallPrefix(void* library)
{
    auto get =
        reinterpret_cast<zur_exporter_get_opts_prefix_t>(dlsym(library, ZUR_EXPORTER_GET_OPTS_PREFIX_SYMBOL));
    return get ? get() : nullptr;
}

void SetStorage(zur_exporter_manager_t* manager, ExporterInstance* instance, const char* format,
                const char* path)
{
    if (!manager->storage || !instance->api->set_metadata_storage) return;
    instance->api->set_metadata_storage(instance->handle, manager->storage);
    zur_log_debug(format, instance->name, path);
}

// Expands the plug-in pattern; false on an expansion error. No match gives
// true with no paths.
bool GlobPlugins(const std::string& directory, std::vector<std::string>& paths, bool legacy)
{
    const std::string pattern = directory + kLibraryPattern;
    if (legacy) zur_log_debug("[exporter manager] Globbing exporter library pattern %s", pattern.c_str());
    glob_t result{};
    errno = 0;
    const int rc = glob(pattern.c_str(), GLOB_ERR | GLOB_MARK, nullptr, &result);
    const int saved = errno;
    if (rc == GLOB_NOMATCH || (rc == GLOB_ABORTED && saved == ENOENT)) {
        if (legacy)
            zur_log_warning("[exporter manager] globing found no matches of '%s/%s'", directory.c_str(),
                            kLibraryPattern);
        else
            zur_log_warning("[exporter manager] globing found no matches of '%s%s'", directory.c_str(),
                            kLibraryPattern);
        globfree(&result);
        return true;
    }
    if (rc != 0) {
        zur_log_error("[exporter manager] globing failed with %d (%s)", rc, strerror(saved));
        globfree(&result);
        return false;
    }
    if (legacy) zur_log_debug("[exporter manager] %zu files matched exporter pattern", result.gl_pathc);
    for (size_t i = 0; i < result.gl_pathc; ++i)
        paths.emplace_back(result.gl_pathv[i]);
    globfree(&result);
    return true;
}

bool LoadLegacy(zur_exporter_manager_t* manager, const std::string& directory,
                const zur_string_array_t* enabled, const zur_string_array_t* disabled,
                const zur_custom_options* options)
{
    std::vector<std::string> paths;
    if (!GlobPlugins(directory, paths, true)) return false;
    for (const std::string& file : paths) {
        const char* path = file.c_str();
        if (enabled && disabled && !zur_plugin_file_is_enabled(path, enabled, disabled)) {
            zur_log_debug(
                "[exporter manager] skip loading of file '%s' because it is disabled via config file", path);
            continue;
        }
        zur_log_debug("[exporter manager] attempting to load exporter library '%s'", path);
        void* library = dlopen(path, RTLD_NOW);
        if (!library) {
            zur_log_warning("[exporter manager] could not open library %s: %s", path, dlerror());
            continue;
        }
        HandOverLogger(library, path);
        auto get_api = reinterpret_cast<zur_exporter_get_api_t>(dlsym(library, ZUR_EXPORTER_GET_API_SYMBOL));
        const zur_exporter_api_t* api = get_api ? get_api() : nullptr;
        if (!get_api) {
            zur_log_warning("[exporter manager] no exporter entrypoint found in '%s'", path);
        } else if (!api) {
            zur_log_warning("[exporter manager] Could not obtain the exporter API from '%s'", path);
        } else if (!api->name) {
            zur_log_error("[exporter manager] Bad API (no name) exposed by '%s'", path);
        } else if (!api->progress) {
            zur_log_error("[exporter manager] Bad API (no progress) exposed by '%s'", path);
        } else if (HasInstance(manager, api->name)) {
            zur_log_error("[exporter manager] An exporter with name %s has already been registered from '%s'",
                          api->name, path);
        } else {
            auto* instance = new (std::nothrow) ExporterInstance();
            if (!instance) {
                zur_log_error("[exporter manager] Cannot allocate a node for '%s' from '%s'.", api->name,
                              path);
                dlclose(library);
                continue;
            }
            instance->name = strdup(api->name);
            if (!instance->name) {
                zur_log_error("[exporter manager] Cannot allocate an instance name for '%s' from '%s'.",
                              api->name, path);
                FreeInstance(instance);
                dlclose(library);
                continue;
            }
            if (!zur_exporter_manager_is_exporter_configured(options, api->keys)) {
                zur_log_info("[exporter manager] '%s' from '%s' is disabled, skipping...", api->name, path);
                FreeInstance(instance);
                dlclose(library);
                continue;
            }
            instance->library = library;
            instance->api = api;
            instance->options = options ? zur_dict_dup(options) : nullptr;
            instance->options_prefix = CallPrefix(library);
            if (api->create) {
                instance->handle = api->create(options);
                if (!instance->handle) {
                    zur_log_info("[exporter manager] Cannot create exporter '%s' from '%s'", api->name, path);
                    FreeInstance(instance);
                    dlclose(library);
                    continue;
                }
            }
            SetStorage(manager, instance,
                       "[exporter manager] Set metadata storage for exporter '%s' from '%s'", path);
            Append(manager, instance);
            zur_log_info("[exporter manager] loaded exporter '%s' from '%s'", api->name, path);
            continue;
        }
        dlclose(library);
    }
    return true;
}

struct Declaration {
    std::string name;
    std::string plugin;
    bool has_plugin = false;
    bool enabled = true;
};

struct RegistryEntry {
    std::string path;
    void* library = nullptr;
    const zur_exporter_api_t* api = nullptr;
    const char* prefix = nullptr;
};

struct Registry {
    std::vector<RegistryEntry> entries;
    ~Registry()
    {
        for (auto& entry : entries)
            dlclose(entry.library);
    }
};

bool ValidName(const std::string& name)
{
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

std::string Normalized(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (c == '-')
            c = '_';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct DictEntries {
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<bool> has_value;
};

DictEntries Entries(const zur_custom_options* options)
{
    DictEntries out;
    zur_dict_enum(
        options,
        [](const char* key, const char* value, void* user) {
            auto* entries = static_cast<DictEntries*>(user);
            entries->items.emplace_back(key, value ? value : "");
            entries->has_value.push_back(value != nullptr);
            return true;
        },
        &out);
    return out;
}

bool DeclaredOption(const std::string& key, const std::vector<Declaration>& declarations)
{
    for (const auto& d : declarations) {
        const std::string head = std::string(kPrefix) + d.name + "-";
        if (key.size() > head.size() && key.compare(0, head.size(), head) == 0) return true;
    }
    return false;
}

std::string JoinNames(const std::vector<Declaration>& declarations)
{
    std::string joined;
    for (const auto& d : declarations) {
        if (!joined.empty()) joined += ", ";
        joined += d.name;
    }
    return joined;
}

bool CollectDeclarations(const zur_custom_options* options, std::vector<Declaration>& declarations)
{
    const DictEntries entries = Entries(options);
    for (size_t i = 0; i < entries.items.size(); ++i) {
        const std::string& key = entries.items[i].first;
        if (!IsDeclarationKey(key.c_str())) continue;
        Declaration d;
        d.name = key.substr(kPrefixLength, key.size() - kPrefixLength - 7);
        d.has_plugin = entries.has_value[i];
        d.plugin = entries.items[i].second;
        declarations.push_back(std::move(d));
    }
    for (const auto& d : declarations) {
        if (!ValidName(d.name)) {
            zur_log_error("[exporter manager] Invalid exporter instance name '%s' (in option "
                          "'exporter-%s-plugin'): must "
                          "be non-empty and contain only [A-Za-z0-9_-]",
                          d.name.c_str(), d.name.c_str());
            return false;
        }
    }
    for (size_t i = 0; i < declarations.size(); ++i) {
        for (size_t j = i + 1; j < declarations.size(); ++j) {
            const std::string& a = declarations[i].name;
            const std::string& b = declarations[j].name;
            const std::string a_dash = a + "-";
            const std::string b_dash = b + "-";
            if (b.compare(0, a_dash.size(), a_dash) == 0 || a.compare(0, b_dash.size(), b_dash) == 0) {
                zur_log_error(
                    "[exporter manager] Exporter instance names '%s' and '%s' cannot coexist: one is a "
                    "dash-prefix of the other, making 'exporter-<NAME>-<option>' attribution ambiguous",
                    a.c_str(), b.c_str());
                return false;
            }
            if (Normalized(a) == Normalized(b)) {
                zur_log_error(
                    "[exporter manager] Exporter instance names '%s' and '%s' collide after environment "
                    "normalization (uppercase, dash to underscore)",
                    a.c_str(), b.c_str());
                return false;
            }
        }
    }
    unsigned unmatched = 0;
    for (const auto& item : entries.items) {
        const std::string& key = item.first;
        if (!StartsWith(key.c_str(), kPrefix) || IsDeclarationKey(key.c_str())) continue;
        if (!DeclaredOption(key, declarations)) {
            zur_log_error("[exporter manager] Option '%s' matches no declared exporter instance",
                          key.c_str());
            ++unmatched;
        }
    }
    if (unmatched) {
        zur_log_error(
            "[exporter manager] %u option(s) match no declared exporter instance; declared instances: %s",
            unmatched, JoinNames(declarations).c_str());
        return false;
    }
    for (auto& d : declarations) {
        const std::string key = std::string(kPrefix) + d.name + "-enabled";
        d.enabled = zur_string_to_boolean(zur_get_configuration_option_string(options, key.c_str(), nullptr));
        if (d.enabled && (!d.has_plugin || d.plugin.empty())) {
            zur_log_error("[exporter manager] Exporter instance '%s' declares no plugin type: "
                          "'exporter-%s-plugin' must "
                          "be set to a plugin api name",
                          d.name.c_str(), d.name.c_str());
            return false;
        }
    }
    std::sort(declarations.begin(), declarations.end(),
              [](const Declaration& a, const Declaration& b) { return a.name < b.name; });
    return true;
}

bool BuildRegistry(const std::string& directory, Registry& registry)
{
    std::vector<std::string> paths;
    if (!GlobPlugins(directory, paths, false)) return false;
    for (const std::string& path : paths) {
        void* library = dlopen(path.c_str(), RTLD_NOW);
        if (!library) {
            zur_log_warning("[exporter manager] could not open library %s: %s", path.c_str(), dlerror());
            continue;
        }
        auto get_api = reinterpret_cast<zur_exporter_get_api_t>(dlsym(library, ZUR_EXPORTER_GET_API_SYMBOL));
        if (!get_api) {
            zur_log_warning("[exporter manager] no exporter entrypoint found in '%s'", path.c_str());
            dlclose(library);
            continue;
        }
        const zur_exporter_api_t* api = get_api();
        if (!api || !api->name || !api->progress) {
            zur_log_warning("[exporter manager] Bad or missing exporter API in '%s'", path.c_str());
            dlclose(library);
            continue;
        }
        for (const auto& entry : registry.entries) {
            if (strcmp(entry.api->name, api->name) == 0) {
                zur_log_error(
                    "[exporter manager] Two exporter libraries expose the api name '%s': '%s' and '%s'; "
                    "remove or rename one of them",
                    api->name, entry.path.c_str(), path.c_str());
                dlclose(library);
                return false;
            }
        }
        registry.entries.push_back({path, library, api, CallPrefix(library)});
    }
    return true;
}

// The options with every "exporter-NAME-REST" also under prefix + REST.
zur_custom_options* ScopedOptions(const zur_custom_options* options, const std::string& name,
                                  const char* prefix)
{
    zur_custom_options* scoped = options ? zur_dict_dup(options) : zur_dict_create();
    if (!scoped) {
        zur_log_error("[exporter manager] Cannot duplicate the options for exporter instance '%s'",
                      name.c_str());
        return nullptr;
    }
    const std::string head = std::string(kPrefix) + name + "-";
    for (const auto& item : Entries(options).items) {
        const std::string& key = item.first;
        if (key.size() <= head.size() || key.compare(0, head.size(), head) != 0) continue;
        const std::string rest = key.substr(head.size());
        if (rest == "plugin" || rest == "enabled") continue;
        if (!zur_dict_add(scoped, (std::string(prefix) + rest).c_str(), item.second.c_str())) {
            zur_log_error("[exporter manager] Cannot build the scoped options for exporter instance '%s'",
                          name.c_str());
            zur_dict_delete(scoped);
            return nullptr;
        }
    }
    return scoped;
}

bool CreateInstance(zur_exporter_manager_t* manager, const Declaration& d, const Registry& registry,
                    const zur_custom_options* options)
{
    const RegistryEntry* entry = nullptr;
    for (const auto& e : registry.entries)
        if (d.plugin == e.api->name) entry = &e;
    if (!entry) {
        std::string available;
        for (const auto& e : registry.entries) {
            if (!available.empty()) available += ", ";
            available += e.api->name;
        }
        zur_log_error(
            "[exporter manager] Unknown plugin type '%s' for exporter instance '%s'; available plugins: %s",
            d.plugin.c_str(), d.name.c_str(), available.empty() ? "(none)" : available.c_str());
        return false;
    }
    if (!entry->prefix) {
        zur_log_error(
            "[exporter manager] plugin '%s' does not support per-instance configuration (requested by "
            "instance '%s')",
            entry->api->name, d.name.c_str());
        return false;
    }
    const char* path = entry->path.c_str();
    void* library = dlopen(path, RTLD_NOW);
    if (!library) {
        zur_log_error("[exporter manager] could not open library %s for instance '%s': %s", path,
                      d.name.c_str(), dlerror());
        return false;
    }
    HandOverLogger(library, path);
    auto* instance = new (std::nothrow) ExporterInstance();
    if (!instance) {
        zur_log_error("[exporter manager] Cannot allocate a node for instance '%s' from '%s'.",
                      d.name.c_str(), path);
        dlclose(library);
        return false;
    }
    instance->name = strdup(d.name.c_str());
    if (!instance->name) {
        zur_log_error("[exporter manager] Cannot allocate an instance name for '%s' from '%s'.",
                      d.name.c_str(), path);
        FreeInstance(instance);
        dlclose(library);
        return false;
    }
    instance->library = library;
    instance->api = entry->api;
    instance->options_prefix = entry->prefix;
    if (entry->api->create) {
        zur_custom_options* scoped = ScopedOptions(options, d.name, entry->prefix);
        if (scoped) instance->options = zur_dict_dup(scoped);
        if (!scoped || !instance->options) {
            zur_dict_delete(scoped);
            FreeInstance(instance);
            dlclose(library);
            return false;
        }
        instance->handle = entry->api->create(scoped);
        zur_dict_delete(scoped);
        if (!instance->handle) {
            zur_log_error("[exporter manager] Cannot create exporter instance '%s' (plugin '%s') from '%s'",
                          d.name.c_str(), entry->api->name, path);
            FreeInstance(instance);
            dlclose(library);
            return false;
        }
    }
    SetStorage(manager, instance,
               "[exporter manager] Set metadata storage for exporter instance '%s' from '%s'", path);
    Append(manager, instance);
    zur_log_info("[exporter manager] loaded exporter instance '%s' (plugin '%s') from '%s'", d.name.c_str(),
                 entry->api->name, path);
    return true;
}

bool LoadPerInstance(zur_exporter_manager_t* manager, const std::string& directory,
                     const zur_string_array_t* enabled, const zur_string_array_t* disabled,
                     const zur_custom_options* options)
{
    if (enabled || disabled)
        zur_log_warning(
            "[exporter manager] 'exporter-<NAME>-plugin' keys are present: the legacy enabled/disabled "
            "exporter lists are ignored");
    std::vector<Declaration> declarations;
    if (!CollectDeclarations(options, declarations)) return false;
    Registry registry;
    if (!BuildRegistry(directory, registry)) return false;
    for (const auto& d : declarations) {
        if (!d.enabled) {
            zur_log_info(
                "[exporter manager] exporter instance '%s' is disabled, skipping (configuration kept)",
                d.name.c_str());
            continue;
        }
        if (!CreateInstance(manager, d, registry, options)) {
            DestroyInstances(manager);
            return false;
        }
    }
    return true;
}

bool HasPerInstanceDeclaration(const zur_custom_options* options)
{
    bool found = false;
    zur_dict_enum(
        options,
        [](const char* key, const char*, void* user) {
            if (IsDeclarationKey(key)) *static_cast<bool*>(user) = true;
            return true;
        },
        &found);
    return found;
}

void WarnLegacyNamespace(const zur_custom_options* options)
{
    zur_dict_enum(
        options,
        [](const char* key, const char*, void*) {
            if (StartsWith(key, kPrefix))
                zur_log_warning(
                    "[exporter manager] Option '%s' is in the per-instance exporter namespace, but no "
                    "'exporter-<NAME>-plugin' declaration is present: running in legacy mode, the option "
                    "is ignored and may be a misspelled instance declaration",
                    key);
            return true;
        },
        nullptr);
}

bool BuildRouter(zur_exporter_manager_t* manager)
{
    zur_string_array_t* names = zur_init_string_array();
    if (!names) {
        zur_log_error("[exporter manager] Cannot allocate the instance name array for the data router");
    } else {
        bool appended = true;
        for (ExporterInstance* i = manager->head; i && appended; i = i->next) {
            appended = zur_append_string_array(&names, i->name);
            if (!appended)
                zur_log_error(
                    "[exporter manager] Cannot append instance name '%s' to the data router name array",
                    i->name);
        }
        if (appended) manager->router = zur_data_router_create(nullptr, names);
        zur_free_string_array(names);
    }
    if (manager->router) return true;
    zur_log_error("[exporter manager] Cannot create the data router");
    return false;
}

bool CreateManager(zur_exporter_manager_t* manager, const std::string& directory,
                   const zur_string_array_t* enabled, const zur_string_array_t* disabled,
                   const zur_custom_options* options)
{
    bool loaded;
    if (options && HasPerInstanceDeclaration(options)) {
        loaded = LoadPerInstance(manager, directory, enabled, disabled, options);
    } else {
        WarnLegacyNamespace(options);
        loaded = LoadLegacy(manager, directory, enabled, disabled, options);
    }
    if (!loaded) {
        zur_log_error("[exporter manager] Cannot load exporters");
        return false;
    }
    if (zur_string_to_boolean(zur_get_configuration_option_string(options, "data-router-enabled", "false")) &&
        !BuildRouter(manager)) {
        DestroyInstances(manager);
        return false;
    }
    return true;
}

} // namespace

zur_exporter_manager_t* zur_exporter_manager_create(const char* directory, const zur_string_array_t* enabled,
                                                    const zur_string_array_t* disabled,
                                                    const zur_custom_options* options,
                                                    zur_metadata_storage_t* storage, bool multirate)
{
    std::string folder;
    if (directory) {
        folder = directory;
    } else {
        char* root = zur_get_zur_root_path("/lib/exporters");
        if (!root) {
            zur_log_error("[exporter manager] Cannot get default exporters_dir");
            return nullptr;
        }
        folder = root;
        free(root);
    }
    auto* manager = new (std::nothrow) zur_exporter_manager();
    if (!manager) {
        zur_log_error("[exporter manager] Cannot allocate manager");
        return nullptr;
    }
    manager->storage = storage;
    if (multirate) manager->multirate = zur_multirate_manager_create();
    bool created = false;
    try {
        created = CreateManager(manager, folder, enabled, disabled, options);
    } catch (const std::exception& e) {
        zur_log_error("[exporter manager] Cannot load exporters: %s", e.what());
        DestroyInstances(manager);
    }
    if (!created) {
        zur_multirate_manager_destroy(manager->multirate);
        delete manager;
        return nullptr;
    }
    manager->flags |= kManagerCreated;
    std::lock_guard<std::mutex> lock(zur::exporter::ManagerMutex());
    zur::exporter::RegisteredManager() = manager;
    return manager;
}

bool zur_exporter_manager_start(zur_exporter_manager_t* manager)
{
    if (!manager) return false;
    for (ExporterInstance* i = manager->head; i; i = i->next) {
        if (!i->api->start) continue;
        if (!i->api->start(i->handle)) {
            zur_log_error("[exporter manager] Cannot start exporter '%s'", i->api->name);
            for (ExporterInstance* earlier = manager->head; earlier != i; earlier = earlier->next)
                if (earlier->api->stop) earlier->api->stop(earlier->handle);
            return false;
        }
        if (!manager->multirate) continue;
        if (!i->api->export_interval) {
            zur_log_debug("[exporter manager] No export interval for exporter '%s'", i->api->name);
            continue;
        }
        const int seconds = i->api->export_interval(i->handle);
        uint16_t index = 0;
        if (seconds > 0 &&
            zur_multirate_manager_add(manager->multirate, uint64_t(seconds) * 1000000u, &index)) {
            i->multirate_index = index;
            zur_log_debug(
                "[exporter manager] Added exporter '%s' to multirate manager with index #%d (%d sec)",
                i->api->name, i->multirate_index, seconds);
        } else {
            zur_log_debug("[exporter manager] Did not set multirate export for '%s'", i->api->name);
        }
    }
    manager->flags |= kManagerStarted;
    manager->start_time = zur_take_timestamp();
    return true;
}

bool zur_exporter_manager_progress(zur_exporter_manager_t* manager, const zur_data_page_t* page,
                                   const zur_exporter_schema_manager_t* schema_manager)
{
    if (!manager || !page) return false;
    const uint64_t mask = manager->router ? zur_data_router_select(manager->router) : ~0ull;
    const uint64_t bytes =
        page->filled_bytes > ZUR_DATA_PAGE_HEADER_SIZE ? page->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE : 0;
    bool result = true;
    unsigned number = 0;
    for (ExporterInstance* i = manager->head; i; i = i->next, ++number) {
        if (!(mask & (1ull << (number % 64)))) continue;
        if (i->multirate_index >= 0 &&
            !zur_multirate_manager_should_export_page(manager->multirate, page, uint16_t(i->multirate_index)))
            continue;
        if (i->api->progress(i->handle, page, schema_manager)) {
            // One writer (the caller serialises progress): a plain atomic
            // store keeps the readers' view whole without a locked add.
            i->exported_pages.store(i->exported_pages.load(std::memory_order_relaxed) + 1,
                                    std::memory_order_relaxed);
            i->exported_bytes.store(i->exported_bytes.load(std::memory_order_relaxed) + bytes,
                                    std::memory_order_relaxed);
        } else {
            zur_log_warning("[exporter manager] progress is unsuccessful for '%s'", i->api->name);
            result = false;
        }
    }
    return result;
}

void zur_exporter_manager_stop(zur_exporter_manager_t* manager)
{
    if (!manager) return;
    for (ExporterInstance* i = manager->head; i; i = i->next)
        if (i->api->stop) i->api->stop(i->handle);
    manager->flags &= uint8_t(~kManagerStarted);
}

void zur_exporter_manager_delete(zur_exporter_manager_t* manager)
{
    if (!manager) return;
    {
        std::lock_guard<std::mutex> lock(zur::exporter::ManagerMutex());
        if (zur::exporter::RegisteredManager() == manager) zur::exporter::RegisteredManager() = nullptr;
    }
    DestroyInstances(manager);
    zur_multirate_manager_destroy(manager->multirate);
    zur_data_router_destroy(manager->router);
    delete manager;
}

bool zur_exporter_manager_is_started(const zur_exporter_manager_t* manager)
{
    return manager && (manager->flags & kManagerStarted);
}

uint32_t zur_exporter_manager_get_loaded_count(const zur_exporter_manager_t* manager)
{
    uint32_t count = 0;
    for (const ExporterInstance* i = manager ? manager->head : nullptr; i; i = i->next)
        ++count;
    return count;
}

bool zur_exporter_manager_enum(const zur_exporter_manager_t* manager, zur_exporter_manager_visitor_t visitor,
                               void* user)
{
    if (!manager || !visitor) return true;
    for (const ExporterInstance* i = manager->head; i; i = i->next) {
        const zur_custom_options* config = i->api->get_config ? i->api->get_config(i->handle) : nullptr;
        if (!visitor(i->api->version, i->name, i->api->description, config, user)) return false;
    }
    return true;
}

bool zur_exporter_manager_is_exporter_loaded(const zur_exporter_manager_t* manager, const char* name)
{
    if (!manager || !name) return false;
    struct Search {
        const char* name;
        bool found;
    } search{name, false};
    zur_exporter_manager_enum(
        manager,
        [](uint32_t, const char* instance, const char*, const zur_custom_options*, void* user) {
            auto* s = static_cast<Search*>(user);
            if (strcmp(instance, s->name) == 0) s->found = true;
            return !s->found;
        },
        &search);
    return search.found;
}

int zur_exporter_manager_get_exporter_names(const zur_exporter_manager_t* manager, char** names, int count,
                                            int size)
{
    if (!manager || !names || count <= 0 || size <= 0) return 0;
    struct Copy {
        char** names;
        int count;
        int size;
        int copied;
    } copy{names, count, size, 0};
    zur_exporter_manager_enum(
        manager,
        [](uint32_t, const char* instance, const char*, const zur_custom_options*, void* user) {
            auto* c = static_cast<Copy*>(user);
            if (c->copied >= c->count) return false;
            const size_t length = std::min(strlen(instance), size_t(c->size - 1));
            memcpy(c->names[c->copied], instance, length);
            c->names[c->copied][length] = '\0';
            ++c->copied;
            return c->copied < c->count;
        },
        &copy);
    return copy.copied;
}

bool zur_exporter_manager_is_exporter_configured(const zur_custom_options* options, const char* const* keys)
{
    if (!keys || !keys[0]) return true;
    for (const char* const* key = keys; *key; ++key)
        if (zur_dict_get(options, *key)) return true;
    return false;
}
