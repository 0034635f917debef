// Plain functions over the label metadata storage: they check their
// arguments, catch what the class throws and turn it into false or null.

#include "metadata/zur_metadata_storage.h"

#include <boost/url.hpp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <cxxabi.h>
#include <typeinfo>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_url_display.h"
#include "metadata/zur_metadata_labels.h"

extern char** environ;

namespace {

const char kFamily[] = "ZUR_METADATA_FILE";

// Type name to source from the ZUR_METADATA_FILE family of the environment.
std::map<std::string, std::string> ScanEnvironment()
{
    std::map<std::string, std::string> sources;
    const size_t prefix = sizeof(kFamily) - 1;
    zur_env_read_lock();
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        if (text.compare(0, prefix, kFamily) != 0) continue;
        std::string rest = text.substr(prefix);
        if (!rest.empty() && rest[0] == '_') rest.erase(0, 1);
        const std::vector<std::string> parts = zur::string::split(rest, '=');
        if (parts.size() != 2) {
            // The value may carry credentials: only the name is shown.
            zur_log_error("Wrong format environment variable %s '%s'.", kFamily,
                          text.substr(0, text.find('=')).c_str());
            continue;
        }
        sources.emplace(parts[0], parts[1]);
    }
    zur_env_read_unlock();
    return sources;
}

const char* ExceptionTypeName()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "null";
    const char* name = type->name();
    return *name == '*' ? name + 1 : name;
}

} // namespace

zur_metadata_storage_t* zur_metadata_storage_create(const char* source)
{
    zur_metadata_storage* storage = nullptr;
    try {
        std::map<std::string, std::string> sources = ScanEnvironment();
        storage = new zur_metadata_storage();
        if (source && *source) sources[std::string()] = source;
        for (const auto& [typeName, path] : sources) {
            if (!storage->insert(path, typeName)) {
                zur_log_error("Function %s. Add type name '%s' with uri '%s' to metadata storage failed.",
                              "zur_metadata_storage_create", typeName.c_str(),
                              zur_url_display_form(path).c_str());
                delete storage;
                return nullptr;
            }
        }
        return storage;
    } catch (...) {
        zur_log_error("Exception in %s: %s", "zur_metadata_storage_create", ExceptionTypeName());
        delete storage;
        return nullptr;
    }
}

bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage)
{
    delete storage;
    return true;
}

bool zur_metadata_storage_refresh(zur_metadata_storage_t* storage)
{
    if (!storage) return false;
    try {
        return storage->refresh();
    } catch (const std::exception& e) {
        zur_log_error("[zur_level_labels] Failed to refresh metadata: %s", e.what());
    } catch (...) {
        zur_log_error("[zur_level_labels] Failed to refresh metadata: %s", "unknown exception");
    }
    return false;
}

bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t* storage, const char* file,
                                           bool add_pci_address_label, bool add_numa_node_label,
                                           const zur_custom_options* options)
{
    if (!storage) {
        zur_log_error("[zur_level_labels] Missing metadata storage");
        return false;
    }
    if (!options) {
        zur_log_error("[zur_level_labels] Missing ZUR options dictionary");
        return false;
    }
    try {
        zur::data::LevelLabelsConfig config;
        config.ini_path = file ? file : "";
        config.add_pci_address_label = add_pci_address_label;
        config.add_numa_node_label = add_numa_node_label;
        // The result counts: level labels that cannot be made fail the
        // caller's set-up.
        return storage->createLevelLabels(config, options);
    } catch (const std::exception& e) {
        zur_log_error("[zur_level_labels] Failed to append metadata from file %s: %s", file ? file : "",
                      e.what());
    } catch (...) {
        zur_log_error("[zur_level_labels] Failed to append metadata from file %s: %s", file ? file : "",
                      "unknown exception");
    }
    return false;
}

void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t* storage,
                                                const zur_custom_options* options)
{
    if (!storage || !options) return;
    try {
        storage->setLevelLabelsOpts(options);
    } catch (const std::exception& e) {
        zur_log_error("[zur_metadata_storage] set_level_labels_opts failed: %s", e.what());
    } catch (...) {
        zur_log_error("[zur_metadata_storage] set_level_labels_opts failed: %s", "unknown exception");
    }
}

bool zur_metadata_storage_add_counter_metadata_to_level_labels(zur_metadata_storage_t* storage,
                                                               const char* index_name, const char* json)
{
    if (!storage || !index_name || !json) {
        zur_log_error("[zur_metadata_storage] Invalid parameters for add_counter_metadata_to_level_labels");
        return false;
    }
    try {
        std::optional<zur::json::Document> document = zur::json::TryParse(json);
        if (!document) {
            zur_log_error("[zur_metadata_storage] Failed to parse counter metadata JSON");
            return false;
        }
        if (!document->is_object()) {
            zur_log_error("[zur_metadata_storage] Failed to get root object from counter metadata JSON");
            return false;
        }
        std::map<std::string, zur::data::MetadataLabels> entries;
        for (const auto& [pattern, labels] : document->items()) {
            if (!labels.is_object()) continue;
            zur::data::MetadataLabels& map = entries[pattern];
            for (const auto& [name, value] : labels.items())
                if (value.is_string()) map[name] = value.get<std::string>();
        }
        storage->addCounterMetadataToLevelLabels(index_name, entries);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur_metadata_storage] Failed to add counter metadata to level_labels: %s", e.what());
    } catch (...) {
        zur_log_error("[zur_metadata_storage] Failed to add counter metadata to level_labels: %s",
                      "unknown exception");
    }
    return false;
}

bool zur_metadata_storage_load_from_file(zur_metadata_storage_t* storage, const char* path)
{
    if (!storage || !path) return false;
    try {
        return storage->loadFromFile(path);
    } catch (const std::exception& e) {
        zur_log_error("[zur_metadata_storage] Failed to load metadata from file %s: %s", path, e.what());
    } catch (...) {
        zur_log_error("[zur_metadata_storage] Failed to load metadata from file %s: %s", path,
                      "unknown exception");
    }
    return false;
}

// Null while the storage has no level labels: an empty text would
// overwrite a metadata file that an earlier run saved.
char* zur_metadata_storage_serialize_json(zur_metadata_storage_t* storage)
{
    if (!storage) return nullptr;
    try {
        const std::string text = storage->serializeMetadataJson();
        if (text.empty()) {
            zur_log_debug("[zur_metadata_storage] No metadata to serialize");
            return nullptr;
        }
        char* copy = static_cast<char*>(malloc(text.size() + 1));
        if (!copy) {
            zur_log_error("[zur_metadata_storage] Failed to allocate memory for serialized metadata");
            return nullptr;
        }
        memcpy(copy, text.c_str(), text.size() + 1);
        return copy;
    } catch (const std::exception& e) {
        zur_log_error("[zur_metadata_storage] Failed to serialize metadata: %s", e.what());
    } catch (...) {
        zur_log_error("[zur_metadata_storage] Failed to serialize metadata: %s", "unknown exception");
    }
    return nullptr;
}

char* zur_metadata_append_token(const char* url, const char* token)
{
    if (!url) return strdup("");
    if (!token || !*token) return strdup(url);
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) {
        zur_log_warning("Unable to parse uri '%s'. Reason %s.", zur_url_display_form(url).c_str(),
                        parsed.error().message().c_str());
        return strdup(url);
    }
    boost::urls::url result = *parsed;
    if (result.scheme() != "http" && result.scheme() != "https") return strdup(url);
    result.params().append({"token", token});
    return strdup(std::string(result.buffer()).c_str());
}
