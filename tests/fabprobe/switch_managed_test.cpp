// The switch plug-in's managed-switch and fabric-manager power data, with a
// fake power data manager whose readings the tests script and the managed
// map filled as the managed-switch client fills it.
#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

// Guards the readings that the tests hand to the plug-in. Script replaces the whole map and
// QVNDataManager::getData, defined below, returns a copy of it, so a test must call Script before
// the sweep that is meant to see the readings. The lock is needed because the plug-in runs threads
// of its own beside the test thread.
std::mutex g_script_mutex;
QVNPowerData g_script;

void Script(const QVNPowerData& readings)
{
    std::lock_guard<std::mutex> lock(g_script_mutex);
    g_script = readings;
}

} // namespace

// Takes the place of the stand-in's readings.
QVNPowerData QVNDataManager::getData() const
{
    // The return value is copied while the lock is still held, so a caller gets either the old map
    // or the new one and never a mixture.
    std::lock_guard<std::mutex> lock(g_script_mutex);
    return g_script;
}

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

// Names of this process's threads.
std::multiset<std::string> ThreadNames()
{
    // A multiset keeps duplicates, so the caller can tell one thread of a given name from two.
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        // Skips the entries for the directory itself and its parent; the remaining ones are thread
        // ids.
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread may end between the directory read and the opening of its comm file. The read
        // then fails and that thread is left out.
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(dir);
    return names;
}

// Polls until both thread names occur exactly as often as asked, and gives up with false after 20
// seconds. Passing zeros waits for the threads to disappear.
bool WaitForThreads(size_t sw_data, size_t qvn_data)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto names = ThreadNames();
        if (names.count("fpb_sw_data") == sw_data && names.count("fpb_qvn_data") == qvn_data) return true;
        std::this_thread::yield();
    }
    return false;
}

// SetUp prepares the environment but does not start the plug-in, because a test first sets the
// variables that switch the collections on and then calls Start. Pointers from Sensor lead into
// the plug-in's own data, so the tests read them before Written, which finalizes the plug-in.
class SwitchManagedTest : public InProcess {
protected:
    void SetUp() override
    {
        // The test name goes into the data folder and the record file name, which keeps the events
        // of one test out of the read-back of another.
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", (name_ + "/{{source}}/{{tag}}{{id}}.bin").c_str(), 1);
        setenv("ZUR_SW_TIMESTAMP_INFO_FILE", (root_ + "/" + name_ + ".info").c_str(), 1);
        // Readings are process-wide and would otherwise carry over from the test before.
        Script({});
    }
    void TearDown() override
    {
        // Also runs after tests that have already finalized the plug-in themselves, so a repeated
        // call has to be harmless. It comes before the variables are removed.
        finalize_switch_plugin();
        // Environment variables belong to the whole process, so one left set here would change how
        // the next test's plug-in starts.
        for (const char* name :
             {"ZUR_SWITCH_DATA_PATH_TEMPLATE", "ZUR_SW_TIMESTAMP_INFO_FILE",
              "ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", "ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION",
              "QVN_API_ADDR", "MANAGED_SWITCH_QVN_API_SAMPLE_RATE"})
            unsetenv(name);
    }
    // Starts the plug-in; its output.
    static std::string Start()
    {
        const std::string out = Printed([] { init_switch_plugin(); });
        EXPECT_NE(global_ctx_switchdata, nullptr);
        return out;
    }
    // Returns null when either the switch or the sensor index is unknown. The mutex covers the
    // lookup only, not later use of the result.
    static collected_switch_data_t* Sensor(uint64_t guid, uint8_t index)
    {
        std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
        auto it = global_ctx_switchdata->guid_to_data->find(guid);
        if (it == global_ctx_switchdata->guid_to_data->end()) return nullptr;
        auto s = it->second->sensors->find(index);
        return s == it->second->sensors->end() ? nullptr : s->second;
    }
    // Runs one full sweep in the required order: open the iteration, deliver the host's readings,
    // then export. The scope and the skip map are empty. Since host is a plain function pointer,
    // the lambdas passed here cannot capture anything.
    static void Sweep(uint64_t timestamp, void (*host)())
    {
        init_iter_switch_plugin(timestamp, {});
        host();
        fabprobe_skip_map_t none;
        export_switch_plugin_end(none);
    }
    // (timestamp, type index) of every event written for the switch.
    std::vector<std::pair<uint64_t, uint16_t>> Written(uint64_t guid)
    {
        // Ends the plug-in's writing before the files are read, so no further sweep can follow
        // unless the plug-in is started again.
        finalize_switch_plugin();
        return fabprobe_test::SwitchEvents(root_ + "/data/" + name_, guid);
    }
    std::string name_;
};

constexpr uint64_t kFanGuid = 0x61000001;

TEST_F(SwitchManagedTest, ManagedRecordsFillOnlyWhatTheyCarry)
{
    // The variable disables the feature, so the value 0 turns it on. Without it the status stays
    // off, as the default case further down checks.
    setenv("ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", "0", 1);
    Start();
    ASSERT_EQ(get_managed_switch_status(), MANAGED_SWITCH_STATUS_RUNNING);
    // The map may be changed only between this call and _release_managed_data, and it has to be
    // filled before the sweep that merges it.
    GuidToSensorsMngdData* map = _acquire_managed_data();
    ASSERT_NE(map, nullptr);
    // Value initialization leaves the other presence flags at 0, so this record announces a fan
    // and nothing else.
    collected_managed_switch_data_t fan{};
    fan.has_fan = 1;
    fan.fan = {1200, 1300};
    collected_managed_switch_data_t power{};
    power.has_power = 1;
    power.power = {"A1", 12.5f, 300.0f, 24.0f, 1100.0f};
    (*map)[kFanGuid][1] = fan;
    (*map)[kFanGuid][2] = power;
    _release_managed_data();

    Sweep(500, [] {
        const sw_sensors_src_t one{kFanGuid, 1};
        // The host reports a fan speed for sensor 1 alone. That sensor's fan record must then
        // combine 7000 from the host with 1200 and 1300 from the managed map, while sensor 2
        // exists through managed data only.
        on_switch_fan_data(&one, 7000);
    });
    const collected_switch_data_t* one = Sensor(kFanGuid, 1);
    const collected_switch_data_t* two = Sensor(kFanGuid, 2);
    ASSERT_TRUE(one && two);
    ASSERT_NE(one->switch_fan, nullptr);
    EXPECT_EQ(+one->switch_fan->fan_speed, 7000) << "the host's reading stays";
    EXPECT_EQ(+one->switch_fan->fan_speed_f1_managed, 1200);
    EXPECT_EQ(+one->switch_fan->fan_speed_f2_managed, 1300);
    EXPECT_EQ(one->switch_power, nullptr) << "a fan-only record fills no power record";
    ASSERT_NE(two->switch_power, nullptr);
    EXPECT_EQ(two->switch_fan, nullptr);
    const switch_power_t& p = *two->switch_power;
    EXPECT_EQ(p.timestamp, 500u);
    EXPECT_EQ(p.node_guid, kFanGuid);
    EXPECT_EQ(+p.sensor_index, 2);
    EXPECT_STREQ(p.feed_managed, "A1");
    EXPECT_FLOAT_EQ(p.voltage_managed, 12.5f);
    EXPECT_FLOAT_EQ(p.power_managed, 300.0f);
    EXPECT_FLOAT_EQ(p.current_managed, 24.0f);
    EXPECT_FLOAT_EQ(p.capacity_managed, 1100.0f);
    // No host voltage reading came in, so the sensor name of the shared power record stays empty.
    EXPECT_EQ(p.mvcr_sensor_name[0], '\0');
    // Type indexes in declaration order: fan 1, power 2.
    EXPECT_EQ(Written(kFanGuid), (std::vector<std::pair<uint64_t, uint16_t>>{{500, 1}, {500, 2}}));
}

constexpr uint64_t kPowerGuid = 0x62000001;

QVNPowerData PowerReadings()
{
    qvn_data_t readings{};
    // The time 999 and the GUID 0 disagree on purpose with the sweep time 700 and the map key, so
    // the exported records show which source was used.
    readings.timestamp = 999;
    readings.node_guid = 0;
    readings.total_power = 850.5f;
    qvn_data_per_sensor_t supply{};
    supply.node_guid = kPowerGuid;
    supply.module_index = 2;
    supply.power = 400.0f;
    supply.voltage = 12.0f;
    supply.current = 33.0f;
    strcpy(supply.module_description, "PSU2");
    memset(supply.sensor, 'S', sizeof(supply.sensor)); // full width, no terminator
    strcpy(supply.status, "OK");
    readings.sensors[2] = supply;
    return {{kPowerGuid, readings}};
}

TEST_F(SwitchManagedTest, PowerReadingsFillTotalAndSupplyRecordsAndTheAddressIsMasked)
{
    setenv("ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION", "0", 1);
    // The part before the at sign must come out as asterisks in the log, while the host name stays
    // readable.
    setenv("QVN_API_ADDR", "admin:secret@fm.example", 1);
    setenv("MANAGED_SWITCH_QVN_API_SAMPLE_RATE", "30", 1);
    const std::string out = Start();
    EXPECT_NE(out.find("[ExportAPI][SwitchData] [QVN_DATA] Sample rate set to 30 sec, via ****@fm.example"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    ASSERT_EQ(get_qvn_data_collection_status(), QVN_DATA_COLLECTION_RUNNING);
    Script(PowerReadings());
    // The host delivers nothing in this sweep, so the records checked below come from the scripted
    // readings alone.
    Sweep(700, [] {});
    const collected_switch_data_t* zero = Sensor(kPowerGuid, 0);
    const collected_switch_data_t* two = Sensor(kPowerGuid, 2);
    // The switch's total is filed under sensor 0, whereas a supply goes to the sensor with its own
    // index.
    ASSERT_TRUE(zero && zero->switch_total_power_managed);
    const switch_total_power_managed_t& total = *zero->switch_total_power_managed;
    EXPECT_EQ(total.timestamp, 700u) << "the reading's own timestamp is not used";
    EXPECT_EQ(total.node_guid, kPowerGuid) << "the switch's GUID, also when the reading has none";
    EXPECT_FLOAT_EQ(total.total_power_managed, 850.5f);
    ASSERT_TRUE(two && two->switch_power_supplies_managed) << "index 2 creates that sensor's slots";
    const switch_power_supplies_managed_t& s = *two->switch_power_supplies_managed;
    EXPECT_EQ(s.timestamp, 700u);
    EXPECT_EQ(+s.psu_idx, 2);
    EXPECT_FLOAT_EQ(s.power_managed_sup, 400.0f);
    EXPECT_FLOAT_EQ(s.voltage_managed_sup, 12.0f);
    EXPECT_FLOAT_EQ(s.current_managed_sup, 33.0f);
    EXPECT_STREQ(s.module_desc_managed_sup, "PSU2");
    // The source field has no terminator, so the copy is compared by its full width of 25 bytes; a
    // string comparison could run past the end.
    EXPECT_EQ(std::string(s.sensor_managed_sup, sizeof(s.sensor_managed_sup)), std::string(25, 'S'));
    EXPECT_STREQ(s.status_managed_sup, "OK");
    EXPECT_EQ(Written(kPowerGuid), (std::vector<std::pair<uint64_t, uint16_t>>{{700, 3}, {700, 5}}));
}

TEST_F(SwitchManagedTest, WithoutTheAddressOrByDefaultNothingIsCollected)
{
    struct Case {
        const char* what;
        const char* enable_power;
        const char* line;
    };
    // A null enable_power leaves the variable unset, which makes the second case a check of the
    // defaults. A null line means that no message is looked for.
    const Case cases[] = {
        {"enabled without address", "0",
         "[ExportAPI][SwitchData] [QVN_DATA] Unable to start data collection, specify env var: QVN_API_ADDR"},
        {"default settings", nullptr, nullptr},
    };
    uint64_t guid = 0x63000001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.enable_power) setenv("ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION", c.enable_power, 1);
        const std::string out = Start();
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        EXPECT_EQ(get_qvn_data_collection_status(), QVN_DATA_COLLECTION_OFF);
        EXPECT_EQ(get_managed_switch_status(), MANAGED_SWITCH_STATUS_OFF);
        EXPECT_EQ(_acquire_managed_data(), nullptr);
        QVNPowerData readings = PowerReadings();
        // Puts usable readings under this case's GUID, so that a plug-in that did collect would
        // create sensors 0 and 2 for it.
        readings[guid] = readings.begin()->second;
        Script(readings);
        Sweep(800, [] {});
        EXPECT_EQ(Sensor(guid, 0), nullptr);
        EXPECT_EQ(Sensor(guid, 2), nullptr);
        // Stops the plug-in and clears the variable within the loop, so the next case starts it
        // afresh with the default setting.
        finalize_switch_plugin();
        unsetenv("ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION");
        ++guid;
    }
}

TEST_F(SwitchManagedTest, AStopWhileBothThreadsWaitJoinsThemPromptly)
{
    setenv("ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", "0", 1);
    setenv("ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION", "0", 1);
    setenv("QVN_API_ADDR", "fm.example", 1);
    // With an hour between samples, a stop that waited for the next one would far exceed the ten
    // seconds allowed below.
    setenv("MANAGED_SWITCH_QVN_API_SAMPLE_RATE", "3600", 1);
    Start();
    // Both threads must exist before the stop is timed; otherwise it might have nothing to join.
    ASSERT_TRUE(WaitForThreads(1, 1));
    const auto begin = std::chrono::steady_clock::now();
    finalize_switch_plugin();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10))
        << "the stop does not wait out the hour";
    // Joined threads leave /proc/self/task a moment after the join returns.
    EXPECT_TRUE(WaitForThreads(0, 0));
}

TEST_F(SwitchManagedTest, AnUnknownStatusRequestGivesThree)
{
    Start();
    // Starts at a value other than 3, so the result must come from the call. RUNNING is passed
    // along with the unknown request, yet the status must remain off.
    int result = 0;
    const std::string out = Printed([&] {
        result =
            get_set_managed_switch_status(static_cast<get_set_status_t>(7), MANAGED_SWITCH_STATUS_RUNNING);
    });
    EXPECT_EQ(result, 3);
    EXPECT_NE(out.find("[ExportAPI][SwitchData] [ERROR] get_set_managed_switch_status called with an unknown "
                       "request: 7"),
              std::string::npos);
    EXPECT_EQ(get_managed_switch_status(), MANAGED_SWITCH_STATUS_OFF);
}

} // namespace
