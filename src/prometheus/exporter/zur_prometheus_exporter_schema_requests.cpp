// The "schema" management command and "/get_schema/*": lists the schemas
// known from memory or from the schema folder, or sends one schema file.

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <new>
#include <utility>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

bool isSchemaId(const std::string& text)
{
    if (text.size() != 32) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// "0"/"false" or "1"/"true"; anything else answers 400 with the name.
bool parseSwitch(const std::string& name, const std::string& value)
{
    if (value == "0" || value == "false") return false;
    if (value == "1" || value == "true") return true;
    throw yrn::http::ErrorBadRequest("Invalid value for '" + name +
                                     "'. Expected one of: 0, 1, false, true. Got: " + value);
}

std::string schemaFileName(const std::string& id)
{
    return "/schema_" + id + ".json";
}

} // namespace

void PrometheusExporter::printSchemaManagementRequest(const yrn::http::Parameters& params, std::ostream& out)
{
    bool fromFiles = false;
    bool all = true;
    bool full = false;
    bool pretty = true;
    std::string schemaId;
    for (const auto& param : params) {
        if (param.name == "schema_id") {
            full = true;
            if (param.value == "*" || param.value == "all") {
                all = true;
            } else {
                if (!isSchemaId(param.value)) throw yrn::http::ErrorBadRequest("invalid schema_id");
                all = false;
                schemaId = param.value;
            }
        } else if (param.name == "file") {
            fromFiles = parseSwitch("file", param.value);
            if (fromFiles) {
                zur_log_debug("Schema directory (schema_path_): '%s'", schemaPath_.c_str());
                if (schemaPath_.empty()) throw yrn::http::ErrorNotFound("Schema directory is not set");
                struct stat st;
                if (::stat(schemaPath_.c_str(), &st) != 0)
                    throw yrn::http::ErrorNotFound("Schema directory '" + schemaPath_ +
                                                   "' does not exist or cannot be accessed");
                if (!S_ISDIR(st.st_mode))
                    throw yrn::http::ErrorNotFound("Schema directory path '" + schemaPath_ +
                                                   "' exists but is not a directory");
            }
        } else if (param.name == "pretty") {
            pretty = parseSwitch("pretty", param.value);
        } else if (param.name != "vscodeBrowserReqId") {
            throw yrn::http::ErrorBadRequest("Invalid query parameter '" + param.name +
                                             "'. Valid query parameters are: 'file', 'schema_id', 'pretty'.");
        }
    }
    if (all)
        processAllSchemasRequest(schemaId, fromFiles, full, pretty, out);
    else
        processSchemaRequest(schemaId, fromFiles, full, pretty, out);
}

void PrometheusExporter::processAllSchemasRequest(const std::string&, bool fromFiles, bool full, bool pretty,
                                                  std::ostream& out)
{
    bool written = false;
    if (fromFiles) {
        PrometheusSchemaSet schemas;
        getAllSchemasFromFiles(schemas);
        written = PrometheusSchema::serializeAll(schemas, pretty, full, out);
    } else {
        std::lock_guard<std::mutex> lock(schemaListingsMutex_);
        written = PrometheusSchema::serializeAll(schemasFromMemory_, pretty, full, out);
    }
    if (!written) throw yrn::http::ErrorInternalFailure("Failed to serialize all schemas");
}

void PrometheusExporter::getAllSchemasFromFiles(PrometheusSchemaSet& schemas) const
{
    for (const std::string& path : getListOfFiles(schemaPath_, ".json")) {
        // The id runs from past "/schema_" to before ".json"; the prefix
        // itself is not checked, so other names only warn below.
        const size_t slash = path.rfind('/');
        const size_t start = (slash == std::string::npos ? 0 : slash + 1) + 7;
        const size_t end = path.size() - 5;
        if (start > end) continue;
        const std::string id = path.substr(start, end - start);
        std::unique_ptr<PrometheusSchema> schema;
        try {
            schema = std::make_unique<PrometheusSchemaFromFile>(id, schemaPath_ + schemaFileName(id));
        } catch (const yrn::http::ErrorNotFound& e) {
            zur_log_warning("Could not add schema_%s to schemas from files set: %s", id.c_str(), e.what());
            continue;
        } catch (const std::bad_alloc& e) {
            zur_log_warning("Could not add schema_%s to schemas from files set: %s", id.c_str(), e.what());
            continue;
        }
        if (!schemas.insert(std::move(schema)).second)
            zur_log_warning(
                "Failed to add schema_%s to schemas from files set: Element already exists in the set",
                id.c_str());
    }
}

void PrometheusExporter::processSchemaRequest(const std::string& schemaId, bool fromFile, bool full,
                                              bool pretty, std::ostream& out)
{
    if (fromFile) {
        std::unique_ptr<PrometheusSchemaFromFile> schema;
        try {
            schema =
                std::make_unique<PrometheusSchemaFromFile>(schemaId, schemaPath_ + schemaFileName(schemaId));
        } catch (const yrn::http::ErrorNotFound& e) {
            throw yrn::http::ErrorNotFound(std::string("Failed to create PrometheusSchemaFromFile: ") +
                                           e.what());
        }
        if (!schema->serialize(pretty, full, out))
            throw yrn::http::ErrorInternalFailure("Failed to serialize schema_" + schemaId);
        return;
    }
    std::lock_guard<std::mutex> lock(schemaListingsMutex_);
    PrometheusSchemaSet::const_iterator found;
    try {
        found = schemasFromMemory_.find(schemaId);
    } catch (const std::bad_alloc&) {
        throw yrn::http::ErrorInternalFailure("Unable to search for schema_" + schemaId + " in memory");
    }
    if (found == schemasFromMemory_.end())
        throw yrn::http::ErrorNotFound("No schema_" + schemaId + " found in memory");
    if (!(*found)->serialize(pretty, full, out))
        throw yrn::http::ErrorInternalFailure("Failed to serialize schema_" + schemaId);
}

void PrometheusExporter::processGetSchemaRequest(const std::string&, const yrn::http::Parameters& params,
                                                 std::ostream& out)
{
    bool haveCollection = false;
    uint16_t collectionId = 0;
    std::string schemaId;
    for (const auto& param : params) {
        if (param.name == "collection_id") {
            if (!string_to_u16(param.value.c_str(), &collectionId))
                throw yrn::http::ErrorBadRequest("invalid collection_id expecting u16 got: " + param.value);
            haveCollection = true;
        } else if (param.name == "schema_id") {
            if (!isSchemaId(param.value)) throw yrn::http::ErrorBadRequest("invalid schema_id");
            schemaId = param.value;
        }
    }
    if (schemaId.empty()) throw yrn::http::ErrorBadRequest("Parameter 'schema_id' is unspecified");
    std::string path;
    if (haveCollection) {
        bool known;
        {
            std::lock_guard<std::mutex> lock(collectionsMutex_);
            known = kmvHandler_->getCollection(collectionId) != nullptr;
        }
        if (!known)
            throw yrn::http::ErrorNotFound("collection: " + std::to_string(collectionId) + " not found");
        path = (std::filesystem::path(collectionsReadRoot_) / std::to_string(collectionId)).string() +
               "/schema" + schemaFileName(schemaId);
    } else {
        path = schemaPath_ + schemaFileName(schemaId);
    }
    std::unique_ptr<PrometheusSchemaFromFile> file;
    try {
        file = std::make_unique<PrometheusSchemaFromFile>(schemaId, path);
    } catch (const yrn::http::ErrorNotFound&) {
        throw yrn::http::ErrorNotFound("No schema '" + schemaId + "' found at '" + path + "'");
    }
    // The file's bytes unchanged, as the schema writer stored them.
    if (!file->printFile(path, out))
        throw yrn::http::ErrorInternalFailure("Failed to open file '" + path + "' for reading");
}
