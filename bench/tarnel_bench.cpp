// The Elasticsearch exporter's hot paths: building a 300-document bulk body
// against concatenating the same texts into a reserved string, and the
// outbound worker's Submit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/zur_log.h"
#include "exporters/tarnel/zur_elk_service.h"
#include "exporters/tarnel/zur_elk_writer.h"

namespace {

// The documents differ only in port_rcv_data, which runs from 0 to 299000 in steps of 1000, so
// their lengths vary by at most five characters.
std::vector<std::string> Documents()
{
    std::vector<std::string> docs;
    for (int i = 0; i < 300; ++i)
        docs.push_back(R"({"timestamp":1700000000123456,"@timestamp":"2023-11-14T22:13:20.123456",)"
                       R"("tags":{"node":"host1","granularity":"NODE","NODE":0},"values":{"port_rcv_data":)" +
                       std::to_string(i * 1000) + "}}");
    return docs;
}

void BM_BulkBody(benchmark::State& state)
{
    const auto docs = Documents();
    for (auto _ : state) {
        std::string body = zur::exporter::BuildBulkBody(docs);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_BulkBody);

void BM_ConcatenateReserved(benchmark::State& state)
{
    const auto docs = Documents();
    // The total is summed before the timed loop, so an iteration pays for one reserve and 300
    // appends that never outgrow it. Nothing goes between the texts, which leaves the plain
    // copying cost to read BM_BulkBody against.
    size_t size = 0;
    for (const auto& d : docs)
        size += d.size();
    for (auto _ : state) {
        std::string body;
        body.reserve(size);
        for (const auto& d : docs)
            body.append(d);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_ConcatenateReserved);

void BM_WorkerSubmit(benchmark::State& state)
{
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
    zur::exporter::OutboundWorker worker([](zur::exporter::DocumentBatch) {}, 4096, nullptr);
    // The batch starts out default-constructed and gets no documents, and the worker's callback
    // does nothing, so the loop times the hand-over itself.
    zur::exporter::DocumentBatch batch;
    for (auto _ : state) {
        worker.Submit(std::move(batch));
    }
}
BENCHMARK(BM_WorkerSubmit);

} // namespace
