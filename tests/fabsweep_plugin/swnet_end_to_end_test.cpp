// The tool's stand-in, with the fabric test host's typed lookups, loads the
// staged fabric library, starts its registry with the switch plug-in and
// installs on_switch_network as the export hook; the staged switch-network
// plug-in's records then land in the switch's network slots.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fabsweep_host/fabsweep_host.h"
#include "fabsweep_host/stage_harness.h"
#include "fabsweep_plugin/stage.h"
#include "fakes/fabprobe_host.h"

namespace {

using fake_fabsweep::script;

// Follows scripted switch answers through the stage driver and the export hook into the library's
// per-switch slots. SetUp loads the library, resolves its entry points, starts the plug-ins and
// builds the harness around the hook; TearDown takes these down in reverse. Switch() adds a node
// with its answer, and Slots() copies the result out under the library's lock. The environment
// must be set before the library loads, and the harness must be gone before it is unloaded.
const std::string kLibrary = std::string(ZUR_TEST_STAGE_DIR) + "/lib/libzur_fabprobe.so";

class SwitchNetworkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/swnet_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("ZUR_DATA_ROOT", (root_ + "/data").c_str(), 1);
        setenv("ZUR_SW_TIMESTAMP_INFO_FILE", (root_ + "/switch.info").c_str(), 1);
        // RTLD_NOW makes an unresolved symbol fail here with its dlerror text; RTLD_GLOBAL lets
        // libraries loaded later bind to these symbols.
        library_ = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        std::string error;
        ASSERT_TRUE(entries_.Resolve(library_, &error)) << error;
        // dlsym yields the address of the library's pointer variable, hence the double pointer.
        // Its value is tested again after the plug-ins start.
        context_ = static_cast<switchdata_context_t**>(dlsym(library_, "global_ctx_switchdata"));
        switch_mutex_ = reinterpret_cast<std::mutex* (*)()>(dlsym(library_, "export_api_get_switch_mutex"));
        ASSERT_TRUE(context_ && switch_mutex_);

        config_.enable_switch = 1;
        entries_.telemetry_init_plugins(&config_);
        ASSERT_NE(*context_, nullptr) << "the registry started no switch plug-in";
        entries_.telemetry_init_iter_plugins(&config_, 1000, {});

        fake_fabsweep::Reset();
        auto hook = dlsym(library_, "on_switch_network");
        ASSERT_NE(hook, nullptr);
        // The harness gets the library's own hook here, so records go into the switch data and not
        // into record().
        h_ =
            std::make_unique<fake_fabsweep::StageHarness>(reinterpret_cast<export_switch_network_cb_t>(hook));
    }

    void TearDown() override
    {
        // The harness holds a pointer into the library, so it goes first.
        h_.reset();
        if (library_) {
            if (*context_) entries_.telemetry_finalize_plugins(&config_);
            dlclose(library_);
        }
        unsetenv("ZUR_DATA_ROOT");
        unsetenv("ZUR_SW_TIMESTAMP_INFO_FILE");
        std::filesystem::remove_all(root_);
    }

    void Switch(uint64_t guid, uint32_t index, const fake_fabsweep::Answer& answer)
    {
        h_->probe.fabric.Switches.push_back(h_->Switch(guid, index));
        // Answers are looked up by the node's index, so each switch in a test needs its own.
        script().answers[index] = answer.bytes;
    }

    // The switch's four network slots, copied under the switch lock.
    std::vector<switch_network_t> Slots(uint64_t guid)
    {
        std::lock_guard<std::mutex> lock(*switch_mutex_());
        auto* map = (*context_)->guid_to_data;
        auto it = map->find(guid);
        // find() adds no entry, so an unknown switch stays unknown and yields an empty vector.
        if (it == map->end()) return {};
        return std::vector<switch_network_t>(it->second->switch_network, it->second->switch_network + 4);
    }

    std::string root_;
    void* library_ = nullptr;
    fabsweep::Entries entries_;
    fabsweep::PluginsConfig config_;
    switchdata_context_t** context_ = nullptr;
    std::mutex* (*switch_mutex_)() = nullptr;
    std::unique_ptr<fake_fabsweep::StageHarness> h_;
};

TEST_F(SwitchNetworkEndToEnd, RetrievedAddressesFillTheSwitchNetworkSlots)
{
    using fake_fabsweep::Answer;
    Switch(0xabc, 0, Answer().V4(0, "10.0.0.1", "255.255.255.0").V4(3, "10.3.0.1", "255.255.0.0"));
    Switch(0xdef, 1, Answer().V6(2, "fe80::1", "ffff::"));
    Switch(0x123, 2, Answer()); // answers nothing: no slot is written
    ASSERT_EQ(h_->driver->Offer("get_sw_net_info", "1"), 0);
    ASSERT_TRUE(h_->driver->Run());
    EXPECT_EQ(h_->stage->num_errors, 0u);

    struct Want {
        uint64_t guid;
        int slot;
        uint8_t version;
        const char *ip, *netmask;
    };
    const Want want[] = {{0xabc, 0, 4, "10.0.0.1", "255.255.255.0"},
                         {0xabc, 3, 4, "10.3.0.1", "255.255.0.0"},
                         {0xdef, 2, 6, "fe80::1", "ffff::"}};
    for (const Want& w : want) {
        const auto slots = Slots(w.guid);
        ASSERT_EQ(slots.size(), 4u) << std::hex << w.guid;
        const switch_network_t& n = slots[w.slot];
        // The record is packed: its members are read by value.
        EXPECT_EQ(uint64_t{n.node_guid}, w.guid);
        // Here idx is the slot and type the address family: 0xabc's second pair must give idx 3,
        // type 4. The unary plus makes an int copy, which also prints as a number.
        EXPECT_EQ(+n.idx, w.slot);
        EXPECT_EQ(+n.type, w.version) << "the address family";
        EXPECT_STREQ(n.ip, w.ip);
        EXPECT_STREQ(n.netmask, w.netmask);
        // A non-zero timestamp marks a written slot; the loops below rely on zero meaning
        // untouched.
        EXPECT_NE(uint64_t{n.timestamp}, 0u);
    }
    // Slots no pair reached stay empty.
    for (int slot : {1, 2})
        EXPECT_EQ(uint64_t{Slots(0xabc)[slot].timestamp}, 0u) << slot;
    for (int slot : {0, 1, 3})
        EXPECT_EQ(uint64_t{Slots(0xdef)[slot].timestamp}, 0u) << slot;
    // A switch without addresses gets no map entry at all, not four empty slots.
    EXPECT_TRUE(Slots(0x123).empty());
}

} // namespace
