/*
 * Checks how the representors reported by a device library become a map from PCI address to host
 * index, and which message explains each outcome. The tests pass resolve a library path and steer
 * the fake library through environment variables, which have to be set before the call they should
 * affect. The loaded library stays in api_ and the results in map_, so a second call within one
 * test works on the state the first one left.
 */
#include "device/zur_peltra_host_index.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "device_fixture.h"

namespace {

using zur::common::PeltraDeviceApi;
using zur::test::CapturedLog;
using Map = std::map<std::string, std::string>;

// Environment variables belong to the whole process, so the ones that steer the fake are cleared
// before each test.
class PeltraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        unsetenv("FAKE_PELTRA_FAIL_LIST");
        unsetenv("FAKE_PELTRA_DEVICES");
    }
    void TearDown() override
    {
        // Resolving leaves the library loaded, even when it fails on a missing symbol, so closing
        // it falls to the fixture. The handle is still null when nothing could be loaded.
        if (api_.handle) dlclose(api_.handle);
        zur_set_log_func(nullptr, -1);
    }
    bool resolve(const std::string& path) { return zur::common::resolve_pci_host_indices(path, api_, map_); }

    const std::string fake_ = zur::test::fakes_dir() + "/libfake_peltra.so";
    PeltraDeviceApi api_;
    Map map_;
};

// An empty path and a path without a file both count as "not found". A file that exists but is no
// shared library gets as far as dlopen and has its own message.
TEST_F(PeltraTest, MissingOrBrokenLibraryIsUnavailable)
{
    EXPECT_FALSE(resolve(""));
    EXPECT_EQ(
        CapturedLog::count("[peltra_host_index] PELTRA library not found (path=''); numa_node host index "
                           "unavailable"),
        1u);
    EXPECT_FALSE(resolve("/nonexistent/libpeltra_telemetry.so"));
    EXPECT_EQ(CapturedLog::count_prefix("[peltra_host_index] PELTRA library not found (path='/nonexistent/"),
              1u);

    zur::test::FixtureRoot dir;
    dir.write("/not_a_library.so", "text");
    EXPECT_FALSE(resolve(dir.path("/not_a_library.so")));
    EXPECT_EQ(CapturedLog::count_prefix("[peltra_host_index] Failed to dlopen PELTRA library '" +
                                        dir.path("/not_a_library.so") + "': "),
              1u);
    EXPECT_EQ(api_.handle, nullptr);
}

// Loading succeeds here, but the one function needed for host indices is missing. The call reports
// failure, yet keeps the handle and leaves the map empty.
TEST_F(PeltraTest, LibraryWithoutTheHostIndexFunctionStaysLoaded)
{
    EXPECT_FALSE(resolve(zur::test::fakes_dir() + "/libfake_peltra_no_host_index.so"));
    EXPECT_EQ(
        CapturedLog::count("[peltra_host_index] PELTRA symbol 'peltra_devinfo_rep_get_host_index' not found; "
                           "numa_node host index unavailable"),
        1u);
    EXPECT_NE(api_.handle, nullptr);
    EXPECT_NE(api_.devinfo_rep_get_pci_addr_str, nullptr); // bound entries are kept
    EXPECT_TRUE(map_.empty());
}

// Separates a failed device list, which returns false, from an empty one, which is a valid answer:
// true, an empty map and a message with 0 mappings.
TEST_F(PeltraTest, FailedDeviceListAndEmptyDeviceList)
{
    setenv("FAKE_PELTRA_FAIL_LIST", "1", 1);
    EXPECT_FALSE(resolve(fake_));
    EXPECT_EQ(CapturedLog::count("[peltra_host_index] peltra_devinfo_create_list failed: PELTRA_ERR_FAKE"),
              1u);
    unsetenv("FAKE_PELTRA_FAIL_LIST");
    EXPECT_TRUE(resolve(fake_));
    EXPECT_TRUE(map_.empty());
    EXPECT_EQ(CapturedLog::count("[peltra_host_index] Resolved 0 PCI->host-index mapping(s) from PELTRA"),
              1u);
}

TEST_F(PeltraTest, HostIndexDecisionRules)
{
    // Entries are split by ';', each a device address, '|' and its representors as address=index.
    // A device takes the index of the representor with its own address; failing that, the one
    // index its representors agree on. So 3b:00.0, with 0 and 1, gets none, though its
    // representors are still mapped. For f0:00.0 the unreadable x drops out and leaves 4 as the
    // consensus.
    setenv("FAKE_PELTRA_DEVICES",
           "0000:3b:00.0|0000:3b:00.2=0,0000:3b:00.3=1;" // two indices, no self: not tagged
           "0000:5e:00.0|0000:5e:00.2=3,0000:5e:00.3=3;" // consensus
           "!0000:86:00.0|0000:86:00.2=1;"               // cannot open
           "0000:af:00.0|-;"                             // no representors
           "0000:d8:00.0|0000:d8:00.0=5,=6;"             // self-representor wins
           "0000:e0:00.0|0000:5e:00.2=9;"                // same rep address: walked last decides
           "0000:f0:00.0|0000:f0:00.1=x,0000:f0:00.2=4;" // unreadable index: skipped entirely
           "|0000:aa:00.1=2",                            // device without address
           1);
    EXPECT_TRUE(resolve(fake_));
    // 5e:00.2 first gets 3 and is then overwritten with 9 by the later device e0:00.0, while
    // 5e:00.0 keeps the 3 found before. The representor without an address adds no entry. That
    // leaves ten keys, the number in the closing message.
    EXPECT_EQ(map_, (Map{{"0000:3b:00.2", "0"},
                         {"0000:3b:00.3", "1"},
                         {"0000:5e:00.0", "3"},
                         {"0000:5e:00.2", "9"},
                         {"0000:5e:00.3", "3"},
                         {"0000:d8:00.0", "5"},
                         {"0000:e0:00.0", "9"},
                         {"0000:f0:00.0", "4"},
                         {"0000:f0:00.2", "4"},
                         {"0000:aa:00.1", "2"}}));
    EXPECT_EQ(
        CapturedLog::count("[peltra_host_index] Local PCI 0000:3b:00.0: no self-representor and 2 distinct "
                           "host indices; not tagging"),
        1u);
    EXPECT_EQ(CapturedLog::count("[peltra_host_index] Local PCI 0000:5e:00.0 -> host index 3 (consensus)"),
              1u);
    EXPECT_EQ(CapturedLog::count("[peltra_host_index] Could not open device PCI 0000:86:00.0 for representor "
                                 "enumeration"),
              1u);
    EXPECT_EQ(
        CapturedLog::count("[peltra_host_index] No NET representors for PCI 0000:af:00.0 (PELTRA_ERR_FAKE)"),
        1u);
    EXPECT_EQ(
        CapturedLog::count("[peltra_host_index] Local PCI 0000:d8:00.0 -> host index 5 (self-representor)"),
        1u);
    EXPECT_EQ(CapturedLog::count("[peltra_host_index] Resolved 10 PCI->host-index mapping(s) from PELTRA"),
              1u);
}

} // namespace
