#pragma once

// A provider driven from a thread of its own: the runner constructs the
// provider, builds its own type system and pages, samples at its own update
// interval and feeds every filled page to the collector's consumers from
// that thread. Downsampled copies of the first source go to extra page
// managers tagged "<tag>_x<K>".
//
// Ownership: the registry owns the runner. The runner owns its thread, page
// managers, type system and counters meta-plug-in; the provider record
// belongs to its plug-in and ends through its stop and finalize callbacks.
// Threads: the flags and the update interval are atomic; everything else is
// written before the thread starts, by the thread, or after it was joined.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/zur_options.h"
#include "counters/zur_collector_services.h"
#include "counters/zur_plugin_runner_interface.h"
#include "data/zur_page_manager.h"
#include "data/zur_provider.h"
#include "data/zur_type_system.h"

namespace zur {

class ZUR_EXPORT PluginRunner : public plugin_runner::PluginRunnerInterface {
public:
    using Constructor = std::variant<zur_construct_counter_provider_t, zur_construct_event_provider_t>;
    using Provider = std::variant<zur_provider_t*, zur_event_provider_t*>;

    struct DownsamplerInfo {
        uint32_t factor = 0;
        zur_page_manager_t* page_manager = nullptr;
        uint32_t countdown = 0;
        std::string source_tag;
    };

    // Throws std::runtime_error("Unable to get zur context") for a null
    // context.
    PluginRunner(zur_context_t* context, const std::string& source_tag, const std::string& provider_name,
                 Constructor constructor, uint32_t buffer_size, int64_t update_interval_us,
                 int64_t sync_time_limit_s, int64_t init_loop_sleep_ms, bool reload_required, bool aggregates,
                 std::optional<int64_t> internal_buffer_sync_interval_us, float buffer_headroom_ratio,
                 bool paused, std::vector<uint32_t> downsample_factors, const std::string& include_patterns,
                 const std::string& exclude_patterns);
    // A fresh runner with the settings of `old` (current interval and
    // patterns), none of its pages, plug-ins or thread.
    PluginRunner(const PluginRunner& old, const zur_options_t* options);
    ~PluginRunner() override;

    PluginRunner& operator=(const PluginRunner&) = delete;

    // Constructs the provider and starts the thread; at most once.
    bool Initialize(const zur_options_t* options);
    void Stop(bool wait);
    void destroy();
    std::optional<Provider> GetProvider() const;
    void ResendSchema();
    static bool RestartPlugin(const std::string& name, std::unique_ptr<PluginRunner>& slot,
                              const zur_options_t* options);

    // Interface.
    bool IsEnabled() const override { return !paused_.load(); }
    int64_t GetUpdateInterval() const override { return update_interval_us_.load(); }
    bool ExecutePluginGetConfiguration(command_response_t* response) const override;
    void Pause() override;
    void Resume() override;
    void SetUpdateInterval(int64_t interval_us) override;
    bool ExecutePluginCommand(const command_request_t* request, command_response_t* response) override;
    bool RestartRequired() const override;
    void SetCounterIncludePatterns(const std::string& patterns) override;
    void SetCounterExcludePatterns(const std::string& patterns) override;
    std::string GetCounterIncludePatterns() const override;
    std::string GetCounterExcludePatterns() const override;
    bool HasCounterProvider() const override;
    zur_string_array_t* GetCounterSet() const override;

    // Read by the registry's statistics and status texts.
    bool IsRunning() const { return running_.load(); }
    bool IsPaused() const { return paused_.load(); }
    const char* StatusText() const { return status_.load(); }
    const std::string& SourceTag() const { return source_tag_; }
    const std::string& ProviderName() const { return provider_name_; }
    // The page managers of the sources and of the downsamplers; stable once
    // the thread runs past its page set-up.
    const std::vector<zur_page_manager_t*>& PageManagers() const { return page_managers_; }
    const std::vector<DownsamplerInfo>& Downsamplers() const { return downsamplers_; }

    std::optional<Provider> construct_provider(const Constructor& constructor, const zur_options_t* options);
    zur_options_t* gen_plugin_opts(const zur_options_t* options) const;
    void log_counter_filter_outcome(const std::string& include, const std::string& exclude) const;
    void telemetry_thread_main();
    uint32_t calculate_batch_size() const;
    bool init_page_manager();
    bool progress_source(zur_page_manager_t* manager, uint16_t source_index);
    void copyToDownsamplers(const uint8_t* bytes, uint64_t length);

private:
    bool InitializeCounters();
    bool FeedPage(zur_data_page_t* page);
    void SetStatus(const char* text) { status_.store(text); }
    // Sleeps up to `duration`, waking early when the runner stops.
    void SleepWhileRunning(std::chrono::microseconds duration);
    void WindDown(bool started);
    zur_event_provider_t* EventProvider() const;

    Constructor constructor_;
    uint32_t buffer_size_;
    int64_t sync_time_limit_s_;
    bool reload_required_;
    bool aggregates_;
    std::optional<int64_t> internal_buffer_sync_interval_us_;
    std::vector<uint32_t> downsample_factors_;
    float buffer_headroom_ratio_;
    zur_context_t* context_;
    std::atomic<int64_t> update_interval_us_;
    std::atomic<bool> restart_required_{false};
    int64_t init_loop_sleep_ms_;
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_;
    std::thread thread_;
    bool thread_started_ = false;
    std::vector<zur_page_manager_t*> page_managers_;
    zur_type_system_t* type_system_ = nullptr;
    zur_event_provider_t* counters_plugin_ = nullptr;
    zur_event_provider_t* driven_ = nullptr;
    std::string source_tag_;
    std::string provider_name_;
    mutable std::mutex patterns_mutex_; // command thread writes, HTTP threads read
    std::string include_patterns_;
    std::string exclude_patterns_;
    std::vector<DownsamplerInfo> downsamplers_;
    std::chrono::steady_clock::time_point last_feed_;
    std::atomic<const char*> status_;
    std::atomic<bool> pages_registered_{false};
    std::optional<Provider> provider_;

    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

} // namespace zur
