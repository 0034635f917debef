// The field-set switch rows read while the switch plug-in fills, prunes and
// finalizes its cache on another thread (run under ThreadSanitizer and
// AddressSanitizer), in section mode and for the metrics target.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/paced_threads.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/switch_churn.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace {

using fabprobe_test::InProcess;
using zur::direct_csv::Serializer;
using zur::direct_csv::SerializerOptions;

class FsetThreadsTest : public InProcess {};

TEST_F(FsetThreadsTest, SwitchRowsAreWrittenUnderTheSwitchMutex)
{
    const std::string name = "fset_threads";
    setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", (name + "/{{source}}/{{tag}}{{id}}.bin").c_str(), 1);
    setenv("ZUR_SW_TIMESTAMP_INFO_FILE", (root_ + "/" + name + ".info").c_str(), 1);
    const std::string set = root_ + "/" + name + ".fset";
    std::ofstream(set) << "[switch_general]\n^serial_number$\n[switch_temperature]\n[switch_fan]\n"
                          "[switch_network]\n";
    constexpr uint64_t kGuids[] = {0x7100, 0x7101, 0x7102, 0x7103};
    constexpr int kRounds = 40;

    std::atomic<int> seen{0};
    // No port cache: only the switch rows are rendered.
    const export_api_context_t context{};
    zur::test::PacedThreads reader([&](uint64_t n) {
        SerializerOptions options;
        options.isMetricsTarget = n % 2 == 1;
        std::ostringstream out;
        const int code = Serializer(out, options).serializeFromFsetFile(&context, set);
        if (code == 0 && out.str().find(",SN-x") != std::string::npos) seen.fetch_add(1);
    });
    // A few renderings during each round, then of the cache left up.
    direct_csv_test::ChurnSwitchGeneralRecords(kGuids, kRounds, [&] { reader.Hand(2); });
    reader.HandUntil([&] { return seen.load() >= 2; }, std::chrono::seconds(120));
    reader.Stop();
    finalize_switch_plugin();
    EXPECT_GE(seen.load(), 2);
    unsetenv("ZUR_SWITCH_DATA_PATH_TEMPLATE");
    unsetenv("ZUR_SW_TIMESTAMP_INFO_FILE");
}

} // namespace
