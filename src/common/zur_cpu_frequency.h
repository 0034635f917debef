#pragma once

// CPU frequency from /proc/cpuinfo and conversions of cycle counts of the
// processor's cycle counter into time.

#include <chrono>
#include <cstdint>
#include <string>

namespace zur::common {

struct CpuinfoReading {
    // As zur_parse_cpuinfo reports it: the model name's "@ x.yzGHz" in Hz,
    // 1e9 when nothing is stated, 1 in tick mode.
    uint64_t hz;
    // The model name line was found and states no "@" frequency.
    bool model_without_at;
};

class CpuFrequency {
public:
    static CpuinfoReading readCpuinfo(const std::string& path);

    // Rate of zur_read_cycle_counter against CLOCK_MONOTONIC, measured over
    // `window`; 0 when the counter does not advance.
    static uint64_t calibrateCycleCounter(std::chrono::nanoseconds window);

    // The frequency the conversions use: the cpuinfo value, except that a
    // model name without "@" gets the measured counter rate instead of a
    // made-up 1 GHz.
    static uint64_t forConversions(const std::string& cpuinfo_path);
};

// Cycle-count conversions at a fixed frequency. Double precision; integer
// results are truncated and saturate at their type's maximum.
class CycleConverter {
public:
    explicit CycleConverter(uint64_t hz) : hz_(hz ? hz : 1) {}

    double toSeconds(uint64_t cycles) const;
    uint64_t fromSeconds(uint32_t seconds) const;
    // A frequency of 1 Hz (tick mode) is taken as 1 MHz, so microseconds
    // equal cycles.
    uint64_t toMicros(uint64_t cycles) const;
    uint32_t toMicros32(uint64_t cycles) const;
    uint64_t hz() const { return hz_; }

    // The process-wide converter, set up on first use from any thread.
    static const CycleConverter& process();

private:
    uint64_t hz_;
};

} // namespace zur::common
