// "/direct/csv/*": CSV rendered by the fabric library's entries straight
// from its caches, when that library is in the process.

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus/exporter/zur_direct_csv_records.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "sets/zur_data_set.h"

using zur::prometheus::DataSetType;

namespace {

std::vector<std::string> Segments(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string Printf(const char* format, const std::string& a, const std::string& b = {},
                   const std::string& c = {})
{
    const int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str(), c.c_str());
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str(), c.c_str());
    return text;
}

// Read on the first request of the process and kept.
struct OnceSettings {
    std::string metadataKeyFields;
    std::string xcsetJoinFields;
    std::string indexes;
};

std::string SettingOr(const char* name, const char* fallback)
{
    const char* value = zur_getenv(name);
    return value ? value : fallback;
}

const OnceSettings& Settings()
{
    static const OnceSettings settings{
        SettingOr("ZUR_METADATA_KEY_FIELDS", "port_guid,port_number=port_num"),
        SettingOr("PROMETHEUS_XCSET_JOIN_FIELDS", "node_guid,port_guid,port_num=port"),
        SettingOr("PROMETHEUS_INDEXES", "^node_guid$,^port_guid$,^port_num$")};
    return settings;
}

// Looked up once per entry and process; a missing entry stays missing.
export_api_direct_csv_serialize_fn FindEntry(DataSetType type)
{
    auto find = [](const char* name) {
        return reinterpret_cast<export_api_direct_csv_serialize_fn>(dlsym(RTLD_DEFAULT, name));
    };
    switch (type) {
    case DataSetType::cset: {
        static const auto entry = find("export_api_direct_csv_serialize_file");
        return entry;
    }
    case DataSetType::fset: {
        static const auto entry = find("export_api_direct_csv_serialize_fset");
        return entry;
    }
    default: {
        static const auto entry = find("export_api_direct_csv_serialize_xcset");
        return entry;
    }
    }
}

const char* MissingEntryText(DataSetType type)
{
    switch (type) {
    case DataSetType::cset: return "Direct CSV file serialization not available in this build";
    case DataSetType::fset: return "Direct CSV fset serialization not available in this build";
    default: return "Direct CSV xcset serialization not available in this build";
    }
}

bool IsReserved(const std::string& name)
{
    return name == "scraper_id" || name == "raw_values" || name == "raw_value_fields";
}

const char* OrNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

void PrometheusExporter::processDirectCsvRequest(const std::string& path, const std::string& clientAddress,
                                                 const yrn::http::Parameters& params, bool useLabels,
                                                 std::ostream& out)
{
    std::string target = path;
    if (target.rfind("/direct/csv/", 0) == 0) target.erase(0, 12);
    const std::vector<std::string> segments = Segments(target);

    std::string typeText;
    std::string nameText;
    uint32_t metricsTarget = 0;
    if (!segments.empty() && (segments[0] == "metrics" || segments[0] == "metrics_extended")) {
        if (segments.size() > 2) throw yrn::http::ErrorNotFound("too many parameters to the metrics target");
        if (segments.size() == 2 && segments[1] != "counters")
            throw yrn::http::ErrorNotFound("No data available for the requested metrics type");
        typeText = "fset";
        nameText = "default";
        metricsTarget = 1;
    } else {
        if (segments.size() < 2)
            throw yrn::http::ErrorBadRequest(
                "Invalid direct CSV endpoint. Use: /direct/csv/{set_type}/{set_name}. For file listings, use "
                "/management/cset, /management/fset, or /management/xcset. For cache control, use "
                "/management/data/cache.");
        typeText = segments[0];
        nameText = segments[1];
    }
    DataSetType type = DataSetType::unknown;
    try {
        type = zur::prometheus::parseDataSetType(typeText);
        zur::prometheus::DataSetName checked(nameText);
    } catch (const std::invalid_argument& e) {
        throw yrn::http::ErrorBadRequest(Printf(
            "Invalid direct CSV request: set_type='%s', set_name='%s'. %s", typeText, nameText, e.what()));
    }
    const zur::prometheus::DataSetName name(nameText);

    TimeMeasureHelper timing([&path](uint64_t micros) {
        zur_log_info("Handling of data request %s took %llu usecs", path.c_str(),
                     static_cast<unsigned long long>(micros));
    });

    const std::string lookupFile = counterSetStorage_.getLookupFilePath();
    const OnceSettings& settings = Settings();
    export_api_direct_csv_options_t options{};
    options.use_tag_as_label = useTagAsLabel_ ? 1 : 0;
    options.add_string_counters_as_labels = addStringCountersAsLabels_ ? 1 : 0;
    options.timestamp_microseconds = useUsecTimestamp_ ? 1 : 0;
    options.lookup_file_path = OrNull(lookupFile);
    options.with_metadata = useLabels && metadataStorage_ ? 1 : 0;
    options.metadata_storage = options.with_metadata ? metadataStorage_ : nullptr;
    options.incremental_updates = zur_getenv_bool("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", true) ? 1 : 0;
    options.metadata_key_fields = settings.metadataKeyFields.c_str();
    options.xcset_join_fields = settings.xcsetJoinFields.c_str();
    options.index_patterns = settings.indexes.c_str();

    // The fabric library splits the filter text at '&' and at the first
    // '='; a decoded name holding either, or a NUL, would change the filters.
    std::string filterQuery;
    for (const auto& param : params) {
        if (IsReserved(param.name)) continue;
        if (param.name.find_first_of(std::string("&=\0", 3)) != std::string::npos)
            throw yrn::http::ErrorBadRequest(
                Printf("Query parameter '%s' cannot be passed to direct CSV serialization", param.name));
        if (!filterQuery.empty()) filterQuery += '&';
        filterQuery += param.name;
        if (!param.value.empty()) filterQuery += "=" + param.value;
    }

    // A given scraper_id is taken as sent: a client naming another
    // scraper's id takes that scraper's updates.
    std::string scraperId;
    for (const auto& param : params)
        if (param.name == "scraper_id") {
            scraperId = param.value;
            break;
        }
    if (scraperId.empty()) scraperId = buildScraperId(clientAddress, path, params, useExtendedScraperId_);

    yrn::http::Parameters rest;
    const ControlParams control = extractValidateControlParams(params, rest);
    std::string rawValueFields;
    for (const auto& field : control.rawValueFields)
        rawValueFields += (rawValueFields.empty() ? "" : ",") + field;

    export_api_direct_csv_query_t query{};
    query.query_string = OrNull(filterQuery);
    query.scraper_id = OrNull(scraperId);
    query.is_metrics_target = metricsTarget;
    query.raw_values = control.rawValues ? 1 : 0;
    query.raw_value_fields = OrNull(rawValueFields);

    const bool isDefault =
        name.str() == "default" && (type == DataSetType::cset || type == DataSetType::fset);
    const char* typeWord = type == DataSetType::cset ? "cset" : type == DataSetType::fset ? "fset" : "xcset";
    const std::string notFound =
        Printf("Counter set '%s' not found. Use /management/%s to list available files or create a .%s file.",
               name.str(), typeWord, typeWord);
    std::string filePath;
    try {
        filePath = counterSetStorage_.fileManager.getFilePath(name, type);
    } catch (const zur::data::DataSetFileManager::FileNotFoundException&) {
        if (isDefault) {
            filePath = name.str() + (type == DataSetType::cset ? ".cset" : ".fset");
        } else if (counterSetStorage_.fileManager.dataSetDir(type).empty()) {
            throw; // no folder for the type: the manager's own text, 500
        } else {
            throw yrn::http::ErrorNotFound(notFound);
        }
    }
    std::error_code error;
    if (!isDefault && !std::filesystem::exists(filePath, error)) throw yrn::http::ErrorNotFound(notFound);

    const export_api_direct_csv_serialize_fn entry = FindEntry(type);
    if (!entry) throw yrn::http::ErrorNotImplemented(MissingEntryText(type));
    const int32_t result = entry(&out, filePath.c_str(), &options, &query);
    if (result >= 0) return;
    switch (result) {
    case -22: throw yrn::http::ErrorBadRequest("Invalid parameters for direct CSV serialization");
    case -2:
        throw yrn::http::ErrorNotFound(
            Printf("Counter set '%s' not found or contains no valid counters.", name.str()));
    case -61: throw yrn::http::ErrorNotFound("No data available for the requested counter set");
    default:
        throw yrn::http::ErrorInternalFailure("Direct CSV serialization failed with error code: " +
                                              std::to_string(result));
    }
}
