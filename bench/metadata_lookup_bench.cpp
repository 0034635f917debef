// Label lookup of a rendered block against a bare hash lookup of the same
// key text, a refresh outside its interval against one clock read,
// lookups from several threads and while a refresh runs a 2 s command, and
// the level labels of a series against copying the constant labels alone.

#include <benchmark/benchmark.h>

#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "common/zur_timestamp.h"
#include "metadata/zur_metadata_labels.h"

namespace {

using zur::data::MetadataFile;
using zur::data::MetadataStorage;

// One storage with a single metadata file, and a counter block whose guid and port spell the key
// of one row, "0011223344556677_1". The same rows are copied into a plain hash map, so both
// lookups search equal data.
struct Fixture {
    alignas(8) unsigned char block[64] = {};
    zur::data::CounterSet set;
    MetadataStorage storage;
    std::unordered_map<std::string, std::map<std::string, std::string>> bare;

    Fixture()
    {
        zur::data::Counter guid("port_guid", "port_guid", "", 8, 1, ZUR_BUILTIN_UINT64,
                                ZUR_COUNTING_ABSOLUTE);
        guid.is_hex_ = true;
        zur::data::Counter port("port_num", "port_num", "", 16, 1, ZUR_BUILTIN_UINT32, ZUR_COUNTING_ABSOLUTE);
        port.is_hex_ = false;
        set.type_name_ = "ports";
        set.id_ = boost::uuids::random_generator()();
        set.label_counters_ = {guid, port};
        const uint64_t g = 0x0011223344556677ULL;
        const uint32_t p = 1;
        // The offsets 8 and 16 repeat the numbers given to the two counters above; change them
        // together.
        std::memcpy(block + 8, &g, 8);
        std::memcpy(block + 16, &p, 4);
        auto file = std::make_shared<MetadataFile>("bench", zur::data::MetadataKeyGroups{}, nullptr);
        file->with_indexFields({{"port_guid"}, {"port_number", "port_num"}});
        zur::data::MetadataRows rows;
        for (int i = 0; i < 1000; ++i)
            rows["00112233445566" + std::to_string(i) + "_1"] = {{"role", "r"}};
        // The loop already made this key at i = 77 ("00112233445566" + "77" + "_1"), so this
        // assignment replaces that row's labels and the table holds 1000 rows, not 1001.
        rows["0011223344556677_1"] = {{"role", "uplink"}, {"tier", "spine"}};
        file->with_metadata("bench", rows);
        bare = rows;
        storage.insert("ports", file);
    }
    const zur_counters_data_t* data() const { return reinterpret_cast<const zur_counters_data_t*>(block); }
};

// Built on first use, and only once even when several benchmark threads arrive together. The
// benchmarks that use it share its storage, so one that changes a setting must put it back.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_GetMetadata(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.storage.getMetadata("s", f.set, f.data()));
}
// Runs with 1, 2 and 4 threads. Real time is reported because time spent waiting for a lock would
// not show up as CPU time.
BENCHMARK(BM_GetMetadata)->ThreadRange(1, 4)->UseRealTime();

// The key is ready-made and the labels are copied into a new map, so the figure covers one hash
// find and one map copy. The iterator is used unchecked because the fixture always inserts this
// row.
void BM_BareHashLookup(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string key = "0011223344556677_1";
    for (auto _ : state) {
        auto it = f.bare.find(key);
        benchmark::DoNotOptimize(std::map<std::string, std::string>(it->second));
    }
}
BENCHMARK(BM_BareHashLookup);

// The variable is set before the storage is built, and the first refresh runs outside the timed
// loop. With an interval of 3600 seconds the timed calls fall inside it; BM_TimestampNow gives the
// clock read to compare with.
void BM_RefreshOutsideInterval(benchmark::State& state)
{
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "3600", 1);
    MetadataStorage storage;
    storage.refresh();
    for (auto _ : state)
        benchmark::DoNotOptimize(storage.refresh());
}
BENCHMARK(BM_RefreshOutsideInterval);

// The storage mutex is held for a whole refresh pass, generation command
// included: a lookup meanwhile waits for the command to end.
void BM_GetMetadataDuringCommand(benchmark::State& state)
{
    Fixture& f = Shared();
    f.storage.command_ = "sleep 2";
    // Ten seconds leaves the 2 s command room to finish before the timeout.
    f.storage.generation_timeout_sec_ = 10;
    for (auto _ : state) {
        {
            // Zeroing both times makes the next refresh due again in every round. The inner scope
            // releases the mutex before the lookup below, which takes it on this same thread and
            // would otherwise deadlock.
            std::lock_guard<std::mutex> lock(f.storage.mutex_);
            f.storage.last_refresh_usec_ = 0;
            f.storage.last_generation_usec_ = 0;
        }
        std::thread refresh([&] { f.storage.refresh(); });
        // Give the pass time to take the mutex and start the command.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The clock starts about 100 ms into the 2 s command, so a lookup that waits for its end
        // should show roughly 1900 ms.
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.storage.getMetadata("s", f.set, f.data()));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The thread must be joined before it goes out of scope, or the program terminates;
        // joining also ends the pass before the next round resets the times.
        refresh.join();
    }
    // The storage is shared, so a command left here would run in later refreshes.
    f.storage.command_.clear();
}
// Each round lasts about 2 s, so the count is fixed at 3. Manual time reports only the measured
// wait, not the sleep or the join.
BENCHMARK(BM_GetMetadataDuringCommand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Ten constant labels and one device row of a source id.
struct LevelFixture {
    MetadataStorage storage;
    std::map<std::string, std::string> constants;
    std::unordered_map<std::string, std::string> series = {{"device", "brx4_0"}, {"port", "1"}};

    LevelFixture()
    {
        for (int i = 0; i < 10; ++i)
            constants["constant_" + std::to_string(i)] = "value_" + std::to_string(i);
        // This is a static member, so the labels stay set for the whole process, not just for this
        // fixture.
        zur::data::CounterSet::constant_labels_ = constants;
        auto file = std::make_shared<MetadataFile>(std::string(), zur::data::MetadataKeyGroups{}, nullptr);
        file->with_indexFields({{"device"}});
        zur::data::MetadataRows rows;
        // Makes brx4_0 to brx4_15; the series' device, brx4_0, matches the first row.
        for (int i = 0; i < 16; ++i)
            rows["brx4_" + std::to_string(i)] = {{"role", "uplink"}, {"tier", "spine"}};
        file->with_metadata(std::string(), rows);
        storage.source_files_["src"] = file;
    }
};

void BM_ResolveLevelLabels(benchmark::State& state)
{
    static LevelFixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataStorage::resolveLevelLabels(&f.storage, "src", f.series));
}
BENCHMARK(BM_ResolveLevelLabels);

// Copies ten labels and does no row lookup, so the gap to BM_ResolveLevelLabels is the cost of
// resolving the levels.
void BM_CopyConstantLabels(benchmark::State& state)
{
    static LevelFixture f;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::map<std::string, std::string>(f.constants));
}
BENCHMARK(BM_CopyConstantLabels);

void BM_TimestampNow(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zur_take_timestamp());
}
BENCHMARK(BM_TimestampNow);

} // namespace
