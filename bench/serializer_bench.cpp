// Events written per second into a page through the data serializer,
// against a plain memcpy of the same bytes (the physical limit).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "data/zur_data_serializer.h"
#include "data/zur_page_manager.h"

namespace {

constexpr uint64_t kPageSize = 1 << 20;

// Sets up a page bound to a one-field record type, shared by both benchmarks so that they write to
// the same kind of memory. The page comes from the manager, so the destructor releases the manager
// first and then the type system bound to it.
struct Fixture {
    explicit Fixture(uint16_t type_size)
    {
        ts = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(ts, "bench", 0x501, &index);
        const zur_type_field_info_t field = {"bytes", "", "uint8_t", 0, type_size};
        zur_schema_add_type(schema, "record", &field, 1, nullptr);
        const zur_page_allocation_t record{};
        pm = zur_create_page_manager(1, 0, kPageSize, &record);
        zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED);
        page = zur_page_manager_swap_pages(pm);
        // 255 events are the largest batch registered below. Both benchmarks read `batch` events
        // from here, so a larger batch needs a larger buffer.
        events.assign(size_t(type_size) * 255, 0x5a);
    }
    ~Fixture()
    {
        zur_destroy_page_manager(pm);
        zur_destroy_type_system(ts);
    }
    zur_type_system_t* ts;
    zur_page_manager_t* pm;
    zur_data_page_t* page;
    std::vector<uint8_t> events;
};

void BM_SerializerWriteEvents(benchmark::State& state)
{
    const uint16_t size = static_cast<uint16_t>(state.range(0));
    const uint32_t batch = static_cast<uint32_t>(state.range(1));
    Fixture f(size);
    // The fill level of a fresh page, to which the loop returns whenever the page is full.
    const uint64_t start = f.page->filled_bytes;
    zur_data_serializer_t serializer{};
    uint64_t written = 0;
    for (auto _ : state) {
        zur_data_serializer_reset(&serializer, f.ts, f.page);
        const uint32_t n =
            zur_data_serializer_write_events_ts(&serializer, 0, 0, f.events.data(), batch, 1234);
        // Fewer events than asked for means the page has no room left. The partial write is not
        // committed or counted, though the time of this iteration is still measured.
        if (n < batch) {
            f.page->filled_bytes = start; // full: start the page over
            continue;
        }
        // Advances the fill level past the block just written; without it the next reset would
        // begin at the same place again.
        zur_data_page_consume_free_space(f.page, serializer.used);
        written += n;
    }
    benchmark::DoNotOptimize(f.page);
    state.SetItemsProcessed(static_cast<int64_t>(written));
    state.SetBytesProcessed(static_cast<int64_t>(written * size));
}

// The same bytes (header and events) copied into the same page.
void BM_MemcpySameBytes(benchmark::State& state)
{
    const uint16_t size = static_cast<uint16_t>(state.range(0));
    const uint32_t batch = static_cast<uint32_t>(state.range(1));
    Fixture f(size);
    const uint64_t start = f.page->filled_bytes;
    // A 16-byte header plus the events: 80 bytes for one event of 64, 2064 for 32 of them, and
    // 65,296 for 255 events of 256. At most 16 of the largest blocks fit into the 1 MiB page.
    const uint64_t block = 16 + uint64_t(batch) * size;
    uint8_t header[16] = {'Z', 'U', 'R', 'E'};
    uint64_t written = 0;
    for (auto _ : state) {
        uint8_t* base = reinterpret_cast<uint8_t*>(f.page);
        // Tested before copying, so nothing is written past the page. Starting over costs one
        // iteration without events, as in the serializer benchmark.
        if (f.page->filled_bytes + block > kPageSize) {
            f.page->filled_bytes = start;
            continue;
        }
        memcpy(base + f.page->filled_bytes, header, 16);
        memcpy(base + f.page->filled_bytes + 16, f.events.data(), block - 16);
        f.page->filled_bytes += block;
        written += batch;
        // Keeps the compiler from dropping the copies, whose result is not read here.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(written));
    state.SetBytesProcessed(static_cast<int64_t>(written * size));
}

} // namespace

// The arguments are event size and batch size: a single event, where the header weighs most, a
// medium batch, and a batch of 255 larger events. Both benchmarks use the same pairs so that their
// rows can be compared.
BENCHMARK(BM_SerializerWriteEvents)->Args({64, 1})->Args({64, 32})->Args({256, 255});
BENCHMARK(BM_MemcpySameBytes)->Args({64, 1})->Args({64, 32})->Args({256, 255});
