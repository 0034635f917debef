// The switch general records read by the extended counter-set view while
// the switch plug-in fills, prunes and finalizes its cache on another
// thread (run under ThreadSanitizer and AddressSanitizer).
#include <atomic>
#include <cstring>
#include <string>
#include <chrono>

#include "common/paced_threads.h"
#include "fabprobe/direct_csv/xcset_view.h"
#include "fabprobe/direct_csv/switch_churn.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

using fabprobe_test::InProcess;
using zur::direct_csv::SwitchGeneralAccess;

class XcsetThreadsTest : public InProcess {};

TEST_F(XcsetThreadsTest, GeneralRecordsAreCopiedUnderTheSwitchMutex)
{
    const std::string name = "xcset_threads";
    setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", (name + "/{{source}}/{{tag}}{{id}}.bin").c_str(), 1);
    setenv("ZUR_SW_TIMESTAMP_INFO_FILE", (root_ + "/" + name + ".info").c_str(), 1);
    constexpr uint64_t kGuids[] = {0x7100, 0x7101, 0x7102, 0x7103};
    constexpr int kRounds = 40;

    std::atomic<int> seen{0};
    zur::test::PacedThreads reader([&](uint64_t) {
        SwitchGeneralAccess access(true);
        for (uint64_t guid : kGuids) {
            const sw_general_info_t* general = access.find(guid);
            if (!general) continue;
            char serial[sizeof(general->serial_number) + 1] = {};
            std::memcpy(serial, general->serial_number, sizeof(general->serial_number));
            if (std::strcmp(serial, "SN-x") == 0) seen.fetch_add(1);
        }
    });
    // A few reads during each round, then reads of the cache left up.
    direct_csv_test::ChurnSwitchGeneralRecords(kGuids, kRounds, [&] { reader.Hand(2); });
    reader.HandUntil([&] { return seen.load() > 0; }, std::chrono::seconds(120));
    reader.Stop();
    finalize_switch_plugin();
    EXPECT_GT(seen.load(), 0);

    SwitchGeneralAccess none(false);
    EXPECT_FALSE(none.enabled());
    EXPECT_EQ(none.find(kGuids[0]), nullptr);
    unsetenv("ZUR_SWITCH_DATA_PATH_TEMPLATE");
    unsetenv("ZUR_SW_TIMESTAMP_INFO_FILE");
}

} // namespace
