#pragma once

// A fixture host for the level-label tests: a small sysfs tree (two
// adapters of one board, one in another PCI domain, a DVK-only function),
// the device SDK stand-in for NUMA nodes, a captured log, a folder for INI
// files and a clean state of the settings the level labels write.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/zur_dict.h"
#include "device/device_fixture.h"
#include "metadata/zur_level_labels.h"
#include "metadata_fixture.h"
#include "sets/zur_counter_set.h"

namespace zur::test {

// The SDK is resolved once per process, so every test sees the same one.
inline const bool kLevelLabelsSdkChosen = [] {
    setenv("ZUR_PELTRA_LIB", (fakes_dir() + "/libfake_peltra.so").c_str(), 1);
    setenv("FAKE_PELTRA_DEVICES", "0000:3b:00.0|0000:3b:00.0=3;0001:5e:00.0|0001:5e:00.0=7", 1);
    return true;
}();

class LevelLabelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
        setenv("ZUR_HOST_NAME", "hostA", 1);
        options_ = zur_dict_create();
        constants_ = zur::data::CounterSet::constant_labels_;
    }
    void TearDown() override
    {
        for (const char* name : kSettings)
            unsetenv(name);
        unsetenv("ZUR_HOST_NAME");
        zur_dict_delete(options_);
        zur::data::CounterSet::constant_labels_ = constants_;
    }

    // brx4_0 (eth0, eth1, kp3b0, NUMA 3) and brx4_1 on one board, brx4_3 in
    // domain 0001 (NUMA 7), and a function with only the DVK node kpd80.
    void AddHost() const
    {
        host_.add_adapter("brx4_0", "0000:3b:00.0", "0002:c903:00f1:2340", "g", "", {"eth0", "eth1"});
        host_.add_adapter("brx4_1", "0000:3b:00.1", "0002:c903:00f1:2350", "g");
        host_.add_adapter("brx4_3", "0001:5e:00.0", "0002:c903:00f1:2370", "g");
        host_.add_pci_function("0000:3b:00.0", "0x7a31", {"eth0", "eth1"}, "brx4_0");
        host_.add_pci_function("0000:3b:00.1", "0x7a31", {}, "brx4_1");
        host_.add_pci_function("0000:d8:00.0", "0x7a31");
        host_.add_pci_function("0001:5e:00.0", "0x7a31", {}, "brx4_3");
        host_.add_dvk_node("kp3b0", "domain:bus:dev.fn=0000:3b:00.0\n");
        host_.add_dvk_node("kpd80", "domain:bus:dev.fn=0000:d8:00.0\n");
    }

    std::string Ini(const std::string& text) const { return folder_.write("labels.ini", text); }

    zur::data::LevelLabels Make(const std::string& ini, bool pci = false, bool numa = false) const
    {
        return zur::data::LevelLabels({ini.empty() ? std::string() : Ini(ini), pci, numa}, options_);
    }

    static std::string Env(const char* name)
    {
        const char* value = getenv(name);
        return value ? value : "(unset)";
    }

    static inline const char* kSettings[] = {
        "PROMETHEUS_CONSTANT_LABELS",   "ZUR_PROMETHEUS_CONSTANT_LABELS", "ZUR_COUNTERS_LABELS_PER_PORT",
        "ZUR_PCI_ADDRESS_STRIP_DOMAIN", "ZUR_LEVEL_LABELS_RESERVED_LIST", "ZUR_LEVEL_LABELS_MERGE_RESERVED"};

    FixtureRoot host_;
    TempDir folder_;
    LogCapture log_;
    zur_custom_options* options_ = nullptr;
    std::map<std::string, std::string> constants_;
};

} // namespace zur::test
