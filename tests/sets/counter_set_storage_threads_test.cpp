// The storage shared by many request threads: the lookup-load handshake
// and the caches.

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sets/sets_test_support.h"
#include "sets/zur_counter_set_storage.h"

namespace {

using zur::data::CounterSet;
using zur::data::CounterSetStorage;
using zur::data::SchemaId;
using zur::prometheus::DataSetName;
using zur::prometheus::DataSetType;

// Both the number of threads started and the number the start barrier waits for. The two must
// agree, or the barrier would not open.
constexpr int kThreads = 10;

// Counts the opens of one file name in a folder.
class OpenCounter {
public:
    // The watch sees opens from this moment on, so the object must be created after the file is
    // written and before the threads start.
    OpenCounter(const std::string& dir, std::string name) : name_(std::move(name))
    {
        // Non-blocking, so that count() ends when the queue is empty instead of waiting for
        // another event.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(fd_); }
    // Drains the queued events and adds them to a running total. A second call returns the total
    // since construction, so an unchanged 1 means no further open.
    int count()
    {
        // The events are read in place through a cast, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event on the folder itself carries no name and has length 0.
                if (event->len && name_ == event->name) ++opens_;
                // Records vary in size: the fixed header is followed by `len` bytes of name with
                // its padding.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens_;
    }

private:
    int fd_ = -1;
    std::string name_;
    int opens_ = 0;
};

// Runs `body(i)` on kThreads threads released together.
void RunTogether(const std::function<void(int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread reports in and then spins until all have arrived, so that the bodies
            // overlap as much as possible. The index is captured by value because the loop goes on
            // changing it.
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            body(i);
        });
    // After the joins the results can be read without a lock, and the captured references are no
    // longer in use.
    for (std::thread& t : threads)
        t.join();
}

class StorageThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("ZUR_LABELS_LOOKUP_FILE");
        dir_.write("ports.xcset", "port_state;lookup=port_state\n");
        storage_.fileManager.xcsetDir = dir_.path();
        storage_.fileManager.csetDir = dir_.path();
    }
    zur::test::SetFileDir dir_;
    CounterSetStorage storage_;
};

TEST_F(StorageThreadsTest, TenThreadsReadTheLookupFileOnceAndAllSeeTheLookups)
{
    dir_.write("ib_labels_lookup.xcset", "lookup:port_state:1:Down\n");
    OpenCounter opens(dir_.path(), "ib_labels_lookup.xcset");
    std::vector<std::shared_ptr<CounterSet>> sets(kThreads);
    // Each thread writes its own element of a vector that is not resized, so the results need no
    // lock.
    RunTogether([&](int i) { sets[i] = storage_.getExtendedCounterSet(DataSetName("ports")); });
    EXPECT_EQ(opens.count(), 1);
    for (const auto& set : sets) {
        ASSERT_NE(set, nullptr);
        auto lookup = set->lookups_.get("port_state");
        // Checked for every thread: one that did not wait for the load to finish would hold a set
        // without the table.
        ASSERT_NE(lookup, nullptr);
        EXPECT_EQ(lookup->get(1), "Down");
    }
    // Once a key is stored every later get returns that object.
    const auto cached = storage_.getExtendedCounterSet(DataSetName("ports"));
    RunTogether([&](int i) { sets[i] = storage_.getExtendedCounterSet(DataSetName("ports")); });
    for (const auto& set : sets)
        EXPECT_EQ(set, cached);
    // An explicit load after the implicit one must not open the file again, hence the same total
    // below.
    storage_.loadLookups();
    EXPECT_EQ(opens.count(), 1);
}

TEST_F(StorageThreadsTest, AFailedLoadIsNotRetriedByAnyThread)
{
    dir_.write("ib_labels_lookup.xcset", "lookup:broken\n");
    OpenCounter opens(dir_.path(), "ib_labels_lookup.xcset");
    // Ten threads with five requests each make fifty chances to retry, yet one open is expected.
    RunTogether([&](int) {
        for (int n = 0; n < 5; ++n)
            storage_.getExtendedCounterSet(DataSetName("ports"));
    });
    EXPECT_EQ(opens.count(), 1);
    EXPECT_TRUE(storage_.defaultLookups.lookups.empty());
}

TEST_F(StorageThreadsTest, RacingMissesKeepTheFirstStoredSet)
{
    zur::test::CountersSchemaBuilder schema({{"port_num", ZUR_DATA_TYPE_UINT64, 8, 1}, {"xmit"}});
    dir_.write("ab.cset", "xmit\n");
    uint8_t bytes[16] = {1};
    const SchemaId id(bytes);
    std::vector<std::shared_ptr<CounterSet>> sets(kThreads);
    // Several threads may miss and build a set of their own before one is stored.
    RunTogether([&](int i) { sets[i] = storage_.getCounterSet(id, schema.schema(), DataSetName("ab")); });
    const auto stored = storage_.getCounterSet(id, schema.schema(), DataSetName("ab"));
    int same = 0;
    for (const auto& set : sets) {
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->counters_.size(), stored->counters_.size());
        // Adds 1 for each thread that received the stored object. How many do depends on timing,
        // so only a minimum of 1 can be required.
        same += set == stored;
    }
    EXPECT_GE(same, 1);
    // Now the key is stored, so every thread must get that very object.
    RunTogether([&](int i) { sets[i] = storage_.getCounterSet(id, schema.schema(), DataSetName("ab")); });
    for (const auto& set : sets)
        EXPECT_EQ(set, stored);
}

TEST_F(StorageThreadsTest, GettersAndDeletionsAtOnce)
{
    zur::test::CountersSchemaBuilder schema({{"port_num", ZUR_DATA_TYPE_UINT64, 8, 1}, {"xmit"}});
    dir_.write("ab.cset", "xmit\n");
    RunTogether([&](int i) {
        for (int n = 0; n < 20; ++n) {
            // The ids cycle through four values, so the threads keep meeting on the same keys.
            uint8_t bytes[16] = {static_cast<uint8_t>(n % 4)};
            // Threads 0, 3, 6 and 9 delete while the other six fetch. A fetch must return a set
            // even if its entry is removed at that moment.
            if (i % 3 == 0)
                storage_.deleteDataSet(DataSetName("ab"), DataSetType::cset);
            else
                EXPECT_NE(storage_.getCounterSet(SchemaId(bytes), schema.schema(), DataSetName("ab")),
                          nullptr);
            storage_.getExtendedCounterSet(DataSetName("ports"));
            if (i == 1) storage_.deleteDataSet(DataSetName("ports"), DataSetType::xcset);
        }
    });
    // One name under four schema ids allows at most four entries; how many survive depends on
    // which call came last.
    EXPECT_LE(storage_.csetCache.size(), 4u);
}

} // namespace
