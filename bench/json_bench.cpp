// Canonical text and parsing of a schema-sized document.

#include <benchmark/benchmark.h>

#include <string>

#include "common/zur_json.h"

namespace {

using zur::json::Document;

// About the size of a provider's type system: 8 types of 24 fields.
Document MidSizeDocument()
{
    // Holds 8 * 24 = 192 field objects in all.
    Document types = Document::array();
    for (int t = 0; t < 8; ++t) {
        Document fields = Document::array();
        for (int f = 0; f < 24; ++f) {
            // Each inner pair is a key and its value. Field 3, for example, gets offset 24 and
            // index 0, and the last field sits at offset 184, which fits the type's size of 192.
            fields.push_back({{"field_name", "field_" + std::to_string(f)},
                              {"description", "counter/metric number " + std::to_string(f)},
                              {"type_name", "uint64_t"},
                              {"counting_mode", "RUNNING_SUM"},
                              {"offset", f * 8},
                              {"type_size", 8},
                              {"index", f == 0 ? 1 : 0}});
        }
        // The moved array is not used again, as each turn of the loop declares a new one.
        types.push_back({{"name", "type_" + std::to_string(t)},
                         {"size", 24 * 8},
                         {"fields", std::move(fields)},
                         {"type_index", t}});
    }
    return {{"title", "Telvane schema"},
            {"zur_version", "1.5.0"},
            {"provider_name", "bench"},
            {"provider_version", "1.0.0"},
            {"types", std::move(types)}};
}

void BM_CanonicalText(benchmark::State& state)
{
    // Built before the loop, so only the conversion to text is timed.
    const Document document = MidSizeDocument();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = zur::json::CanonicalText(document);
        // Adds up over all iterations, because SetBytesProcessed expects the total of the run.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CanonicalText);

void BM_CompactTextPlainSlashes(benchmark::State& state)
{
    const Document document = MidSizeDocument();
    for (auto _ : state) {
        // The descriptions contain "counter/metric", so the slash setting has slashes to act on in
        // all 192 fields.
        std::string text = zur::json::CompactText(document, zur::json::Slashes::kPlain);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_CompactTextPlainSlashes);

void BM_ParseCanonicalText(benchmark::State& state)
{
    // The document behind this text is a temporary, and only the text is kept for the loop.
    const std::string text = zur::json::CanonicalText(MidSizeDocument());
    for (auto _ : state) {
        Document document = zur::json::Parse(text);
        benchmark::DoNotOptimize(document);
    }
    // Every pass parses the same text, so the total is its size times the iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCanonicalText);

} // namespace
