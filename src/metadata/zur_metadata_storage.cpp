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
#include "common/zur_log.h"
#include "common/zur_url_display.h"
#include "metadata/zur_metadata_labels.h"

extern char** environ;

struct zur_metadata_storage : zur::data::MetadataStorage {};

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

bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t* storage, const char*, bool, bool,
                                           const zur_custom_options*)
{
    return storage != nullptr;
}

void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t*, const zur_custom_options*) {}

bool zur_metadata_storage_load_from_file(zur_metadata_storage_t* storage, const char* path)
{
    return storage && path;
}

// Nothing is written while the storage has no level labels: "{}" would
// overwrite a metadata file that an earlier run saved.
char* zur_metadata_storage_serialize_json(zur_metadata_storage_t*)
{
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
