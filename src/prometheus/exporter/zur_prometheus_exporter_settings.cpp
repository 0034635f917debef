// The exporter's settings, read once by init, its eviction map and
// periodic tasks, the configuration log and the simple setters. All of it
// runs on the owning thread during construction and set-up.

#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_malloc.h"
#include "common/zur_plugin_options.h"
#include "common/zur_timestamp.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "sets/zur_counter_set.h"

namespace {

// A hyphenated option: the dictionary first (null: environment only), then
// ZUR_<KEY> or <KEY>; unset and empty give nothing.
std::optional<std::string> OptionText(const zur_custom_options* options, const char* key)
{
    static const std::string kUnset = "\x01unset";
    std::string text = zur::plugin::get_configuration_option<std::string>(options, key, kUnset, "ZUR_");
    if (text == kUnset || text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> EnvText(const char* key)
{
    const char* text = zur_getenv(key);
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

bool BoolOf(const std::optional<std::string>& text, bool fallback)
{
    if (!text) return fallback;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>((*text)[0])));
    return c == '1' || c == 't' || c == 'y';
}

// "%d" conversion; text that does not convert gives the default.
int IntOf(const std::optional<std::string>& text, int fallback)
{
    int value = 0;
    if (!text || std::sscanf(text->c_str(), "%d", &value) != 1) return fallback;
    return value;
}

const char* YesNo(bool value)
{
    return value ? "true" : "false";
}

// Stores an existing directory; else logs the message with the path.
bool StoreDirectory(const std::string& dir, std::string& target, const char* error)
{
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        zur_log_error(error, dir.c_str());
        return false;
    }
    target = dir;
    return true;
}

// A positive number of bytes; anything else is refused with a warning.
size_t KeyValueMaxBytes()
{
    const char* name = KeyValueQueue::kMaxBytesSetting;
    const std::optional<std::string> text = EnvText(name);
    if (!text) return KeyValueQueue::kDefaultMaxBytes;
    uint64_t value = 0;
    // strtoull would turn a negative text into a huge bound.
    if (text->find('-') != std::string::npos || !string_to_u64(text->c_str(), &value) || value == 0 ||
        value > SIZE_MAX) {
        zur_log_warning("[Prometheus Exporter] %s='%s' is not a positive number of bytes; using %zu", name,
                        text->c_str(), KeyValueQueue::kDefaultMaxBytes);
        return KeyValueQueue::kDefaultMaxBytes;
    }
    return static_cast<size_t>(value);
}

constexpr int kDefaultScaleFactor = 10;
constexpr int kDefaultStatisticsIntervalSec = 300;

} // namespace

void PrometheusExporter::init()
{
    alwaysUseLabels_ = zur_getenv_bool("PROMETHEUS_ALWAYS_USE_LABELS", false);
    useExtendedScraperId_ = zur_getenv_bool("PROMETHEUS_USE_EXTENDED_SCRAPER_ID", true);
    showTimestamps_ = zur_getenv_bool("PROMETHEUS_SHOW_TIMESTAMPS", true);
    addStringCountersAsLabels_ = zur_getenv_bool("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", true);
    useTagAsLabel_ = zur_getenv_bool("PROMETHEUS_USE_TAG_AS_LABEL", false);
    useUsecTimestamp_ = zur_getenv_bool("PROMETHEUS_TIMESTAMP_MICROSECONDS", false);
    useFastJson_ = zur_getenv_bool("ZUR_PROMETHEUS_FAST_JSON_SERIALIZER", true);
    useFastCsv_ = zur_getenv_bool("ZUR_PROMETHEUS_FAST_CSV_SERIALIZER", true);
    useFastXcset_ = zur_getenv_bool("ZUR_PROMETHEUS_FAST_XCSET_SERIALIZER", true);
    gpuFilePath_ = EnvText("ZUR_PROMETHEUS_GEN_GPU_FILE").value_or("");
    keyValueQueue_->maxBytes = KeyValueMaxBytes();

    const char* evictions = zur_getenv("ZUR_PROMETHEUS_CACHE_EVICTIONS_SEC");
    // A negative age cast to unsigned would put every eviction moment in the
    // future, so every store would be emptied at every page.
    constexpr int kDefaultMetricsCacheEvictionMsec = 300000;
    int metricsEviction =
        IntOf(EnvText("ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC"), kDefaultMetricsCacheEvictionMsec);
    if (metricsEviction < 0) {
        zur_log_warning("ZUR_PROMETHEUS_METRICS_CACHE_EVICTION_MSEC must not be negative (%d given); using %d",
                        metricsEviction, kDefaultMetricsCacheEvictionMsec);
        metricsEviction = kDefaultMetricsCacheEvictionMsec;
    }
    metricsCacheEviction_ = static_cast<uint64_t>(metricsEviction);

    if (zur_getenv_bool("DOCKER_ENV", false) || zur_getenv_bool("ZUR_RUN_IN_DOCKER", false)) {
        collectionsReadRoot_ = EnvText("PROMETHEUS_COLLECTION_PATH").value_or("/data/collections");
        collectionsWriteRoot_ = EnvText("ZUR_KMV_COLLECTIONS_PATH")
                                    .value_or("/opt/brisca/peltra/services/telemetry/data/collections/");
    } else {
        collectionsReadRoot_ = EnvText("PROMETHEUS_COLLECTION_PATH").value_or("/tmp/collections");
        collectionsWriteRoot_ = collectionsReadRoot_;
    }

    counterSetStorage_.addStringCountersAsLabels = addStringCountersAsLabels_;
    zur::data::CounterSet::initIgnoreCountersMap();
    zur::data::CounterSet::initConstantLabelsMap();
    zur::data::CounterSet::initCountersLabelsPerPort();
    zur::data::CounterSet::initQuendaEventsEnableUuidLabel(options_);
    counterSetStorage_.WithPCIAddressLabel(pciAddressLabel_);
    counterSetStorage_.WithNUMANodeLabel(numaNodeLabel_);
    // Set-file reads are counted in the self-statistics; the storage tells
    // outside its own lock.
    PrometheusStatistics* stats = statistics_.get();
    counterSetStorage_.setFileReadObserver(
        [stats](zur::data::CounterSetStorage::SetFileKind kind, bool success, uint64_t micros) {
            stats->onSetFileRead(kind == zur::data::CounterSetStorage::SetFileKind::fset, !success, micros);
        });

    bindStatistics();

    managedProgress_ = 0.0;
    managedState_ = 1;
    managedMode_ = zur_getenv_bool("QVN_TELEMETRY_MANAGED_MODE", false);

    startTime_ = zur_take_timestamp();
    setCounter(zur::prometheus::Counter, "prometheus_start_time", startTime_, nullptr, nullptr);

    xcsetJoinFields_ = tracker_.joinFields;
    xcsetMandatoryTypes_ = tracker_.mandatoryTypes;

    cacheCompression_ = zur_getenv_bool("ZUR_PROMETHEUS_CACHE_COMPRESSION", false);
    cacheEnabled_ = zur_getenv_bool("ZUR_PROMETHEUS_CACHE_ENABLED", true);

    auto option = [this](const char* key) { return OptionText(options_, key).value_or(""); };
    pageFilter_ = zur::exporter::DataPageFilter(
        option("prometheus-allowed-tags"), option("prometheus-excluded-tags"),
        option("prometheus-allowed-scope"), option("prometheus-excluded-scope"),
        option("prometheus-scope-file"), option("prometheus-excluded-scope-file"),
        option("prometheus-allowed-types"), option("prometheus-excluded-types"), "[Prometheus Exporter] ",
        BoolOf(OptionText(options_, "prometheus-enable-type-filter-cache"), false));

    evictionMap_.clear();
    evictionMap_.validateKeys = true;
    evictionMap_.matcher = &zur::data::PatternMapEx<unsigned long>::match_pattern;

    if (evictions) {
        sweepPeriod_ = loadEvictionMap(evictions);
        tasks_.push_back(std::make_shared<zur::data::PeriodicTask>(
            context_, std::chrono::milliseconds(sweepPeriod_ * 1000), "prometheus exporter",
            [this] { clearOutdatedSourceData(); }));
    }

    logExporterConfiguration();

    if (!zur_getenv_bool("ZUR_PROMETHEUS_STATISTICS_DISABLE", false)) {
        int interval =
            IntOf(EnvText("ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC"), kDefaultStatisticsIntervalSec);
        if (interval <= 0) {
            // A zero period would spin the timer.
            zur_log_warning("Invalid ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC %d, using %d sec.", interval,
                            kDefaultStatisticsIntervalSec);
            interval = kDefaultStatisticsIntervalSec;
        }
        tasks_.push_back(std::make_shared<zur::data::PeriodicTask>(
            context_, std::chrono::milliseconds(static_cast<int64_t>(interval) * 1000), "statistics",
            [this] { logStatistics(); }));
    }

    if (mallocMaintenance_) {
        if (!zur_common_malloc_maintenance_enabled()) {
            zur_log_info("[malloc_maint] periodic malloc_trim disabled (ZUR_MALLOC_MMAP_ENABLED=false)");
        } else {
            zur_common_malloc_tune_allocator_once();
            const int period = IntOf(OptionText(options_, "malloc-release-period"), 30000);
            if (period > 0) {
                tasks_.push_back(std::make_shared<zur::data::PeriodicTask>(
                    context_, std::chrono::milliseconds(period), "malloc trim",
                    [] { zur_common_malloc_trim_and_log(); }));
                zur_log_info("[malloc_maint] periodic malloc_trim started, period=%d ms", period);
            } else {
                zur_log_info("[malloc_maint] periodic malloc_trim disabled (malloc-release-period=%d)",
                             period);
            }
        }
    }
}

bool PrometheusExporter::streamedRendererEnabled()
{
    // Once per process (thread-safe static), from the environment only.
    static const bool enabled = BoolOf(OptionText(nullptr, "prometheus-streamed-renderer"), false);
    return enabled;
}

uint64_t PrometheusExporter::loadEvictionMap(const char* text)
{
    const std::string input = text;
    const std::vector<std::string> pieces = zur::data::PatternMap<int>::split(input, '[');
    if (pieces.empty()) evictionMap_.patterns[std::string()] = 0;
    for (const std::string& piece : pieces) {
        const std::vector<std::string> parts = zur::data::PatternMap<int>::split(piece, ']');
        if (parts.empty() || parts.size() > 2) {
            zur_log_error("[pattern map] Incorrect key data '%s'. Expected pair []. Input is '%s'",
                          piece.c_str(), text);
            continue;
        }
        const std::string pattern = parts.size() == 2 ? evictionMap_.normalizeKey(parts[0]) : std::string();
        // Throws for an age that is no number: construction fails.
        const long long seconds = std::stoll(parts.back());
        if (seconds < 0) {
            // Ages are unsigned microseconds: a negative one has no meaning.
            zur_log_error("[pattern map] Incorrect key data '%s'. Expected pair []. Input is '%s'",
                          piece.c_str(), text);
            continue;
        }
        evictionMap_.patterns[pattern] = static_cast<unsigned long>(seconds);
        evictionMap_.patternKeysValidator(nullptr);
    }
    evictionMap_.patternKeysValidator(text);

    int scale = IntOf(OptionText(nullptr, "prometheus-cache-eviction-scale-factor"), kDefaultScaleFactor);
    if (scale < 1) {
        zur_log_warning("Invalid prometheus-cache-eviction-scale-factor %d, using %d", scale,
                        kDefaultScaleFactor);
        scale = kDefaultScaleFactor;
    }
    // With every entry rejected the sweep still runs, over nothing.
    uint64_t period = 1;
    if (!evictionMap_.empty()) {
        unsigned long smallest = ULONG_MAX;
        for (const auto& [pattern, seconds] : evictionMap_.patterns)
            smallest = std::min(smallest, seconds);
        period = std::max<uint64_t>(smallest / static_cast<unsigned long>(scale), 1);
    }
    for (auto& [pattern, age] : evictionMap_.patterns)
        age = age > ULONG_MAX / 1000000 ? ULONG_MAX : age * 1000000; // huge ages stay huge
    return period;
}

void PrometheusExporter::logExporterConfiguration() const
{
    zur_log_info("PrometheusExporter configuration              :");
    zur_log_info("  always use labels                           : %s", YesNo(alwaysUseLabels_));
    zur_log_info("  use extended scraper id                     : %s", YesNo(useExtendedScraperId_));
    zur_log_info("  print timestamps                            : %s", YesNo(showTimestamps_));
    zur_log_info("  add string counters as labels               : %s", YesNo(addStringCountersAsLabels_));
    zur_log_info("  use tag as label                            : %s", YesNo(useTagAsLabel_));
    zur_log_info("  use usec timestamp                          : %s", YesNo(useUsecTimestamp_));
    zur_log_info("  use fast json serializer                    : %s", YesNo(useFastJson_));
    zur_log_info("  use fast csv serializer                     : %s", YesNo(useFastCsv_));
    zur_log_info("  use fast xcset serializer                   : %s", YesNo(useFastXcset_));
    zur_log_info("  metrics cache eviction msec                 : %zu",
                 static_cast<size_t>(metricsCacheEviction_));
    zur_log_info("  cache compression enabled                   : %s", YesNo(cacheCompression_));
    zur_log_info("  cache enabled                               : %s", YesNo(cacheEnabled_.load()));
    if (cacheCompression_) zur_log_info("  decompression buffer size (compile-time)    : 128 KB");
    zur_log_info("  qvnt in managed mode                        : %s", YesNo(managedMode_.load()));
    zur_log_info("  kmv read root                               : %s", collectionsReadRoot_.c_str());
    zur_log_info("  kmv write root                              : %s", collectionsWriteRoot_.c_str());
    zur_log_info("  cache eviction interval                     : %zu sec.",
                 static_cast<size_t>(sweepPeriod_));
    evictionMap_.log("data cache eviction sec");
}

bool PrometheusExporter::setCsetDir(const std::string& dir)
{
    return StoreDirectory(dir, counterSetStorage_.fileManager.csetDir,
                          "Unable to set cset folder %s: path is not directory");
}

bool PrometheusExporter::setFsetDir(const std::string& dir)
{
    return StoreDirectory(dir, counterSetStorage_.fileManager.fsetDir,
                          "Unable to set fset folder %s: path is not directory");
}

bool PrometheusExporter::setExtendedCounterSetDir(const std::string& dir)
{
    return StoreDirectory(dir, counterSetStorage_.fileManager.xcsetDir,
                          "Unable to set extended counter set directory %s: path does not exist");
}

bool PrometheusExporter::setShadowDir(const char* dir)
{
    if (!dir || !*dir) return false;
    counterSetStorage_.fileManager.shadowDir = dir;
    return true;
}

bool PrometheusExporter::setCsetIndexPattern(const char* pattern)
{
    return counterSetStorage_.setCsetIndexPattern(pattern);
}

bool PrometheusExporter::setFsetIndexPattern(const char* pattern)
{
    return counterSetStorage_.setFsetIndexPattern(pattern);
}

bool PrometheusExporter::setFsetIndexFile(const char* path)
{
    std::list<std::string> lines;
    if (!readLinesFromFile(path, lines)) {
        zur_log_error("Unable to read file %s", path ? path : "(null)");
        return false;
    }
    std::string joined;
    for (auto line = lines.begin(); line != lines.end(); ++line)
        joined += (line == lines.begin() ? "" : ",") + *line;
    return counterSetStorage_.setFsetIndexPattern(joined.c_str());
}

void PrometheusExporter::setPCIAddressLabel(bool on)
{
    if (on == pciAddressLabel_) return;
    pciAddressLabel_ = on;
    counterSetStorage_.WithPCIAddressLabel(on);
}

void PrometheusExporter::setNUMANodeLabel(bool on)
{
    if (on == numaNodeLabel_) return;
    numaNodeLabel_ = on;
    counterSetStorage_.WithNUMANodeLabel(on);
}
