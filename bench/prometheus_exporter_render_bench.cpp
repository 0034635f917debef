// A scrape of cached sources as Prometheus text on one thread: N sources of
// one counter block each (13 counters), every block served (incremental
// updates off), and an incremental scrape with nothing changed or with one
// block changed; plus the intake of one page through the plain entry.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

// Fills an exporter with the wanted number of sources and lets the benchmarks scrape it by calling
// the request handler directly, without a network. The incremental setting is in the environment
// while the exporter is created and filled, and is removed afterwards. handle and exporter are the
// same object, released once through handle. The fixture outlives it, since members are destroyed
// after the destructor body.
struct Cached {
    explicit Cached(int sources, bool incremental)
    {
        setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", incremental ? "true" : "false", 1);
        handle = zur_create_pt_exporter(nullptr);
        exporter = reinterpret_cast<PrometheusExporter*>(handle);
        for (int i = 0; i < sources; ++i) {
            auto page = fixture.Page(0);
            page->source("host" + std::to_string(i), "nic");
            zur_pt_exporter_export_data_page(handle, page->page(), fixture.types, nullptr);
        }
        unsetenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES");
    }
    ~Cached() { zur_destroy_pt_exporter(handle); }
    size_t Scrape(const std::string& client)
    {
        std::ostringstream out;
        yrn::http::Parameters response;
        exporter->handleRequest(client, "/metrics", {}, {}, "GET", "", out, response);
        return out.str().size();
    }
    zur::test::SerializerFixture fixture;
    zur_pt_exporter_t* handle = nullptr;
    PrometheusExporter* exporter = nullptr;
};

constexpr int kCountersPerBlock = 13;

void BM_RenderAllBlocks(benchmark::State& state)
{
    Cached cached(static_cast<int>(state.range(0)), false);
    size_t bytes = 0;
    for (auto _ : state)
        bytes += cached.Scrape("127.0.0.1:1");
    // With 10,000 sources one scrape counts as 130,000 items; the 13 has to match the block that
    // the fixture's Page(0) produces.
    state.SetItemsProcessed(state.iterations() * state.range(0) * kCountersPerBlock);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderAllBlocks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IncrementalScrapeNothingChanged(benchmark::State& state)
{
    Cached cached(static_cast<int>(state.range(0)), true);
    // The untimed scrape takes everything the setup cached. The timed ones use the same client
    // string, so they count as later scrapes of that client.
    cached.Scrape("127.0.0.1:1");
    for (auto _ : state)
        benchmark::DoNotOptimize(cached.Scrape("127.0.0.1:1"));
}
BENCHMARK(BM_IncrementalScrapeNothingChanged)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One block changed between scrapes: the walk over every source again.
void BM_IncrementalScrapeOneChanged(benchmark::State& state)
{
    Cached cached(static_cast<int>(state.range(0)), true);
    cached.Scrape("127.0.0.1:1");
    auto page = cached.fixture.Page(0);
    // host0 exists since the setup, so the number of sources stays the same. The export sits
    // inside the timed loop, so a result includes one page intake besides the scrape.
    page->source("host0", "nic");
    for (auto _ : state) {
        zur_pt_exporter_export_data_page(cached.handle, page->page(), cached.fixture.types, nullptr);
        benchmark::DoNotOptimize(cached.Scrape("127.0.0.1:1"));
    }
}
BENCHMARK(BM_IncrementalScrapeOneChanged)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IntakeOnePage(benchmark::State& state)
{
    Cached cached(0, true);
    // The argument is narrowed to 8 bits, so it must not exceed 255. A page counts as one item
    // more than the argument: 2 for Arg(1), 101 for Arg(100).
    auto page = cached.fixture.Page(static_cast<uint8_t>(state.range(0)));
    for (auto _ : state)
        zur_pt_exporter_export_data_page(cached.handle, page->page(), cached.fixture.types, nullptr);
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1));
}
BENCHMARK(BM_IntakeOnePage)->Arg(1)->Arg(100);

} // namespace
