// The handlers behind the management dispatch: cached data, the block
// cache switch, metadata, sample rate, the statistics found by name in the
// process, the configuration file, type names, start time and the
// environment printers.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_schema_id.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus/exporter/zur_aggregate_type_group_info.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_provider_statistics.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_prometheus_serializer.h"

// Turns management requests into text, JSON or YAML on the caller's output stream, or into a
// returned string for two of the environment printers. Refusals are mostly thrown as typed
// yrn::http errors, while an absent optional feature is answered with ordinary text. Statistics
// and sample rate functions that may not be linked in are looked up by symbol name at call time,
// and text results are copied under one process-wide mutex. Environment lines and configuration
// lines go through masking helpers before they are written. The handlers share the exporter's
// sources, its cache switch, its field set storage and its metadata storage, which they read,
// reset or feed.
extern char** environ;

namespace {

// The found-by-name functions return texts in process-wide buffers that
// their next call overwrites; calls from the exporter's workers are
// serialised over the call and the copy. Callers outside the exporter are
// not covered.
std::mutex& FoundByNameMutex()
{
    // One mutex serves all looked-up names, so calls to unrelated text functions wait for each
    // other too. A function-local static is initialised once even when several threads arrive
    // together.
    static std::mutex mutex;
    return mutex;
}

// Searches the symbols already loaded into the process and gives null when the name is absent, so
// every caller must test the result. Nothing checks F against the real function: a wrong signature
// here compiles and then misbehaves at the call.
template <typename F> F Lookup(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The text of a found-by-name function, `missing` when it is absent and
// `null` when it returns nothing.
template <typename... Args>
std::string CallTextFunction(const char* name, const char* missing, const char* null, Args... args)
{
    using Function = const char* (*)(Args...);
    // The lock is held until the returned std::string has been built, because locals are destroyed
    // after the return value. Returning the raw pointer instead would let another worker's call
    // overwrite the text while it is being read.
    std::lock_guard<std::mutex> lock(FoundByNameMutex());
    const auto function = Lookup<Function>(name);
    if (!function) return missing;
    const char* text = function(args...);
    // Both fallbacks become a std::string, so neither `missing` nor `null` may be a null pointer.
    return text ? text : null;
}

const char kSampleRateMissing[] = "Sample rate functionality is not supported in this build.";

// The set makes the list sorted and free of duplicates. The serializer is a temporary that is gone
// at the end of its statement, before the stream's text is taken.
std::string ListText(const std::set<std::string>& names)
{
    std::ostringstream out;
    zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
        .serializeStringList(std::vector<std::string>(names.begin(), names.end()));
    return out.str();
}

// "name=value" with a secret value masked.
std::string DisplayEntry(const std::string& name, const char* value)
{
    return name + "=" + zur_setting_display_value(name.c_str(), value);
}

std::string DisplayEnvironLine(const char* line)
{
    // Only the first '=' separates name from value, so "A=b=c" becomes name "A" and value "b=c". A
    // line without '=' has no value to mask and is returned unchanged.
    const char* equal = std::strchr(line, '=');
    if (!equal) return line;
    return DisplayEntry(std::string(line, equal), equal + 1);
}

// A "name = value" line of a configuration file with a secret name keeps
// everything up to its value, which shows "****".
std::string MaskConfigLine(const std::string& line)
{
    const auto equal = line.find('=');
    if (equal == std::string::npos) return line;
    const auto first = line.find_first_not_of(" \t");
    // Nothing but blanks stands before '=', so there is no name to test. Since '=' itself is not
    // blank, the search above is bound to find a position.
    if (first == equal) return line;
    std::string name = line.substr(first, equal - first);
    // Drops the blanks between the name and '=', which would otherwise make the secret lookup see
    // "token " instead of "token".
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name.empty() || name[0] == '#' || name[0] == ';' || !zur_setting_is_secret(name.c_str())) return line;
    auto value = line.find_first_not_of(" \t", equal + 1);
    if (value == std::string::npos) return line; // no value to hide
    // Lines are split at '\n' only, so a file with CRLF endings leaves '\r' at the end of each
    // line. It is put back after the mask to keep the line ending as it was.
    const bool cr = !line.empty() && line.back() == '\r';
    return line.substr(0, value) + "****" + (cr ? "\r" : "");
}

} // namespace

// The JSON is assembled by hand and the two lists are inserted as they are, so ListText has to
// deliver a complete JSON value and not plain text.
std::string AggregateTypeGroupInfo::toString() const
{
    return "{\n  \"type_names\": " + ListText(typeNames) +
           ",\n  \"counter_groups\": " + ListText(counterGroups) + "\n}\n";
}

// An empty word with DELETE clears the data, and GET needs "info" or "indexes". Everything else
// falls through to the error at the end, so a GET with an unknown word is also answered as a
// method that is not allowed.
void PrometheusExporter::printData(const std::string& word, const std::string& method,
                                   const std::string& path, std::ostream& out)
{
    zur_log_info("received data request");
    if (!word.empty() && method == "GET") {
        if (word == "info") {
            printSourcesCache(out);
            return;
        }
        if (word == "indexes") {
            zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
                .serializeIndexFieldValues(aggregateIndexValues());
            return;
        }
    } else if (word.empty() && method == "DELETE") {
        deleteAllSourceData();
        return;
    }
    throw yrn::http::ErrorMethodNotAllowed("Method '" + method + "' is not allowed for endpoint '" + path +
                                           "'");
}

void PrometheusExporter::printSourcesCache(std::ostream& out)
{
    // The same two variables are handed to every source's dump, and the sizes and their sum are
    // printed only after the last source.
    uint64_t counters = 0;
    uint64_t events = 0;
    out << "sources:\n";
    for (const auto& source : allSources()) {
        out << "- source_id: " << source->getName() << "\n";
        // The two-space indent lines the source's fields up under "source_id" within its "- " list
        // item.
        source->dumpToYaml(out, "  ", counters, events);
    }
    out << "Statistics sizes:\n"
        << "  counters: " << counters << "\n"
        << "  events: " << events << "\n"
        << "  total: " << counters + events << "\n";
}

// Empties each source but does not remove it from the exporter. Nothing is written to the
// response.
void PrometheusExporter::deleteAllSourceData()
{
    for (const auto& source : allSources())
        source->clearData();
}

std::ostream& PrometheusExporter::deleteDataSetCache(std::ostream& out)
{
    {
        // All three caches are cleared under one lock, so a thread holding the same mutex cannot
        // see some of them cleared and others still filled. The inner scope releases the lock
        // before the answer is written.
        std::lock_guard<std::mutex> lock(counterSetStorage_.cacheMutex);
        counterSetStorage_.csetCache.clear();
        counterSetStorage_.fsetCache.clear();
        counterSetStorage_.xcsetCache.clear();
    }
    return out << "Counter and field set cache was reset.\n";
}

std::ostream& PrometheusExporter::handle_cache(const std::string& method, std::ostream& out,
                                               const std::string& action)
{
    // GET is answered before the action is looked at, so an action in a GET request changes
    // nothing.
    if (method == "GET") {
        return out
               << "cache_enabled: " << (cacheEnabled_.load() ? "true" : "false") << "\n"
               << "description: When cache is disabled, DataBlockCache is bypassed and data is read directly "
                  "from plugin\n"
               << "usage: POST /management/data/cache/enable or POST /management/data/cache/disable\n";
    }
    if (method != "POST")
        throw yrn::http::ErrorMethodNotAllowed(
            "Method '" + method + "' is not applicable to the endpoint '/management/data/cache'");
    if (action.empty())
        throw yrn::http::ErrorBadRequest(
            "Missing action. Use: POST /management/data/cache/enable or POST /management/data/cache/disable");
    // Three spellings are accepted for each direction and compared exactly, so "Enable" is
    // rejected as an invalid action. Repeating the current setting is harmless.
    if (action == "enable" || action == "1" || action == "true") {
        cacheEnabled_.store(true);
        zur_log_info("[Prometheus Exporter] Cache ENABLED via /management/data/cache");
        return out << "cache_enabled: true\n";
    }
    if (action == "disable" || action == "0" || action == "false") {
        // Only the switch changes here; blocks already cached are left in place.
        cacheEnabled_.store(false);
        zur_log_info(
            "[Prometheus Exporter] Cache DISABLED via /management/data/cache - direct CSV bypass active. "
            "Existing cache will be evicted by TTL if ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC is set, "
            "otherwise original /csv/ endpoints will serve STALE data until cache is re-enabled.");
        return out << "cache_enabled: false\n";
    }
    throw yrn::http::ErrorBadRequest("Invalid action '" + action + "'. Use: enable or disable");
}

// Any word other than "status" or "contents" returns without output or error. For these two, a
// method without a branch of its own reaches the throw at the end.
void PrometheusExporter::handle_metadata(const std::string& word, const std::string& method,
                                         const std::string& body, std::ostream& out) const
{
    zur_log_info("received metadata request");
    if (word != "status" && word != "contents") return;
    // A null pointer means that the exporter runs without metadata. For "status" that is a normal
    // answer, for "contents" an error text.
    zur::data::MetadataStorage* storage = metadataStorage_;
    if (word == "status" && method == "GET") {
        std::string status = "run without metadata";
        if (storage) {
            // The lock covers only the status read. The text is copied into a local string, so the
            // JSON is built after the mutex is free.
            std::lock_guard<std::mutex> lock(storage->mutex_);
            status = storage->status();
        }
        zur::json::Document document = zur::json::Document::object();
        document["metadata_status"] = status;
        out << zur::json::CompactText(document);
        return;
    }
    if (word == "contents" && method == "GET") {
        if (storage)
            storage->print(out);
        else
            out << "Error: metadata storage not initialized";
        return;
    }
    if (word == "contents" && method == "POST") {
        // An empty body and missing storage are reported as text without an exception, and both
        // are checked before parsing. Bad JSON is thrown instead, so the two kinds of failure
        // reach the caller differently.
        if (body.empty()) {
            out << "Error: request is empty";
            return;
        }
        if (!storage) {
            out << "Error: metadata storage not initialized";
            return;
        }
        // A body it cannot use is the client's error, not a success.
        const auto parsed = zur::json::TryParse(body);
        if (!parsed) throw yrn::http::ErrorBadRequest("Error: invalid JSON payload");
        const zur::json::Document& document = *parsed;
        // The order matters: the type and the presence of both keys are established before a key
        // is subscripted, and both must be strings before get<std::string>() is called on them.
        if (!document.is_object() || !document.contains("id") || !document.contains("labels") ||
            !document["id"].is_string() || !document["labels"].is_string())
            throw yrn::http::ErrorBadRequest("Error: invalid JSON payload");
        const std::string id = document["id"].get<std::string>();
        const bool done = storage->deserializeBase64(document["labels"].get<std::string>(), id);
        out << (done ? "Successfully deserialized labels for id "
                     : "Error: failed to deserialize labels for id ")
            << id;
        return;
    }
    throw yrn::http::ErrorMethodNotAllowed("Method '" + method + "' is not allowed for endpoint '" + word +
                                           "'");
}

std::ostream& PrometheusExporter::handle_sample_rate(const std::string& method, std::ostream& out,
                                                     const std::string& rate)
{
    if (method == "GET") {
        // The result is a plain int and not a shared text buffer, so this call does not need the
        // found-by-name mutex.
        const auto get = Lookup<int (*)()>("get_current_sample_rate_value");
        if (!get)
            return out << "WARNING: get_current_sample_rate_value function not available. "
                       << kSampleRateMissing << "\n";
        return out << get() << "\n";
    }
    if (method != "POST")
        throw yrn::http::ErrorMethodNotAllowed(
            "Method '" + method + "' is not applicable to the endpoint '/management/sample_rate'");
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would make a good value
    // look out of range.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(rate.c_str(), &end, 10);
    if (end == rate.c_str())
        throw yrn::http::ErrorBadRequest("Invalid sample rate value '" + rate + "': must be an integer");
    // Seconds are turned into milliseconds and milliseconds negated in 32
    // bits, so 0, more than 2,147,483 seconds and INT32_MIN cannot be kept.
    if (errno == ERANGE || value == 0 || value > 2147483 || value <= -2147483648LL)
        throw yrn::http::ErrorBadRequest("Sample rate value '" + rate + "' out of range");
    // The value is validated before the lookup, so a bad rate is refused even where the function
    // is absent, and the cast to int below cannot lose digits.
    const auto update = Lookup<bool (*)(int)>("update_sample_rate_value");
    if (!update)
        return out << "WARNING: update_sample_rate_value function not available. " << kSampleRateMissing
                   << "\n";
    if (!update(static_cast<int>(value)))
        throw yrn::http::ErrorInternalFailure("Failed to update sample rate");
    // The rate is only recorded (GET reads it back); nothing reaches the
    // sweep, so the answer does not claim a new pace.
    const long long msec = value < 0 ? -value : value * 1000;
    return out << "Sample rate recorded: " << msec << " msec; the sweep period is unchanged\n";
}

std::ostream& PrometheusExporter::handle_dt_statistics(std::ostream& out)
{
    // An absent function and an empty result both give an empty JSON object, so the client gets
    // the same shape in either case.
    return out << CallTextFunction("zur_dt_get_statistics_json", "{}", "{}") << "\n";
}

std::ostream& PrometheusExporter::handleProviderStatistics(std::ostream& out)
{
    // The library's own; its text is kept per calling thread.
    const char* text = zur_get_provider_stats_json();
    return out << (text ? text : "{}") << "\n";
}

std::ostream& PrometheusExporter::handleSingleProviderStatistics(const std::string& name, std::ostream& out)
{
    // Linked directly like the call for all providers, so no lookup is needed. The fallback here
    // is plain text, unlike the JSON error objects of the single exporter request.
    const char* text = zur_get_single_provider_status(name.c_str());
    return out << (text ? text : "Provider not found") << "\n";
}

std::ostream& PrometheusExporter::handleExporterStatistics(std::ostream& out)
{
    return out << CallTextFunction("zur_get_exporter_stats_json", "{\"exporters\":[]}", "{\"exporters\":[]}")
               << "\n";
}

std::ostream& PrometheusExporter::handleSingleExporterStatistics(const std::string& name, std::ostream& out)
{
    // The absent function and the unknown exporter get different error objects, so a client can
    // tell them apart.
    return out << CallTextFunction<const char*>("zur_get_single_exporter_status",
                                                "{\"error\":\"function not available\"}",
                                                "{\"error\":\"exporter not found\"}", name.c_str())
               << "\n";
}

namespace {

// Returns false when the words are not for this command, which leaves the request to the caller,
// and true once it has been answered. {"provider"} runs `all`, {"provider", "x"} runs `one` with
// "x", and a third word makes it false.
bool ProcessStatistics(const std::vector<std::string>& words, const std::string& method, const char* command,
                       const std::function<void()>& all, const std::function<void(const std::string&)>& one)
{
    if (words.empty() || words[0] != command || words.size() > 2) return false;
    // The method is checked only after the words have matched; otherwise a POST meant for another
    // command would be refused here.
    if (method != "GET")
        throw yrn::http::ErrorMethodNotAllowed(
            "Method '" + method + "' is not applicable to the endpoint '/management/" + command + "'");
    if (words.size() == 1)
        all();
    else
        one(words[1]);
    return true;
}

} // namespace

bool PrometheusExporter::processProviderStatisticsRequest(const std::vector<std::string>& words,
                                                          const std::string& method, std::ostream& out)
{
    // The callbacks capture `out` by reference, which is sound because they run before
    // ProcessStatistics returns and are not stored.
    return ProcessStatistics(
        words, method, "provider", [&] { handleProviderStatistics(out); },
        [&](const std::string& name) { handleSingleProviderStatistics(name, out); });
}

bool PrometheusExporter::processExporterStatisticsRequest(const std::vector<std::string>& words,
                                                          const std::string& method, std::ostream& out)
{
    return ProcessStatistics(
        words, method, "exporter", [&] { handleExporterStatistics(out); },
        [&](const std::string& name) { handleSingleExporterStatistics(name, out); });
}

void PrometheusExporter::printConfigFile(std::ostream& out)
{
    // Each failure has its own error: no path configured is a method that is not allowed, a path
    // that does not exist is not found, and an unreadable file is an internal failure.
    if (configFile_.empty()) throw yrn::http::ErrorMethodNotAllowed("No configuration file to read");
    std::error_code error;
    // The error_code overload does not throw on a failed file check; it returns false, so such a
    // path is reported as not found.
    if (!std::filesystem::exists(configFile_, error))
        throw yrn::http::ErrorNotFound("Invalid configuration file " + configFile_);
    std::string text;
    bool read = false;
    try {
        std::ifstream file(configFile_, std::ios::binary);
        if (file) {
            // The whole file is read and masked before anything is written, so a read failure can
            // still become a clean error with no partial answer in front of it.
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            read = !file.bad();
        }
    } catch (const std::ios_base::failure&) {
        read = false; // a folder opens but cannot be read
    }
    if (!read) throw yrn::http::ErrorInternalFailure("Failed to open file '" + configFile_ + "' for reading");
    // Secret values stay out of the answer; everything else byte for byte.
    std::string masked;
    masked.reserve(text.size());
    size_t start = 0;
    // For "a=1\nb=2" the first pass takes 0 to 3 and appends '\n', the second takes 4 to 7 and
    // appends none. `start` then becomes 8, past the size of 7, and the loop ends. A final '\n' in
    // the file does not produce an extra empty line.
    while (start < text.size()) {
        const auto newline = text.find('\n', start);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        masked += MaskConfigLine(text.substr(start, end - start));
        if (newline != std::string::npos) masked += '\n';
        start = end + 1;
    }
    out << masked;
    out.flush();
    out << "\n";
}

// Copies the file in blocks without masking or loading it whole. Output may already have been
// written when a later read fails and the error is thrown.
void PrometheusExporter::printFile(const std::string& path, std::ostream& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw yrn::http::ErrorInternalFailure("Failed to open file '" + path + "' for reading");
    char buffer[4096];
    try {
        while (file && out) {
            file.read(buffer, sizeof(buffer));
            // A short last read sets eofbit and failbit but still delivers bytes, so the count
            // decides and not the stream state. A file of 5000 bytes is written as 4096 and then
            // 904, after which the loop condition stops.
            const std::streamsize got = file.gcount();
            if (got <= 0) break;
            out.write(buffer, got);
        }
    } catch (const std::ios_base::failure&) {
        file.setstate(std::ios::badbit); // a folder opens but cannot be read
    }
    // Tests bad() and not fail(), because reaching the end of the file normally also sets failbit.
    if (file.bad()) throw yrn::http::ErrorInternalFailure("Failed to open file '" + path + "' for reading");
    out.flush();
    out << "\n";
}

// Type names come from event blocks and group names from counter blocks. Both go into sets, so a
// name used by many blocks or sources is listed once.
void PrometheusExporter::dumpAllTypeNames(std::ostream& out)
{
    AggregateTypeGroupInfo info;
    const zur::prometheus::DataSetName defaultName("default");
    for (const auto& source : allSources()) {
        for (const auto& block : source->getAllEventDataBlocks()) {
            if (!block || !block->schema) continue;
            const zur::data::SchemaId id{std::string(block->schema->schema_id_str)};
            const auto fieldSet =
                counterSetStorage_.getFieldSet(id, block->typeIndex, block->schema, defaultName);
            // A type whose default field set is missing or has no counters is left out of the
            // list.
            if (fieldSet && !fieldSet->counters().empty()) info.typeNames.insert(fieldSet->typeName());
        }
        for (const auto& block : source->getAllCounterDataBlocks()) {
            if (!block || !block->countersSchema) continue;
            const zur_counters_schema_t* schema = block->countersSchema;
            for (uint32_t i = 0; i < schema->num_groups; ++i) {
                const zur_counter_group_t* group = schema->groups[i];
                // Groups that are null, or whose name is null or empty, are skipped; a null name
                // could not be turned into a string.
                if (group && group->name && *group->name) info.counterGroups.insert(group->name);
            }
        }
    }
    out << info.toString();
}

void PrometheusExporter::printStartTime(std::ostream& out)
{
    char* text = zur_timestamp_to_string(startTime_);
    if (!text) {
        zur_log_error("Failed to format process start time");
        throw yrn::http::ErrorInternalFailure("Failed to format process start time");
    }
    // The returned buffer belongs to the caller. It is copied first so that it can be freed before
    // any output is written.
    const std::string datetime = text;
    std::free(text);
    FlatJsonBuilder(out)
            .add("start_time_microseconds", startTime_)
            .add("start_time_datetime", datetime)
            .write(false)
        << "\n";
}

void PrometheusExporter::printPtStatistics(std::ostream& out)
{
    auto serializer = constructSerializer(zur::prometheus::Prometheus, true, out);
    // The storage is serialized first and generateOutput() called last, the same order as in the
    // JSON variant below.
    serializer->serializeStatisticStorage(statisticStorage_.get());
    serializer->generateOutput();
}

void PrometheusExporter::printJsonStatistics(std::ostream& out)
{
    zur::data::FastJsonSerializer serializer(false, false, false, false, nullptr, out);
    serializer.serializeStatisticStorage(statisticStorage_.get());
    serializer.generateOutput();
}

// The stored environment takes precedence over the process environment. A variable found nowhere
// gives an empty string, while one that is set but empty still gives text beginning with "NAME=",
// so callers can tell the two apart.
std::string PrometheusExporter::printEnvironmentVariable(const std::string& name) const
{
    if (char* stored = zur_env_storage_get(name.c_str())) {
        std::string line = DisplayEntry(name, stored);
        // The storage hands out a buffer that the caller must free, so the line is built from it
        // first. The pointer from zur_getenv_plain below is not freed.
        std::free(stored);
        return line;
    }
    const char* value = zur_getenv_plain(name.c_str());
    return value ? DisplayEntry(name, value) : std::string();
}

void PrometheusExporter::printJsonEnvironmentVariable(const std::string& name, std::ostream& out) const
{
    zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
        .serializeEnvironmentVariable(name.c_str());
}

// Prints either the stored entries or the process environment, never both: the latter is read only
// when the storage yields no entries.
std::string PrometheusExporter::printEnvironment() const
{
    std::string text;
    size_t count = 0;
    if (zur_env_entry_t* entries = zur_env_storage_get_all(&count)) {
        for (size_t i = 0; i < count; ++i)
            text += DisplayEntry(entries[i].name ? entries[i].name : "", entries[i].value) + "\n";
        // Freed before the count is tested, so an array that came back with zero entries is
        // released as well.
        zur_env_storage_entries_free(entries, count);
        if (count) return text;
    }
    // The process environment can be changed by other threads, so the lines are copied inside the
    // read lock. It protects only against writers that use the matching lock.
    zur_env_read_lock();
    // `environ` itself can be null, for example after clearenv(), so it is tested before the first
    // entry is read.
    for (char** line = environ; line && *line; ++line)
        text += DisplayEnvironLine(*line) + "\n";
    zur_env_read_unlock();
    return text;
}

// Unlike printEnvironment, this joins both lists, process environment first and stored entries
// after it. A name present in both appears twice.
std::vector<std::string> PrometheusExporter::getEnvironmentVariables() const
{
    std::vector<std::string> lines;
    zur_env_read_lock();
    for (char** line = environ; line && *line; ++line)
        lines.push_back(DisplayEnvironLine(*line));
    zur_env_read_unlock();
    size_t count = 0;
    if (zur_env_entry_t* entries = zur_env_storage_get_all(&count)) {
        // An entry without a name is kept with an empty one, because a std::string must not be
        // built from a null pointer.
        for (size_t i = 0; i < count; ++i)
            lines.push_back(DisplayEntry(entries[i].name ? entries[i].name : "", entries[i].value));
        zur_env_storage_entries_free(entries, count);
    }
    return lines;
}

// Uses the joined list, so the JSON output can hold more lines than the plain text of
// printEnvironment, with values masked in the same way.
void PrometheusExporter::printJsonEnvironment(std::ostream& out) const
{
    zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
        .serializeStringList(getEnvironmentVariables());
}
