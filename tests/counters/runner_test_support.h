/*
 * Gives a test what it needs to run a PluginRunner over a scripted provider. TestOptions owns a
 * cleared options record with its dictionary, RunnerArgs carries the constructor values a test may
 * change, and MakeRunner passes them on with ScriptedProvider::Construct as the provider source. A
 * test installs its provider before the runner constructs one, then waits with Eventually and
 * compares the status text with StatusIs.
 */
#pragma once

// Shared set-up of the runner tests: collector options with a dictionary,
// and runners over the scripted provider with small, fast settings.

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "common/zur_dict.h"
#include "common/zur_options.h"
#include "counters/zur_plugin_runner.h"
#include "runner_context_fakes.h"
#include "scripted_provider.h"

namespace zur::test {

class TestOptions {
public:
    TestOptions()
    {
        // Clearing comes first: done after the dictionary is created, it would wipe the pointer
        // that the destructor has to delete.
        std::memset(&options_, 0, sizeof(options_));
        options_.custom_options = zur_dict_create();
        options_.update_period_ms = 5;
        options_.event_buffer_size = 0;
        options_.counter_buffer_size = 0;
    }
    ~TestOptions() { zur_dict_delete(options_.custom_options); }
    zur_options_t* get() { return &options_; }
    void Set(const char* key, const char* value) { zur_dict_add(options_.custom_options, key, value); }

private:
    zur_options_t options_;
};

struct RunnerArgs {
    std::string tag = "scripted";
    uint32_t buffer_size = 0;
    int64_t update_us = 2000;
    int64_t sync_limit_s = 3600;
    int64_t init_sleep_ms = 5;
    bool reload_required = false;
    std::optional<int64_t> sync_interval_us;
    float headroom = 0.0f;
    bool paused = false;
    std::vector<uint32_t> factors;
};

inline std::unique_ptr<PluginRunner> MakeRunner(const RunnerArgs& a)
{
    return std::make_unique<PluginRunner>(FakeContext(), a.tag, "", &ScriptedProvider::Construct,
                                          a.buffer_size, a.update_us, a.sync_limit_s, a.init_sleep_ms,
                                          a.reload_required, false, a.sync_interval_us, a.headroom, a.paused,
                                          a.factors, "*", "");
}

// Polls `done` until it holds or the deadline passes.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    // The steady clock keeps the wait independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // The clock is read after a failed check, so a condition that already holds gives true
        // even with a deadline of zero.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

inline bool StatusIs(const PluginRunner& runner, const char* status)
{
    return std::strcmp(runner.StatusText(), status) == 0;
}

} // namespace zur::test
