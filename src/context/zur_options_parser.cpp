/*
 * Resolves the collector's options from one table that gives each option its name, getopt form,
 * kind and record field. A value from any layer goes through HandleOption, which lets ApplyOption
 * check and store it, copies its text to the custom dictionary and pairs the data templates. A
 * pass reads INI file, environment and command line in that order, so later layers overwrite
 * single values while lists collect. GetOptions makes one pass to learn whether a file is named
 * and, if so, a second from fresh defaults. A refusal travels as false plus the shared error
 * message, which the layer that met it prints.
 */
#include "context/zur_options_parser.h"

#include <errno.h>
#include <getopt.h>
#include <ini.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <string_view>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_convert.h"
#include "common/zur_dict.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_option_lookup.h"
#include "common/zur_string_array.h"

namespace zur::context {

namespace {

constexpr int kMaxVerbosity = 7;
constexpr int kMaxPort = 65535;
constexpr long kMaxUpdatePeriodMs = 3600000;
constexpr long kMaxStatsPeriodSec = 3600;
// The largest value of the uint32_t field the timeout is stored in, so the cast after the check
// loses nothing.
constexpr unsigned long long kMaxProbeTimeoutMs = 4294967295ULL;
constexpr uint64_t kMaxBufferSize = 104857600; // 100 MiB
// Ample for the getopt string: 76 options with a letter and a colon each, plus the terminator,
// would take 153 bytes.
constexpr size_t kShortOptionsSize = 1024;
constexpr size_t kHostNameSize = 100;

// Selects the case of ApplyOption that checks and stores a value. It also stands for the type of
// the record field, and Release frees a field only when its kind is one of the text kinds listed
// there, so a new kind that owns a string must be added in both places.
enum class Kind {
    kHelp,
    kVersion,
    kConfig,
    kBool,
    kText,
    kVerbose,
    kAnyInt,         // any integer into an int64 field
    kNonNegativeInt, // integer >= 0 into an int64 field
    kPositiveInt,    // integer > 0 into an int64 field
    kStandalone,
    kHttpPort,
    kPort,
    kInclude,
    kExclude,
    kEnableProvider,
    kDisableProvider,
    kCounterFile,
    kNameMatch,
    kUpdate,
    kExtra,
    kRunOverTcp,
    kBufferSize,
    kEventBufferSize,
    kCounterBufferSize,
    kStats,
    kSpreadWorkload,
    kSrConnectDev,
    kUcxText,
    kUcxProbeTimeout,
    kRuntimeFolder,
    kAddPciAddressLabel,
    kExitAfterSchemaWrite,
};

// The largest size_t, which cannot be a real offset. Rows that carry it must not reach FieldOf;
// their cases name the record members directly or write only the dictionary.
constexpr size_t kNoField = static_cast<size_t>(-1);

// One row of the option table. The offset carries no type, so the compiler cannot tell when kind
// and field disagree: a kBool row must point at a bool, a kText row at a char*, the integer kinds
// at an int64_t. The message is used as a format with exactly one string argument, the refused
// text.
struct OptionSpec {
    const char* name;
    int argument;    // no_argument, required_argument, optional_argument
    char short_name; // 0 when none
    Kind kind;
    size_t field;        // offset into zur_options_t, or kNoField
    const char* message; // refusal text of checked integers
};

#define ZUR_FIELD(f) offsetof(zur_options_t, f)

// Table order is also the order in which the environment is read.
const OptionSpec kOptions[] = {
    {"help", no_argument, 'h', Kind::kHelp, kNoField, nullptr},
    {"version", no_argument, 'V', Kind::kVersion, kNoField, nullptr},
    {"config", required_argument, 'c', Kind::kConfig, ZUR_FIELD(config_file), nullptr},
    {"daemon", no_argument, 'd', Kind::kBool, ZUR_FIELD(daemon_mode), nullptr},
    {"logfile", required_argument, 'l', Kind::kText, ZUR_FIELD(log_file), nullptr},
    {"syslog-and-stream", no_argument, 0, Kind::kBool, ZUR_FIELD(syslog_and_stream), nullptr},
    {"verbose", required_argument, 'v', Kind::kVerbose, ZUR_FIELD(verbosity), nullptr},
    {"sync-time-limit", required_argument, 's', Kind::kAnyInt, ZUR_FIELD(sync_time_limit_sec),
     "Time limit must be a number, %s is given."},
    {"idle-time-limit", required_argument, 't', Kind::kAnyInt, ZUR_FIELD(idle_time_limit_sec),
     "Time limit must be a number, %s is given."},
    {"comm-time-limit", required_argument, 'C', Kind::kNonNegativeInt, ZUR_FIELD(comm_time_limit_sec),
     "Time limit must be a non-negative number, %s is given."},
    {"nofile-limit", required_argument, 0, Kind::kNonNegativeInt, ZUR_FIELD(nofile_limit),
     "Open-files limit must be a non-negative number, %s is given."},
    {"collect-on-idle", no_argument, 'z', Kind::kBool, ZUR_FIELD(collect_on_idle), nullptr},
    {"standalone", no_argument, 'a', Kind::kStandalone, ZUR_FIELD(standalone), nullptr},
    {"http-port", required_argument, 0, Kind::kHttpPort, ZUR_FIELD(http_port), nullptr},
    {"enable-http-api", no_argument, 0, Kind::kBool, ZUR_FIELD(enable_http_api), nullptr},
    {"include", required_argument, 'i', Kind::kInclude, kNoField, nullptr},
    {"exclude", required_argument, 'x', Kind::kExclude, kNoField, nullptr},
    {"exit-on-plugin-load-error", no_argument, 0, Kind::kBool, ZUR_FIELD(exit_on_plugin_load_error), nullptr},
    {"enable-explicitly", no_argument, 0, Kind::kBool, ZUR_FIELD(enable_explicitly), nullptr},
    {"exact-plugin-match", no_argument, 0, Kind::kBool, ZUR_FIELD(exact_plugin_match), nullptr},
    {"enable-provider", required_argument, 'E', Kind::kEnableProvider, kNoField, nullptr},
    {"disable-provider", required_argument, 'D', Kind::kDisableProvider, kNoField, nullptr},
    {"counter-file", required_argument, 'f', Kind::kCounterFile, kNoField, nullptr},
    {"pedantic", no_argument, 'n', Kind::kBool, ZUR_FIELD(pedantic), nullptr},
    {"name-match", required_argument, 'm', Kind::kNameMatch, ZUR_FIELD(name_matching), nullptr},
    {"update", required_argument, 'u', Kind::kUpdate, ZUR_FIELD(update_period_ms), nullptr},
    {"extra", required_argument, 'X', Kind::kExtra, kNoField, nullptr},
    {"output", required_argument, 'o', Kind::kText, ZUR_FIELD(output_dir), nullptr},
    {"schema-path", required_argument, 0, Kind::kText, ZUR_FIELD(schema_path), nullptr},
    {"data-template", required_argument, 0, Kind::kText, ZUR_FIELD(data_template), nullptr},
    {"data-events-template", required_argument, 0, Kind::kText, ZUR_FIELD(data_events_template), nullptr},
    {"run-over-tcp", no_argument, 'r', Kind::kRunOverTcp, ZUR_FIELD(run_over_tcp), nullptr},
    {"port", required_argument, 'p', Kind::kPort, ZUR_FIELD(port), nullptr},
    {"buffer-size", required_argument, 'b', Kind::kBufferSize, kNoField, nullptr},
    {"event-buffer-size", required_argument, 0, Kind::kEventBufferSize, ZUR_FIELD(event_buffer_size),
     nullptr},
    {"counter-buffer-size", required_argument, 0, Kind::kCounterBufferSize, ZUR_FIELD(counter_buffer_size),
     nullptr},
    {"data-file-size-limit", required_argument, 'S', Kind::kPositiveInt, ZUR_FIELD(data_file_size_limit_mb),
     "Size limit must be a positive integer, %s is given."},
    {"data-file-time-limit", required_argument, 'T', Kind::kPositiveInt, ZUR_FIELD(data_file_time_limit_sec),
     "Time limit must be a number, %s is given."},
    {"stats", required_argument, 'I', Kind::kStats, ZUR_FIELD(stats_period_sec), nullptr},
    {"spread-workload", no_argument, 'W', Kind::kSpreadWorkload, ZUR_FIELD(spread_workload), nullptr},
    {"sr-connect-dev", required_argument, 0, Kind::kSrConnectDev, ZUR_FIELD(sr_connect_dev), nullptr},
    {"sr-suffix", required_argument, 0, Kind::kText, ZUR_FIELD(sr_suffix), nullptr},
    {"stop-with-yrn", optional_argument, 0, Kind::kBool, ZUR_FIELD(stop_with_yrn), nullptr},
    {"enable-clock-sync", no_argument, 0, Kind::kBool, ZUR_FIELD(enable_clock_sync), nullptr},
    {"enable-monotonic-timestamps", no_argument, 0, Kind::kBool, ZUR_FIELD(enable_monotonic_timestamps),
     nullptr},
    {"ucx-device-scan", optional_argument, 0, Kind::kBool, ZUR_FIELD(ucx_device_scan), nullptr},
    {"ucx-device-candidates", required_argument, 0, Kind::kUcxText, ZUR_FIELD(ucx_device_candidates),
     nullptr},
    {"ucx-device-probe-timeout-ms", required_argument, 0, Kind::kUcxProbeTimeout,
     ZUR_FIELD(ucx_device_probe_timeout_ms), nullptr},
    {"ucx-device-cache-path", required_argument, 0, Kind::kUcxText, ZUR_FIELD(ucx_device_cache_path),
     nullptr},
    {"runtime-configuration-folder", required_argument, 'R', Kind::kRuntimeFolder,
     ZUR_FIELD(runtime_configuration_folder), nullptr},
    {"influx", required_argument, 0, Kind::kText, ZUR_FIELD(influx_endpoint), nullptr},
    {"influx-key", required_argument, 0, Kind::kText, ZUR_FIELD(influx_key), nullptr},
    {"influx-db", required_argument, 0, Kind::kText, ZUR_FIELD(influx_db), nullptr},
    {"influx-bulk", required_argument, 0, Kind::kNonNegativeInt, ZUR_FIELD(influx_bulk),
     "InfluxDB buffer size must be a positive integer, %s is given."},
    {"influx-org-id", required_argument, 0, Kind::kText, ZUR_FIELD(influx_org_id), nullptr},
    {"influx-min-reconnect", required_argument, 0, Kind::kNonNegativeInt, ZUR_FIELD(influx_min_reconnect_sec),
     "Minimum reconnection time of InfluxDB exporter must be a number, %s is given."},
    {"influx-max-reconnect", required_argument, 0, Kind::kNonNegativeInt, ZUR_FIELD(influx_max_reconnect_sec),
     "Maximum reconnection time of InfluxDB exporter must be a number, %s is given."},
    {"fluentbit-config-dir", required_argument, 0, Kind::kText, ZUR_FIELD(fluentbit_config_dir), nullptr},
    {"prometheus", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_endpoint), nullptr},
    {"prometheus-fset-dir", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_fset_dir), nullptr},
    {"prometheus-cset-dir", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_cset_dir), nullptr},
    {"prometheus-xcset-dir", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_xcset_dir), nullptr},
    {"prometheus-shadow-dir", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_shadow_dir), nullptr},
    {"prometheus-indexes", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_indexes), nullptr},
    {"prometheus-fset-indexes", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_fset_indexes),
     nullptr},
    {"prometheus-fset-indexes-file", required_argument, 0, Kind::kText,
     ZUR_FIELD(prometheus_fset_indexes_file), nullptr},
    {"prometheus-cert", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_cert), nullptr},
    {"prometheus-key", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_key), nullptr},
    {"prometheus-ignore-names", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_ignore_names),
     nullptr},
    {"prometheus-ignore-tags", required_argument, 0, Kind::kText, ZUR_FIELD(prometheus_ignore_tags), nullptr},
    {"multirate-export", required_argument, 0, Kind::kBool, ZUR_FIELD(multirate_export), nullptr},
    {"exporters-dir", required_argument, 0, Kind::kText, ZUR_FIELD(exporters_dir), nullptr},
    {"add-pci-address-label", no_argument, 0, Kind::kAddPciAddressLabel, kNoField, nullptr},
    {"level-labels-file", required_argument, 0, Kind::kText, ZUR_FIELD(level_labels_file), nullptr},
    {"metadata-file", required_argument, 0, Kind::kText, ZUR_FIELD(metadata_file), nullptr},
    {"exit-after-schema-write", optional_argument, 'q', Kind::kExitAfterSchemaWrite,
     ZUR_FIELD(exit_after_schema_write), nullptr},
};

constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);
// Adding or removing a row means changing this number too, which makes an accidental edit of the
// table stop the build.
static_assert(kOptionCount == 76, "the long-option table has 76 entries");

#undef ZUR_FIELD

// Turns a table offset back into a typed reference. Nothing is checked here: the caller's T must
// be the member's real type, and the offset must not be kNoField.
template <typename T> T& FieldOf(zur_options_t* options, size_t offset)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(options) + offset);
}

// Gives the value getopt_long returns for a row: its letter, or 1001 plus its index. Those numbers
// lie beyond any char, so they cannot collide with a letter or with '?'. For example, "verbose"
// gives 'v', while "syslog-and-stream" at index 5 gives 1006.
int CodeOf(size_t index)
{
    return kOptions[index].short_name ? kOptions[index].short_name : 1001 + static_cast<int>(index);
}

// Compares the whole name with case and hyphens as written in the table, so an INI key must be
// spelled like the long option. Null tells HandleOption that the name is a free one.
const OptionSpec* FindOption(const char* name)
{
    for (const OptionSpec& spec : kOptions)
        if (strcmp(spec.name, name) == 0) return &spec;
    return nullptr;
}

// Copies first and frees second, so running out of memory leaves the old value in place, and the
// text may even be the field's own. A null text clears the field and counts as success.
bool StoreText(char** field, const char* text)
{
    char* copy = text ? strdup(text) : nullptr;
    if (text && !copy) return false;
    free(*field);
    *field = copy;
    return true;
}

// Makes a null text an ordinary "not a number", so the callers need a single test before their
// range check.
bool ReadLong(const char* text, long* out)
{
    return text && string_to_long(text, out);
}

// Builds the variable name for an option: "http-port" becomes "ZUR_HTTP_PORT".
std::string EnvironmentKey(const char* name)
{
    std::string key = "ZUR_";
    // toupper is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (const char* c = name; *c; ++c)
        key += *c == '-' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    return key;
}

// Keeps the option as text in the custom dictionary. A name ending in "-include" or "-exclude" is
// appended to what is there, other names take the plain add. The options "include" and "exclude"
// themselves have no hyphen in front and so take the plain add as well. A null text, as from a
// bare flag, is entered as a null value.
bool AddToDictionary(zur_options_t* options, const char* name, const char* text)
{
    bool ok;
    if (!text)
        ok = zur_dict_add(options->custom_options, name, nullptr);
    else if (zur_string_ends_with(name, "-include") || zur_string_ends_with(name, "-exclude"))
        ok = zur_dict_append(options->custom_options, name, text);
    else
        ok = zur_dict_add(options->custom_options, name, text);
    if (!ok) zur_set_error_message("Error adding '%s=%s to custom dictionary.", name, text ? text : "");
    return ok;
}

// Fills whichever template is still null from the other, so setting one serves both outputs. A
// side that already has a value is not touched. Each side gets its own copy because Release frees
// the two fields separately.
void PairTemplates(zur_options_t* options)
{
    if (options->data_template && !options->data_events_template)
        options->data_events_template = strdup(options->data_template);
    else if (options->data_events_template && !options->data_template)
        options->data_template = strdup(options->data_events_template);
}

// Adds one entry to a list of the record. The message must take two strings, the text and the
// reason. The list is passed by address because the append may need to replace the pointer.
bool AppendList(zur_string_array_t** list, const char* text, const char* message)
{
    if (text && zur_append_string_array(list, text)) return true;
    // HandleOption clears errno before the option is applied, so a nonzero value here comes from
    // this option; with none set, lack of memory is reported.
    zur_set_error_message(message, text ? text : "", strerror(errno ? errno : ENOMEM));
    return false;
}

// Ends the process in the middle of parsing, without releasing the record. PrintUsage makes its
// own default record, so the values shown are the defaults and not what was read so far. Being
// noreturn, this and ExitWithVersion need no break after them in ApplyOption.
[[noreturn]] void ExitWithUsage()
{
    OptionsParser::PrintUsage(stdout);
    fflush(stdout);
    exit(0);
}

[[noreturn]] void ExitWithVersion()
{
    OptionsParser::PrintVersion(stdout);
    fflush(stdout);
    exit(0);
}

// Applies the option to its field. `to_dictionary` is cleared by options
// that write the dictionary themselves.
bool ApplyOption(zur_options_t* options, const OptionSpec& spec, const char* text, bool* to_dictionary)
{
    long value = 0;
    switch (spec.kind) {
    case Kind::kHelp: ExitWithUsage();
    case Kind::kVersion: ExitWithVersion(); // also from the INI file
    case Kind::kConfig:
        // Each pass starts with this field null, so the option may come once per pass. Giving it
        // both in the environment and on the command line is refused. So is a "config" key in the
        // file's own "zur" section: the second pass stores it first, and the environment or
        // command line that named the file then meets a filled field.
        if (options->config_file) {
            zur_set_error_message("Configuration file may be specified only once to prevent recursion.");
            return false;
        }
        return StoreText(&options->config_file, text);
    // The text is null for a flag given bare on the command line, and a word such as "false" when
    // it comes from the INI file or the environment. The converter has to deal with both.
    case Kind::kBool: FieldOf<bool>(options, spec.field) = zur_string_to_boolean(text); return true;
    case Kind::kText: return StoreText(&FieldOf<char*>(options, spec.field), text);
    case Kind::kVerbose:
        // The range is checked on the long, before the value is narrowed to the unsigned field; -1
        // would otherwise turn into a huge level.
        if (!ReadLong(text, &value) || value < 0 || value > kMaxVerbosity) {
            zur_set_error_message("Verbosity level is a number between 0 and %d, %s is given.", kMaxVerbosity,
                                  text ? text : "");
            return false;
        }
        options->verbosity = static_cast<uint32_t>(value);
        return true;
    case Kind::kAnyInt:
    case Kind::kNonNegativeInt:
    case Kind::kPositiveInt: {
        // The three kinds differ only in their lower bound. "-5" passes for sync-time-limit, whose
        // bound is LONG_MIN; "0" passes for nofile-limit with bound 0 but is refused for
        // data-file-size-limit with bound 1.
        const long minimum = spec.kind == Kind::kAnyInt           ? LONG_MIN
                             : spec.kind == Kind::kNonNegativeInt ? 0
                                                                  : 1;
        if (!ReadLong(text, &value) || value < minimum) {
            zur_set_error_message(spec.message, text ? text : "");
            return false;
        }
        FieldOf<int64_t>(options, spec.field) = value;
        return true;
    }
    case Kind::kStandalone: {
        const bool standalone = zur_string_to_boolean(text);
        // The same conflict is tested in the sr-connect-dev case, so the pair is refused in either
        // order. A false value conflicts with nothing.
        if (standalone && options->sr_connect_dev) {
            zur_set_error_message("'standalone' is not compatible with 'sr-connect-dev'. Choose one option.");
            return false;
        }
        options->standalone = standalone;
        // Standalone drops the port known so far. Setting it to false later does not bring the
        // port back, and a port option read after this one stores its number again.
        if (standalone) options->port = 0;
        return true;
    }
    case Kind::kHttpPort:
    case Kind::kPort:
        // Both ports share this check. 0 is accepted, and 65535 is the most the uint16_t field can
        // hold.
        if (!ReadLong(text, &value) || value < 0 || value > kMaxPort) {
            zur_set_error_message(
                "Port number must be positive integer up to %d, %s is given.Use 0 if you don't "
                "want to use communication",
                kMaxPort, text ? text : "");
            return false;
        }
        FieldOf<uint16_t>(options, spec.field) = static_cast<uint16_t>(value);
        // Port and sr-connect-dev exclude each other and the later one wins: with a device from
        // the INI file and "--port 5000" on the command line, the device is dropped and 5000
        // stays. The http-port leaves the device alone.
        if (spec.kind == Kind::kPort) {
            free(options->sr_connect_dev);
            options->sr_connect_dev = nullptr;
        }
        return true;
    case Kind::kInclude:
        return AppendList(&options->counter_names, text, "Failed appending '%s' to the list of counters: %s");
    case Kind::kExclude:
        return AppendList(&options->excluded_counter_names, text,
                          "Failed appending '%s' to the list of excluded names: %s");
    case Kind::kEnableProvider:
    case Kind::kDisableProvider: {
        // These two options write the dictionary here with an append, so that repeated names
        // collect. AddToDictionary would use the plain add for them, which is why the common step
        // in HandleOption is switched off.
        const bool enable = spec.kind == Kind::kEnableProvider;
        *to_dictionary = false;
        if (!AppendList(enable ? &options->enabled_providers : &options->disabled_providers, text,
                        enable ? "Failed appending '%s' to the list of enabled providers: %s"
                               : "Failed appending '%s' to the list of excluded providers: %s"))
            return false;
        // The text cannot be null at this point, since AppendList has refused that already.
        if (!zur_dict_append(options->custom_options, spec.name, text)) {
            zur_set_error_message(enable ? "Could not append 'enable-provider' to custom dict (%s)"
                                         : "Could not append 'disable-provider' to custom dict (%s)",
                                  strerror(errno ? errno : ENOMEM));
            return false;
        }
        return true;
    }
    case Kind::kCounterFile:
        // Cleared so that a failure which sets no errno is reported with the fallback ENOENT and
        // not with a leftover code.
        errno = 0;
        if (!text || !zur_string_array_append_file_lines(&options->counter_names, text, "counter names")) {
            zur_set_error_message("Failed appending contents of file '%s' to the list of counters: %s",
                                  text ? text : "", strerror(errno ? errno : ENOENT));
            return false;
        }
        return true;
    case Kind::kNameMatch: {
        // A null text is mapped to -1, the same range of results as an unknown method, so one test
        // covers both.
        const int mode = text ? zur_name_matching_from_string(text) : -1;
        if (mode < 0) {
            zur_set_error_message("Unsupported method of event name matching '%s'", text ? text : "");
            return false;
        }
        options->name_matching = static_cast<uint32_t>(mode);
        return true;
    }
    case Kind::kUpdate:
        // The unit is milliseconds, from 1 up to 3600000, which is one hour. 0 is refused, unlike
        // for the stats period below, where it is allowed.
        if (!ReadLong(text, &value) || value < 1 || value > kMaxUpdatePeriodMs) {
            zur_set_error_message(
                "Command line error: update period must be positive integer up to %d, %s is "
                "given.",
                static_cast<int>(kMaxUpdatePeriodMs), text ? text : "");
            return false;
        }
        options->update_period_ms = static_cast<uint32_t>(value);
        return true;
    case Kind::kExtra: {
        *to_dictionary = false;
        // Splits at the first '=' only: "k=a=b" stores "a=b" under "k", "k=" stores an empty text
        // and "k" alone stores a null value. The entry goes to the dictionary and nowhere else, so
        // an extra key that bears the name of a table option does not change that option's field.
        const std::string option = text ? text : "";
        const size_t equals = option.find('=');
        // Written like any other option, so "-include" and "-exclude" keys
        // collect across layers.
        const bool ok =
            equals == std::string::npos
                ? AddToDictionary(options, option.c_str(), nullptr)
                : AddToDictionary(options, option.substr(0, equals).c_str(), option.c_str() + equals + 1);
        if (!ok) zur_set_error_message("error copying extra option '%s'", option.c_str());
        return ok;
    }
    case Kind::kRunOverTcp:
        // A text that starts with "false" in any case leaves the field as it is; a missing text or
        // any other one sets it to true. The case never writes false, so it cannot undo an earlier
        // layer.
        if (!(text && strncasecmp(text, "false", 5) == 0)) options->run_over_tcp = true;
        return true;
    case Kind::kBufferSize:
        // Sets both buffers at once, and a specific size option read later overrides its half. In
        // the environment the table order ensures this, as "buffer-size" stands before the other
        // two. ParseSize reports unreadable text as 0, and that 0 is stored without a refusal.
        options->event_buffer_size = OptionsParser::ParseSize(text);
        options->counter_buffer_size = options->event_buffer_size;
        return true;
    case Kind::kEventBufferSize:
    case Kind::kCounterBufferSize:
        FieldOf<uint32_t>(options, spec.field) = OptionsParser::ParseSize(text);
        return true;
    case Kind::kStats:
        // 0 is a valid period here; the usage text gives it as the way to turn the statistics off.
        if (!ReadLong(text, &value) || value < 0 || value > kMaxStatsPeriodSec) {
            zur_set_error_message("Statistics period must be a number between 0 and %d, %s is given.",
                                  static_cast<int>(kMaxStatsPeriodSec), text ? text : "");
            return false;
        }
        options->stats_period_sec = static_cast<uint32_t>(value);
        return true;
    case Kind::kSpreadWorkload: options->spread_workload = true; return true;
    case Kind::kSrConnectDev:
        if (options->standalone) {
            zur_set_error_message("'standalone' is not compatible with 'sr-connect-dev'. Choose one option.");
            return false;
        }
        // The port is given up only once the device name is safely stored, so a failed copy
        // changes neither field.
        if (!StoreText(&options->sr_connect_dev, text)) return false;
        options->port = 0;
        return true;
    case Kind::kUcxText:
        if (!StoreText(&FieldOf<char*>(options, spec.field), text)) {
            zur_set_error_message("Out of memory allocating UCX option '%s'.", spec.name);
            return false;
        }
        return true;
    case Kind::kUcxProbeTimeout: {
        unsigned long long timeout = 0;
        // A minus sign is looked for explicitly because C's strtoull accepts one and wraps:
        // "-18446744073709551615" would come out as 1 and pass the range check. The test for 0
        // matters too, as the timeout must be at least 1 ms.
        if (!text || !string_to_unsigned_long_long(text, &timeout) || timeout < 1 ||
            timeout > kMaxProbeTimeoutMs || strchr(text, '-')) {
            zur_set_error_message(
                "UCX device probe timeout must be a positive integer (ms) up to %u, %s given.",
                static_cast<unsigned>(kMaxProbeTimeoutMs), text ? text : "");
            return false;
        }
        options->ucx_device_probe_timeout_ms = static_cast<uint32_t>(timeout);
        return true;
    }
    case Kind::kRuntimeFolder: {
        if (!text) return false;
        // Zero-filled and offered one byte short, because gethostname need not terminate a name it
        // had to cut.
        char host[kHostNameSize] = {};
        std::string expanded = text;
        // Not knowing the host name does not refuse the option: the folder is then stored with its
        // placeholders unexpanded. The dictionary gets the text as it was given in both cases,
        // since only the field receives the expanded form.
        if (gethostname(host, sizeof(host) - 1) != 0)
            zur_log_error("Unable to perform gethostname");
        else
            expanded = OptionsParser::ExpandHostName(expanded, host);
        if (!StoreText(&options->runtime_configuration_folder, expanded.c_str())) {
            zur_log_error("Failed to strdup runtime-configuration-folder value");
            return false;
        }
        return true;
    }
    case Kind::kAddPciAddressLabel: {
        *to_dictionary = false;
        // This option has no field in the record, so the dictionary entry is its only effect. The
        // value is normalised to the text of a boolean before it is stored.
        const char* value_text = boolean_to_string(zur_string_to_boolean(text));
        if (!zur_dict_add(options->custom_options, spec.name, value_text)) {
            zur_set_error_message("Error adding '%s' to custom dictionary.", spec.name);
            return false;
        }
        return true;
    }
    case Kind::kExitAfterSchemaWrite:
        zur_log_debug("exit_after_schema_write: val=%s", text ? text : "(null)");
        options->exit_after_schema_write = zur_string_to_boolean(text);
        zur_log_debug("exit_after_schema_write set to %d", options->exit_after_schema_write ? 1 : 0);
        return true;
    }
    // The cases above return or exit for every enumerator, so this is met only by a kind added
    // without a case, whose option is then refused.
    return false;
}

// What the INI handler shares with ReadConfigFile. The flag lets the reader tell a refused option,
// which has its own message, from a syntax error, which has only a line number.
struct IniState {
    zur_options_t* options;
    bool failed;
};

// Callback for inih, where a nonzero return means success and 0 marks the line as an error.
// Depending on how it was built, the library may go on reading after an error; further keys are
// then skipped, so the first message is not overwritten.
int IniHandler(void* user, const char* section, const char* key, const char* value)
{
    auto* state = static_cast<IniState*>(user);
    if (state->failed) return 1; // report the first refusal only
    // Keys of other sections are passed over without complaint, so the file may hold settings for
    // other readers.
    if (strcmp(section, "zur") != 0) return 1;
    if (strcmp(key, "help") == 0) ExitWithUsage();
    // A key that is not in the table is no error: HandleOption puts it in the custom dictionary.
    if (OptionsParser::HandleOption(state->options, key, value)) return 1;
    state->failed = true;
    return 0;
}

bool ReadConfigFile(zur_options_t* options, const char* path)
{
    // A digest that cannot be computed is left as an empty text and does not fail the load;
    // whether the file can be read is settled by the open below.
    if (!zur_compute_file_md5(path, options->config_md5)) options->config_md5[0] = '\0';
    FILE* file = fopen(path, "r");
    if (!file) {
        zur_set_error_message("%s", strerror(errno));
        fprintf(stderr, "Failed to load configuration file '%s': %s\n", path, zur_get_error_message());
        return false;
    }
    IniState state{options, false};
    // Returns 0 on success, otherwise the number of the first bad line or a negative code. It does
    // not close the stream, so that is done here.
    const int result = ini_parse_file(file, IniHandler, &state);
    fclose(file);
    if (result != 0) {
        // The line number is used only when the parser itself failed. After a refusal the message
        // from HandleOption is kept, as it says more.
        if (!state.failed) zur_set_error_message("parse error in line %d.", result);
        fprintf(stderr, "Failed to load configuration file '%s': %s\n", path, zur_get_error_message());
        return false;
    }
    return true;
}

// Looks up one variable per table row, so a misspelled "ZUR_" name goes unnoticed. The rows are
// applied in table order, which decides between options that affect each other, such as "port" and
// "sr-connect-dev": the latter comes later and wins.
bool ReadEnvironment(zur_options_t* options)
{
    for (const OptionSpec& spec : kOptions) {
        const std::string key = EnvironmentKey(spec.name);
        const char* value = zur_getenv_plain(key.c_str());
        if (!value) continue;
        if (spec.kind == Kind::kHelp) ExitWithUsage();
        if (spec.kind == Kind::kVersion) ExitWithVersion();
        if (!OptionsParser::HandleOption(options, spec.name, value)) {
            fprintf(stderr, "Failed to read environment options: %s\n", zur_get_error_message());
            return false;
        }
    }
    return true;
}

// Builds the getopt tables from kOptions on each call, so a new row is accepted without further
// work. Scanning ends at the first -1, and words that are not options are left unread.
bool ReadCommandLine(zur_options_t* options, int argc, char** argv)
{
    char short_options[kShortOptionsSize];
    size_t used = 0;
    std::vector<struct option> long_options;
    long_options.reserve(kOptionCount + 1);
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionSpec& spec = kOptions[i];
        long_options.push_back({spec.name, spec.argument, nullptr, CodeOf(i)});
        if (!spec.short_name) continue;
        // Only a required argument gets a colon. An optional one is therefore reachable through
        // the long form alone: "--exit-after-schema-write=true" passes a value, while "-q" sets
        // the option with a null text.
        const size_t need = spec.argument == required_argument ? 2 : 1;
        // The extra byte is for the terminator written after the loop.
        if (used + need + 1 > sizeof(short_options)) {
            zur_set_error_message("short option string does not fit in %zu bytes", sizeof(short_options));
            fprintf(stderr, "Failed to parse command line options: %s\n", zur_get_error_message());
            return false;
        }
        short_options[used++] = spec.short_name;
        if (spec.argument == required_argument) short_options[used++] = ':';
    }
    short_options[used] = '\0';
    // getopt_long has no length parameter and stops at an all-zero row, for which the reserve
    // above also made room.
    long_options.push_back({nullptr, 0, nullptr, 0});

    optind = 0; // a full reset: the second pass scans the same vector again
    for (;;) {
        const int code = getopt_long(argc, argv, short_options, long_options.data(), nullptr);
        if (code == -1) return true;
        // getopt_long has by default already named the bad option on standard error, so the
        // message here can stay general.
        if (code == '?' || code == ':') {
            zur_set_error_message("parse error.");
            fprintf(stderr, "Failed to parse command line options: %s\n", zur_get_error_message());
            return false;
        }
        // Finds the row by the code it was registered with. This relies on no two rows sharing a
        // short letter; otherwise the last of them would be taken.
        const OptionSpec* spec = nullptr;
        for (size_t i = 0; i < kOptionCount; ++i)
            if (CodeOf(i) == code) spec = &kOptions[i];
        if (!spec) continue;
        if (spec->kind == Kind::kHelp) ExitWithUsage();
        if (spec->kind == Kind::kVersion) ExitWithVersion();
        // optarg is null for a flag, and for an optional argument that was not given.
        if (!OptionsParser::HandleOption(options, spec->name, optarg)) {
            fprintf(stderr, "Failed to parse command line options: %s\n", zur_get_error_message());
            return false;
        }
    }
}

// Takes the pointer by reference and nulls it, so no freed address remains in the record.
void FreeText(char*& text)
{
    free(text);
    text = nullptr;
}

// One usage line: the option forms, then the description from `column`.
void UsageLine(FILE* stream, int column, const char* forms, const char* description)
{
    // fprintf returns the characters written, including the two leading blanks. "-h, --help" gives
    // 12, so 20 blanks follow for column 32. Forms that reach or pass the column get a single
    // blank: the runtime folder line is exactly 40 wide for column 40.
    const int width = fprintf(stream, "  %s", forms);
    fprintf(stream, "%*s%s\n", width < column ? column - width : 1, "", description);
}

// Declared separately to carry the format attribute, which lets the compiler check the arguments
// against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    // Longer text is cut to 511 characters by vsnprintf. The result is returned as a string, and a
    // caller's c_str() stays valid until the end of its full statement.
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

} // namespace

// Allocates a record holding the lowest layer of values. GetOptions calls it for each pass, and
// PrintUsage calls it to show the same numbers.
zur_options_t* OptionsParser::CreateDefaults()
{
    // The zero fill supplies the defaults not set below: false for flags, 0 for limits and null
    // for texts. Release depends on it, since it frees each text field without knowing whether it
    // was ever set.
    auto* options = static_cast<zur_options_t*>(calloc(1, sizeof(zur_options_t)));
    if (!options) return nullptr;
    options->verbosity = 6;
    options->name_matching = ZUR_NAME_MATCHING_WILDCARD;
    options->update_period_ms = 1000;
    options->stats_period_sec = 15;
    options->port = 27500;
    options->http_port = 9117;
    options->event_buffer_size = 1048576;
    options->counter_buffer_size = 1048576;
    options->data_file_size_limit_mb = 128;
    options->data_file_time_limit_sec = 1800;
    options->influx_bulk = 300;
    options->influx_min_reconnect_sec = 10;
    options->influx_max_reconnect_sec = 600;
    options->multirate_export = true;
    options->exact_plugin_match = true;
    // This variable has no "ZUR_" prefix and only moves the default, so each of the regular layers
    // can still override it.
    options->enable_monotonic_timestamps = zur_getenv_bool("ENABLE_MONOTONIC_TIMESTAMPS", false);
    options->ucx_device_probe_timeout_ms = 4000;
    // Allocated even though it is a constant, because StoreText and Release free the old value.
    options->influx_db = strdup("telvane");
    options->counter_names = zur_init_string_array();
    options->excluded_counter_names = zur_init_string_array();
    options->enabled_providers = zur_init_string_array();
    options->disabled_providers = zur_init_string_array();
    options->custom_options = zur_dict_create();
    if (!options->influx_db || !options->counter_names || !options->excluded_counter_names ||
        !options->enabled_providers || !options->disabled_providers || !options->custom_options) {
        Release(options);
        // Set after Release, whose calls may change errno, because GetOptions prints it as the
        // reason.
        errno = ENOMEM;
        return nullptr;
    }
    return options;
}

// Frees what the record owns, finding the text fields through the table, so a new row of an
// existing text kind needs no change here. Members without a row, such as the program name, and
// the lists are freed by hand.
void OptionsParser::Release(zur_options_t* options)
{
    if (!options) return;
    for (const OptionSpec& spec : kOptions)
        if (spec.kind == Kind::kText || spec.kind == Kind::kUcxText || spec.kind == Kind::kConfig ||
            spec.kind == Kind::kSrConnectDev || spec.kind == Kind::kRuntimeFolder)
            FreeText(FieldOf<char*>(options, spec.field));
    FreeText(options->program_name);
    zur_free_string_array(options->counter_names);
    zur_free_string_array(options->excluded_counter_names);
    zur_free_string_array(options->enabled_providers);
    zur_free_string_array(options->disabled_providers);
    zur_dict_delete(options->custom_options);
    free(options);
}

bool OptionsParser::HandleOption(zur_options_t* options, const char* name, const char* text)
{
    if (!options || !name) return false;
    // A name missing from the table is accepted and ends up only in the custom dictionary, which
    // is how the INI file can carry settings for other components.
    const OptionSpec* spec = FindOption(name);
    bool to_dictionary = true;
    if (spec) {
        // getopt enforces this on the command line already; the test covers callers that pass a
        // null text directly.
        if (spec->argument == required_argument && !text) {
            zur_set_error_message("Option '%s' requires a value.", name);
            return false;
        }
        // Several failure messages fall back to a fixed code when errno is 0, so a value left by
        // earlier work must not be mistaken for the cause.
        errno = 0;
        if (!ApplyOption(options, *spec, text, &to_dictionary)) return false;
    }
    // Comes after the field was accepted, so a refused value does not enter the dictionary. The
    // text is stored as given, not as converted.
    if (to_dictionary && !AddToDictionary(options, name, text)) return false;
    PairTemplates(options);
    return true;
}

// The order is the precedence. With update at 500 in the file, 250 in the environment and 100 on
// the command line, each overwrites the one before and 100 remains. The first failure ends the
// pass, and the record may then be partly filled, so the caller must release it.
bool OptionsParser::RunPass(zur_options_t* options, const char* config_file, int argc, char** argv)
{
    if (config_file && !ReadConfigFile(options, config_file)) return false;
    if (!ReadEnvironment(options)) return false;
    return ReadCommandLine(options, argc, argv);
}

// The returned record belongs to the caller, who gives it back through Release. On failure the
// reason has been printed and the partly filled record is already freed.
zur_options_t* OptionsParser::GetOptions(int argc, char** argv)
{
    auto fresh = [&]() -> zur_options_t* {
        zur_options_t* options = CreateDefaults();
        if (!options) {
            fprintf(stderr, "Failed to allocate options data structure: %s\n", strerror(errno));
            return nullptr;
        }
        if (argc > 0 && argv && argv[0]) options->program_name = strdup(argv[0]);
        return options;
    };
    zur_options_t* options = fresh();
    if (!options) return nullptr;
    // This pass has no file yet, as only the environment and the command line can name one. Their
    // values are checked in full here, so a bad one is reported before any file is opened.
    if (!RunPass(options, nullptr, argc, argv)) {
        Release(options);
        return nullptr;
    }
    if (options->config_file) {
        // Copied because Release frees the text it comes from.
        const std::string path = options->config_file;
        Release(options);
        // Reading the file into the first record would let it override the environment and the
        // command line, and running them again on top would add their list entries twice. A fresh
        // record avoids both.
        options = fresh();
        if (!options) return nullptr;
        if (!RunPass(options, path.c_str(), argc, argv)) {
            Release(options);
            return nullptr;
        }
    }
    // Naming any provider, or asking for explicit enabling, stops the default "*". Names in the
    // disabled list alone do not, so those providers are taken out of the full set.
    const bool enable_all = options->enabled_providers->count == 0 && !options->enable_explicitly;
    // The "*" is a wildcard pattern, so it is supplied only under that matching method. With the
    // others an empty counter list stays empty.
    const bool count_all =
        options->counter_names->count == 0 && options->name_matching == ZUR_NAME_MATCHING_WILDCARD;
    // These entries go straight into the lists and do not appear in the custom dictionary, which
    // holds only what was given.
    if ((enable_all && !zur_append_string_array(&options->enabled_providers, "*")) ||
        (count_all && !zur_append_string_array(&options->counter_names, "*"))) {
        fprintf(stderr, "Failed to correct option default: %s\n", strerror(errno ? errno : ENOMEM));
        Release(options);
        return nullptr;
    }
    // Provider lists that received no entries stay absent: the loader reads a
    // null list as "no rule", an empty one as "nothing matches".
    for (zur_string_array_t** list : {&options->enabled_providers, &options->disabled_providers}) {
        if (*list && (*list)->count == 0) {
            zur_free_string_array(*list);
            *list = nullptr;
        }
    }
    return options;
}

// Replaces both placeholders wherever they occur. With host "n1.lab", the text
// "/c/$HOSTNAME/$FQDN" becomes "/c/n1/n1.lab".
std::string OptionsParser::ExpandHostName(const std::string& text, const std::string& host_name)
{
    auto replace = [](std::string value, const std::string& key, const std::string& by) {
        // One left-to-right sweep: a replacement is never scanned again.
        size_t position = 0;
        while ((position = value.find(key, position)) != std::string::npos) {
            value.replace(position, key.size(), by);
            position += by.size();
        }
        return value;
    };
    std::string out = replace(text, "$FQDN", host_name);
    // Without a dot, find gives npos and substr returns the whole name, so both placeholders then
    // expand alike.
    return replace(out, "$HOSTNAME", host_name.substr(0, host_name.find('.')));
}

// Reads a byte count with an optional B, K or M suffix; 0 stands for unreadable text. "4K" gives
// 4096, "1G" gives 0 for the unknown suffix, and "200M" is 209715200 and is cut to the limit of
// 104857600. Only the first character after the digits is looked at, so "10MB" reads like "10M".
uint32_t OptionsParser::ParseSize(const char* text)
{
    // Signs and leading blanks fail this test too, so "-1" gives 0.
    if (!text || !isdigit(static_cast<unsigned char>(*text))) return 0;
    uint64_t value = 0;
    const char* c = text;
    for (; isdigit(static_cast<unsigned char>(*c)); ++c) {
        // The builtins return true when the result does not fit in 64 bits. A number that long
        // yields 0 and is not cut to the maximum.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(*c - '0'), &value))
            return 0;
    }
    uint64_t factor = 1;
    switch (*c) {
    case '\0':
    case 'B':
    case 'b': break;
    case 'K':
    case 'k': factor = 1024; break;
    case 'M':
    case 'm': factor = 1048576; break;
    default: return 0;
    }
    if (__builtin_mul_overflow(value, factor, &value)) return 0;
    // The limit fits in 32 bits, so the cast is exact once the value has been cut.
    return static_cast<uint32_t>(value > kMaxBufferSize ? kMaxBufferSize : value);
}

void OptionsParser::PrintVersion(FILE* stream)
{
    fprintf(stream, "Telvane counters collector %s\n", zur_version_string());
    // The adjacent literals and the date and time macros are joined at compile time, so the time
    // shown is that of compiling this source.
    fprintf(stream, "Telvane build info: %s\n",
            "\n    build time: " __DATE__ " " __TIME__
            "\n    revision: unknown\n    patch level: 0\n    build number: 0");
}

void OptionsParser::PrintUsage(FILE* stream)
{
    fprintf(stream, "Telvane Performance counters collector.\n");
    fprintf(stream, "Usage: zur [OPTIONS]\n");
    fprintf(stream, "\n");
    // The numbers in the help text are read from a real default record, so they follow any change
    // in CreateDefaults. That includes ENABLE_MONOTONIC_TIMESTAMPS from the environment.
    zur_options_t* d = CreateDefaults();
    if (!d) {
        fprintf(stream, "Error: unable to initialize default option values.");
        return;
    }
    const char* match = zur_name_matching_string(static_cast<int>(d->name_matching));
    auto b = [](bool value) { return boolean_to_string(value); };
    constexpr int kG = 32; // general and counting groups
    // Wider than the other groups because the option forms here are longer.
    constexpr int kO = 40; // output group

    fprintf(stream, "General options:\n");
    UsageLine(stream, kG, "-h, --help", "Print this help and exit.");
    UsageLine(stream, kG, "-V, --version", "Print the version and exit.");
    UsageLine(stream, kG, "-c, --config file", "Read options from the INI file (section 'zur').");
    UsageLine(stream, kG, "-d, --daemon", Printf("Run as a daemon (%s).", b(d->daemon_mode)).c_str());
    UsageLine(stream, kG, "-l, --logfile file", "Write the log to the file.");
    UsageLine(stream, kG, "--syslog-and-stream", "Log to syslog and to the log stream.");
    UsageLine(
        stream, kG, "-I, --stats period",
        Printf("Period to dump statistics in seconds, set 0 to turn off (%u).", d->stats_period_sec).c_str());
    UsageLine(stream, kG, "-v, --verbose level",
              Printf("Level of verbosity 0-7 (%d).", (int)d->verbosity).c_str());
    // The int64_t members are cast to long so that they match %ld on platforms where the two types
    // differ.
    UsageLine(
        stream, kG, "-t, --idle-time-limit sec",
        Printf("Stop after this many seconds without consumers, 0 never (%ld).", (long)d->idle_time_limit_sec)
            .c_str());
    UsageLine(stream, kG, "-s, --sync-time-limit sec",
              Printf("Feed partly filled pages after this many seconds, 0 never (%ld).",
                     (long)d->sync_time_limit_sec)
                  .c_str());
    UsageLine(stream, kG, "-C, --comm-time-limit sec",
              Printf("Abort after this many seconds without peer traffic, 0 never (%ld).",
                     (long)d->comm_time_limit_sec)
                  .c_str());
    UsageLine(stream, kG, "--nofile-limit count",
              Printf("Open-files limit to set, 0 keeps the system's (%ld).", (long)d->nofile_limit).c_str());
    UsageLine(stream, kG, "--http-port", Printf("HTTP management port (%d)", (int)d->http_port).c_str());
    UsageLine(stream, kG, "--enable-http-api",
              Printf("Serve the HTTP management API (%s).", b(d->enable_http_api)).c_str());
    fprintf(stream, "\n");

    fprintf(stream, "Counting options:\n");
    UsageLine(stream, kG, "--exit-on-plugin-load-error",
              Printf("Exit when a provider fails to load (%s).", b(d->exit_on_plugin_load_error)).c_str());
    UsageLine(stream, kG, "--enable-explicitly",
              Printf("Enable only the providers named (%s).", b(d->enable_explicitly)).c_str());
    UsageLine(stream, kG, "--exact-plugin-match",
              Printf("Match provider names exactly (%s).", b(d->exact_plugin_match)).c_str());
    UsageLine(stream, kG, "-E, --enable-provider name", "Enable a provider (repeatable).");
    UsageLine(stream, kG, "-D, --disable-provider name", "Disable a provider (repeatable).");
    UsageLine(stream, kG, "-f, --counter-file file", "Read counter names from the file, one a line.");
    UsageLine(stream, kG, "-n, --pedantic", Printf("Fail on unknown counters (%s).", b(d->pedantic)).c_str());
    UsageLine(stream, kG, "-m, --name-match method",
              Printf("Method of counter names matching: 'exact', 'wildcard', 'contains' or 'regexp' (%s).",
                     match ? match : "")
                  .c_str());
    UsageLine(stream, kG, "-r, --run-over-tcp",
              Printf("Link to the aggregator over TCP (%s).", b(d->run_over_tcp)).c_str());
    UsageLine(stream, kG, "-u, --update period",
              Printf("Counters update period in milliseconds (%u).", d->update_period_ms).c_str());
    UsageLine(stream, kG, "-X, --extra key=value", "Free option for providers and exporters (repeatable).");
    UsageLine(stream, kG, "-z, --collect-on-idle",
              Printf("Collect also without consumers (%s).", b(d->collect_on_idle)).c_str());
    UsageLine(stream, kG, "-a, --standalone",
              Printf("Run collector in standalone mode. Disables yrn connection; local IPC stays on. (%s)",
                     b(d->standalone))
                  .c_str());
    UsageLine(stream, kG, "-W, --spread-workload",
              Printf("Spread provider work over the period (%s).", b(d->spread_workload)).c_str());
    UsageLine(stream, kG, "--sr-connect-dev device", "Find the aggregator by service record on the device.");
    UsageLine(stream, kG, "--sr-suffix text", "Suffix of the service record name.");
    UsageLine(stream, kG, "--stop-with-yrn[=bool]",
              Printf("Stop when the aggregator stops (%s).", b(d->stop_with_yrn)).c_str());
    UsageLine(stream, kG, "--enable-clock-sync",
              Printf("Synchronise the clock with the aggregator (%s).", b(d->enable_clock_sync)).c_str());
    UsageLine(stream, kG, "--enable-monotonic-timestamps",
              Printf("Never let timestamps decrease (%s).", b(d->enable_monotonic_timestamps)).c_str());
    fprintf(stream, "\n");

    fprintf(stream, "Output options:\n");
    UsageLine(stream, kO, "-p, --port", Printf("TCP communication port number (%d).", (int)d->port).c_str());
    UsageLine(stream, kO, "-b, --buffer-size size", "Size of event and counter buffers (B, K or M suffix).");
    UsageLine(stream, kO, "--event-buffer-size size",
              Printf("Size of event buffers (%u).", d->event_buffer_size).c_str());
    UsageLine(stream, kO, "--counter-buffer-size size",
              Printf("Size of counter buffers (%u).", d->counter_buffer_size).c_str());
    UsageLine(stream, kO, "-o, --output dir", "Write data files under the folder.");
    UsageLine(stream, kO, "--schema-path dir", "Write schema files to the folder.");
    UsageLine(stream, kO, "-S, --data-file-size-limit MB",
              Printf("Rotate data files at this size in megabytes (%ld).", (long)d->data_file_size_limit_mb)
                  .c_str());
    UsageLine(
        stream, kO, "-T, --data-file-time-limit sec",
        Printf("Rotate data files at this age in seconds (%ld).", (long)d->data_file_time_limit_sec).c_str());
    UsageLine(stream, kO, "-R, --runtime-configuration-folder dir",
              "Folder of the runtime configuration ($HOSTNAME, $FQDN expanded).");
    UsageLine(stream, kO, "--influx url", "InfluxDB endpoint.");
    UsageLine(stream, kO, "--influx-key key", "InfluxDB access key.");
    UsageLine(stream, kO, "--influx-db name", Printf("InfluxDB database (%s).", d->influx_db).c_str());
    UsageLine(stream, kO, "--influx-bulk count",
              Printf("InfluxDB bulk size (%ld).", (long)d->influx_bulk).c_str());
    UsageLine(stream, kO, "--influx-org-id id", "InfluxDB organisation.");
    UsageLine(stream, kO, "--influx-min-reconnect sec",
              Printf("Minimum InfluxDB reconnection time (%ld).", (long)d->influx_min_reconnect_sec).c_str());
    UsageLine(stream, kO, "--influx-max-reconnect sec",
              Printf("Maximum InfluxDB reconnection time (%ld).", (long)d->influx_max_reconnect_sec).c_str());
    UsageLine(stream, kO, "--fluentbit-config-dir dir", "Folder of Fluent Bit destination files.");
    UsageLine(stream, kO, "--prometheus endpoint", "Prometheus exporter endpoint (address or unix socket).");
    UsageLine(stream, kO, "--prometheus-fset-dir dir", "Folder of field-set files.");
    UsageLine(stream, kO, "--prometheus-cset-dir dir", "Folder of counter-set files.");
    UsageLine(stream, kO, "--prometheus-xcset-dir dir", "Folder of extended counter-set files.");
    UsageLine(stream, kO, "--prometheus-shadow-dir dir", "Folder of shadow set files.");
    UsageLine(stream, kO, "--prometheus-indexes list", "Counter-set indexes.");
    UsageLine(stream, kO, "--prometheus-fset-indexes list", "Field-set indexes.");
    UsageLine(stream, kO, "--prometheus-fset-indexes-file file", "File of field-set indexes.");
    UsageLine(stream, kO, "--metadata-file file", "Label metadata file.");
    UsageLine(stream, kO, "--prometheus-cert file", "TLS certificate of the exporter endpoint.");
    UsageLine(stream, kO, "--prometheus-key file", "TLS private key of the exporter endpoint.");
    UsageLine(stream, kO, "--prometheus-ignore-names list", "Counter names the exporter leaves out.");
    UsageLine(stream, kO, "--prometheus-ignore-tags list", "Source tags the exporter leaves out.");
    UsageLine(stream, kO, "--multirate-export bool",
              Printf("Export at each exporter's own rate (%s).", b(d->multirate_export)).c_str());
    UsageLine(stream, kO, "--exporters-dir dir", "Folder of exporter plug-ins.");
    UsageLine(stream, kO, "--level-labels-file file", "Level labels INI file.");
    fprintf(stream, "\n");
    Release(d);
}

} // namespace zur::context
