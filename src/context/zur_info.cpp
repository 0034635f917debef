// zur_info: what the installed plug-ins offer, as text, JSON or a counter
// file, and the layouts of the binary records.

#include "context/zur_info.h"

#include <getopt.h>
#include <clocale>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/zur_convert.h"
#include "common/zur_dict.h"
#include "common/zur_env.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_options.h"
#include "common/zur_string_array.h"
#include "counters/zur_counters_collector.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_loader.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_state.h"
#include "counters/zur_provider_info.h"
#include "data/zur_counter_info.h"
#include "data/zur_counter_info_json.h"
#include "data/zur_data_file_header.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "device/zur_hardware_info.h"

namespace zur::info {

namespace {

constexpr const char* kTitle = "Telvane performance counters collector";
constexpr int kMaxVerbosity = 7;

enum class Format { kDetailed, kJson, kPlain };

struct Settings {
    bool providers = false;
    bool components = false;
    bool counters = false;
    bool hardware = false;
    int32_t provider = -1;
    int32_t component = -1;
    Format format = Format::kDetailed;
    int verbosity = ZUR_LOG_LEVEL_WARNING;
    zur_string_array_t* excluded = nullptr;
};

void PrintUsage()
{
    static const char* const kLines[] = {
        "\nTelvane information utility.\n",
        "Usage: zur_info [OPTIONS]\n",
        "Options are:",
        "  -h, --help                Print this message",
        "  -s, --struct              Print offsets and sizes of main data structures.",
        "  -t, --type-system         Print type system information (built-in types).",
        "  -p, --providers           Show counter providers available",
        "  -c, --components pid      Show components of given provider by provider index.",
        "  -e, --counters pid:cid    Show available event counters of the component, identified by provider "
        "and "
        "component indexes",
        "  -w, --hardware            Show hardware information",
        "  -f, --format detailed|json|plain   Output information about available counters.\n"
        "                                     plain format can be used as an input file for 'zur "
        "--counter-file'.",
        "  -v, --verbose level       Level of verbosity 0-7 (0).",
        "  -X, --disable-provider name   Exclude pluggable counter provider with the name from being loaded.",
        "",
    };
    for (const char* line : kLines)
        puts(line);
}

void PrintLayouts()
{
    puts("\nTelvane data structures\n");
    puts("> Binary data file\n");
    puts("Field                       Offset    Size");
    printf(" %-25s  %-8lu  %-lu\n", "header", 0ul, 256ul);
    printf(" %-25s  %-8zu\n", "data_blocks[]", static_cast<size_t>(256));
    puts("");
    puts("> Binary data file header\n");
    zur_data_file_header_print_struct_layout();
    puts("");
    puts("> Counters data block:\n");
    zur_counters_data_print_struct_layout();
    puts("");
    puts("> Counter value\n");
    puts("Field                       Offset    Size");
    printf(" %-25s  %-8ld  %-zu\n", "value", 0l, sizeof(zur_counter_value_t));
    puts("");
    puts("> Schemas data record:\n");
    zur_schema_block_print_struct_layout();
    puts("");
    puts("> Event record:\n");
    zur_event_header_print_struct_layout();
    puts("");
    fflush(stdout);
}

void PrintTypes()
{
    puts("\nTelvane type system\n");
    puts("> Built-in types\n");
    zur_builtin_type_print_info(stdout);
    fflush(stdout);
}

// A whole decimal number from 0 to INT_MAX.
bool DecimalIndex(const std::string& text, int32_t* out)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value > INT_MAX) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Exit status when the program must end now, else -1.
int OptionError(const char* format, const char* a, const char* b = nullptr)
{
    fprintf(stderr, format, a, b);
    PrintUsage();
    return 1;
}

// -1 to go on; otherwise the exit status.
int ParseOptions(int argc, char** argv, Settings& settings)
{
    static const option kLong[] = {
        {"help", no_argument, nullptr, 'h'},
        {"struct", no_argument, nullptr, 's'},
        {"type-system", no_argument, nullptr, 't'},
        {"providers", no_argument, nullptr, 'p'},
        {"components", required_argument, nullptr, 'c'},
        {"counters", required_argument, nullptr, 'e'},
        {"hardware", no_argument, nullptr, 'w'},
        {"format", required_argument, nullptr, 'f'},
        {"verbose", required_argument, nullptr, 'v'},
        {"disable-provider", required_argument, nullptr, 'X'},
        {nullptr, 0, nullptr, 0},
    };
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "hpc:e:wv:X:f:st", kLong, nullptr)) != -1) {
        switch (c) {
        case 'h': PrintUsage(); return 0;
        case 's': PrintLayouts(); return 0;
        case 't': PrintTypes(); return 0;
        case 'p': settings.providers = true; break;
        case 'w': settings.hardware = true; break;
        case 'c': {
            long value = 0;
            if (!string_to_long(optarg, &value) || value < 0 || value > INT_MAX)
                return OptionError("Incorrect provider id '%s'", optarg);
            settings.provider = static_cast<int32_t>(value);
            settings.components = true;
            break;
        }
        case 'e': {
            const std::string text = optarg;
            const size_t colon = text.find(':');
            int32_t provider = -1;
            int32_t component = -1;
            if (colon == std::string::npos || !DecimalIndex(text.substr(0, colon), &provider) ||
                !DecimalIndex(text.substr(colon + 1), &component))
                return OptionError("Incorrect provider/component id pair '%s'", optarg);
            settings.provider = provider;
            settings.component = component;
            settings.counters = true;
            break;
        }
        case 'f':
            if (strncmp(optarg, "detailed", 8) == 0) {
                settings.format = Format::kDetailed;
                settings.providers = settings.components = settings.counters = settings.hardware = true;
            } else if (strncmp(optarg, "json", 4) == 0) {
                settings.format = Format::kJson;
            } else if (strncmp(optarg, "plain", 5) == 0) {
                settings.format = Format::kPlain;
            } else {
                return OptionError("Unknown output format '%s'", optarg);
            }
            break;
        case 'v': {
            long value = 0;
            if (!string_to_long(optarg, &value) || value < 0 || value > kMaxVerbosity) {
                fprintf(stderr, "Verbosity level is a number between 0 and %d, %s is given.", kMaxVerbosity,
                        optarg);
                PrintUsage();
                return 1;
            }
            settings.verbosity = static_cast<int>(value);
            break;
        }
        case 'X':
            if (!zur_append_string_array(&settings.excluded, optarg))
                return OptionError("Failed appending '%s' to the list of excluded providers: %s", optarg,
                                   strerror(errno));
            break;
        default:
            // An unknown option or a missing argument: getopt_long has written
            // its message; a script must not be told it succeeded.
            PrintUsage();
            return 1;
        }
    }
    return -1;
}

std::string Pretty(const zur::json::Document& document)
{
    return zur::json::Serialize(document, zur::json::WriteOptions());
}

// Takes the value over; null stays absent.
bool Take(json_value_t* value, zur::json::Document& into)
{
    if (!value) return false;
    into = std::move(value->document);
    json_value_free(value);
    return true;
}

void PrintHardwareDetailed()
{
    zur_hardware_info_t* hardware = zur_get_hardware_info();
    if (!hardware) {
        zur_log_warning("Could not get hardware info");
        return;
    }
    printf("\n--- %s ---\n\n", "Hardware information");
    zur_print_hardware_info(hardware, stdout);
    zur_free_hardware_info(hardware);
}

void PrintDetailed(const Settings& s, const zur_collector_t* collector)
{
    printf("%s v.%s\n", kTitle, zur_version_string());
    if (s.hardware) PrintHardwareDetailed();
    fflush(stdout);
    if (s.providers) {
        printf("\n--- %s%s%s---\n\n", "Counter providers", s.components ? " with components" : "",
               s.counters ? " and counters" : "");
        fflush(stdout);
        zur_print_collector_info(collector, s.components, s.counters, stdout);
    } else if (s.components) {
        const zur_provider_t* provider = collector->providers[s.provider];
        printf("\n--- Components of provider %s (%d) ---\n\n", provider->name, s.provider);
        fflush(stdout);
        zur_print_provider_info(provider, true, false, stdout);
    } else if (s.counters) {
        const zur_provider_t* provider = collector->providers[s.provider];
        const zur_component_t* component = provider->components[s.component];
        printf("\n--- Counters of component '%s' (%d), provider %s (%d) ---\n\n", component->name,
               s.component, provider->name, s.provider);
        fflush(stdout);
        zur_print_component_info(component, true, stdout);
    }
    fflush(stdout);
}

void PrintJson(const Settings& s, const zur_collector_t* collector)
{
    zur::json::Document root = zur::json::Document::object();
    root["title"] = kTitle;
    root["version"] = zur_version_string();
    if (s.hardware) {
        zur_hardware_info_t* hardware = zur_get_hardware_info();
        zur::json::Document value;
        if (hardware && Take(zur_jsonify_hardware_info(hardware), value))
            root["hardware"] = std::move(value);
        else
            zur_log_warning("Could not get hardware info");
        zur_free_hardware_info(hardware);
    }
    zur::json::Document value;
    if (s.providers) {
        if (Take(zur_jsonify_collector_info(collector, s.components, s.counters), value))
            root["providers"] = std::move(value);
    } else if (s.components) {
        if (Take(zur_jsonify_provider_info(collector->providers[s.provider], true, false), value))
            root["provider"] = std::move(value);
    } else if (s.counters) {
        const zur_provider_t* provider = collector->providers[s.provider];
        if (Take(zur_jsonify_component_info(provider->components[s.component], true), value))
            root["component"] = std::move(value);
    } else if (Take(zur_jsonify_collector_info(collector, true, true), value)) {
        root["providers"] = std::move(value);
    }
    printf("%s\n", Pretty(root).c_str());
    fflush(stdout);
}

void PrintPlain(const Settings& s, const zur_collector_t* collector)
{
    for (uint32_t p = 0; p < collector->num_providers; ++p) {
        if (s.provider >= 0 && p != static_cast<uint32_t>(s.provider)) continue;
        const zur_provider_t* provider = collector->providers[p];
        for (uint32_t c = 0; c < provider->num_components; ++c) {
            if (s.component >= 0 && c != static_cast<uint32_t>(s.component)) continue;
            const zur_component_t* component = provider->components[c];
            if (!component || !component->enabled) continue;
            printf("###\n### Provider: %s   Component: %s\n###\n", provider->name, component->name);
            for (int64_t i = 0; i < static_cast<int64_t>(component->num_counters); ++i)
                printf("%s\n", component->counters[i]->name);
        }
    }
    fflush(stdout);
}

// False when the selection cannot be shown (the message is written).
bool CheckSelection(const Settings& s, const zur_collector_t* collector)
{
    if (collector->num_providers == 0) {
        fprintf(stderr, "No providers exists to show\n");
        return false;
    }
    if (s.provider < 0) return true;
    if (static_cast<uint32_t>(s.provider) >= collector->num_providers) {
        fprintf(stderr, "Error: provider id %d is out of scope [0:%d]\n", s.provider,
                static_cast<int>(collector->num_providers) - 1);
        return false;
    }
    const zur_provider_t* provider = collector->providers[s.provider];
    if (s.component < 0) return true;
    if (provider->num_components == 0) {
        fprintf(stderr, "No components provided by %s (%d) provider\n", provider->name, s.provider);
        return false;
    }
    if (static_cast<uint32_t>(s.component) >= provider->num_components) {
        fprintf(stderr, "Error: component id %d is out of scope [0:%d]\n", s.component,
                static_cast<int>(provider->num_components) - 1);
        return false;
    }
    return true;
}

// False when listing stopped with a failure that ends the program.
void ListEventProviders(const Settings& s, const zur_plugin_manager_t* manager)
{
    if (s.format != Format::kJson) puts("\n--- Event providers ---\n");
    fflush(stdout);
    for (uint8_t i = 1; i < manager->num_contexts; ++i) {
        const zur_event_provider_t* plugin = manager->contexts[i] ? manager->contexts[i]->plugin : nullptr;
        if (!plugin || plugin == manager->counters_plugin) continue;
        if (s.format == Format::kJson) {
            json_value_t* value = zur_event_provider_jsonify_info(plugin);
            if (!value) {
                fprintf(stderr, "Failed to jsonify event provider information.\n");
                return;
            }
            std::string text;
            try {
                text = Pretty(value->document);
            } catch (const std::exception&) {
                json_value_free(value);
                fprintf(stderr, "Failed to serialize JSON.\n");
                return;
            }
            json_value_free(value);
            printf("%s\n", text.c_str());
        } else {
            zur_event_provider_print_info(plugin, stdout);
            puts("---");
        }
        fflush(stdout);
    }
}

void Release(zur_options_t& options, Settings& settings)
{
    zur_dict_delete(options.custom_options);
    zur_free_string_array(options.enabled_providers);
    zur_free_string_array(settings.excluded);
}

} // namespace

int Main(int argc, char** argv)
{
    if (!zur_getenv_bool("DONT_SET_LOCALE", false) && !setlocale(LC_ALL, "C"))
        zur_log_error("Unable to set locale '%s'", "C");

    Settings settings;
    const int early = ParseOptions(argc, argv, settings);
    if (early >= 0) {
        zur_free_string_array(settings.excluded);
        return early;
    }
    zur_init_stderr_logger(settings.verbosity);

    // Every provider file, less those named with -X, matched as the
    // collector's disable-provider option is.
    zur_options_t options{};
    options.exact_plugin_match = true;
    // Nothing runs here: no runner registry (it needs a context).
    options.custom_options = zur_dict_create();
    if (options.custom_options) zur_dict_add(options.custom_options, "plugin-runner-enabled", "false");
    zur_append_string_array(&options.enabled_providers, "*");
    options.disabled_providers = settings.excluded;

    zur_plugin_manager_t* manager = zur_create_plugin_manager(1048576, 1048576);
    if (!manager) {
        zur_log_error("Failed to create plug-in manager");
        Release(options, settings);
        return 1;
    }
    zur_plugin_manager_set_options(manager, &options);
    if (!zur_plugin_manager_load_plugins(manager)) {
        fprintf(stderr, "Failed to load plug-ins.\n");
        zur_destroy_plugin_manager(manager);
        Release(options, settings);
        return 1;
    }

    const zur_collector_t* collector = zur_counters_plugin_collector(manager->counters_plugin);
    if (!collector) {
        zur_log_error("Failed to create counters collector");
    } else if (CheckSelection(settings, collector)) {
        switch (settings.format) {
        case Format::kDetailed: PrintDetailed(settings, collector); break;
        case Format::kJson: PrintJson(settings, collector); break;
        case Format::kPlain: PrintPlain(settings, collector); break;
        }
    }
    if (settings.providers) ListEventProviders(settings, manager);

    zur_destroy_plugin_manager(manager);
    Release(options, settings);
    return 0;
}

} // namespace zur::info
