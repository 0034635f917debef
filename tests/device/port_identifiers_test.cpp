/*
 * Checks two ways to list adapter ports on a fixture host: one starts from the RDMA adapters, the
 * other from the PCI functions. Both use the PCI address to join in DVK nodes, fwctl devices and
 * host indexes. The tests take the parts first (address trimming, vendor and link layer parsing,
 * the lookup maps) and then run both walks over one host, where their results differ on purpose.
 * Host indexes come from a device library that is resolved once per process, so its answers are
 * fixed before any test runs.
 */
#include "device/zur_port_identifiers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "common/captured_log.h"
#include "device/zur_device_maps.h"
#include "device_fixture.h"

namespace {

using zur::common::PortIdentifiers;
using zur::common::StringMap;
using zur::test::CapturedLog;
using zur::test::FixtureRoot;

// The device SDK of these hosts; it is resolved once per process, so every
// test here sees the same one.
const bool kSdkChosen = [] {
    // Setting the variables in a static initializer puts them in place before main starts the
    // tests. The returned value just gives the initializer something to store.
    setenv("ZUR_PELTRA_LIB", (zur::test::fakes_dir() + "/libfake_peltra.so").c_str(), 1);
    // These answers give the host indexes expected below. 3b:00.0 has a representor at its own
    // address and gets 3, and 5e:00.0 in domain 0001 gets 7 the same way. 3b:00.1 has representors
    // with 0 and 1 and none of its own, so it stays without an index.
    setenv("FAKE_PELTRA_DEVICES",
           "0000:3b:00.0|0000:3b:00.0=3,0000:3b:00.2=3;0000:3b:00.1|0000:3b:00.4=0,0000:3b:00.5=1;"
           "0001:5e:00.0|0001:5e:00.0=7",
           1);
    return true;
}();

using Row = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

// Flattens a record into a tuple that can be compared and sorted. Interface names are joined by
// commas in the order they were found, so tests clear them first when that order is not fixed.
Row row(const PortIdentifiers& r)
{
    std::string net;
    for (const auto& n : r.network_interfaces)
        net += (net.empty() ? "" : ",") + n;
    return {r.hca_name, r.dvk_device, r.pci_address, r.numa_node, r.fwctl_device, net};
}

// A set makes the comparison independent of the order of the PCI walk. It would also merge equal
// records, so the number of devices is checked separately through the log message.
std::set<Row> rows(const std::vector<PortIdentifiers>& records)
{
    std::set<Row> out;
    for (const auto& r : records)
        out.insert(row(r));
    return out;
}

// Interface names of one record, as a set (directory order is the
// platform's).
std::set<std::string> nets(const PortIdentifiers& r)
{
    return {r.network_interfaces.begin(), r.network_interfaces.end()};
}

// The strip variable changes the addresses in the results and belongs to the whole process, so it
// is cleared on both sides of each test.
class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        unsetenv("ZUR_PCI_ADDRESS_STRIP_DOMAIN");
    }
    void TearDown() override
    {
        unsetenv("ZUR_PCI_ADDRESS_STRIP_DOMAIN");
        zur_set_log_func(nullptr, -1);
    }

    // Two ports of one board with Ethernet interfaces, an InfiniBand-only
    // adapter, one without a PCI address, one in another PCI domain.
    void add_host() const
    {
        // The interfaces are added to the adapter here and to its PCI function below, because the
        // two walks start from different directories.
        host_.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", "g", "", {"eth0", "eth1"});
        host_.add_adapter("brx4_1", "0000:3b:00.1", "0002:c903:00f1:2350", "g");
        host_.add_adapter("brx4_2", "", "0002:c903:00f1:2360", "g");
        host_.add_adapter("brx4_3", "0001:5e:00.0", "0002:c903:00f1:2370", "g");
        host_.add_pci_function("0000:3b:00.0", "0x7a31", {"eth0", "eth1"}, "brx4_0");
        // The upper-case digit must still match the maker's vendor id, or brx4_1 would be missing
        // from the PCI walk.
        host_.add_pci_function("0000:3b:00.1", "0x7A31", {}, "brx4_1");
        host_.add_pci_function("0000:3b:00.2", "0x7a31"); // fwctl only
        // Has an interface but another vendor id, so the PCI walk must leave it out.
        host_.add_pci_function("0000:00:1f.0", "0x8086", {"eno1"});
        host_.add_pci_function("0000:d8:00.0", "0x7a31"); // DVK node only
        host_.add_pci_function("0001:5e:00.0", "0x7a31", {}, "brx4_3");
        // The last part of the link target is the PCI address under which fwctl0 is expected in
        // the map.
        host_.symlink("../../../devices/pci0000:3a/0000:3b:00.0", "/sys/class/fwctl/fwctl0/device");
        host_.mkdir("/sys/class/fwctl/fwctl1/device"); // not a link: skipped
        host_.symlink("../../../devices/pci0000:3a/0000:3b:00.2", "/sys/class/fwctl/fwctl2/device");
        // The address is on the second line, so the reader has to search for its key instead of
        // relying on the first line.
        host_.add_dvk_node("kp3b0", "id=1\ndomain:bus:dev.fn=0000:3b:00.0\n");
        // The text after the address must be cut off, or the node would not match 0000:d8:00.0.
        host_.add_dvk_node("kpd80", "domain:bus:dev.fn=0000:d8:00.0 rest\n");
        host_.add_dvk_node("other", "domain:bus:dev.fn=0000:3b:00.1\n"); // not a "kp" node
    }

    FixtureRoot host_;
};

// A domain is four hex digits and a colon. "00g0:" is not one, so that address stays whole, as
// does one that has no domain.
TEST(PciAddress, StripDomainAndHostIndexLookup)
{
    const std::pair<std::string, std::string> strip[] = {
        {"0000:3b:00.0", "3b:00.0"},
        {"abcd:3b:00.0", "3b:00.0"},
        {"3b:00.0", "3b:00.0"},
        {"00g0:3b:00.0", "00g0:3b:00.0"},
        {"", ""},
    };
    for (const auto& [in, out] : strip)
        EXPECT_EQ(zur::common::strip_pci_domain(in), out) << in;
    const StringMap map = {{"0000:3b:00.0", "3"}, {"0001:5e:00.0", "7"}};
    EXPECT_EQ(zur::common::lookup_host_index(map, "0000:3b:00.0"), "3");
    // The short address is not a key itself; the retry puts "0000:" in front and finds the first
    // entry. The same retry for 5e:00.0 looks for 0000:5e:00.0, which the map does not hold.
    EXPECT_EQ(zur::common::lookup_host_index(map, "3b:00.0"), "3");
    EXPECT_EQ(zur::common::lookup_host_index(map, "5e:00.0"), ""); // the retry assumes domain 0000
    EXPECT_EQ(zur::common::lookup_host_index(map, ""), "");
}

TEST_F(DiscoveryTest, VendorFileAndLinkLayerParsing)
{
    // The id must be written in hex with a lower-case "0x", while the digits may have either case.
    // 31281 is the decimal form of 0x7a31 and is still refused.
    const std::pair<std::string, bool> vendors[] = {
        {"0x7a31", true}, {"0x7A31", true}, {"31281", false}, {"0X7a31", false}, {"0x15b3", false}};
    for (const auto& [text, maker] : vendors) {
        host_.write("/dev_dir/vendor", text + "\n");
        EXPECT_EQ(zur::common::is_maker_pci_device(host_.path("/dev_dir")), maker) << text;
    }
    EXPECT_FALSE(zur::common::is_maker_pci_device(host_.path("/missing")));

    struct Case {
        std::string text;
        bool result, ib, eth;
    };
    // Line ends, with or without a carriage return, are removed before the comparison, but a space
    // is not. So "Ethernet " is an unknown link layer, and the message shows the text with its
    // space.
    const Case layers[] = {{"InfiniBand\n", true, true, false},
                           {"Ethernet\r\n", true, false, true},
                           {"Ethernet \n", false, false, false}};
    for (const auto& c : layers) {
        host_.write("/sys/class/infiniband/brx4_0/ports/1/link_layer", c.text);
        // Both flags start as false in each round because the function sets the one that matches
        // and does not reset the other.
        bool ib = false, eth = false;
        EXPECT_EQ(zur::common::device_utils_get_hca_protocol("brx4_0", ib, eth), c.result) << c.text;
        EXPECT_EQ(ib, c.ib);
        EXPECT_EQ(eth, c.eth);
    }
    EXPECT_EQ(CapturedLog::count("[device_utils] Unknown link layer for device brx4_0: Ethernet "), 1u);
    bool ib = true, eth = true; // never cleared
    EXPECT_FALSE(zur::common::device_utils_get_hca_protocol("nope", ib, eth));
    EXPECT_TRUE(ib && eth);
    EXPECT_EQ(CapturedLog::count("[device_utils] Could not read sysfs link_layer for device nope"), 1u);
}

// Runs the three lookup maps on the standard host and shows that they treat earlier content
// differently: the address map keeps it, the host index map drops it.
TEST_F(DiscoveryTest, AdapterMaps)
{
    add_host();
    StringMap hca_to_pci = {{"gone_0", "0000:99:00.0"}};
    // An adapter without a PCI address is logged and left out, but does not make the call fail.
    EXPECT_TRUE(zur::common::device_utils_get_hca_to_pci_address(hca_to_pci));
    EXPECT_EQ(hca_to_pci, (StringMap{{"brx4_0", "0000:3b:00.0"},
                                     {"brx4_1", "0000:3b:00.1"},
                                     {"brx4_3", "0001:5e:00.0"},
                                     {"gone_0", "0000:99:00.0"}})); // not cleared
    EXPECT_EQ(CapturedLog::count("[device_utils] Could not get PCI address for HCA brx4_2"), 1u);

    StringMap numa = {{"stale", "1"}};
    EXPECT_TRUE(zur::common::device_utils_get_hca_to_numa_node(numa));
    // brx4_1 has an address but no clear host index, so it is listed with an empty value. brx4_2
    // has no address and is missing altogether.
    EXPECT_EQ(numa, (StringMap{{"brx4_0", "3"}, {"brx4_1", ""}, {"brx4_3", "7"}}));

    StringMap fwctl;
    EXPECT_TRUE(zur::common::device_utils_get_pci_to_fwctl_device(fwctl));
    EXPECT_EQ(fwctl, (StringMap{{"0000:3b:00.0", "fwctl0"}, {"0000:3b:00.2", "fwctl2"}}));
    EXPECT_EQ(CapturedLog::count("[device_utils] Skipping fwctl1: device is not a symlink"), 1u);
}

// Covers two limits: a name that fills its 20-byte field and so has no terminator, and more
// adapters than the 128 slots of the array.
TEST_F(DiscoveryTest, AdapterNamesOfTwentyCharactersAndMoreThan128Adapters)
{
    host_.add_adapter("abcdefghijklmnopqrst", "0000:3b:00.0", "0002:c903:00f1:2340", "g");
    StringMap hca_to_pci;
    zur::common::device_utils_get_hca_to_pci_address(hca_to_pci);
    EXPECT_EQ(hca_to_pci, (StringMap{{"abcdefghijklmnopqrst", "0000:3b:00.0"}}));

    for (int i = 0; i < 129; ++i) {
        char name[16], pci[16];
        snprintf(name, sizeof name, "n%03d", i);
        snprintf(pci, sizeof pci, "0000:%02x:00.0", i);
        host_.add_adapter(name, pci, "0002:c903:00f1:2340", "g");
    }
    // The call adds to the map it is given, so the first result is removed to make the size below
    // come from the second call alone.
    hca_to_pci.clear();
    zur::common::device_utils_get_hca_to_pci_address(hca_to_pci);
    EXPECT_EQ(hca_to_pci.size(), 128u); // the first 128 in text order
    // The long name sorts before the n names and takes one slot, which leaves 127 for n000 to
    // n126. n127 and n128 are the two that do not fit.
    EXPECT_EQ(hca_to_pci.count("n126"), 1u);
    EXPECT_EQ(hca_to_pci.count("n127"), 0u);
    EXPECT_EQ(CapturedLog::count("HCA info: 2 of 130 found HCAs will not fit array of 128 elements"), 1u);
}

// Runs both walks on the same tree. The RDMA walk lists the adapters that have a PCI address; the
// PCI walk lists the maker's functions that have an adapter, a DVK node or an interface.
TEST_F(DiscoveryTest, RdmaAndPciWalksOnOneHost)
{
    add_host();
    std::vector<PortIdentifiers> rdma = {PortIdentifiers{}}; // cleared first
    ASSERT_TRUE(zur::common::device_utils_get_port_identifiers(rdma));
    // Three of the four adapters remain: brx4_2 has no PCI address to join on. The assertion stops
    // the test here because fixed indexes are used next.
    ASSERT_EQ(rdma.size(), 3u);
    EXPECT_EQ(rdma[0].hca_name, "brx4_0"); // sorted by adapter name
    EXPECT_EQ(nets(rdma[0]), (std::set<std::string>{"eth0", "eth1"}));
    // The interfaces were just compared as a set; clearing them keeps their directory order out of
    // the row comparison.
    rdma[0].network_interfaces.clear();
    EXPECT_EQ(row(rdma[0]), Row("brx4_0", "kp3b0", "0000:3b:00.0", "3", "fwctl0", ""));
    EXPECT_EQ(row(rdma[1]), Row("brx4_1", "", "0000:3b:00.1", "", "", ""));
    EXPECT_EQ(row(rdma[2]), Row("brx4_3", "", "0001:5e:00.0", "7", "", ""));
    EXPECT_EQ(CapturedLog::count("[device_utils] Network interfaces directory does not exist: " +
                                 host_.path("/sys/class/infiniband/brx4_1/device/net") +
                                 ". This is expected for IB devices"),
              1u);
    EXPECT_EQ(
        CapturedLog::count("[device_utils] Found 0000:d8:00.0 DVK device - but no HCA with such PCI address"),
        1u);

    std::vector<PortIdentifiers> pci;
    ASSERT_TRUE(zur::common::device_utils_get_pci_port_identifiers(pci));
    // Without a record at this address the loop would check nothing, but the set comparison below
    // requires that record.
    for (auto& r : pci) {
        if (r.pci_address == "0000:3b:00.0") {
            EXPECT_EQ(nets(r), (std::set<std::string>{"eth0", "eth1"}));
        }
    }
    for (auto& r : pci)
        r.network_interfaces.clear();
    // Four of the six functions are left. 00:1f.0 has another vendor id, and 3b:00.2 has just a
    // fwctl device, which is not enough for a record. 0000:d8:00.0 appears with its DVK node
    // alone, whereas the RDMA walk merely logged it.
    EXPECT_EQ(rows(pci), (std::set<Row>{Row("brx4_0", "kp3b0", "0000:3b:00.0", "3", "fwctl0", ""),
                                        Row("brx4_1", "", "0000:3b:00.1", "", "", ""),
                                        Row("", "kpd80", "0000:d8:00.0", "", "", ""),
                                        Row("brx4_3", "", "0001:5e:00.0", "7", "", "")}));
    EXPECT_EQ(CapturedLog::count("[device_utils] Skipping PCI device 0000:3b:00.2: no HCA, DVK, or network "
                                 "interfaces"),
              1u);
    EXPECT_EQ(
        CapturedLog::count("[device_utils] Found PCI device: PCI=0000:d8:00.0, HCA=(none), DVK=kpd80, NET=, "
                           "FWCTL=(none)"),
        1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] Found 4 KORVEX/Brisca PCI devices"), 1u);
}

// With the domain cut off, the DVK and fwctl joins must still find their entries for 3b:00.0. Its
// host index survives because the lookup retries with domain 0000.
TEST_F(DiscoveryTest, StrippedAddressesKeepHostIndexesOfDomainZeroOnly)
{
    add_host();
    setenv("ZUR_PCI_ADDRESS_STRIP_DOMAIN", "yes", 1);
    std::vector<PortIdentifiers> rdma;
    ASSERT_TRUE(zur::common::device_utils_get_port_identifiers(rdma));
    ASSERT_EQ(rdma.size(), 3u);
    EXPECT_EQ(rdma[0].pci_address, "3b:00.0");
    EXPECT_EQ(rdma[0].numa_node, "3");
    EXPECT_EQ(rdma[0].dvk_device, "kp3b0");
    EXPECT_EQ(rdma[0].fwctl_device, "fwctl0");
    EXPECT_EQ(rdma[2].pci_address, "5e:00.0");
    EXPECT_EQ(rdma[2].numa_node, ""); // domain 0001 is lost with the cut
}

// Both nodes give 0000:3b:00.0 once the address is cut to 12 characters, so they compete for one
// adapter. The RDMA walk keeps the last node it meets and the PCI walk the first.
TEST_F(DiscoveryTest, DvkNodesNamingOneAddressLastWinsInRdmaWalkFirstInPciWalk)
{
    host_.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", "g");
    host_.add_pci_function("0000:3b:00.0", "0x7a31", {}, "brx4_0");
    // A longer address is compared on its first 12 characters.
    host_.add_dvk_node("kpA", "domain:bus:dev.fn=0000:3b:00.0\n");
    host_.add_dvk_node("kpB", "domain:bus:dev.fn=0000:3b:00.0.extra\n");
    // Directory order is not specified, so the test reads it first and derives the expected
    // winners from it. This relies on the unchanged directory being listed in the same order
    // again.
    std::vector<std::string> order;
    for (const auto& e : std::filesystem::directory_iterator(host_.path("/dev/dvk")))
        order.push_back(e.path().filename().string());
    // Must be an assertion that ends the test, since back() and front() on an empty vector are
    // undefined.
    ASSERT_EQ(order.size(), 2u);

    std::vector<PortIdentifiers> rdma, pci;
    ASSERT_TRUE(zur::common::device_utils_get_port_identifiers(rdma));
    ASSERT_TRUE(zur::common::device_utils_get_pci_port_identifiers(pci));
    EXPECT_EQ(rdma.at(0).dvk_device, order.back());
    EXPECT_EQ(pci.at(0).dvk_device, order.front());
}

// An empty host is reported by a false return and a message, with the output left empty. The
// expected DVK message names /dev/dvk without the fixture's root, while the PCI message includes
// it.
TEST_F(DiscoveryTest, HostWithoutAdaptersReportsNoneFound)
{
    std::vector<PortIdentifiers> out;
    EXPECT_FALSE(zur::common::device_utils_get_port_identifiers(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(CapturedLog::count("[device_utils] No valid devices found"), 1u);
    EXPECT_EQ(
        CapturedLog::count("[device_utils] DVK root directory does not exist: /dev/dvk. Cannot map HCA to "
                           "DVK devices"),
        1u);
    EXPECT_FALSE(zur::common::device_utils_get_pci_port_identifiers(out));
    EXPECT_EQ(CapturedLog::count("[device_utils] PCI devices sysfs path does not exist: " +
                                 host_.path("/sys/bus/pci/devices")),
              1u);
    StringMap numa;
    // Without adapters there is nothing to look up, and the host index map reports false as well,
    // even though the device library itself has answers.
    EXPECT_FALSE(zur::common::device_utils_get_hca_to_numa_node(numa));
}

// This machine's own sysfs: no adapters of the maker, and the walks say so.
TEST(DiscoveryOnThisHost, RunsTheRealPathsCleanly)
{
    // From here on the results depend on the machine running the test, so it is skipped where RDMA
    // adapters are present.
    zur_platform_set_root(nullptr);
    std::vector<PortIdentifiers> out;
    if (std::filesystem::exists("/sys/class/infiniband") &&
        !std::filesystem::is_empty("/sys/class/infiniband"))
        GTEST_SKIP() << "this host has RDMA adapters";
    EXPECT_FALSE(zur::common::device_utils_get_port_identifiers(out));
    EXPECT_TRUE(out.empty());
    // The return value is not checked, because the PCI walk does not need an RDMA adapter to list
    // a device. What must hold on any machine is that a listed record has a PCI address.
    zur::common::device_utils_get_pci_port_identifiers(out);
    for (const auto& r : out)
        EXPECT_FALSE(r.pci_address.empty());
}

} // namespace
