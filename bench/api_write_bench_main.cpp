// Events per second through zur_api_write_event_ts into 61,440-byte pages
// with no consumer attached: the hand-off only pads and swaps, so this
// measures the API's own cost over the copy.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "counters/zur_api.h"

namespace {

bool DeclareRecord(zur_api_context_t* context, zur_api_provider_t*)
{
    static const zur_api_event_field_info_t field = {"bytes", "", "uint8_t", 0, 64};
    uint8_t index = 0;
    return zur_api_add_event_type(context, "record", &field, 1, &index) == 0;
}

void BM_ApiWriteEventTs(benchmark::State& state)
{
    setenv("ZUR_API_SKIP_LOGGER_INIT", "1", 1);
    setenv("ZUR_API_ENABLE_EXPORT_MANAGER", "0", 1);
    zur_api_provider_t provider{};
    provider.provider_version = 1;
    provider.name = "bench";
    provider.initialize = &DeclareRecord;
    zur_api_params_t params{};
    params.buffer_size = 61440;
    zur_api_context_t* context = zur_api_create_context(&params, &provider);
    if (!context) {
        state.SkipWithError("context not created");
        return;
    }
    const auto batch = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> records(size_t(batch) * 64, 0x5a);
    uint64_t ts = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_api_write_event_ts(context, records.data(), ts++, 0, batch));
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * 64);
    zur_api_destroy_context(context);
}
BENCHMARK(BM_ApiWriteEventTs)->Arg(1)->Arg(16)->Arg(255);

} // namespace
