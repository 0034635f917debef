// The page path through the exporter manager to its plug-ins, the
// multirate decision, the status report and the opaque events extractor.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <msgpuck.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "data/zur_data_serializer.h"
#include "data/zur_opaque_events.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"
#include "exporters/zur_exporter_api.h"
#include "exporters/zur_exporter_manager.h"
#include "exporters/zur_exporter_status.h"
#include "exporters/zur_fb_event_record.h"
#include "exporters/zur_fb_records.h"
#include "exporters/zur_multirate_manager.h"
#include "exporters/zur_opaque_events_extractor.h"

namespace {

const std::string kPluginDir = ZUR_BENCH_EXPORTER_DIR;

void Quiet(int, const char*, ...) {}

std::vector<uint8_t> MakePage(bool first)
{
    std::vector<uint8_t> bytes(ZUR_DATA_PAGE_HEADER_SIZE + 4096);
    auto* page = reinterpret_cast<zur_data_page_t*>(bytes.data());
    page->page_size = bytes.size();
    page->filled_bytes = bytes.size();
    page->flags = first ? 1 : 0;
    strcpy(page->source_id, "host");
    strcpy(page->source_tag, "tag");
    return bytes;
}

zur_exporter_manager_t* Manager64()
{
    zur_set_log_func(Quiet, ZUR_LOG_LEVEL_ERROR);
    zur_custom_options* options = zur_dict_create();
    for (int i = 0; i < 64; ++i)
        zur_dict_add(options, ("exporter-i" + std::to_string(100 + i) + "-plugin").c_str(), "noop");
    zur_exporter_manager_t* manager =
        zur_exporter_manager_create(kPluginDir.c_str(), nullptr, nullptr, options, nullptr, false);
    zur_dict_delete(options);
    return manager;
}

void BM_ManagerProgress64(benchmark::State& state)
{
    zur_exporter_manager_t* manager = Manager64();
    if (!manager || zur_exporter_manager_get_loaded_count(manager) != 64) {
        state.SkipWithError("noop plug-ins not loaded");
        return;
    }
    zur_exporter_manager_start(manager);
    const auto page = MakePage(true);
    const auto* p = reinterpret_cast<const zur_data_page_t*>(page.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_exporter_manager_progress(manager, p, nullptr));
    zur_exporter_manager_delete(manager);
}
BENCHMARK(BM_ManagerProgress64);

// The limit: the same 64 progress functions called directly.
void BM_DirectProgress64(benchmark::State& state)
{
    void* library = dlopen((kPluginDir + "/libbench_noop_exporter.so").c_str(), RTLD_NOW);
    auto get =
        library ? reinterpret_cast<zur_exporter_get_api_t>(dlsym(library, "zur_exporter_get_api")) : nullptr;
    if (!get) {
        state.SkipWithError("noop plug-in not found");
        return;
    }
    const zur_exporter_api_t* api = get();
    std::vector<const zur_exporter_api_t*> tables(64, api);
    const auto page = MakePage(true);
    const auto* p = reinterpret_cast<const zur_data_page_t*>(page.data());
    for (auto _ : state) {
        bool all = true;
        for (const auto* t : tables)
            all &= t->progress(nullptr, p, nullptr);
        benchmark::DoNotOptimize(all);
    }
    dlclose(library);
}
BENCHMARK(BM_DirectProgress64);

void BM_MultirateDecision(benchmark::State& state)
{
    zur_multirate_manager_t* multirate = zur_multirate_manager_create();
    uint16_t index = 0;
    zur_multirate_manager_add(multirate, 60000000, &index);
    const auto first = MakePage(true);
    const auto next = MakePage(false);
    bool flip = false;
    for (auto _ : state) {
        const auto& page = flip ? first : next;
        flip = !flip;
        benchmark::DoNotOptimize(zur_multirate_manager_should_export_page(
            multirate, reinterpret_cast<const zur_data_page_t*>(page.data()), index));
    }
    zur_multirate_manager_destroy(multirate);
}
BENCHMARK(BM_MultirateDecision);

void BM_StatusReport64(benchmark::State& state)
{
    zur_exporter_manager_t* manager = Manager64();
    if (!manager) {
        state.SkipWithError("noop plug-ins not loaded");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_get_exporter_stats_json());
    zur_exporter_manager_delete(manager);
}
BENCHMARK(BM_StatusReport64)->Unit(benchmark::kMicrosecond);

const zur_type_definition_t* TypeOf(const void* user, const zur_schema_block_t*,
                                    const zur_event_header_t* header)
{
    const auto* schema = static_cast<const zur_schema_t*>(user);
    return schema->types[header->type_index];
}

bool Consume(zur_opaque_events_extractor_recipient_ctx* context, const char*, const char*,
             const zur_custom_options*, const uint8_t*, uint64_t, uint64_t, const void* data, uint32_t size)
{
    memcpy(reinterpret_cast<uint8_t*>(context), data, size);
    return true;
}

// A page of single 200-byte events; arg 0 extracts, arg 1 copies the
// payloads directly (the limit).
void BM_ExtractorSingles(benchmark::State& state)
{
    zur_set_log_func(Quiet, ZUR_LOG_LEVEL_ERROR);
    zur_type_system_t* ts = zur_create_type_system();
    uint8_t schema_index = 0;
    zur_schema_t* schema = zur_type_system_add_schema(ts, "opaque", 0x501, &schema_index);
    zur_opaque_events_t* writer = zur_opaque_events_create(schema);
    const zur_page_allocation_t record{};
    zur_page_manager_t* pm = zur_create_page_manager(1, 0, 64 * 1024, &record);
    zur_page_manager_set_type_system(pm, ts, ZUR_PAGE_MANAGER_BIND_STAGED);
    zur_data_page_t* page = zur_page_manager_swap_pages(pm);
    zur_data_serializer_t serializer{};
    zur_data_serializer_reset(&serializer, ts, page);
    const uint8_t app[16] = {};
    std::string payload(200, 'p');
    int events = 0;
    while (
        zur_opaque_events_write(writer, &serializer, 0, app, 0, 0, payload.data(), uint32_t(payload.size())))
        ++events;
    zur_data_page_consume_free_space(page, serializer.used);
    std::vector<uint8_t> sink(payload.size());
    zur_exporter_schema_manager_t lookup{};
    lookup.get_type_definition = TypeOf;
    lookup.user_data = schema;
    const zur_opaque_events_extractor_recipient_t recipient{
        Consume, nullptr, reinterpret_cast<zur_opaque_events_extractor_recipient_ctx*>(sink.data())};
    zur_opaque_events_extractor_t* extractor = zur_opaque_events_extractor_create(app, &recipient);
    // The limit copies the same payloads where they lie in the page.
    std::vector<const uint8_t*> payloads;
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(page);
        uint64_t at = ZUR_DATA_PAGE_HEADER_SIZE;
        while (at + 16 <= page->filled_bytes) {
            if (zur_data_block_get_type(bytes + at) == ZUR_SCHEMAS_BLOCK) {
                uint16_t size;
                memcpy(&size, bytes + at + 4, 2);
                at += size;
                continue;
            }
            zur_event_header_t header;
            memcpy(&header, bytes + at, sizeof(header));
            const uint64_t record = schema->types[header.type_index]->size;
            for (unsigned i = 0; i < header.num_events; ++i)
                payloads.push_back(bytes + at + 16 + i * record + ZUR_OPAQUE_EVENT_FIXED_SIZE);
            at += 16 + header.num_events * record;
        }
    }
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(zur_opaque_events_extractor_process_data_page(extractor, page, &lookup));
        } else {
            for (const uint8_t* at : payloads)
                memcpy(sink.data(), at, payload.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * events);
    zur_opaque_events_extractor_delete(extractor);
    zur_opaque_events_delete(writer);
    zur_destroy_page_manager(pm);
    zur_destroy_type_system(ts);
}
BENCHMARK(BM_ExtractorSingles)->Arg(0)->Arg(1);

// A 100-counter block packed as an "flb_std" record (arg 0) against bare
// msgpuck encoding of the same keys and values into a reused buffer (arg 1).
void BM_CountersRecord100(benchmark::State& state)
{
    constexpr int kCounters = 100;
    std::vector<uint8_t> block(16 + kCounters * 8);
    std::vector<std::string> names;
    std::vector<zur_counter_set_element_t> elements(kCounters);
    std::vector<uint8_t> skip(kCounters, 0);
    for (int i = 0; i < kCounters; ++i) {
        names.push_back("port_xmit_counter_" + std::to_string(i));
        uint64_t value = uint64_t(i) * 1000003u;
        memcpy(block.data() + 16 + i * 8, &value, 8);
    }
    for (int i = 0; i < kCounters; ++i) {
        elements[i].name = names[i].data();
        elements[i].name_len = names[i].size();
        elements[i].offset = 16 + uint64_t(i) * 8;
        elements[i].field_type = 1;
    }
    zur_counter_set_t set{};
    set.num_elements = kCounters;
    set.elements = elements.data();
    set.skip = skip.data();
    set.filtered_size = kCounters;
    zur_msgpack_sbuffer buffer;
    std::vector<char> bare(16384);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            zur_counter_block_to_msgpack_filtered(&buffer, block.data(), block.size(), &set, "host1",
                                                  "flb_std");
            benchmark::DoNotOptimize(buffer.size);
        } else {
            char* w = mp_encode_array(bare.data(), 2);
            w = mp_encode_double(w, 1.5);
            w = mp_encode_map(w, kCounters + 3);
            w = mp_encode_str(w, "timestamp", 9);
            w = mp_encode_uint(w, 1500000);
            w = mp_encode_str(w, "type", 4);
            w = mp_encode_str(w, "counters", 8);
            w = mp_encode_str(w, "source", 6);
            w = mp_encode_str(w, "host1", 5);
            for (int i = 0; i < kCounters; ++i) {
                w = mp_encode_str(w, names[i].data(), uint32_t(names[i].size()));
                uint64_t value;
                memcpy(&value, block.data() + 16 + i * 8, 8);
                w = mp_encode_uint(w, value);
            }
            benchmark::DoNotOptimize(w);
        }
    }
    zur_msgpack_sbuffer_destroy(&buffer);
}
BENCHMARK(BM_CountersRecord100)->Arg(0)->Arg(1);

// A 20-field event packed as an "flb_std" record through its field set
// (arg 0) against bare msgpuck encoding of the same entries (arg 1).
void BM_EventRecord20(benchmark::State& state)
{
    constexpr int kFields = 20;
    std::vector<std::string> names;
    std::vector<zur_type_field_info_t> fields;
    for (int i = 0; i < kFields; ++i)
        names.push_back("port_field_" + std::to_string(i));
    for (int i = 0; i < kFields; ++i)
        fields.push_back({names[i].c_str(), "", "uint64_t", 0, 1});
    zur_type_system_t* types = zur_create_type_system();
    uint8_t index = 0, type = 0;
    zur_schema_t* schema = zur_type_system_add_schema(types, "prov", 0x00000501, &index);
    zur_schema_add_type(schema, "port_event", fields.data(), fields.size(), &type);
    zur_type_system_update_md5_hashes(types);
    zur::FieldSet field_set;
    field_set.initializeFromFile(types, nullptr);
    field_set.updateWithNewSchemas(types, false);
    zur_schema_block_t block{};
    zur_schema_block_fill(&block, types);
    field_set.SaveLastSchemaBlock(&block);
    zur_event_header_t header{};
    header.timestamp = 1500000;
    header.schema_index = 0;
    header.type_index = type;
    header.num_events = 1;
    uint64_t values[kFields];
    for (int i = 0; i < kFields; ++i)
        values[i] = uint64_t(i) * 1000003u;
    zur_msgpack_sbuffer buffer;
    std::vector<char> bare(16384);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            buffer.size = 0;
            zur::field_set_msgpack_ctx::pack(&buffer, &field_set, values, sizeof values, &header, "host1",
                                             "flb_std");
            benchmark::DoNotOptimize(buffer.size);
        } else {
            char* w = mp_encode_array(bare.data(), 2);
            w = mp_encode_double(w, 1.5);
            w = mp_encode_map(w, kFields + 4);
            w = mp_encode_str(w, "timestamp", 9);
            w = mp_encode_uint(w, 1500000);
            w = mp_encode_str(w, "type", 4);
            w = mp_encode_str(w, "events", 6);
            w = mp_encode_str(w, "type_name", 9);
            w = mp_encode_str(w, "port_event", 10);
            w = mp_encode_str(w, "source", 6);
            w = mp_encode_str(w, "host1", 5);
            for (int i = 0; i < kFields; ++i) {
                w = mp_encode_str(w, names[i].data(), uint32_t(names[i].size()));
                w = mp_encode_uint(w, values[i]);
            }
            benchmark::DoNotOptimize(w);
        }
    }
    if (state.range(0) == 0 && buffer.size == 0) state.SkipWithError("no record packed");
    zur_msgpack_sbuffer_destroy(&buffer);
    zur_destroy_type_system(types);
}
BENCHMARK(BM_EventRecord20)->Arg(0)->Arg(1);

} // namespace
