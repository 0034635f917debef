// Data requests: dispatch by path, control parameters, scraper ids, the
// serializer choice and the rendering of the cached sources.

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "filters/zur_instantiator.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"
#include "metrics/zur_metrics_filter.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_streamed_extended_counter_set_renderer.h"
#include "prometheus/store/zur_meta_data.h"
#include "serializers/zur_csv_serializer.h"
#include "serializers/zur_fast_csv_serializer.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_fixed_csv_serializer.h"
#include "serializers/zur_json_serializer.h"
#include "serializers/zur_prometheus_serializer.h"
#include "serializers/zur_super_metrics_serializer.h"
#include "sets/zur_data_set.h"
#include "sets/zur_filter_spec.h"
#include "sets/zur_query_parser.h"

using zur::prometheus::OutputType;

namespace {

// Starting rfind at position 0 lets it match only at the beginning, so a long text is not searched
// through.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Every character in separators splits on its own, and empty pieces vanish: "/a//b/" split at "/"
// gives "a" and "b". A text of separators alone gives an empty list, which callers must check for.
std::vector<std::string> SplitDropEmpty(const std::string& text, const char* separators)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(separators, start);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

// The format must hold exactly one %s and no other conversion. The buffer is then always large
// enough, because the value replaces the two characters of %s. Pass request text as the value,
// never as the format.
std::string Format(const char* format, const std::string& value)
{
    std::vector<char> text(std::strlen(format) + value.size() + 1);
    std::snprintf(text.data(), text.size(), format, value.c_str());
    return text.data();
}

// Explicit ranges keep the test independent of the locale. The names processCountersRequest
// generates must pass it too, so keep letters, digits and '_' allowed.
bool ValidDataSetName(const std::string& name)
{
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// ^[A-Za-z0-9_]+(,[A-Za-z0-9_]+)*$ without a regex engine, whose
// recursion a long value could exhaust.
bool ValidFieldList(const std::string& text)
{
    // True while the last character read belongs to a name. It is false at the start and after a
    // comma, which is what rejects ",a", "a,,b", "a," and the empty text.
    bool inName = false;
    for (const char c : text) {
        if (c == ',') {
            if (!inName) return false;
            inName = false;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            inName = true;
        } else {
            return false;
        }
    }
    return inName;
}

// Logs the elapsed time on every way out.
struct ScopedTiming {
    // Runs from the destructor, possibly while an exception unwinds, so it must not throw. What a
    // callback captures by reference has to be declared before the ScopedTiming object, so that it
    // is still alive when the report runs.
    std::function<void(uint64_t)> report;
    uint64_t start = zur_take_timestamp();
    ~ScopedTiming() { report(zur_take_timestamp() - start); }
};

} // namespace

// The id under which sources and fullyServed_ remember what a scraper has already received.
// Without extended ids, all requests from one client share that memory; with them, each target and
// query has its own, such as "client|/metrics?a=1&b=2". Parameters are joined in the order given,
// so the same query in another order counts as another scraper.
std::string PrometheusExporter::buildScraperId(const std::string& clientAddress, const std::string& target,
                                               const yrn::http::Parameters& params, bool extended)
{
    if (!extended) return clientAddress;
    std::string id = clientAddress + "|" + target;
    for (size_t i = 0; i < params.size(); ++i) {
        id += i == 0 ? "?" : "&";
        id += params[i].name + "=" + params[i].value;
    }
    return id;
}

// Takes out the two parameters that steer the output and appends the others, in order, to rest,
// where processDataSetRequest parses them as filters. A control parameter left in rest would be
// read as a filter. When one is repeated, the last one wins.
PrometheusExporter::ControlParams
PrometheusExporter::extractValidateControlParams(const yrn::http::Parameters& params,
                                                 yrn::http::Parameters& rest)
{
    ControlParams control;
    for (const auto& param : params) {
        if (param.name == "raw_values") {
            if (param.value != "true" && param.value != "false")
                throw yrn::http::ErrorBadRequest(
                    "a boolean value ('true' or 'false') for query parameter raw_values is expected, " +
                    param.value + " given");
            control.rawValues = param.value == "true";
        } else if (param.name == "raw_value_fields") {
            // ValidFieldList refuses an empty text, so the empty value is let through here; it
            // yields an empty field list.
            if (!param.value.empty() && !ValidFieldList(param.value))
                throw yrn::http::ErrorBadRequest(
                    "invalid value separated by commas for query parameter raw_value_fields, " + param.value +
                    " given");
            control.rawValueFields = SplitDropEmpty(param.value, ",");
        } else {
            rest.push_back(param);
        }
    }
    return control;
}

// Picks the serializer from the output type and the fast-path switches. The options object reaches
// only the fast CSV and fixed CSV serializers; the others get their settings as constructor
// arguments, so a new option has to be passed on separately to affect them.
std::unique_ptr<PrometheusSerializer>
PrometheusExporter::constructSerializer(OutputType type, bool useLabels, std::ostream& out, bool rawValues,
                                        const std::vector<std::string>& fields)
{
    zur::data::RenderOptions options;
    options.useLabels = useLabels;
    options.printTimestamps = showTimestamps_;
    options.usecTimestamp = useUsecTimestamp_;
    options.useTypenameAsLabel = zur_getenv_bool("PROMETHEUS_USE_TYPENAME_AS_LABEL", false);
    options.useTagAsLabel = useTagAsLabel_;
    options.useNameAliases = zur_getenv_bool("PROMETHEUS_USE_ALIASES_FOR_CSV", true);
    options.alwaysUseLabels = zur_getenv_bool("PROMETHEUS_ALWAYS_USE_LABELS", false);
    const char* empty = zur_getenv("PROMETHEUS_EMPTY_DATA_FIELD");
    options.emptyDataField = empty ? empty : "";
    const char* skip = zur_getenv("PROMETHEUS_SKIP_COUNTER_VALUES");
    options.skipCounterValues = skip ? skip : "";
    options.valueFormat = zur::data::RenderOptions::load_format(nullptr, "PROMETHEUS");
    options.addStringCountersAsLabels = false;
    options.rawValues = rawValues;
    options.rawValueFields = fields;
    zur::data::MetadataStorage* metadata = metadataStorage_;
    switch (type) {
    case OutputType::Prometheus:
        return std::make_unique<PrometheusSerializer>(useLabels, showTimestamps_, useTagAsLabel_, false,
                                                      metadata, out, false);
    case OutputType::Csv:
        if (useFastCsv_) {
            // Ordinary CSV has the source id label on unless the environment turns it off; the
            // fixed CSV case below has the opposite default.
            options.useSourceIdAsLabel = zur_getenv_bool("PROMETHEUS_USE_SOURCE_ID_AS_LABEL", true);
            return std::make_unique<zur::data::FastCSVSerializer>(options, metadata, out);
        } else {
            auto csv = std::make_unique<CsvSerializer>(useLabels, showTimestamps_, useTagAsLabel_,
                                                       useUsecTimestamp_, metadata, out, false);
            csv->setRawValueOptions(fields);
            return csv;
        }
    case OutputType::FixedCsv:
        if (useFastXcset_) {
            // The fast path fixes this to off and does not consult the environment, unlike the
            // fixed serializer below.
            options.useSourceIdAsLabel = false;
            return std::make_unique<zur::data::FastCSVSerializer>(options, metadata, out);
        }
        options.useSourceIdAsLabel = zur_getenv_bool("PROMETHEUS_USE_SOURCE_ID_AS_LABEL", false);
        return std::make_unique<FixedCSVSerializer>(options, metadata, out);
    case OutputType::Json:
        if (useFastJson_)
            return std::make_unique<zur::data::FastJsonSerializer>(useLabels, showTimestamps_, useTagAsLabel_,
                                                                   useUsecTimestamp_, metadata, out);
        return std::make_unique<JsonSerializer>(useLabels, showTimestamps_, useTagAsLabel_, useUsecTimestamp_,
                                                metadata, out);
    case OutputType::SuperMetrics:
        return std::make_unique<zur::data::SuperMetricsPrometheusSerializer>(
            useLabels, showTimestamps_, useTagAsLabel_, false, metadata, out);
    }
    // Reached only if type matches none of the cases. processPythonDictionaryRequest turns the
    // null into a not-implemented error.
    return nullptr;
}

// First finds out which kinds of data exist, then either takes the shortcut for a scraper that is
// up to date or walks every source in turn: counters, events, metrics. A full walk over all
// sources is remembered in fullyServed_, which is what makes the shortcut possible next time. The
// start argument may be null; then the shortcut is neither used nor recorded.
void PrometheusExporter::renderSourceData(
    const std::string& scraperId, const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
    PrometheusSerializer* serializer, const std::string& dataSetName,
    zur::data::filter::Instantiator& instantiator, uint16_t renderOption, const ScrapeStart* start)
{
    if (sources.empty()) throw yrn::http::ErrorNoContent("No sources to render");
    const bool extended = renderOption & zur::prometheus::RenderExtended;
    const bool fsets = renderOption & zur::prometheus::RenderFieldSets;
    const bool csets = renderOption & zur::prometheus::RenderCounterSets;
    const bool metrics = renderOption & zur::prometheus::RenderMetricsStore;
    // Every block of every source was recorded as served to this scraper,
    // and nothing changed since: the presence is that of then, and the set
    // walks would hand out nothing.
    const bool wholeCache = start && start->allSources;
    std::optional<zur::prometheus::Source::Presence> unchanged;
    if (wholeCache) {
        // Held for the lookup only, not for the rendering. An entry from an older generation is
        // ignored and stays until a later full walk overwrites it.
        std::lock_guard<std::mutex> lock(fullyServedMutex_);
        auto found = fullyServed_.find(scraperId);
        if (found != fullyServed_.end() && found->second.generation == start->generation)
            unchanged = found->second.presence;
    }
    zur::prometheus::Source::Presence any;
    if (unchanged) {
        any = *unchanged;
    } else {
        for (const auto& source : sources) {
            // The presence is combined over all sources, so the loop can stop once each of the
            // three kinds has been seen.
            if (any.counters && any.events && any.metrics) break;
            const zur::prometheus::Source::Presence presence = source->presence();
            any.counters = any.counters || presence.counters;
            any.events = any.events || presence.events;
            any.metrics = any.metrics || presence.metrics;
        }
    }
    const bool anyCounters = any.counters, anyEvents = any.events, anyMetrics = any.metrics;
    if (!anyCounters && !anyEvents && !anyMetrics) throw yrn::http::ErrorNoContent("No data to render");
    if (unchanged) {
        // The metrics store is serialized without regard to the scraper, so it has to be written
        // again even when no counter or event block is new.
        if (metrics && serializer && anyMetrics) {
            const zur::metrics::MetricsFilter filter;
            for (const auto& source : sources)
                source->withMetricsStore([&](const zur::metrics::SingleValueMetricsData& store) {
                    serializer->serializeMetricsData(store, filter, source->getName());
                });
        }
        return;
    }
    // A set found as one kind is not failed by a missing file of the other
    // kind: the not-found error stands only when no kind was found.
    bool setFound = false;
    // Holds back a not-found error until all sources are done, since a later pass or source may
    // still find the set.
    std::exception_ptr notFound;
    for (const auto& source : sources) {
        if (csets) {
            try {
                source->printCset(scraperId, dataSetName, serializer, instantiator, extended);
                setFound = true;
            } catch (const zur::data::DataSetFileManager::FileNotFoundException&) {
                // Rethrown at once when no other requested kind has data. With both sets requested
                // and only counters present, a missing counter set file fails here; if some source
                // has events, the event pass gets its chance first.
                if (!(fsets && anyEvents) && !(metrics && anyMetrics)) throw;
                notFound = std::current_exception();
            } catch (const std::exception&) {
                // Other failures of the counter pass are dropped only if events were requested and
                // some source has them. Metrics do not excuse them here, though they do excuse a
                // missing file.
                if (!(fsets && anyEvents)) throw;
            }
        }
        if (fsets) {
            try {
                source->printFset(scraperId, dataSetName, serializer, instantiator, extended);
                setFound = true;
            } catch (const zur::data::DataSetFileManager::FileNotFoundException&) {
                // The mirror of the counter case: a missing event set file is tolerated if metrics
                // or counters were requested and are present.
                if (!(metrics && anyMetrics) && !(csets && anyCounters)) throw;
                notFound = std::current_exception();
            } catch (const std::exception&) {
                if (!(metrics && anyMetrics)) throw;
            }
        }
        if (metrics && serializer) {
            const zur::metrics::MetricsFilter filter;
            source->withMetricsStore([&](const zur::metrics::SingleValueMetricsData& store) {
                serializer->serializeMetricsData(store, filter, source->getName());
            });
        }
    }
    // One successful pass of either kind in any source cancels the error, and so does the presence
    // of requested metrics.
    if (notFound && !setFound && !(metrics && anyMetrics)) std::rethrow_exception(notFound);
    // Both walks over all sources recorded every block they handed out.
    if (wholeCache && csets && fsets &&
        cacheChanges_.unrecorded.load(std::memory_order_acquire) == start->unrecorded) {
        // Stores the generation read before the walk, not the current one. If it was 7 at the
        // start and a source changes it to 8 meanwhile, the entry says 7, the next request reads
        // 8, and the walk is done again. Storing 8 would hide that source's data from this
        // scraper.
        std::lock_guard<std::mutex> lock(fullyServedMutex_);
        // A newcomer to a full map empties it, which costs the dropped scrapers a full walk on
        // their next request but no data. A scraper already in the map just overwrites its entry.
        if (fullyServed_.size() >= kMaxFullyServed && !fullyServed_.count(scraperId)) fullyServed_.clear();
        fullyServed_[scraperId] = {start->generation, any};
    }
}

// Strips the optional prefixes from the path, counts the request and hands the rest to the
// counters or the data set handler. Each step leaves a leading slash for the next:
// "/labels/csv/foo" becomes "/csv/foo", then "/foo". Storage exceptions from data set requests are
// turned into HTTP errors at the end.
void PrometheusExporter::handleRequest(const std::string& clientAddress, const std::string& target,
                                       const yrn::http::Parameters& params, const yrn::http::Parameters&,
                                       const std::string& method, const std::string&, std::ostream& out,
                                       yrn::http::Parameters& responseParams)
{
    ScopedTiming timing{[&](uint64_t micros) {
        zur_log_debug("Handling of %s %s took %lu usec", method.c_str(), target.c_str(),
                      static_cast<unsigned long>(micros));
    }};
    // Built from the untouched target, before the prefixes go. With extended ids, the CSV and the
    // JSON form of one set are thus separate scrapers, and reading one does not use up the data of
    // the other.
    const std::string scraperId = buildScraperId(clientAddress, target, params, useExtendedScraperId_);
    if (method != "GET") {
        char text[512];
        // The fixed buffer cuts a very long target short instead of overflowing.
        std::snprintf(text, sizeof text, "Unsupported method '%s' for the endpoint '%s'", method.c_str(),
                      target.c_str());
        throw yrn::http::ErrorMethodNotAllowed(text);
    }
    std::string path = target;
    bool useLabels = alwaysUseLabels_;
    // Has to come before the format prefixes, as only the order labels, then format, is
    // recognised. In "/csv/labels/foo" the word "labels" is left in the path and read as a source
    // id.
    if (StartsWith(path, "/labels/")) {
        path.erase(0, 7);
        useLabels = true;
    }
    OutputType type = OutputType::Prometheus;
    if (StartsWith(path, "/csv/")) {
        path.erase(0, 4);
        type = OutputType::Csv;
    } else if (StartsWith(path, "/json/")) {
        path.erase(0, 5);
        type = OutputType::Json;
    } else if (StartsWith(path, "/promhash/")) {
        path.erase(0, 9);
        type = OutputType::SuperMetrics;
    }
    {
        // The enclosing block frees the lock before any rendering, so slow requests do not hold up
        // the statistics. Requests with a wrong method have already been refused and are not
        // counted; "/promhash/" requests count as Prometheus ones.
        std::lock_guard<std::mutex> lock(statistics_->mutex);
        statistics_->dataRequests++;
        if (type == OutputType::Csv)
            statistics_->csvRequests++;
        else if (type == OutputType::Json)
            statistics_->jsonRequests++;
        else
            statistics_->prometheusRequests++;
    }
    if (StartsWith(path, "/counters/")) {
        // Ten is the length of "/counters/", so "/counters/a|b" passes on "a|b".
        const std::string names = path.substr(10);
        if (names.empty())
            throw yrn::http::ErrorBadRequest("No counter names provided in /counters/ request");
        processCountersRequest(scraperId, names, params, type, useLabels, out, responseParams);
        return;
    }
    ScopedTiming dataTiming{[&](uint64_t micros) {
        zur_log_info("Handling of data request %s took %llu usecs", target.c_str(),
                     static_cast<unsigned long long>(micros));
    }};
    // Gives storage errors their HTTP meaning: a missing file is not found, a file that cannot be
    // parsed is a bad request. The invalid_argument case includes the empty target that
    // processDataSetRequest refuses.
    try {
        processDataSetRequest(scraperId, path, params, type, useLabels, out, responseParams);
    } catch (const zur::data::DataSetFileManager::FileNotFoundException& e) {
        throw yrn::http::ErrorNotFound(e.what());
    } catch (const zur::data::CounterSetStorage::FileParseException& e) {
        throw yrn::http::ErrorBadRequest(e.what());
    } catch (const zur::data::CounterSetStorage::InternalErrorException& e) {
        throw yrn::http::ErrorInternalFailure(e.what());
    } catch (const std::invalid_argument& e) {
        throw yrn::http::ErrorBadRequest(e.what());
    }
}

// Lets every source print one dictionary into a shared serializer and writes the output once at
// the end. The tag is the whole path segment, "dict_" included, and processDataSetRequest passes
// its scraper id as target. Labels follow alwaysUseLabels_ here, not the "/labels/" prefix.
void PrometheusExporter::processPythonDictionaryRequest(const std::string& target,
                                                        const yrn::http::Parameters& params,
                                                        const std::string& tag, OutputType type,
                                                        std::ostream& out)
{
    auto serializer = constructSerializer(type, alwaysUseLabels_, out);
    if (!serializer) throw yrn::http::ErrorNotImplemented("Unsupported output type");
    for (const auto& source : allSources())
        source->printPythonDictionary(target, params, serializer.get(), tag);
    serializer->generateOutput();
}

// Reads the path as a name, a type and a name, a source and a name, or a source, type and name,
// then picks the sources, the filters and the serializer. Extended sets (xcset) go to
// printExtendedCounterSet, everything else to renderSourceData. The words "metrics" and
// "metrics_extended" as first segment use the set named "default".
void PrometheusExporter::processDataSetRequest(const std::string& scraperId, const std::string& target,
                                               const yrn::http::Parameters& params, OutputType type,
                                               bool useLabels, std::ostream& out,
                                               yrn::http::Parameters& responseParams)
{
    const std::vector<std::string> segments = SplitDropEmpty(target, "/");
    if (segments.empty()) throw std::invalid_argument("target is empty");
    // Applies to a single segment only; with a source or type in front, a name starting with
    // "dict_" is an ordinary set name.
    if (segments.size() == 1 && StartsWith(segments[0], "dict_")) {
        processPythonDictionaryRequest(scraperId, params, segments[0], type, out);
        return;
    }
    std::string sourceId, setType, name = "default";
    std::list<zur::data::filter::FilterSpec> filters;
    // Both set kinds: 6 is the 4 used below for cset plus the 2 used for fset. The two metrics
    // targets keep these bits and add further ones.
    uint16_t renderOption = 6;
    if (segments[0] == "metrics") {
        if (segments.size() > 2) throw yrn::http::ErrorNotFound("too many parameters to the metrics target");
        // "/metrics/foo" still renders the default set, narrowed to the type name "foo".
        if (segments.size() == 2) filters.push_back(zur::data::filter::typeNameMatchFilterSpec(segments[1]));
        renderOption = 22;
    } else if (segments[0] == "metrics_extended") {
        if (segments.size() > 1)
            throw yrn::http::ErrorNotFound("too many parameters to the metrics_extended target");
        renderOption = 30;
    } else {
        if (segments.size() == 1) {
            name = segments[0];
        } else if (segments.size() == 2) {
            // With two segments the first may be either a type or a source, and a type name wins.
            // A source whose id is "cset" can be reached only with the three-segment form,
            // "/cset/cset/foo".
            if (isDataSetTypeName(segments[0]))
                setType = segments[0];
            else
                sourceId = segments[0];
            name = segments[1];
        } else if (segments.size() == 3) {
            sourceId = segments[0];
            setType = segments[1];
            name = segments[2];
            if (!isDataSetTypeName(setType))
                throw yrn::http::ErrorBadRequest(Format(
                    "Unsupported data set set_type'%s'. Should be one of: cset, fset, xcset.", setType));
        } else {
            throw yrn::http::ErrorNotFound(Format("No handler found for the endpoint '%s'", target));
        }
    }
    // Naming a type narrows the rendering to that kind. An xcset leaves the value alone, as its
    // branch below does not use it.
    if (setType == "cset") renderOption = 4;
    if (setType == "fset") renderOption = 2;
    // Read before the sources are taken, so a source made after the copy
    // moves the generation past what this request saw.
    const ScrapeStart start{cacheChanges_.generation.load(std::memory_order_acquire),
                            cacheChanges_.unrecorded.load(std::memory_order_acquire), sourceId.empty()};
    std::shared_ptr<const SourceList> taken;
    if (!sourceId.empty()) {
        // Covers the lookup alone. The list made below holds its own shared pointer, so the source
        // stays alive during rendering even if it leaves the map.
        std::lock_guard<std::mutex> lock(sourcesMutex_);
        auto found = sources_.find(sourceId);
        if (found == sources_.end())
            throw yrn::http::ErrorNotFound(Format("Unknown source id '%s'", sourceId));
        taken = std::make_shared<const SourceList>(1, found->second);
    } else {
        taken = sourcesSnapshot();
    }
    // Refers into the list owned by taken, which therefore has to live until rendering is done.
    const SourceList& sources = *taken;
    // Must precede any use of the name to find a set file, as the name comes straight from the
    // request path.
    if (!ValidDataSetName(name))
        throw yrn::http::ErrorBadRequest(
            Format("Data set file name '%s' is invalid. Use symbols a-z, '_', '-' and '.'", name));
    yrn::http::Parameters rest;
    const ControlParams control = extractValidateControlParams(params, rest);
    // Appended after a type filter taken from the path, so both apply to the same request.
    for (auto& spec : zur::data::filter::QueryParser::parse(rest))
        filters.push_back(std::move(spec));
    const OutputType serializerType =
        (type == OutputType::Csv && setType == "xcset") ? OutputType::FixedCsv : type;
    auto serializer =
        constructSerializer(serializerType, useLabels, out, control.rawValues, control.rawValueFields);
    if (setType == "xcset") {
        ExtendedCounterSetParameters parameters;
        parameters.nonCsvOutput = type != OutputType::Csv && type != OutputType::FixedCsv;
        // Needs the plain Prometheus format as well as the exporter setting; "/promhash/" output
        // does not get these labels.
        parameters.stringCountersAsLabels = type == OutputType::Prometheus && addStringCountersAsLabels_;
        printExtendedCounterSet(name, sources, filters, parameters, serializer.get());
    } else {
        // Takes the filters over, so the list must not be used after this line.
        zur::data::filter::Instantiator instantiator(std::move(filters));
        renderSourceData(scraperId, sources, serializer.get(), name, instantiator, renderOption, &start);
    }
    // Comes after the rendering, so a request that throws on the way adds no content type and
    // writes no final output.
    responseParams.push_back({"Content-Type", serializer->contentType()});
    serializer->generateOutput();
}

// Turns a list of counter names into a short-lived counter set file and serves it through
// processDataSetRequest, so filters, formats and per-scraper state work as for a set on disk. The
// generated name is a single segment that matches no special word there, and so is taken as a set
// name.
void PrometheusExporter::processCountersRequest(const std::string& scraperId, const std::string& names,
                                                const yrn::http::Parameters& params, OutputType type,
                                                bool useLabels, std::ostream& out,
                                                yrn::http::Parameters& responseParams)
{
    // Either character separates names: "a|b!c" gives a, b and c. A text such as "|" passes the
    // caller's empty check but gives no names, hence the second test.
    const std::vector<std::string> list = SplitDropEmpty(names, "|!");
    if (list.empty()) throw yrn::http::ErrorBadRequest("No valid counter names provided");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The time tells apart requests on one thread, the thread hash those on different threads at
    // the same instant. A shared name would let one request overwrite or remove the file of
    // another.
    const std::string tempName = "temp_counters_" + std::to_string(static_cast<long long>(nanos)) + "_" +
                                 std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::string text;
    // One name per line, the last included: a and b give "a\nb\n".
    for (const auto& counter : list)
        text += counter + "\n";
    const zur::prometheus::DataSetName dataSetName(tempName);
    std::string path;
    try {
        counterSetStorage_.fileManager.createFile(dataSetName, zur::prometheus::DataSetType::cset, text,
                                                  true);
        path = counterSetStorage_.fileManager.getFilePath(dataSetName, zur::prometheus::DataSetType::cset);
    } catch (const zur::data::DataSetFileManager::FileWriteException& e) {
        throw yrn::http::ErrorInternalFailure(std::string("Failed to create temporary counterset file: ") +
                                              e.what());
    }
    // Deletes the file however the function is left, by return or by exception. The error_code
    // form of remove keeps a failed deletion from throwing out of the destructor.
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit()
        {
            std::error_code error;
            std::filesystem::remove(path, error);
        }
    } removeOnExit{path};
    try {
        // Only a counter file was created, yet both kinds are rendered; renderSourceData forgives
        // the missing event file once the counter set is found.
        processDataSetRequest(scraperId, tempName, params, type, useLabels, out, responseParams);
    } catch (const zur::data::DataSetFileManager::FileNotFoundException&) {
        // Names the counters the client asked for, because the file name in the original error
        // means nothing to it.
        throw yrn::http::ErrorNotFound("One or more requested counters not found: " + names);
    }
}

// Collects the cached counter and event blocks whose type is in typeNames, each paired with its
// set from the default data set, and adds the metadata fragments. A block without a set is logged
// and skipped, so it does not fail the whole request.
zur::data::DataSnapshot
PrometheusExporter::takeDataSnapshot(const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
                                     const std::set<std::string>& typeNames,
                                     const std::vector<std::vector<std::string>>& joinGroups)
{
    ScopedTiming timing{[](uint64_t micros) {
        zur_log_info("  PrometheusExporter::takeDataSnapshot complete in %lu usecs",
                     static_cast<unsigned long>(micros));
    }};
    zur::data::DataSnapshot snapshot(joinGroups);
    const zur::prometheus::DataSetName defaultName("default");
    for (const auto& source : sources) {
        for (const auto& block : source->getAllCounterDataBlocks()) {
            auto set = counterSetStorage_.getCounterSet(zur::data::SchemaId(block->schemaId),
                                                        block->countersSchema, defaultName);
            if (!set) {
                zur_log_warning("[xcset] ignoring counters data block: no counter set found");
                continue;
            }
            // Can be decided only after the set is found, because the type name is derived from
            // the set and not from the block.
            if (typeNames.count(zur::data::DataSnapshot::typeNameOf(*set)))
                snapshot.append({block->timestamp, block, set});
        }
        for (const auto& block : source->getAllEventDataBlocks()) {
            // The schema is dereferenced just below for its id, so a block without one has to be
            // left out first.
            if (!block->schema) continue;
            const zur::data::SchemaId id{std::string(block->schema->schema_id_str)};
            auto set = counterSetStorage_.getFieldSet(id, block->typeIndex, block->schema, defaultName);
            if (!set) {
                zur_log_warning("[xcset] ignoring events data block: no counter set found");
                continue;
            }
            if (typeNames.count(zur::data::DataSnapshot::typeNameOf(*set)))
                snapshot.append({block->timestamp, block, set});
        }
    }
    std::vector<std::string> indexFieldNames;
    // The first field of each join group serves as its index field: groups {a, b}, {} and {c} give
    // a and c. The empty check protects front(), which is undefined on an empty group.
    for (const auto& group : joinGroups)
        if (!group.empty()) indexFieldNames.push_back(group.front());
    zur::prometheus::MetaData metadata(metadataStorage_, std::move(indexFieldNames));
    // Metadata is added whatever its type; typeNames filters only the counter and event blocks.
    for (const auto& fragment : metadata.dataFragments())
        snapshot.append(fragment);
    return snapshot;
}

// Looks up the extended set, takes a snapshot of just the types it needs and lets the snapshot
// write the joined rows to the serializer. The scraper id plays no part, so blocks are not held
// back for having been served before. The caller still has to call generateOutput.
void PrometheusExporter::printExtendedCounterSet(
    const std::string& name, const std::vector<std::shared_ptr<zur::prometheus::Source>>& sources,
    const std::list<zur::data::filter::FilterSpec>& filters, const ExtendedCounterSetParameters& parameters,
    PrometheusSerializer* serializer)
{
    // Declared, like format, ahead of the timer whose callback refers to both. If anything throws
    // before the end, the log line reports 0 rows.
    unsigned long rows = 0;
    const std::string format = serializer->formatName();
    ScopedTiming timing{[&](uint64_t micros) {
        zur_log_info(
            "[%s][xcset] extended counter set name = %s with total number of rows %lu dumped in %lu usecs",
            format.c_str(), name.c_str(), rows, static_cast<unsigned long>(micros));
    }};
    const zur::prometheus::DataSetName dataSetName(name);
    auto extendedSet = counterSetStorage_.getExtendedCounterSet(dataSetName);
    if (!extendedSet) throw yrn::http::ErrorNotFound(Format("failed to get extended counter set %s", name));
    zur::data::filter::Instantiator instantiator(filters);
    // Worked out before the snapshot, so that blocks the set does not mention are never put into
    // it.
    const auto typeNames = zur::data::StreamedExtendedCounterSetRenderer::extendedCounterSetTypeNames(
        *extendedSet, xcsetJoinFields_);
    zur::data::DataSnapshot snapshot = takeDataSnapshot(sources, typeNames, xcsetJoinFields_);
    // Both flags have to be set before serialize runs on this snapshot; takeDataSnapshot does not
    // set them.
    snapshot.stringCountersAsLabels = parameters.stringCountersAsLabels;
    snapshot.nonCsvOutput = parameters.nonCsvOutput;
    rows = snapshot.serialize(*extendedSet, xcsetMandatoryTypes_, instantiator, serializer);
}
