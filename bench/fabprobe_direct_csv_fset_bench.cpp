// Field-set tables of the direct CSV entry over 40,000 cached ports (1,000
// nodes of 40 ports, 100 counters), 1,000 switches of four sensors, 10,000
// cable records and 2,000 PCI records, into a discarding stream: the
// counters of the same 100 fields against the counter-set table, the
// built-in default set, the metrics target (every port counter, and the
// same 100), a filter that only one plan can answer, and an incremental
// scrape with nothing changed. Each reports the hold time of
// zur_api_data_write_lock (the entry's whole call). Over the same records,
// an extended counter set of the same 100 counters plus 10 cable and 5
// switch_general columns; and a '~' file filter over 40,000 port
// descriptions (made here, the cached ports have none) against std::regex
// on the same pattern and texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "direct_csv_bench_ports.h"
#include "fabprobe/direct_csv/xcset_columns.h"
#include "fabprobe/direct_csv/xcset_filter.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "prometheus/exporter/zur_direct_csv_records.h"

extern "C" int32_t export_api_direct_csv_serialize_file(std::ostream* out, const char* path,
                                                        const export_api_direct_csv_options_t* options,
                                                        const export_api_direct_csv_query_t* query);
extern "C" int32_t export_api_direct_csv_serialize_fset(std::ostream* out, const char* path,
                                                        const export_api_direct_csv_options_t* options,
                                                        const export_api_direct_csv_query_t* query);
extern "C" int32_t export_api_direct_csv_serialize_xcset(std::ostream* out, const char* path,
                                                         const export_api_direct_csv_options_t* options,
                                                         const export_api_direct_csv_query_t* query);

namespace {

using direct_csv_bench::Discard;

constexpr int kSwitches = 1000;
constexpr int kCables = 10000;
constexpr int kPci = 2000;
// The extended set's cable and switch_general columns, texts and numbers.
constexpr const char* kCableFields[] = {"Vendor",           "PN",          "SN",
                                        "cable_type",       "Temperature", "LengthCopperOrActive",
                                        "Identifier",       "PowerClass",  "rx_power_lane0",
                                        "cable_temperature"};
constexpr const char* kSwitchFields[] = {"serial_number", "part_number", "revision", "product_name",
                                         "random_fdb_cap"};

struct Fixture : direct_csv_bench::PortCache {
    std::string csetFile, fsetFile, probeFile, defaultFile, metricsFile, xcsetFile;
    Fixture() : PortCache("/tmp/direct_csv_fset_bench_XXXXXX")
    {
        csetFile = root + "/bench.cset";
        std::ofstream(csetFile) << setLines;
        fsetFile = root + "/bench.fset";
        std::ofstream(fsetFile) << "[counters]\n" << setLines;
        probeFile = root + "/probe.fset";
        std::ofstream(probeFile) << "[counters]\n" << setLines << "[switch_temperature]\n[switch_fan]\n";
        defaultFile = root + "/none/default.fset";
        // The metrics target over the same 100 port counters and every other kind.
        std::filesystem::create_directories(root + "/hundred");
        metricsFile = root + "/hundred/default.fset";
        std::ofstream(metricsFile) << "[counters]\n"
                                   << setLines
                                   << "[CableInfo]\n[PCIInfo]\n[switch_temperature]\n[switch_fan]\n"
                                      "[switch_general]\n";
        xcsetFile = root + "/bench.xcset";
        std::ofstream(xcsetFile) << XcsetLines();
        AddSwitches();
        AddCables();
        AddPci();
    }
    // The same 100 counters by name, then the cable and switch fields.
    std::string XcsetLines() const
    {
        std::string lines;
        for (size_t at = 0; at < setLines.size();) {
            const size_t end = setLines.find('\n', at);
            lines += setLines.substr(at + 1, end - at - 2) + "\n"; // drop '^' and '$'
            at = end + 1;
        }
        for (const char* field : kCableFields)
            lines += std::string("CableInfo.") + field + "\n";
        for (const char* field : kSwitchFields)
            lines += std::string("switch_general.") + field + "\n";
        return lines;
    }
    static void AddSwitches()
    {
        std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
        auto* context = new switchdata_context_t{};
        context->guid_to_data = new GuidToSensorsData();
        for (int s = 0; s < kSwitches; ++s) {
            const uint64_t guid = 0x200000 + static_cast<uint64_t>(s);
            auto* node = new sensor_data_per_guid_t{};
            node->sensors = new SensorsToData();
            for (uint8_t i = 1; i <= 4; ++i) {
                auto* data = new collected_switch_data_t{};
                data->switch_temperature = new switch_temperature_t{};
                data->switch_temperature->timestamp = 1000000;
                data->switch_temperature->node_guid = guid;
                data->switch_temperature->sensor_index = i;
                data->switch_temperature->temperature = 40;
                data->switch_fan = new switch_fan_t{1000000, guid, i, 5000, 0, 0};
                (*node->sensors)[i] = data;
            }
            node->switch_general.timestamp = 1000000;
            node->switch_general.node_guid = guid;
            std::strcpy(node->switch_general.serial_number, "SN");
            context->guid_to_data->emplace(guid, node);
        }
        global_ctx_switchdata = context;
    }
    static void AddCables()
    {
        std::lock_guard<std::mutex> lock(*export_api_get_cable_mutex());
        auto* types = new TypeToGuidData();
        auto* nodes = new GuidToPortsData();
        (*types)[ZUR_PORT_DATA_PORTS] = nodes;
        for (int c = 0; c < kCables; ++c) {
            const uint64_t guid = 0x100000 + static_cast<uint64_t>(c / 10);
            auto*& ports = (*nodes)[guid];
            if (!ports) ports = new PortToCableData();
            auto* record = new collected_cable_data_t{};
            record->timestamp = 1000000;
            record->node_guid = guid;
            record->Port = static_cast<uint16_t>(c % 10 + 1);
            record->port_guid = (guid << 8) | record->Port;
            (*ports)[record->Port] = record;
        }
        auto* context = new cableinfo_context_t{};
        context->type_to_guid_data = types;
        global_ctx_cableinfo = context;
    }
    static void AddPci()
    {
        init_pci_plugin();
        std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
        pci_info_context_t* context = export_api_get_pci_context();
        if (!context) return;
        if (!context->guid_to_ports_data) context->guid_to_ports_data = new pci::GuidToPortsData();
        for (int i = 0; i < kPci; ++i) {
            auto* record = new collected_pci_data_t{};
            record->timestamp = 1000;
            record->node_guid = 0x100000 + static_cast<uint64_t>(i / 2);
            record->pci_node = static_cast<uint8_t>(i % 2);
            auto*& byNode = (*context->guid_to_ports_data)[record->node_guid];
            if (!byNode) byNode = new pci::NodeToDepth();
            auto*& depths = (*byNode)[record->pci_node];
            if (!depths) depths = new pci::DepthToIdx();
            auto*& indexes = (*depths)[0];
            if (!indexes) indexes = new pci::IdxToPCIData();
            (*indexes)[0] = record;
        }
    }
};

Fixture& F()
{
    static Fixture fixture;
    return fixture;
}

using Entry = int32_t (*)(std::ostream*, const char*, const export_api_direct_csv_options_t*,
                          const export_api_direct_csv_query_t*);

void Run(benchmark::State& state, Entry entry, const std::string& path, bool metrics, const char* filter,
         bool incremental)
{
    F();
    export_api_direct_csv_options_t options{};
    options.add_string_counters_as_labels = 1;
    options.incremental_updates = incremental ? 1 : 0;
    export_api_direct_csv_query_t query{};
    query.is_metrics_target = metrics ? 1 : 0;
    query.query_string = filter;
    query.scraper_id = incremental ? "bench" : nullptr;
    Discard sink;
    std::ostream out(&sink);
    if (incremental) entry(&out, path.c_str(), &options, &query); // the first scrape takes every row
    sink.bytes = 0;
    std::vector<double> holds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = entry(&out, path.c_str(), &options, &query);
        holds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (code != 0) state.SkipWithError("entry failed");
    }
    std::sort(holds.begin(), holds.end());
    state.counters["bytes/s"] =
        benchmark::Counter(static_cast<double>(sink.bytes), benchmark::Counter::kIsRate);
    state.counters["lock_p50_ms"] = holds[holds.size() / 2];
    state.counters["lock_p99_ms"] = holds[std::min(holds.size() - 1, holds.size() * 99 / 100)];
}

void BM_CounterSetTable(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_file, F().csetFile, false, nullptr, false);
}
void BM_FieldSetCounters(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().fsetFile, false, nullptr, false);
}
void BM_FieldSetDefault(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().defaultFile, false, nullptr, false);
}
void BM_FieldSetMetricsTarget(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().defaultFile, true, nullptr, false);
}
// Only the switch plans know sensor_index: the counters plan is dropped.
void BM_FieldSetMetricsTargetHundredCounters(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().metricsFile, true, nullptr, false);
}
void BM_FieldSetProbeOnePlanAnswers(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().probeFile, false, "sensor_index=2", false);
}
void BM_FieldSetDefaultIncrementalUnchanged(benchmark::State& state)
{
    Run(state, export_api_direct_csv_serialize_fset, F().defaultFile, false, nullptr, true);
}

// Rows are walked twice (the column order comes from the rows): aim within
// 2.2x of BM_CounterSetTable.
void BM_XcsetHundredCountersCablesSwitch(benchmark::State& state)
{
    // An unknown name would still make a column, of missing-value cells.
    zur::direct_csv::TypeMapper::ResolvedCounter resolved;
    for (const char* field : kCableFields)
        if (!zur::direct_csv::TypeMapper::find(field, "CableInfo", &resolved))
            return state.SkipWithError("unknown cable field");
    for (const char* field : kSwitchFields)
        if (!zur::direct_csv::TypeMapper::find(field, "switch_general", &resolved))
            return state.SkipWithError("unknown switch field");
    Run(state, export_api_direct_csv_serialize_xcset, F().xcsetFile, false, nullptr, false);
}

// One description per port; three nodes in ten are switches, and the
// pattern takes their ports 10 to 19.
constexpr const char* kPattern = "^sw-[0-9]+ .*port 1[0-9]$";

std::vector<counters_src_t> Descriptions()
{
    std::vector<counters_src_t> ports;
    for (int n = 0; n < direct_csv_bench::kNodes; ++n)
        for (int p = 1; p <= direct_csv_bench::kPorts; ++p) {
            counters_src_t src{};
            src.node_guid = 0x100000 + static_cast<uint64_t>(n);
            src.port_guid = (src.node_guid << 8) | static_cast<uint64_t>(p);
            src.port_num = static_cast<uint16_t>(p);
            std::snprintf(src.node_description, sizeof(src.node_description), "%s-%04d rack%02d port %d",
                          n % 10 < 3 ? "SW" : "hca", n, n / 40, p);
            ports.push_back(src);
        }
    return ports;
}

void BM_XcsetFileFilterMatches(benchmark::State& state)
{
    const std::vector<counters_src_t> ports = Descriptions();
    const zur::direct_csv::XcsetParseResult::FilterSpec spec{
        "node_description", "~", std::string(kPattern), {}};
    const zur::direct_csv::FilterEvaluator filter({spec});
    size_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (const counters_src_t& src : ports)
            passed += filter.passes(nullptr, &src, src.port_num) ? 1 : 0;
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ports.size()));
}

// The same pattern and texts on std::regex (ECMAScript, icase).
void BM_StdRegexSameTexts(benchmark::State& state)
{
    const std::vector<counters_src_t> ports = Descriptions();
    const std::regex pattern(kPattern, std::regex::ECMAScript | std::regex::icase);
    size_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (const counters_src_t& src : ports) {
            const std::string text(src.node_description,
                                   strnlen(src.node_description, sizeof(src.node_description)));
            passed += std::regex_search(text, pattern) ? 1 : 0;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.counters["passed"] = static_cast<double>(passed);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ports.size()));
}

BENCHMARK(BM_CounterSetTable)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetCounters)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetDefault)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetMetricsTarget)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetMetricsTargetHundredCounters)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetProbeOnePlanAnswers)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FieldSetDefaultIncrementalUnchanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XcsetHundredCountersCablesSwitch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_XcsetFileFilterMatches)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StdRegexSameTexts)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
