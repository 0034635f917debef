#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/run_command.h"
#include "common/zur_env.h"

// While one thread holds the environment lock for writing, the library's
// readers on other threads wait, and the writer's own reads go through.
TEST(EnvLock, ReadersWaitForTheWriter)
{
    setenv("ZUR_ENV_LOCK_PROBE", "before", 1);
    zur_env_write_lock();
    EXPECT_STREQ(zur_getenv("ENV_LOCK_PROBE"), "before") << "the writer reads its own changes";
    auto reader = std::async(std::launch::async, [] { return std::string(zur_getenv("ENV_LOCK_PROBE")); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    setenv("ZUR_ENV_LOCK_PROBE", "after", 1);
    zur_env_write_unlock();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "after");
    unsetenv("ZUR_ENV_LOCK_PROBE");
}

// Many setenv/unsetenv rounds under the lock against concurrent readers:
// readers see a whole value or none, never a torn environment.
TEST(EnvLock, ConcurrentChangesAndReads)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> bad{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const char* a = zur_getenv_plain("ZUR_ENV_LOCK_STRESS");
                if (a && std::string(a) != "value") ++bad;
                (void)zur_getenv_bool("ENV_LOCK_STRESS_FLAG", false);
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        zur_env_write_lock();
        setenv("ZUR_ENV_LOCK_STRESS", "value", 1);
        // Grow the environment so it is reallocated now and then.
        setenv(("ZUR_ENV_LOCK_FILL_" + std::to_string(round % 50)).c_str(), "x", 1);
        unsetenv("ZUR_ENV_LOCK_STRESS");
        zur_env_write_unlock();
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

// A test's helper command starts while the code under test adds variables
// under the lock (each addition moves the environment): every command runs.
TEST(EnvLock, CommandsStartWhileTheEnvironmentGrows)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round) {
            zur_env_write_lock();
            setenv(("ZUR_ENV_LOCK_SPAWN_" + std::to_string(round % 400)).c_str(), "x", 1);
            if (round % 400 == 399)
                for (int i = 0; i < 400; ++i)
                    unsetenv(("ZUR_ENV_LOCK_SPAWN_" + std::to_string(i)).c_str());
            zur_env_write_unlock();
        }
    });
    int missing = 0;
    for (int i = 0; i < 150; ++i)
        if (zur::test::RunCommand("echo ran") != "ran\n") ++missing;
    stop = true;
    writer.join();
    zur_env_write_lock();
    for (int i = 0; i < 400; ++i)
        unsetenv(("ZUR_ENV_LOCK_SPAWN_" + std::to_string(i)).c_str());
    zur_env_write_unlock();
    EXPECT_EQ(missing, 0);
}
