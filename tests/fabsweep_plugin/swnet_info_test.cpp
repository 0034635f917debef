// The staged switch-network plug-in driven by the tool's stand-in: options,
// the SWITCH_NETWORK_INFO section, the exported records and the failures.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fabsweep_host/fabsweep_host.h"
#include "fabsweep_plugin/stage.h"
#include "fabsweep_host/plugin_driver.h"
#include "fabsweep_host/stage_harness.h"

namespace {

using fake_fabsweep::record;
using fake_fabsweep::script;

using fake_fabsweep::Answer;

// Runs the plug-in through its option, fetch, CSV and export steps and checks each result exactly.
// A test fills the probe's switch list and gives script() an answer per switch index; RunWith()
// then offers the option and runs the driver. Rows appear in the harness's CSV text, while
// exported pairs, fetches and messages appear in record(). Reset() clears the scripted state but
// not the stage's counters or the CSV text, which belong to the harness. The last test stands
// apart and loads a small library of its own.
class SwitchNetworkStage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_fabsweep::Reset();
        h_ = std::make_unique<fake_fabsweep::StageHarness>(fake_fabsweep::RecordSwitchNetwork);
        driver_ = h_->driver.get();
        stage_ = h_->stage;
    }

    IBNode* Switch(uint64_t guid, uint32_t index) { return h_->Switch(guid, index); }

    // Returns what Run() says: true if the stage ran, even when it counted errors, and false if
    // the option left it inactive.
    bool RunWith(const std::string& value)
    {
        EXPECT_EQ(driver_->Offer("get_sw_net_info", value), 0);
        return driver_->Run();
    }

    std::unique_ptr<fake_fabsweep::StageHarness> h_;
    // Both pointers are borrowed from h_ and are valid only as long as it lives.
    fake_fabsweep::PluginDriver* driver_ = nullptr;
    Plugin* stage_ = nullptr;
};

TEST_F(SwitchNetworkStage, DescribesItselfAndStartsSkipped)
{
    EXPECT_EQ(stage_->stage_name, "Switch Network (Plugin)");
    EXPECT_EQ(stage_->options_header, "Plugin: Switch Network (Plugin)");
    EXPECT_EQ(stage_->description, "This plugin retrieves IP addresses defined on switches.");
    ASSERT_EQ(stage_->options.size(), 1u);
    const option_ifc& o = stage_->options[0];
    EXPECT_EQ(o.option_name, "get_sw_net_info");
    EXPECT_EQ(o.option_short_name, ' ');
    EXPECT_EQ(o.description, "Indicates to retrieve IP addresses defined on switches");
    EXPECT_EQ(o.default_value, "FALSE");
    EXPECT_EQ(o.attributes, 16);
    EXPECT_TRUE(stage_->IsSkipped());
    EXPECT_STREQ(stage_->GetLastError(), "Unknown");
}

TEST_F(SwitchNetworkStage, OptionValues)
{
    struct Case {
        const char* value;
        bool active;
    };
    // Only the word "false", in any letter case, turns the stage off. "0", "off", "no" and even an
    // empty value turn it on, so RunWith("0") in a later test does run it.
    for (const Case& c : {Case{"false", false}, Case{"FALSE", false}, Case{"fAlSe", false}, Case{"0", true},
                          Case{"off", true}, Case{"", true}, Case{"no", true}, Case{"falsey", true}}) {
        EXPECT_EQ(driver_->Offer("get_sw_net_info", c.value), 0);
        EXPECT_EQ(stage_->IsActive(), c.active) << c.value;
    }
    // An option the plug-in does not know returns 1 and leaves the stage as the last case,
    // "falsey", set it: active.
    EXPECT_EQ(driver_->Offer("get_other", "1"), 1);
    EXPECT_TRUE(stage_->IsActive());
    EXPECT_EQ(driver_->Offer("get_sw_net_info", "false"), 0);
    EXPECT_FALSE(driver_->Run());
    // An inactive stage sends no query at all.
    EXPECT_TRUE(record().fetches.empty());
}

TEST_F(SwitchNetworkStage, WritesTheSectionAndExportsEveryPair)
{
    h_->probe.fabric.Switches = {Switch(0xabc, 0), Switch(0xdef, 1), Switch(0x123, 2)};
    script().answers[0] = Answer().V4(0, "10.0.0.1", "255.255.255.0").bytes;
    script().answers[1] = Answer().V6(2, "fe80::1", "ffff::").bytes;
    script().answers[2] = Answer().bytes; // all zero: nothing
    ASSERT_TRUE(RunWith("0"));

    EXPECT_EQ(h_->csv.text, "START_SWITCH_NETWORK_INFO\n"
                            "NodeGUID,type,ip,netmask\n"
                            "0x0000000000000abc,4,10.0.0.1,255.255.255.0\n"
                            "0x0000000000000def,6,fe80::1,ffff::\n"
                            "END_SWITCH_NETWORK_INFO\n\n");
    // Three switches give two records, because the all-zero answer yields neither a row nor an
    // export.
    ASSERT_EQ(record().exported.size(), 2u);
    struct Want {
        uint64_t guid;
        uint8_t type, version;
        const char *ip, *mask;
    };
    const Want want[] = {{0xabc, 0, 4, "10.0.0.1", "255.255.255.0"}, {0xdef, 2, 6, "fe80::1", "ffff::"}};
    for (size_t i = 0; i < 2; ++i) {
        const auto& [guid, rec] = record().exported[i];
        EXPECT_EQ(guid, want[i].guid);
        sw_network_t expect;
        // memcmp compares every byte, so padding and the unused tails of the text fields must be
        // zero here and in the plug-in's record.
        memset(&expect, 0, sizeof expect);
        // In the exported record, type is the entry's position in the answer and ip_version the
        // family: the IPv6 pair at entry 2 gives 2 and 6.
        expect.type = want[i].type;
        expect.ip_version = want[i].version;
        strcpy(expect.ip, want[i].ip);
        strcpy(expect.netmask, want[i].mask);
        EXPECT_EQ(memcmp(&rec, &expect, sizeof rec), 0) << i;
    }
    // One fetch serves all three switches.
    ASSERT_EQ(record().fetches.size(), 1u);
    const auto& f = record().fetches[0];
    EXPECT_EQ(f.name, "VSSwitchNetworkInfo");
    EXPECT_EQ(f.options, 4);
    EXPECT_EQ(f.gmp_capability_bit, 39);
    EXPECT_EQ(f.smp_capability_bit, 65535);
    EXPECT_FALSE(f.by_direct_route);
    EXPECT_EQ(record().screen, "-I- Retrieving Switch Network Data\n\n"
                               "-I- Switch network data retrieving finished successfully\n\n");
    EXPECT_EQ(stage_->num_errors, 0u);
}

TEST_F(SwitchNetworkStage, EveryEntryOfOneSwitch)
{
    // Index 5 on the only switch shows that answers are matched by index and not by place in the
    // list.
    h_->probe.fabric.Switches = {Switch(0x1, 5)};
    Answer a;
    for (int i = 0; i < 4; ++i) {
        a.V4(i, ("10.0.0." + std::to_string(i + 1)).c_str(), "255.0.0.0");
        a.V6(i, ("2001:db8::" + std::to_string(i + 1)).c_str(), "ffff:ffff::");
    }
    script().answers[5] = a.bytes;
    ASSERT_TRUE(RunWith(""));
    ASSERT_EQ(record().exported.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // Pairs come out entry by entry, IPv4 before IPv6. For i = 5 that is entry 5 / 2 = 2 and,
        // i being odd, version 6.
        EXPECT_EQ(record().exported[i].second.type, i / 2);
        EXPECT_EQ(record().exported[i].second.ip_version, i % 2 ? 6 : 4);
    }
    // The IPv6 pair of entry 3 is the last row, directly before the end marker.
    EXPECT_NE(h_->csv.text.find("0x0000000000000001,6,2001:db8::4,ffff:ffff::\nEND_"), std::string::npos);
}

TEST_F(SwitchNetworkStage, NoSwitchesGivesTheHeaderAlone)
{
    ASSERT_TRUE(RunWith("1"));
    // The section is written even without rows, so a reader finds the column names.
    EXPECT_EQ(h_->csv.text,
              "START_SWITCH_NETWORK_INFO\nNodeGUID,type,ip,netmask\nEND_SWITCH_NETWORK_INFO\n\n");
    EXPECT_TRUE(record().exported.empty());
}

TEST_F(SwitchNetworkStage, NullNodeEndsTheSectionAndCountsAnError)
{
    // The null node stands between two good ones. The rows before it are kept, and the section is
    // still closed, but 0xdef is never reached although its answer is scripted.
    h_->probe.fabric.Switches = {Switch(0xabc, 0), nullptr, Switch(0xdef, 1)};
    script().answers[0] = Answer().V4(1, "192.168.1.2", "255.255.0.0").bytes;
    script().answers[1] = Answer().V4(0, "10.1.1.1", "255.0.0.0").bytes;
    ASSERT_TRUE(RunWith("true"));
    EXPECT_EQ(h_->csv.text, "START_SWITCH_NETWORK_INFO\n"
                            "NodeGUID,type,ip,netmask\n"
                            "0x0000000000000abc,4,192.168.1.2,255.255.0.0\n"
                            "END_SWITCH_NETWORK_INFO\n\n");
    EXPECT_STREQ(stage_->GetLastError(), "DB error - found null node in Switches map");
    const std::string warning =
        "-W- Writing Switch Network Data into DB failed,  err=DB error - found null node in Switches map\n";
    EXPECT_NE(record().screen.find(warning), std::string::npos);
    EXPECT_NE(record().log.find(warning), std::string::npos);
    // The message carries a warning prefix but counts as an error.
    EXPECT_EQ(stage_->num_errors, 1u);
    ASSERT_EQ(record().exported.size(), 1u);
    EXPECT_EQ(record().exported[0].first, 0xabcu);
}

TEST_F(SwitchNetworkStage, FindingsAndFailedFetchAreAccounted)
{
    script().findings = {{3, "switch 0x5 did not answer"}, {2, "switch 0x6 answered late"}};
    // A return code of 1 with findings is no failure of the check: each finding is listed and
    // counted under its own level.
    script().fetch_rc = 1;
    ASSERT_TRUE(RunWith("yes"));
    EXPECT_NE(record().screen.find("-E- Switch network data retrieving finished with errors\n"
                                   "-E- switch 0x5 did not answer\n-W- switch 0x6 answered late\n"),
              std::string::npos);
    EXPECT_EQ(stage_->num_errors, 1u);
    EXPECT_EQ(stage_->num_warnings, 1u);

    // The stage's counters survive Reset(), so the failure below takes num_errors from 1 to 2.
    fake_fabsweep::Reset();
    script().fetch_rc = 3;
    script().csv_start_fails = true;
    // The CSV text lives in the harness, which Reset() does not touch, so it is emptied by hand.
    h_->csv.text.clear();
    stage_->RetrieveInfo();
    EXPECT_NE(record().screen.find("-E- Switch network data retrieving failed, err=Unknown\n"),
              std::string::npos);
    EXPECT_EQ(h_->csv.text, ""); // a section that cannot start is not an error
    EXPECT_EQ(stage_->num_errors, 2u);
}

TEST_F(SwitchNetworkStage, AddressTexts)
{
    uint8_t one[16] = {};
    one[15] = 1;
    h_->probe.fabric.Switches = {Switch(0x9, 0)};
    Answer a;
    // Writes ::1 into the IPv6 address of an otherwise zero answer. The mask stays zero, which
    // shows that a pair with an address is reported even when its mask is "::".
    memcpy(&a.bytes[40], one, 16);
    script().answers[0] = a.bytes;
    ASSERT_TRUE(RunWith("1"));
    EXPECT_NE(h_->csv.text.find(",6,::1,::\n"), std::string::npos);
    ASSERT_EQ(record().exported.size(), 1u);
    EXPECT_STREQ(record().exported[0].second.netmask, "::");
}

// The plug-in's flags are data bound through the dynamic table, so its code
// reads the tool's flags where the tool defines them.
TEST(SwitchNetworkPluginFlags, LidCheckReadsTheToolsFlags)
{
    fake_fabsweep::Reset();
    void* fixture =
        dlopen(ZUR_TEST_BUILD_DIR "/tests/fabsweep_plugin/libswnet_lid_check_fixture.so", RTLD_NOW);
    ASSERT_NE(fixture, nullptr) << dlerror();
    auto check = reinterpret_cast<int (*)(FabProbe*, bool*)>(dlsym(fixture, "fixture_lid_check"));
    ASSERT_NE(check, nullptr);
    FabProbe probe;
    // Starts false, so a true result must have been written by the check.
    bool can_send = false;
    // Set in this program and read in the loaded library. If the library had flags of its own,
    // they would still be false and the screen would stay empty.
    found_lids_errors = true;
    found_links_errors = true;
    EXPECT_EQ(check(&probe, &can_send), 0);
    // Reset before the remaining checks because the flags are shared by the whole process.
    found_lids_errors = false;
    found_links_errors = false;
    EXPECT_TRUE(can_send);
    EXPECT_EQ(record().screen, "-I- Lids Check failed, no response for some MADs can occurred\n"
                               "-I- Links Check failed, no response for some MADs can occurred\n");
    dlclose(fixture);
}

} // namespace
