// Stand-in of the managed-switch client: no request yet. The waits end within a step once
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

int ManagedStatus()
{
    return get_managed_switch_status();
}

} // namespace

void* retrieve_managed_switch_data(void*)
{
    zur_set_thread_name("fpb_sw_data");
    while (get_managed_switch_status() == kRunning)
        WaitWhileRunning(ManagedStatus, kAccessRateSeconds);
    return nullptr;
}
