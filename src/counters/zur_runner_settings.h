#pragma once

// The settings a plug-in runner receives for its provider, resolved once
// when the runner registry adds the provider. Plain data, owned by value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zur::plugin_runner {

struct RunnerSettings {
    bool solt_mode = false;
    uint32_t buffer_size = 0;      // bytes
    uint64_t update_period_us = 0; // microseconds
    uint32_t sync_time_limit_s = 0;
    uint32_t init_loop_sleep_ms = 0;
    std::vector<uint32_t> downsample_factors;
    bool reload_required = false;                             // REQUIRE_RELOAD_ON_SAMPLE_INTERVAL_CHANGE
    bool aggregates = false;                                  // ZUR_PROVIDER_AGGREGATES
    bool internal_buffer = false;                             // HAVE_INTERNAL_BUFFER with solt-mode
    std::optional<uint64_t> internal_buffer_sync_interval_us; // only with an internal buffer
    std::string source_tag;
    float buffer_headroom_ratio = 0.0f;
    std::string include_patterns; // comma-separated
    std::string exclude_patterns; // comma-separated
};

} // namespace zur::plugin_runner
