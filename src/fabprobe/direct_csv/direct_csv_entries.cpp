// The exported direct CSV entry and the option rules of all three entries.

#include <cctype>
#include <mutex>

#include "common/zur_env.h"
#include "common/zur_export.h"
#include "common/zur_log.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"

namespace zur::direct_csv {

namespace {

constexpr const char* kDefaultIndexPatterns = "^node_guid$,^port_guid$,^port_num$";
// Only the part before '=' survives buildSerializerOptions, so this default yields node_guid,
// port_guid and port_num.
constexpr const char* kDefaultJoinFields = "node_guid,port_guid,port_num=port";
constexpr const char* kBlanks = " \t\n\r\f\v";

// Splits at commas and drops empty pieces but keeps blanks: "a,, b," gives "a" and " b". Callers
// that want clean names pass each piece through trimmed().
std::vector<std::string> splitDroppingEmpty(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // The bound is inclusive: after a trailing comma start equals the size, and that last pass
    // finds an empty piece and stops.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Null and "" both count as unset and fall through to the next source. The result is one of the
// arguments, so it lives only as long as that argument's text.
const char* firstNonEmpty(const char* a, const char* b, const char* fallback)
{
    if (a && *a) return a;
    if (b && *b) return b;
    return fallback;
}

const std::string& emptyDataFieldOnce()
{
    // Read on the first call and kept for the life of the process; a later change of the
    // environment has no effect.
    static const std::string value = [] {
        const char* v = zur_getenv("PROMETHEUS_EMPTY_DATA_FIELD");
        return std::string(v ? v : "");
    }();
    return value;
}

const std::string& joinFieldsEnvOnce()
{
    static const std::string value = [] {
        const char* v = zur_getenv_plain("PROMETHEUS_XCSET_JOIN_FIELDS");
        return std::string(v ? v : "");
    }();
    return value;
}

// Made when the library is loaded.
DirectCsvScrapeTracker& kTracker = processScrapeTracker();

} // namespace

// Merges the caller's two records, the environment and the built-in defaults. Either record may be
// null; its fields then keep the defaults of SerializerOptions, except that incremental updates
// are switched on below. The strings are copied, while the metadata storage stays a borrowed
// pointer.
SerializerOptions buildSerializerOptions(DirectCsvEntry entry, const export_api_direct_csv_options_t* options,
                                         const export_api_direct_csv_query_t* query)
{
    SerializerOptions opts;
    if (options) {
        opts.useTagAsLabel = options->use_tag_as_label != 0;
        opts.addStringCountersAsLabels = options->add_string_counters_as_labels != 0;
        opts.timestampMicroseconds = options->timestamp_microseconds != 0;
        if (options->lookup_file_path) opts.lookupFilePath = options->lookup_file_path;
        opts.withMetadata = options->with_metadata != 0;
        opts.metadataStorage = options->metadata_storage;
    }
    if (query) {
        if (query->query_string) opts.queryString = query->query_string;
        opts.isMetricsTarget = query->is_metrics_target != 0;
    }
    // The entries differ here: Xcset takes metadata key fields and join fields, the others take
    // index patterns, and the unused group stays empty.
    if (entry != DirectCsvEntry::Xcset) {
        // Rule 1: index patterns.
        const char* env = zur_getenv_plain("PROMETHEUS_INDEXES");
        opts.indexPatterns = splitDroppingEmpty(
            firstNonEmpty(options ? options->index_patterns : nullptr, env, kDefaultIndexPatterns));
    } else {
        // Rule 5: metadata key fields, each split again at '='.
        if (options && options->metadata_key_fields) {
            // "a=b, c" adds a, b and c to one flat list; the pairing by '=' is not kept, and
            // neither are duplicates removed.
            for (const std::string& piece : splitDroppingEmpty(options->metadata_key_fields)) {
                const std::string field = trimmed(piece);
                if (field.empty()) continue;
                size_t start = 0;
                while (true) {
                    const size_t eq = field.find('=', start);
                    const std::string part =
                        trimmed(field.substr(start, eq == std::string::npos ? eq : eq - start));
                    if (!part.empty()) opts.metadataKeyFields.push_back(part);
                    if (eq == std::string::npos) break;
                    start = eq + 1;
                }
            }
        }
        // Rule 6: join fields.
        const std::string& env = joinFieldsEnvOnce();
        // The caller's text goes first, then the environment, then the default. The pointer from
        // env stays valid because env refers to a static string.
        const char* text =
            firstNonEmpty(options ? options->xcset_join_fields : nullptr, env.c_str(), kDefaultJoinFields);
        for (const std::string& piece : splitDroppingEmpty(text)) {
            std::string name = trimmed(piece.substr(0, piece.find('=')));
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Lower-casing comes before the insert, so "Port_Num,port_num" counts once. The set
            // answers membership, while the vector keeps the order of first appearance.
            if (!name.empty() && opts.joinFieldSet.insert(name).second) opts.joinFields.push_back(name);
        }
    }
    // Rule 2.
    if (!emptyDataFieldOnce().empty()) opts.emptyDataField = emptyDataFieldOnce();
    // Rule 3.
    if (query && query->scraper_id) opts.scraperId = query->scraper_id;
    // Only an explicit zero turns tracking off; a null options record leaves it on, with the
    // process-wide tracker.
    if (options && options->incremental_updates == 0) {
        opts.incrementalUpdates = false;
        opts.scrapeTracker = nullptr;
    } else {
        opts.incrementalUpdates = true;
        opts.scrapeTracker = &kTracker;
    }
    // Rule 4.
    if (query) {
        opts.rawValues = query->raw_values != 0;
        if (query->raw_value_fields && *query->raw_value_fields)
            for (std::string& piece : splitDroppingEmpty(query->raw_value_fields))
                opts.rawValueFields.insert(std::move(piece));
    }
    return opts;
}

// The shared path of the entries: check the arguments, build the options, take the lock, run the
// driver. A null stream or path returns -22 and an absent export context -19, both before the lock
// is taken; otherwise the driver's own result is returned.
int runDirectCsvEntry(DirectCsvEntry entry, std::ostream* out, const char* path,
                      const export_api_direct_csv_options_t* options,
                      const export_api_direct_csv_query_t* query, DirectCsvDriver driver)
{
    if (!out || !path) return -22;
    if (!global_context_api_export) {
        // Indexed by the numeric value of entry, so the names must stay in the order of
        // DirectCsvEntry.
        static const char* const kNames[] = {"export_api_direct_csv_serialize_file",
                                             "export_api_direct_csv_serialize_fset",
                                             "export_api_direct_csv_serialize_xcset"};
        zur_log_error("[FabProbe Export DirectCSV] %s: global_context_api_export is NULL",
                      kNames[static_cast<int>(entry)]);
        return -19;
    }
    // Built before locking, so parsing the options does not lengthen the time other users of the
    // lock wait.
    const SerializerOptions opts = buildSerializerOptions(entry, options, query);
    // Held for the whole rendering; released when an exception leaves.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    return driver(*out, global_context_api_export, path, opts);
}

} // namespace zur::direct_csv

// Binds the Cset option rules to the driver for counter-set files; the two arguments must be
// changed together.
extern "C" ZUR_EXPORT int32_t export_api_direct_csv_serialize_file(
    std::ostream* out, const char* path, const export_api_direct_csv_options_t* options,
    const export_api_direct_csv_query_t* query)
{
    return zur::direct_csv::runDirectCsvEntry(zur::direct_csv::DirectCsvEntry::Cset, out, path, options,
                                              query, zur::direct_csv::serialize_cset_file);
}
