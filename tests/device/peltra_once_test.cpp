#include "device/zur_peltra_host_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "device_fixture.h"

namespace {

using Map = std::map<std::string, std::string>;

size_t count_lines(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

// Runs in a child process of its own; exits 0 when all held.
void resolve_under_eight_threads()
{
    zur::test::FixtureRoot dir;
    const std::string log = dir.path("/calls.log");
    setenv("ZUR_PELTRA_LIB", (zur::test::fakes_dir() + "/libfake_peltra.so").c_str(), 1);
    setenv("FAKE_PELTRA_CALL_LOG", log.c_str(), 1);
    setenv("FAKE_PELTRA_DEVICES", "0000:3b:00.0|0000:3b:00.2=1,0000:3b:00.3=1", 1);
    std::vector<Map> results(8);
    std::vector<char> ok(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { ok[t] = zur::common::peltra_get_pci_to_host_index(results[t]); });
    for (auto& t : threads)
        t.join();
    const Map expected = {{"0000:3b:00.0", "1"}, {"0000:3b:00.2", "1"}, {"0000:3b:00.3", "1"}};
    bool same = true;
    for (int t = 0; t < 8; ++t)
        same = same && ok[t] && results[t] == expected;
    // Later changes of the SDK's answers are not seen.
    setenv("FAKE_PELTRA_DEVICES", "", 1);
    Map again = {{"old", "x"}};
    same = same && zur::common::peltra_get_pci_to_host_index(again) && again == expected;
    _exit(same && count_lines(log) == 1 ? 0 : 1);
}

void unavailable_is_not_retried()
{
    setenv("ZUR_PELTRA_LIB", "", 1);
    Map map = {{"kept", "1"}};
    const bool first = zur::common::peltra_get_pci_to_host_index(map);
    // A usable library set afterwards is not tried.
    setenv("ZUR_PELTRA_LIB", (zur::test::fakes_dir() + "/libfake_peltra.so").c_str(), 1);
    const bool second = zur::common::peltra_get_pci_to_host_index(map);
    _exit(!first && !second && map == Map{{"kept", "1"}} ? 0 : 1);
}

// The host indices are resolved once per process: each case runs in a
// freshly started process of its own.
class PeltraOnceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PeltraOnceTest, ResolvedOnceUnderEightThreads)
{
    EXPECT_EXIT(resolve_under_eight_threads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PeltraOnceTest, UnavailableSdkLeavesTheMapAndIsNotRetried)
{
    EXPECT_EXIT(unavailable_is_not_retried(), ::testing::ExitedWithCode(0), "");
}

} // namespace
