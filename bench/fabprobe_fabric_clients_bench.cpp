// The fabric-manager clients' hot paths against what they stand for:
// parsing a 100,000-port policy answer and publishing it against copying
// the verdict map; scope documents for 100,000 GUIDs against snprintf of
// the entries into one buffer; a 50,000-row snapshot against splitting its
// lines and fields.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/zur_json_parser.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "fabprobe/qvn/fabprobe_fabric_tracker.h"
#include "fabprobe/qvn/fabprobe_managed_telemetry.h"
#include "fabprobe/qvn/fabprobe_qvn.h"

// The host tool's typed lookups: defaults only.
bool get_bool_from_env(const char*, bool default_value)
{
    return default_value;
}
int get_int_from_env(const char*, int default_value)
{
    return default_value;
}

namespace {

using namespace zur::fabprobe::qvn;

constexpr int kPorts = 100000;

const zur::json::Document& PolicyAnswer()
{
    // Built on the first call and kept for the process. The benchmarks call this ahead of their
    // timed loops, so making the text and parsing it is not measured.
    static const zur::json::Document answer = [] {
        std::string text = "[";
        for (int i = 0; i < kPorts; ++i) {
            char entry[128];
            // Each pair of GUID and port occurs once: i = 41 gives GUID 1001 and port 2, and the
            // last, i = 99,999, gives 19c3 and port 40.
            std::snprintf(entry, sizeof entry,
                          "%s{\"node_guid\":\"%" PRIx64 "\",\"port_number\":%d,\"action\":\"isolate\"}",
                          i ? "," : "", static_cast<uint64_t>(0x1000 + i / 40), i % 40 + 1);
            text += entry;
        }
        return zur::json::Parse(text + "]");
    }();
    return answer;
}

void BM_ParseIsolatedPort(benchmark::State& state)
{
    const zur::json::Document& answer = PolicyAnswer();
    auto map = std::make_shared<QVNPortVerdictMap>();
    for (auto _ : state) {
        // Each pass parses into an empty map instead of overwriting the entries of the last one.
        // The clearing is timed along with the parse.
        map->clear();
        benchmark::DoNotOptimize(parse_isolated_port(&answer, map));
    }
    state.SetItemsProcessed(state.iterations() * kPorts);
}
BENCHMARK(BM_ParseIsolatedPort)->Unit(benchmark::kMillisecond);

void BM_PublishHandoff(benchmark::State& state)
{
    setenv("QVN_COLLECTION_ADDR", "localhost", 1);
    QVNDataCollectionManager manager;
    // After SkipWithError the loop below runs no iteration and the run is reported as failed.
    if (!manager.Initialize()) state.SkipWithError("initialize");
    // Filled once ahead of the loop, which keeps parsing out of the publishing time.
    parse_isolated_port(&PolicyAnswer(), manager.unhealthy_ports_response_map);
    for (auto _ : state)
        manager.PublishUnhealthyPortsHandoff();
    state.SetItemsProcessed(state.iterations() * kPorts);
}
BENCHMARK(BM_PublishHandoff)->Unit(benchmark::kMillisecond);

void BM_CopyVerdictMap(benchmark::State& state)
{
    auto map = std::make_shared<QVNPortVerdictMap>();
    parse_isolated_port(&PolicyAnswer(), map);
    for (auto _ : state) {
        // The copy is also destroyed in every iteration, so the figure covers freeing it.
        QVNPortVerdictMap copy = *map;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kPorts);
}
BENCHMARK(BM_CopyVerdictMap)->Unit(benchmark::kMillisecond);

// Answers every post with 200 and keeps nothing.
class DiscardingClient final : public fabprobe::HttpClient {
public:
    bool GetWithFailure(const std::string&, std::string&, zur::http::RequestFailure&) override
    {
        return false;
    }
    std::string Get(const std::string&) override { return {}; }
    std::string Post(const std::string&, std::string_view body, const std::string&) override
    {
        // Passes the body's address to an opaque use, so the compiler cannot drop the work of
        // building it.
        benchmark::DoNotOptimize(body.data());
        return {};
    }
    std::string Put(const std::string&, const std::string&, const std::string&) override { return {}; }
    std::string Custom(const std::string&, const std::string&) override { return {}; }
    long getLastResponseCode() const override { return 200; }
};

const guid_ports_map_t& Scope()
{
    static const guid_ports_map_t scope = [] {
        guid_ports_map_t map;
        // The GUIDs end at 0x7f0000000001869f, so each has 16 hex digits without padding. The
        // ports form the runs 1-3 and 7-8 and the single port 5, both shapes a range list can
        // hold.
        for (uint64_t g = 0; g < static_cast<uint64_t>(kPorts); ++g)
            map[0x7f00000000000000ull + g] = {1, 2, 3, 5, 7, 8};
        return map;
    }();
    return scope;
}

void BM_ScopeDocuments(benchmark::State& state)
{
    fabprobe::SetHttpClientFactoryForTesting([] { return std::make_unique<DiscardingClient>(); });
    const guid_ports_map_t& scope = Scope();
    for (auto _ : state)
        benchmark::DoNotOptimize(managed_telemetry_post_discovered_scope("http://peer", &scope));
    // The factory is global; resetting it keeps the discarding client from serving whatever runs
    // next in the process.
    fabprobe::SetHttpClientFactoryForTesting(nullptr);
    state.SetItemsProcessed(state.iterations() * scope.size());
}
BENCHMARK(BM_ScopeDocuments)->Unit(benchmark::kMillisecond);

void BM_ScopeSnprintf(benchmark::State& state)
{
    const guid_ports_map_t& scope = Scope();
    // An entry takes 52 bytes: 27 through the GUID, 13 up to the port list, 9 for 1-3,5,7-8 and 3
    // to close. At 64 bytes per GUID the buffer cannot fill up.
    std::string buffer(scope.size() * 64, '\0');
    for (auto _ : state) {
        size_t at = 0;
        // ports[1] is left out because it lies inside the run from ports[0] to ports[2]. The
        // format is fixed to the six ports Scope() stores, so the two must change together. The
        // next entry overwrites each terminating null.
        for (const auto& [guid, ports] : scope)
            at += std::snprintf(buffer.data() + at, buffer.size() - at,
                                "{\"guid\":\"0x%016" PRIx64 "\", \"ports\": \"%u-%u,%u,%u-%u\"},", guid,
                                ports[0], ports[2], ports[3], ports[4], ports[5]);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * scope.size());
}
BENCHMARK(BM_ScopeSnprintf)->Unit(benchmark::kMillisecond);

constexpr int kRows = 50000;

const std::string& SnapshotText()
{
    static const std::string text = [] {
        std::string body = "0123456789abcdef0123456789abcdef01234567\n"
                           "status,node_guid,port_id,port_lid,device_name,device_type,node_desc\n";
        for (int i = 0; i < kRows; ++i) {
            char row[160];
            // Row i = 33 reads A,0,100001_2,34,dev33,switch-x,node description 33: seven fields,
            // like the column line above. At 50,000 rows the fourth field does not wrap.
            std::snprintf(row, sizeof row, "A,0,%x_%d,%d,dev%d,switch-x,node description %d\n",
                          0x100000 + i / 32, i % 32 + 1, i % 60000 + 1, i, i);
            body += row;
        }
        return body;
    }();
    return text;
}

void BM_ParseSnapshot(benchmark::State& state)
{
    const std::string& text = SnapshotText();
    for (auto _ : state) {
        FabricSnapshot* snapshot = zur::fabprobe::fabric::parse_fabric_snapshot(text);
        benchmark::DoNotOptimize(snapshot);
        // The caller owns the snapshot and destroys it within the loop, so the time includes
        // tearing it down.
        zur::fabprobe::fabric::fabric_snapshot_destroy(snapshot);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseSnapshot)->Unit(benchmark::kMillisecond);

void BM_SplitSnapshot(benchmark::State& state)
{
    const std::string_view text = SnapshotText();
    for (auto _ : state) {
        size_t fields = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            // Starting at 0 counts the first field before a comma is looked for, so six commas
            // give 7 and the first line, which has none, gives 1.
            for (size_t at = 0; at != std::string_view::npos; at = line.find(',', at + 1))
                ++fields;
            start = end + 1;
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SplitSnapshot)->Unit(benchmark::kMillisecond);

} // namespace
