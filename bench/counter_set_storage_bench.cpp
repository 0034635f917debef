// The hot paths of the exporter's counter sets:
// - a storage hit (key built, mutex, hash lookup) against a bare
//   unordered_map find of the same key, on 1 and 4 threads;
// - joinedCounterSet on a hit against hashing the id sequence alone;
// - DataFragmentsRenderer::serializeCounterSet of a 140-byte row (100 + 40
//   bytes) with a serializer that writes nothing, with the heap
//   allocations per row after the first, against a memcpy of the same
//   bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/zur_counters_schema.h"
#include "filters/zur_instantiator.h"
#include "serializers/zur_data_fragments_renderer.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set_storage.h"
#include "sets/zur_counter_set_template.h"

#include "allocation_counter.h"

namespace {

using zur::data::CounterSet;
using zur::data::DataFragment;

zur_counters_schema_t* MakeSchema()
{
    zur_counters_schema_t* schema = zur_create_counters_schema();
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back("port_counter_" + std::to_string(i));
    std::vector<zur_counter_info_t> infos;
    for (const std::string& name : names) {
        zur_counter_info_t info = {};
        info.name = const_cast<char*>(name.c_str());
        info.description = const_cast<char*>("");
        info.units = const_cast<char*>("");
        info.data_type = ZUR_DATA_TYPE_UINT64;
        info.length = 8;
        infos.push_back(info);
    }
    zur_counters_schema_add_counter(schema, infos.data(), infos.size(), "g");
    zur_counters_schema_update_counter_offsets(schema);
    return schema;
}

// Fills the id with the bytes 0x30 to 0x3f, so each call yields the same id and the fixture's key
// does not change between runs.
zur::data::SchemaId BenchId()
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(0x30 + i);
    return zur::data::SchemaId(bytes);
}

// Asks the storage for the set once in the constructor, so the timed calls with the same id,
// schema and name find it there. The members id and name are declared last but are initialized
// before the constructor body runs, so the body may use them.
struct StorageFixture {
    StorageFixture()
    {
        schema = MakeSchema();
        storage.getCounterSet(id, schema, name);
    }
    ~StorageFixture() { zur_destroy_counters_schema(schema); }
    zur::data::CounterSetStorage storage;
    zur_counters_schema_t* schema = nullptr;
    const zur::data::SchemaId id = BenchId();
    const zur::prometheus::DataSetName name{"default"};
};

StorageFixture& Storage()
{
    // Initialization of a local static is thread-safe, so the four threads of BM_StorageHit share
    // one fixture and compete for the same storage.
    static StorageFixture fixture;
    return fixture;
}

void BM_StorageHit(benchmark::State& state)
{
    StorageFixture& f = Storage();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.storage.getCounterSet(f.id, f.schema, f.name));
    state.SetItemsProcessed(state.iterations());
}
// With several threads the rate is taken from wall-clock time, so waiting for the mutex counts;
// CPU time would hide a thread that sleeps.
BENCHMARK(BM_StorageHit)->Threads(1)->Threads(4)->UseRealTime();

void BM_BareMapFind(benchmark::State& state)
{
    StorageFixture& f = Storage();
    // A private copy of the cache, searched without a lock. The key, the name and the id joined by
    // a colon, is built once before the loop, so only the hash and the lookup are timed.
    std::unordered_map<std::string, std::shared_ptr<CounterSet>> map = f.storage.csetCache;
    const std::string key = f.name.str() + ":" + f.id.str();
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find(key));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareMapFind);

// Blocks whose bytes live in a vector.
class Block : public zur::prometheus::IDataBlock {
public:
    Block(const char* tag, size_t size) : tag_(tag), bytes_(size, 0x5a) {}
    zur::prometheus::DataAccessor<zur::prometheus::kDataAccessorCapacity> getData() const override
    {
        return zur::prometheus::DataAccessor<zur::prometheus::kDataAccessorCapacity>(bytes_.data(),
                                                                                     bytes_.size());
    }
    void getData(zur::prometheus::ByteVector& out) const override
    {
        out.assign(bytes_.begin(), bytes_.end());
    }
    // Grows the output only when it is too short and never shrinks it: 40 bytes at offset 100 need
    // 140. Bytes outside the copied range keep their values, and the returned length lets a caller
    // advance its offset.
    size_t copyDataTo(zur::prometheus::ByteVector& out, size_t offset) const override
    {
        if (out.size() < offset + bytes_.size()) out.resize(offset + bytes_.size());
        std::copy(bytes_.begin(), bytes_.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
        return bytes_.size();
    }
    const zur::prometheus::Tag& tag() const override { return tag_; }
    const boost::uuids::uuid& Id() const override { return id_; }
    zur::prometheus::SchemaTypeKey getSchemaTypeKey() const override { return {}; }
    size_t getDataSize() const override { return bytes_.size(); }
    size_t getAllocatedSize() const override { return bytes_.capacity(); }
    bool isCompressed() const override { return false; }
    // The benchmark never clones its blocks.
    std::shared_ptr<zur::prometheus::IDataBlock> clone(size_t, const void*,
                                                       PrometheusStatistics*) const override
    {
        return nullptr;
    }
    std::shared_ptr<zur::prometheus::IDataBlock> clone(zur::prometheus::ByteVector&&,
                                                       PrometheusStatistics*) const override
    {
        return nullptr;
    }

private:
    zur::prometheus::Tag tag_;
    boost::uuids::uuid id_{};
    std::vector<uint8_t> bytes_;
};

// A ready join of two fragments: a 12-counter template source, one set and block for each half of
// the counters, and the joined set. Each benchmark builds its own fixture, outside its timed loop.
struct JoinFixture {
    JoinFixture()
    {
        std::vector<zur::data::Counter> counters;
        for (int i = 0; i < 12; ++i)
            counters.emplace_back(std::string(i < 6 ? "counters." : "port_info.") + "field_" +
                                      std::to_string(i),
                                  "", "", 0, 0, 0u, 0u);
        source = std::make_shared<CounterSet>("x", "__xcset_template__", counters);
        auto a = std::make_shared<CounterSet>();
        auto b = std::make_shared<CounterSet>();
        // Equals the prefix of the second half of the source's names, and the second type name
        // passed to the renderer in BM_RenderRow.
        b->type_name_ = "port_info";
        for (int i = 0; i < 6; ++i) {
            a->counters_.emplace_back("field_" + std::to_string(i), "", "", 16 + 8 * i, 1, ZUR_BUILTIN_UINT64,
                                      ZUR_COUNTING_ABSOLUTE);
            b->counters_.emplace_back("field_" + std::to_string(i + 6), "", "", 8 * i, 1, ZUR_BUILTIN_UINT64,
                                      ZUR_COUNTING_ABSOLUTE);
        }
        fa.counterSet = a;
        fa.block = std::make_shared<Block>("A", 100);
        fa.timestamp = 5;
        fb.counterSet = b;
        fb.block = std::make_shared<Block>("B", 40);
        fb.timestamp = 9;
        // The group points at members of this same object, so a fixture must stay where it was
        // built; moving it would leave the pointers aimed at the old one.
        group = {&fa, &fb};
        joinTemplate = std::make_unique<zur::data::CounterSetTemplate>(
            *source, std::vector<std::vector<std::string>>{}, zur::data::CounterSetTemplateOptions{});
        // The first join happens here, so that the loop in BM_JoinedCounterSetHit repeats a
        // request already answered for this group. BM_RenderRow takes the result as the layout of
        // its rows.
        joined = joinTemplate->joinedCounterSet(group);
    }
    std::shared_ptr<CounterSet> source;
    DataFragment fa, fb;
    std::vector<const DataFragment*> group;
    std::unique_ptr<zur::data::CounterSetTemplate> joinTemplate;
    std::shared_ptr<CounterSet> joined;
};

void BM_JoinedCounterSetHit(benchmark::State& state)
{
    JoinFixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.joinTemplate->joinedCounterSet(f.group));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JoinedCounterSetHit);

void BM_HashIdSequence(benchmark::State& state)
{
    JoinFixture f;
    // The ids are copied out before the loop, which leaves only the hashing of the two-id sequence
    // in the timing.
    const std::vector<boost::uuids::uuid> ids = {f.fa.counterSet->id_, f.fb.counterSet->id_};
    for (auto _ : state)
        benchmark::DoNotOptimize(zur::data::JoinedCounterSetId::hashOf(ids));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashIdSequence);

// Holds the stream as a base class, because bases are constructed before members: a stream that
// was a member of SilentSerializer would not exist yet when PrometheusSerializer receives the
// reference.
struct StreamHolder {
    std::ostringstream out;
};

// StreamHolder has to stay first in this list, since bases are constructed in the order they are
// declared. The override discards the row, so the renderer's own work is what remains to be timed.
class SilentSerializer : private StreamHolder, public PrometheusSerializer {
public:
    SilentSerializer() : PrometheusSerializer(false, false, false, false, nullptr, out, false) {}
    void serializeCounterSet(const std::string&, const zur::prometheus::Tag& tag, const CounterSet&,
                             const zur_counters_data_t* block, uint64_t, const char*) override
    {
        // Marks the block pointer and the tag length as used, so the compiler cannot drop the work
        // that produced them.
        benchmark::DoNotOptimize(block);
        benchmark::DoNotOptimize(tag.length);
    }
};

void BM_RenderRow(benchmark::State& state)
{
    JoinFixture f;
    zur::data::DataFragmentsRenderer renderer({"counters", "port_info"});
    zur::data::filter::Instantiator instantiator({});
    SilentSerializer serializer;
    // One row is rendered before the counter is read, so allocations made only for the first row
    // stay out of the average.
    renderer.serializeCounterSet(f.group, *f.joined, instantiator, &serializer);
    // The counter covers the whole process, so the difference includes whatever else allocates
    // until the loop ends.
    const uint64_t before = g_allocations.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(renderer.serializeCounterSet(f.group, *f.joined, instantiator, &serializer));
    // An average over the iterations: 3,000 allocations in 1,000 rows would show as 3.
    state.counters["allocs_per_row"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderRow);

void BM_MemcpyRow(benchmark::State& state)
{
    // The same 100 and 40 bytes as the blocks in JoinFixture, so both benchmarks handle rows of
    // 140 bytes.
    std::vector<uint8_t> a(100, 1), b(40, 2), row(140);
    for (auto _ : state) {
        std::memcpy(row.data(), a.data(), a.size());
        std::memcpy(row.data() + 100, b.data(), b.size());
        benchmark::DoNotOptimize(row.data());
        // Makes the compiler treat the row as read by someone, so the copies of one iteration
        // cannot be skipped because the next overwrites them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcpyRow);

} // namespace
