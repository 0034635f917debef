// The CSV plug-in's pass over 100,000 rows of 20 columns (documents through
// the test seam) against splitting the same document into lines and tokens
// alone; and the congestion-control export of 1,000 nodes (16 slots, 4
// ports each) against writing the same records with zur_api_write_event_ts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fabprobe/plugins/fabprobe_csv_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_ppcc_plugin.h"

// Times two plug-ins, each beside a simpler pass over the same input. The CSV pair shares one
// generated document, which the plug-in receives through a replaced fetch function that must be
// installed before the pass runs. The export pair shares a sweep that feeds the plug-in's
// callbacks: the export benchmark repeats the sweep off the clock before each export, while the
// direct one sweeps once and then writes the stored records itself in every iteration. Benchmarks
// that go through a plug-in first point the data root at a temporary directory.
bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}
// ZUR_FILE_WRITE_ENABLED gives 0 when it is unset or not a number. Every other name gets the
// caller's default, whatever the environment holds.
int get_int_from_env(const char* name, int default_value)
{
    // Data files only when asked: the pages are what is measured.
    if (strcmp(name, "ZUR_FILE_WRITE_ENABLED") == 0) return getenv(name) ? atoi(getenv(name)) : 0;
    return default_value;
}

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 20;

const std::string& Document()
{
    static const std::string document = [] {
        std::string d;
        for (int c = 0; c < kColumns; ++c)
            d += (c ? ",c" : "c") + std::to_string(c);
        d += "\n";
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                d += c ? "," : "";
                // Columns 3, 7, 11, 15 and 19 hold fractions and the rest integers: row 2 has 2.5
                // in column 3 and 2 * 20 + 4 = 44 in column 4. The largest integer, 1,999,998,
                // fits an int.
                d += c % 4 == 3 ? std::to_string(r) + ".5" : std::to_string(r * kColumns + c);
            }
            d += "\n";
        }
        return d;
    }();
    return document;
}

void Root()
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the directory is made only once. mkdtemp fills in the pattern in place and setenv
    // copies the result, so the local array may go.
    static const bool once = [] {
        char pattern[] = "/tmp/fabprobe_plugins_bench_XXXXXX";
        setenv("ZUR_DATA_ROOT", mkdtemp(pattern), 1);
        return true;
    }();
    (void)once;
}

void BM_CsvPass(benchmark::State& state)
{
    Root();
    const std::string& document = Document();
    // The lambda returns by value, so each fetch copies the whole document, a cost that the
    // split-only benchmark does not have.
    csv_set_fetch_for_tests([&document](const std::string&) { return document; });
    CSVSchemaEnvVars env;
    env.data_url = "http://bench/rows.csv";
    env.buffer_size = 4096;
    CSVtoZUR set(env);
    if (!set.initialize()) state.SkipWithError("initialize");
    for (auto _ : state)
        benchmark::DoNotOptimize(set.do_iteration());
    state.SetItemsProcessed(state.iterations() * kRows);
    // The hook is global and is removed here, also when initialize failed and the loop was
    // skipped.
    csv_set_fetch_for_tests(nullptr);
}

void BM_CsvSplitOnly(benchmark::State& state)
{
    const std::string& document = Document();
    std::vector<std::string> tokens;
    const std::string_view text(document);
    for (auto _ : state) {
        size_t start = 0, count = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            // The column line is split as well, so a pass handles 100,001 lines while only the
            // 100,000 rows are reported as items.
            count += CSVtoZUR::split_into(text.substr(start, end - start), tokens, ',');
            start = end + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr int kNodes = 1000;
constexpr int kPorts = 4;

// Lays out by hand the bytes that Sweep() reads as a counters_src_t: guid at offset 0, guid + port
// at 8 and port at 24, the rest zero. GUID 0x100000 with port 2 gives 0x100002 at offset 8. The
// offsets must follow that struct.
std::vector<uint8_t> PortHandle(uint64_t guid, uint16_t port)
{
    std::vector<uint8_t> handle(259, 0);
    memcpy(handle.data(), &guid, 8);
    const uint64_t port_guid = guid + port;
    memcpy(handle.data() + 8, &port_guid, 8);
    memcpy(handle.data() + 24, &port, 2);
    return handle;
}

// Fills every node's 16 slots and 4 ports for the sweep `timestamp`.
void Sweep(uint64_t timestamp)
{
    init_iter_ppcc_plugin(timestamp);
    // The register pages are prepared once and reused for all nodes, so a sweep spends its time in
    // the callbacks.
    ppcc_algo_config_reg_t config{};
    config.bytes[3] = 1;
    ppcc_algo_config_params_reg_t params{};
    params.bytes[1] = 176;
    ppcc_algo_config_sup_reg_t sup{};
    sup.bytes[5] = 64;
    ZUR_AlgoInfo entries[16] = {};
    ppcc_algo_counters_reg_t counters{};
    counters.bytes[2] = 176;
    ppcc_general_settings_reg_t general{};
    ppcc_rp_parameters_reg_t rp{};
    ppcc_np_parameters_reg_t np{};
    ppcc_stats_query_reg_t stats{};
    for (int n = 0; n < kNodes; ++n) {
        const uint64_t guid = 0x100000 + n;
        for (uint16_t p = 1; p <= kPorts; ++p) {
            const auto h = PortHandle(guid, p);
            // Points into h, so it is good only until the end of this pass of the port loop.
            const auto* port = reinterpret_cast<const counters_src_t*>(h.data());
            // The node-wide pages are sent with the first port only. That makes 16 + 16 + 1 + 1 =
            // 34 calls, and 4 for each of 4 ports brings a node to 50.
            if (p == 1) {
                for (uint8_t s = 0; s < 16; ++s) {
                    on_ppcc_algo_config(port, s, &config);
                    on_ppcc_algo_config_params(port, s, &params);
                }
                on_ppcc_algo_config_sup(port, &sup, entries);
                on_ppcc_algo_counters(port, 0, &counters);
            }
            on_ppcc_general_settings(port, &general);
            on_ppcc_rp_parameters(port, &rp);
            on_ppcc_np_parameters(port, &np);
            on_ppcc_stats_query(port, &stats);
        }
    }
}

void BM_PpccExport(benchmark::State& state)
{
    Root();
    init_ppcc_plugin();
    uint64_t timestamp = 1000;
    fabprobe_skip_map_t none;
    for (auto _ : state) {
        state.PauseTiming();
        // Counts up from 1001, so no two sweeps of a run carry the same timestamp. Refilling is
        // kept off the clock.
        Sweep(++timestamp);
        state.ResumeTiming();
        export_ppcc_plugin_end(none);
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    finalize_ppcc_plugin();
}

// The same records written directly: runs of 16, then one record each.
void BM_PpccWriteEventTs(benchmark::State& state)
{
    Root();
    init_ppcc_plugin();
    // One sweep serves all iterations: the loop only reads the stored records, and they stay in
    // place until finalize.
    Sweep(1000);
    global_ctx_ppccdata_t* ctx = export_api_get_ppcc_context();
    const auto* meta = static_cast<const events_metadata_t*>(ctx->provider->data);
    for (auto _ : state) {
        // Writes 16 + 16 + 1 + 1 records and 4 for each port, 50 per node, matching the calls
        // Sweep() makes.
        for (auto& [guid, d] : *ctx->guid_to_data) {
            zur_api_write_event_ts(ctx->context, d->algo_config, 1000, meta->idx[PPCC_ALGO_CONFIG], 16);
            zur_api_write_event_ts(ctx->context, d->algo_config_params, 1000,
                                   meta->idx[PPCC_ALGO_CONFIG_PARAMS], 16);
            zur_api_write_event_ts(ctx->context, &d->algo_config_sup, 1000,
                                   meta->idx[PPCC_ALGO_CONFIG_SUPPORT], 1);
            zur_api_write_event_ts(ctx->context, &d->algo_counters, 1000, meta->idx[PPCC_ALGO_COUNTERS], 1);
            for (auto& [port, p] : *d->port_to_data) {
                zur_api_write_event_ts(ctx->context, &p->general_settings, 1000,
                                       meta->idx[PPCC_GENERAL_SETTINGS], 1);
                zur_api_write_event_ts(ctx->context, &p->rp_params, 1000, meta->idx[PPCC_RP_PARAMS], 1);
                zur_api_write_event_ts(ctx->context, &p->np_params, 1000, meta->idx[PPCC_NP_PARAMS], 1);
                zur_api_write_event_ts(ctx->context, &p->stats_query, 1000, meta->idx[PPCC_STATS_QUERY], 1);
            }
            // Called inside the timed loop once per node, 1,000 times an iteration.
            zur_api_force_write(ctx->context);
        }
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    finalize_ppcc_plugin();
}

} // namespace

BENCHMARK(BM_CsvPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvSplitOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpccExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpccWriteEventTs)->Unit(benchmark::kMillisecond);
