/*
 * Tests the C functions around the schema manager, both on a manager made by the caller and on the
 * one global instance, and ends with the C++ class used directly. Schemas are written to scratch
 * folders under names made from their ids, and lookups by id must find them there or in the cache.
 * The global instance is handed out with its mutex held, so a get must be paired with a release
 * before another lookup can go on. The threaded tests check that loads and saves can overlap
 * without losing or doubling a schema.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "data/schema_manager_test_support.h"
#include "data/zur_schema_manager.h"
#include "data/zur_schema_manager_api.h"

namespace {

using zur::json::Document;
using zur::test::ScratchDir;

// Stores a schema where a manager will look for it: the file name carries the id, and the content
// is the canonical text that the id is taken from. Returns the id for the lookup.
std::string PutSchema(const ScratchDir& dir, const Document& schema)
{
    const std::string id = zur::test::IdOf(schema);
    zur::test::WriteAll(dir.file("schema_" + id + ".json"), zur::json::CanonicalText(schema));
    return id;
}

TEST(SchemaManagerApiTest, HandleFamily)
{
    zur_schema_manager_destroy(nullptr);
    zur_schema_manager_t* manager = zur_schema_manager_create();
    ASSERT_NE(manager, nullptr);
    ScratchDir dir;
    const std::string event = PutSchema(dir, zur::test::EventSchemaJson("fabric"));
    const std::string counters = PutSchema(dir, zur::test::CountersSchemaJson("ports"));
    zur_schema_manager_set_schema_dir(manager, dir.path().c_str());

    zur_schema_t* schema = zur_schema_manager_get_events_schema(manager, event.c_str());
    ASSERT_NE(schema, nullptr);
    EXPECT_STREQ(schema->name, "fabric");
    EXPECT_NE(zur_schema_manager_get_counters_schema(manager, counters.c_str()), nullptr);
    // The event schema is already loaded under this id, yet asking for it as a counters schema
    // must give null: the kind has to match as well as the id.
    EXPECT_EQ(zur_schema_manager_get_counters_schema(manager, event.c_str()), nullptr);
    EXPECT_STREQ(zur_schema_manager_get_builtin_schema(manager)->name, "<built-in>");

    // One digit short, a full 32 characters with a "g" that is no hex digit, and empty. A
    // malformed id throws, whereas a well-formed but unknown one gives null.
    for (const char* bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg", ""}) {
        EXPECT_THROW(zur_schema_manager_get_events_schema(manager, bad), std::invalid_argument) << bad;
        EXPECT_THROW(zur_schema_manager_get_counters_schema(manager, bad), std::invalid_argument) << bad;
    }
    zur_schema_manager_destroy(manager);
}

// Runs `call` on another thread; false when it does not end within the
// deadline (a global mutex left locked).
template <typename Call> bool EndsInTime(Call call)
{
    std::packaged_task<void()> task(call);
    // Taken before the task is moved into the thread, since the moved-from task no longer has a
    // state to ask.
    std::future<void> done = task.get_future();
    // Detached because a join would hang on a call that never ends. The future of a packaged_task
    // doesn't block when destroyed, unlike one from std::async, so the deadline really returns.
    std::thread(std::move(task)).detach();
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(GlobalSchemaManagerTest, LookupsSetTheFolderAndKeepWhatIsCached)
{
    ScratchDir first;
    ScratchDir second;
    const std::string a = PutSchema(first, zur::test::EventSchemaJson("fabric", "a"));
    const std::string b = PutSchema(second, zur::test::EventSchemaJson("fabric", "b"));
    const std::string c = PutSchema(second, zur::test::CountersSchemaJson("ports"));

    zur_schema_t* found = zur_global_schema_manager_get_events_schema(a.c_str(), first.path().c_str());
    ASSERT_NE(found, nullptr);
    // Schema b lies in the second folder only, so a search in the first one finds nothing.
    EXPECT_EQ(zur_global_schema_manager_get_events_schema(b.c_str(), first.path().c_str()), nullptr);
    // The folder changes but the pointer stays: a cached schema is returned without its file being
    // in the new folder.
    EXPECT_EQ(zur_global_schema_manager_get_events_schema(a.c_str(), second.path().c_str()), found);
    EXPECT_NE(zur_global_schema_manager_get_counters_schema(c.c_str(), second.path().c_str()), nullptr);

    zur_schema_manager_t* global = zur_get_global_schema_manager();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->getSchemaDir(), second.path());
    // Gives back the mutex taken by the get above; without it, the lookups of later tests would
    // block.
    zur_release_global_schema_manager();
}

TEST(GlobalSchemaManagerTest, InvalidIdThrowsAndReleasesTheMutex)
{
    ScratchDir dir;
    EXPECT_THROW(
        zur_global_schema_manager_get_counters_schema("0123456789abcdef0123456789abcde", dir.path().c_str()),
        std::invalid_argument);
    EXPECT_THROW(zur_global_schema_manager_get_events_schema("xyz", dir.path().c_str()),
                 std::invalid_argument);
    // Runs on another thread, so a mutex left locked by the throwing calls shows up as a timeout
    // and not as a hang of the whole test. The id is well-formed but has no file, so the call
    // itself doesn't throw.
    EXPECT_TRUE(EndsInTime([&] {
        zur_global_schema_manager_get_events_schema("0123456789abcdef0123456789abcdef", dir.path().c_str());
    }));
}

TEST(GlobalSchemaManagerTest, ConcurrentUseFromSeveralThreads)
{
    ScratchDir dir;
    constexpr int kSchemas = 8;
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    for (int i = 0; i < kSchemas; ++i) {
        const Document schema =
            zur::test::EventSchemaJson("fabric", ("concurrent " + std::to_string(i)).c_str());
        ids.push_back(zur::test::IdOf(schema));
        texts.push_back(zur::json::CanonicalText(schema));
        // Schemas with an even index are on disk from the start; the odd ones get their file only
        // when a thread saves them.
        if (i % 2 == 0) zur::test::WriteAll(dir.file("schema_" + ids.back() + ".json"), texts.back());
    }

    // Received schemas are written to the manager's folder: name it before
    // any thread saves (lookups name it too, but may come later).
    zur_schema_manager_set_schema_dir(zur_get_global_schema_manager(), dir.path().c_str());
    // Has to come before the threads start, as they would otherwise wait for the mutex without
    // end.
    zur_release_global_schema_manager();

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // `t` is copied because the loop changes it while the threads run; the shared data
        // outlives them through the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // The offset by `t` makes the threads work on different schemas at the same time:
                // thread 2 in round 7 takes 9 % 8 = 1.
                const int i = (t + round) % kSchemas;
                // Threads 0 and 3 save the odd schemas; the other threads look the same ids up
                // meanwhile.
                if (i % 2 == 1 && t % 3 == 0) {
                    // Received schemas go in through the instance under the global mutex.
                    zur_schema_manager_t* global = zur_get_global_schema_manager();
                    const zur::data::SchemaId id(ids[i]);
                    if (!global || !global->saveSchemaToCache(id.bytes, texts[i].data(), texts[i].size()))
                        ++failures;
                    zur_release_global_schema_manager();
                    continue;
                }
                zur_schema_t* schema =
                    zur_global_schema_manager_get_events_schema(ids[i].c_str(), dir.path().c_str());
                // Null is a failure for even ids alone, since an odd one may not have been saved
                // yet.
                if (i % 2 == 0 && (!schema || ids[i] != schema->schema_id_str)) ++failures;
                zur_global_schema_manager_get_counters_schema(ids[i].c_str(), dir.path().c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // Every schema is now cached once, and every cached one has its file.
    zur_schema_t* first = zur_global_schema_manager_get_events_schema(ids[0].c_str(), dir.path().c_str());
    EXPECT_EQ(zur_global_schema_manager_get_events_schema(ids[0].c_str(), dir.path().c_str()), first);
    for (int i = 0; i < kSchemas; ++i) {
        EXPECT_NE(zur_global_schema_manager_get_events_schema(ids[i].c_str(), dir.path().c_str()), nullptr)
            << i;
        // For the odd ids this shows that saving to the cache also wrote the file.
        EXPECT_TRUE(std::filesystem::exists(dir.file("schema_" + ids[i] + ".json"))) << i;
    }
    // The 8 in the expected output is kSchemas, so the two have to change together.
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir.path()), "ok 8\n");
}

TEST(SchemaManagerConcurrencyTest, ConcurrentMissesOfOneManagerLoadOnce)
{
    ScratchDir dir;
    zur::SchemaManager manager;
    manager.setSchemaDir(dir.path());
    const Document schema = zur::test::EventSchemaJson("fabric", "shared");
    const zur::data::SchemaId id(PutSchema(dir, schema));

    // Sized before the threads start, with one slot per thread, so the writes need no lock and the
    // vector never moves.
    std::vector<zur_schema_t*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                seen[t] = manager.getEventsSchema(id);
                manager.getCountersSchema(id);
                manager.getProviderName(id);
                manager.getAllLoadedEventSchemas();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Equal pointers mean that the threads share one loaded schema. Eight nulls would pass this
    // loop too, which is why the first is checked against null afterwards.
    for (zur_schema_t* s : seen)
        EXPECT_EQ(s, seen[0]);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(manager.getAllLoadedEventSchemas().size(), 1u);
}

} // namespace
