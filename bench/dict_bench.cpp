// Dictionary get: what every option lookup of providers and exporters pays.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/zur_dict.h"

namespace {

// Owns a dictionary of numbered options and keeps the keys beside it, so the benchmarks can ask
// for names known to be present without building strings in the timed loop.
class Filled {
public:
    explicit Filled(int entries) : dict_(zur_dict_create())
    {
        for (int i = 0; i < entries; ++i) {
            keys_.push_back("prometheus-option-" + std::to_string(i));
            zur_dict_add(dict_, keys_.back().c_str(), "value");
        }
    }
    ~Filled() { zur_dict_delete(dict_); }
    // A copy would hold the same dictionary pointer, and both destructors would delete it.
    Filled(const Filled&) = delete;
    Filled& operator=(const Filled&) = delete;

    const zur_custom_options* dict() const { return dict_; }
    const std::vector<std::string>& keys() const { return keys_; }

private:
    zur_custom_options* dict_;
    std::vector<std::string> keys_;
};

void BM_DictGetHit(benchmark::State& state)
{
    Filled filled(static_cast<int>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        // Walks through the keys in turn, so that all entries are looked up and not one favoured
        // position: with 8 entries, pass 9 takes key 1. At least one entry is needed, or the
        // remainder would divide by zero.
        const std::string& key = filled.keys()[i++ % filled.keys().size()];
        benchmark::DoNotOptimize(zur_dict_get(filled.dict(), key.c_str()));
    }
}
BENCHMARK(BM_DictGetHit)->Arg(8)->Arg(80)->Arg(1000);

// The key asked for begins differently from the "prometheus-option-" keys, so the lookup cannot
// succeed at any size.
void BM_DictGetMiss(benchmark::State& state)
{
    Filled filled(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_dict_get(filled.dict(), "exporter-absent-option"));
}
BENCHMARK(BM_DictGetMiss)->Arg(8)->Arg(80)->Arg(1000);

} // namespace
