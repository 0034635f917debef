// The level labels file and the device inventory it is checked against:
// PCI address rules, discovery over a fixture sysfs tree, the five
// sections, and the two settings they write as the counter sets read them
// back.

#include <gtest/gtest.h>

#include <set>

#include "level_labels_fixture.h"

namespace {

using zur::data::LevelLabels;
using zur::data::PortLabelType;
using zur::test::LogCapture;

// Builds LevelLabels objects from a fixture host and small INI texts, then compares their maps,
// the two environment variables they write and the lines they log with expected values. Discovery
// runs inside the constructor, so a test shapes the host with AddHost or single add calls before
// it calls Make. The settings tests go one step further and load the written variables into static
// maps of CounterSet, which are cleared first so that only the new text counts. The log capture
// lasts for a whole test, so loops over cases empty it before each build.
class LevelLabelsConfig : public zur::test::LevelLabelsTest {};

TEST(LevelLabelsPciAddress, FormsAndComparison)
{
    struct Case {
        std::string text;
        bool address;
        std::string normalized;
    };
    // A short address gains the 0000 domain; a full address, or text that is no address, comes
    // back unchanged. The forms are strict: 08:00.10 fails for its two-digit function, 8:00.0 for
    // its one-digit bus.
    const Case cases[] = {
        {"08:00.0", true, "0000:08:00.0"},
        {"0000:08:00.0", true, "0000:08:00.0"},
        {"0001:08:00.0", true, "0001:08:00.0"},
        {"0000:0A:00.0", true, "0000:0A:00.0"},
        {"08:00.10", false, "08:00.10"},
        {"8:00.0", false, "8:00.0"},
        {"0000:08:00", false, "0000:08:00"},
        {"brx5_0", false, "brx5_0"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LevelLabels::isPciAddress(c.text), c.address) << c.text;
        EXPECT_EQ(LevelLabels::normalizePciAddress(c.text), c.normalized) << c.text;
    }
    EXPECT_TRUE(LevelLabels::samePciAddress("08:00.0", "0000:08:00.0"));
    EXPECT_FALSE(LevelLabels::samePciAddress("0000:08:00.0", "0001:08:00.0"));
    // Only the missing domain is made up for in a comparison. Letter case is not folded, so 0A and
    // 0a name different functions.
    EXPECT_FALSE(LevelLabels::samePciAddress("0000:0A:00.0", "0000:0a:00.0"));
}

TEST_F(LevelLabelsConfig, InventoryJoinsBothWalksOnce)
{
    AddHost();
    // The setting must not reach the stored addresses: under both values the keys keep their
    // domain and the lookups give the same answers.
    for (const char* strip : {"no", "yes"}) {
        setenv("ZUR_PCI_ADDRESS_STRIP_DOMAIN", strip, 1);
        const LevelLabels labels = Make("", true);
        // AddHost describes three adapters in the RDMA class and four PCI functions, three of them
        // the same adapters. The seven reports are joined by address into 3 + 1 = 4 devices.
        ASSERT_EQ(labels.devices_.size(), 4u) << strip; // three adapters and the DVK-only function
        std::set<std::string> names;
        for (const auto& device : labels.devices_)
            names.insert(device.hca_name);
        // The empty name stands for 0000:d8:00.0, which has no adapter. Four different names for
        // four devices also show that no adapter was entered twice.
        EXPECT_EQ(names, (std::set<std::string>{"", "brx4_0", "brx4_1", "brx4_3"}));
        // kpd80 is absent here because its function has no adapter name to serve as a key; it is
        // found only in the map by PCI address below.
        EXPECT_EQ(labels.hca_to_dvk_, (std::map<std::string, std::string>{{"brx4_0", "kp3b0"}}));
        ASSERT_EQ(labels.hca_to_netifs_.count("brx4_0"), 1u);
        const auto& nets = labels.hca_to_netifs_.at("brx4_0");
        // Compared as sets, since the order in which a folder walk meets eth0 and eth1 is not
        // fixed.
        EXPECT_EQ(std::set<std::string>(nets.begin(), nets.end()), (std::set<std::string>{"eth0", "eth1"}));
        EXPECT_EQ(labels.pci_to_dvk_,
                  (std::map<std::string, std::string>{{"0000:3b:00.0", "kp3b0"}, {"0000:d8:00.0", "kpd80"}}));
        EXPECT_EQ(labels.numaNodeForHca("brx4_0"), "3");
        // The fake SDK lists 0000:3b:00.0 but not 0000:3b:00.1, so this adapter has no NUMA node.
        // An unknown name gives the same empty text, so an empty result does not tell the two
        // cases apart.
        EXPECT_EQ(labels.numaNodeForHca("brx4_1"), "");
        EXPECT_EQ(labels.numaNodeForHca("nope"), "");
        // Lookups accept the short form: 3b:00.0 is completed to 0000:3b:00.0 before the search.
        EXPECT_EQ(labels.numaNodeForPci("3b:00.0"), "3");
        EXPECT_TRUE(labels.isKnownDevice("brx4_0"));
        EXPECT_TRUE(labels.isKnownDevice("3b:00.1"));
        EXPECT_TRUE(labels.isKnownDevice("0000:d8:00.0"));
        EXPECT_FALSE(labels.isKnownDevice("eth0")); // interfaces and DVK nodes are not devices
        EXPECT_FALSE(labels.isKnownDevice("kp3b0"));
        EXPECT_FALSE(labels.isKnownDevice("0000:3B:00.0")); // case counts
    }
}

TEST_F(LevelLabelsConfig, PciWalkAloneFillsTheInventory)
{
    // No RDMA class folder: only the PCI walk reports the adapters.
    host_.add_pci_function("0000:3b:00.0", "0x7a31", {"eth0"}, "brx4_0");
    // This function has no adapter, yet it still counts as a device, which makes two below. The
    // DVK node is tied to it by the address in the node's text.
    host_.add_pci_function("0000:d8:00.0", "0x7a31");
    host_.add_dvk_node("kpd80", "domain:bus:dev.fn=0000:d8:00.0\n");
    const LevelLabels labels = Make("", true);
    // A missing RDMA folder costs one warning and does not stop the build; the adapter name and
    // its interface then come from the PCI function.
    EXPECT_EQ(LogCapture::count("[level labels parser] Could not get RDMA device mapping info"), 1u);
    ASSERT_EQ(labels.devices_.size(), 2u);
    EXPECT_EQ(labels.hca_to_netifs_, (std::map<std::string, std::vector<std::string>>{{"brx4_0", {"eth0"}}}));
    EXPECT_TRUE(labels.isKnownDevice("brx4_0"));
}

TEST_F(LevelLabelsConfig, EmptyHostWarnsTwiceAndStillBuildsWithAnAutomaticLabel)
{
    // The arguments after the INI text are the pci and numa flags. One flag set is enough to build
    // without an INI file, even when both walks find nothing.
    const LevelLabels labels = Make("", false, true);
    EXPECT_TRUE(labels.devices_.empty());
    EXPECT_EQ(LogCapture::count("[level labels parser] Could not get RDMA device mapping info"), 1u);
    EXPECT_EQ(LogCapture::count("[level labels parser] Could not get PCI device mapping info"), 1u);
    // With no INI path and both flags off the constructor throws, so a caller must give at least
    // one of the three.
    EXPECT_THROW(Make("", false, false), std::runtime_error);
}

TEST_F(LevelLabelsConfig, GlobalLabelsSetTheConstantLabels)
{
    struct Case {
        std::string ini;
        std::string reserved;
        bool merge;
        // Null leaves the variable unset before the build; a text is a value already there, which
        // must follow the labels from the file.
        const char* earlier;
        // "(unset)" is what Env returns for a missing variable: when no label is left, the
        // variable is not written, not even as an empty text.
        std::string expected;
        std::vector<std::string> warnings;
    };
    const std::string skipSource = "global_labels: skipping reserved level label name 'source'";
    // A list in brackets replaces the built-in reserved names unless merging is on. With [foo]
    // alone, source passes and foo is dropped; with merging both are dropped and nothing is left
    // to write. An empty list [] keeps the built-in names, so source is still skipped.
    const Case cases[] = {
        {"cluster=east\nrack=r12\n", "", false, nullptr, "cluster=east,rack=r12", {}},
        {"cluster=east\nrack=r12\n", "", false, "zone=z1", "cluster=east,rack=r12,zone=z1", {}},
        {"source=x\ncluster=east\n", "", false, nullptr, "cluster=east", {skipSource}},
        {"source=x\nfoo=1\n",
         "[foo]",
         false,
         nullptr,
         "source=x",
         {"global_labels: skipping reserved level label name 'foo'"}},
        {"source=x\nfoo=1\n",
         "[foo]",
         true,
         nullptr,
         "(unset)",
         {skipSource, "global_labels: skipping reserved level label name 'foo'"}},
        {"source=x\ncluster=east\n", "[]", false, nullptr, "cluster=east", {skipSource}},
        // Texts the setting's reader would cut are left out, the rest stays.
        {"a=1,2\nb=x=y\nc=3\n",
         "",
         false,
         nullptr,
         "c=3",
         {"global_labels: skipping label 'a'", "global_labels: skipping label 'b'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini + " / " + c.reserved);
        // The previous case left its result in the process environment, and an existing value is
        // appended to the new one, so it has to go before the next build.
        unsetenv("PROMETHEUS_CONSTANT_LABELS");
        if (c.earlier) setenv("PROMETHEUS_CONSTANT_LABELS", c.earlier, 1);
        // The cases share one options dictionary, so both options are written each time, even when
        // they hold the default, to keep one case's choice out of the next.
        zur_dict_add(options_, "level-labels-reserved-list", c.reserved.c_str());
        zur_dict_add(options_, "level-labels-merge-reserved", c.merge ? "true" : "false");
        LogCapture::lines().clear();
        // The object is dropped at once; the constructor's writes to the environment and the log
        // are what is checked.
        Make("[global_labels]\n" + c.ini);
        EXPECT_EQ(Env("PROMETHEUS_CONSTANT_LABELS"), c.expected);
        // Counting the skip lines as a whole catches a label that was skipped although the case
        // does not list it; the loop below then looks for the listed texts.
        size_t warnings = 0;
        for (const auto& line : LogCapture::lines())
            warnings += line.find("global_labels: skipping") != std::string::npos;
        EXPECT_EQ(warnings, c.warnings.size());
        for (const auto& w : c.warnings)
            EXPECT_EQ(LogCapture::count(w), 1u) << w;
    }
    // The counter sets read every pair back.
    setenv("PROMETHEUS_CONSTANT_LABELS", "zone=z1", 1);
    // The pair bad=a,b is left out because its comma would end the value early when the variable
    // is read back. The other two pairs go in front of zone=z1.
    Make("[global_labels]\ncluster=east\nbad=a,b\nrack=r12\n");
    // The map is static and may hold labels from elsewhere in the process. TearDown puts back the
    // copy saved in SetUp.
    zur::data::CounterSet::constant_labels_.clear();
    zur::data::CounterSet::initConstantLabelsMap();
    EXPECT_EQ(zur::data::CounterSet::constant_labels_,
              (std::map<std::string, std::string>{{"cluster", "east"}, {"rack", "r12"}, {"zone", "z1"}}));
}

TEST_F(LevelLabelsConfig, DeviceLabelsByAdapterNameAndPciAddress)
{
    AddHost();
    struct Case {
        std::string ini;
        // Keyed by adapter name, while the next map is keyed by the full PCI address. An entry
        // written by address fills both when the function has an adapter.
        std::map<std::string, LevelLabels::Labels> hca;
        std::map<std::string, LevelLabels::Labels> pci;
        // Entries are separated by commas, and an equals sign parts the adapter from its
        // label|value pieces. That is why a value holding either sign cannot be carried in this
        // text.
        std::string perPort;
        std::vector<std::string> warnings;
    };
    // Pieces are taken two at a time: a|1|b keeps a=1 and reports the leftover b. A blank name is
    // dropped with its value, and the pairs after it are still read. When one adapter is named
    // twice, the map keeps the later entry, {b=2}, but the variable receives both entries in file
    // order.
    const Case cases[] = {
        {"brx4_0=role|uplink|tier|spine\n",
         {{"brx4_0", {{"role", "uplink"}, {"tier", "spine"}}}},
         {},
         "brx4_0=role|uplink|tier|spine",
         {}},
        {"brx4_0=a|1|b\n",
         {{"brx4_0", {{"a", "1"}}}},
         {},
         "brx4_0=a|1",
         {"Invalid device_labels entry: a|1|b"}},
        {"brx4_0= |x|c|3|name|n\n",
         {{"brx4_0", {{"c", "3"}}}},
         {},
         "brx4_0=c|3",
         {"empty label name in entry for device 'brx4_0'",
          "skipping reserved level label name 'name' for device 'brx4_0'"}},
        // A short address of an adapter labels the function and the adapter.
        {"3b:00.1=owner|storage\n",
         {{"brx4_1", {{"owner", "storage"}}}},
         {{"0000:3b:00.1", {{"owner", "storage"}}}},
         "brx4_1=owner|storage",
         {}},
        {"brx4_0=a|1\n0000:3b:00.0=b|2\n",
         {{"brx4_0", {{"b", "2"}}}},
         {{"0000:3b:00.0", {{"b", "2"}}}},
         "brx4_0=a|1,brx4_0=b|2",
         {"Duplicate device labels for HCA 'brx4_0': overwriting labels from INI entry 'brx4_0' with INI "
          "entry "
          "'0000:3b:00.0' (PCI address). Previous labels: {a=1}. New labels: {b=2}"}},
        {"brx9_9=a|1\n",
         {},
         {},
         "(unset)",
         {"Device 'brx9_9' in [device_labels] does not match any detected device"}},
        // Labels the per-port reader would cut keep their rows only.
        {"brx4_0=role|up,link|tier|spine|zone|a=b|empty|\n",
         {{"brx4_0", {{"empty", ""}, {"role", "up,link"}, {"tier", "spine"}, {"zone", "a=b"}}}},
         {},
         "brx4_0=tier|spine",
         {"label 'role' of device 'brx4_0' is left out of ZUR_COUNTERS_LABELS_PER_PORT",
          "label 'zone' of device 'brx4_0' is left out", "label 'empty' of device 'brx4_0' is left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // Without this, the entries of the case before would be appended to this one's text.
        unsetenv("ZUR_COUNTERS_LABELS_PER_PORT");
        LogCapture::lines().clear();
        const LevelLabels labels = Make("[device_labels]\n" + c.ini);
        EXPECT_EQ(labels.hca_labels_, c.hca);
        EXPECT_EQ(labels.pci_labels_, c.pci);
        EXPECT_EQ(Env("ZUR_COUNTERS_LABELS_PER_PORT"), c.perPort);
        for (const auto& w : c.warnings)
            EXPECT_EQ(LogCapture::count(w), 1u) << w;
    }

    // An earlier value follows, and the counter sets read every entry back.
    setenv("ZUR_COUNTERS_LABELS_PER_PORT", "brx4_1=x|y", 1);
    // The bad pair sits between two good ones, which shows that leaving it out does not shift the
    // names and values after it.
    Make("[device_labels]\nbrx4_0=role|uplink|bad|a,b|tier|spine\n");
    EXPECT_EQ(Env("ZUR_COUNTERS_LABELS_PER_PORT"), "brx4_0=role|uplink|tier|spine,brx4_1=x|y");
    zur::data::CounterSet::hca_counters_labels_per_port_.clear();
    zur::data::CounterSet::initCountersLabelsPerPort();
    EXPECT_EQ(zur::data::CounterSet::hca_counters_labels_per_port_,
              (std::map<std::string, std::map<std::string, std::string>>{
                  {"brx4_0", {{"role", "uplink"}, {"tier", "spine"}}}, {"brx4_1", {{"x", "y"}}}}));
}

TEST_F(LevelLabelsConfig, DeviceMappingAndMappingSections)
{
    AddHost();
    // AddHost gives brx4_0 a DVK node and two interfaces, and discovery runs even with both flags
    // off, so empty maps here mean that the detected pairs were removed.
    EXPECT_TRUE(Make("[device_mapping]\nclear_auto_detected_mapping=true\n").hca_to_dvk_.empty());
    EXPECT_TRUE(Make("[device_mapping]\nclear_auto_detected_mapping=true\n").hca_to_netifs_.empty());
    // The value is matched by case: TRUE does not clear anything, and the one detected pair stays.
    EXPECT_EQ(Make("[device_mapping]\nclear_auto_detected_mapping=TRUE\n").hca_to_dvk_.size(), 1u);

    LogCapture::lines().clear();
    const LevelLabels mapped = Make("[device_mapping]\nbrx4_1=kpX|ib0,,ib1,\nbrx9_9=kpY|ib2\nbrx4_3=nobar\n");
    EXPECT_EQ(mapped.hca_to_dvk_.at("brx4_1"), "kpX");
    // Splitting ib0,,ib1, keeps the empty piece in the middle but adds none for the comma at the
    // end.
    EXPECT_EQ(mapped.hca_to_netifs_.at("brx4_1"), (std::vector<std::string>{"ib0", "", "ib1"}));
    // The entry is well formed, but its device is not in the inventory, so it is reported and not
    // stored.
    EXPECT_EQ(mapped.hca_to_dvk_.count("brx9_9"), 0u);
    EXPECT_EQ(LogCapture::count("Device 'brx9_9' in [device_mapping] does not match any detected device"),
              1u);
    EXPECT_EQ(LogCapture::count("Invalid device_mapping entry: brx4_3=nobar"), 1u);

    LogCapture::lines().clear();
    const LevelLabels types =
        Make("[data_types_mapping]\nports=port|hca\nup=port|HCA\nsp=port| hca\nnone=port\n"
             "[source_id_mapping]\nsrc=dev|dvk\n");
    // Of five entries three are refused, up and sp for their type and none for its missing bar.
    // The assertion also guards the indexing below, where entries stand in the order of their
    // sections.
    ASSERT_EQ(types.port_index_types_.size(), 2u);
    EXPECT_EQ(types.port_index_types_[0].name, "ports");
    EXPECT_EQ(types.port_index_types_[0].index_field, "port");
    EXPECT_EQ(types.port_index_types_[0].label_type, PortLabelType::hca);
    EXPECT_EQ(types.port_index_types_[0].mapping_type, LevelLabels::kDataTypesMapping);
    EXPECT_EQ(types.port_index_types_[1].label_type, PortLabelType::dvk);
    EXPECT_EQ(types.port_index_types_[1].mapping_type, LevelLabels::kSourceIdMapping);
    EXPECT_EQ(LogCapture::count("Invalid device type in data_types_mapping: HCA. Supported values"), 1u);
    // The type is not trimmed before it is matched. Of the two blanks in the message, one belongs
    // to the message and one to the value.
    EXPECT_EQ(LogCapture::count("Invalid device type in data_types_mapping:  hca. Supported values"), 1u);
    EXPECT_EQ(LogCapture::count("Invalid data_types_mapping entry: none=port"), 1u);
}

TEST_F(LevelLabelsConfig, UnreadableFileLeavesDiscoveryOnly)
{
    AddHost();
    // Built without Make, because Make would create the INI file that has to be missing here. The
    // failed read is logged and the constructor does not throw.
    const LevelLabels labels({folder_.path() + "/missing.ini", true, false}, options_);
    EXPECT_EQ(LogCapture::count("[level labels parser] Failed to read ini file"), 1u);
    EXPECT_EQ(labels.devices_.size(), 4u);
    EXPECT_TRUE(labels.hca_labels_.empty());
}

} // namespace
