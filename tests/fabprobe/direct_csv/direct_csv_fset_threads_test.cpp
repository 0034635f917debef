// The field-set switch rows read while the switch plug-in fills, prunes and
// finalizes its cache on another thread (run under ThreadSanitizer and
// AddressSanitizer), in section mode and for the metrics target.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        // No port cache: only the switch rows are rendered.
        const export_api_context_t context{};
        bool metrics = false;
        while (!done.load()) {
            SerializerOptions options;
            options.isMetricsTarget = metrics;
            metrics = !metrics;
            std::ostringstream out;
            const int code = Serializer(out, options).serializeFromFsetFile(&context, set);
            if (code == 0 && out.str().find(",SN-x") != std::string::npos) seen.fetch_add(1);
        }
    });
    direct_csv_test::ChurnSwitchGeneralRecords(kGuids, kRounds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (seen.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    done.store(true);
    reader.join();
    finalize_switch_plugin();
    EXPECT_GE(seen.load(), 2);
    unsetenv("ZUR_SWITCH_DATA_PATH_TEMPLATE");
    unsetenv("ZUR_SW_TIMESTAMP_INFO_FILE");
}

} // namespace
