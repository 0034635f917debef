// Stand-in of the fabric-manager clients of the switch plug-in: no REST
// client yet, so a pass reads nothing. The waits end within a step once
// the status leaves running, so a stop never waits out a whole period.
#include <chrono>
#include <thread>

#include "common/zur_thread_name.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fabprobe/qvn/fabprobe_qvn_switch.h"

namespace {

constexpr int kRunning = 1;
constexpr int kAccessRateSeconds = 5;

// Waits `seconds` or until `status` no longer says running.
void WaitWhileRunning(int (*status)(), int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (status() == kRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int QvnStatus()
{
    return get_qvn_data_collection_status();
}

int ManagedStatus()
{
    return get_managed_switch_status();
}

} // namespace

QVNDataManager::QVNDataManager(int period, const char* address)
    : period_(period), address_(address ? address : "")
{
}

QVNDataManager::~QVNDataManager() = default;

int QVNDataManager::run()
{
    WaitWhileRunning(QvnStatus, period_);
    return 0;
}

// Weak so tests can link a fake that scripts the readings.
__attribute__((weak)) QVNPowerData QVNDataManager::getData() const
{
    std::lock_guard<std::mutex> lock(dataMutex_);
    return sharedData_;
}

void* collect_qvn_data(void* manager)
{
    zur_set_thread_name("fpb_qvn_data");
    while (get_qvn_data_collection_status() == kRunning)
        static_cast<QVNDataManager*>(manager)->run();
    return nullptr;
}

void* retrieve_managed_switch_data(void*)
{
    zur_set_thread_name("fpb_sw_data");
    while (get_managed_switch_status() == kRunning)
        WaitWhileRunning(ManagedStatus, kAccessRateSeconds);
    return nullptr;
}
