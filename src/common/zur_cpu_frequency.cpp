#include "common/zur_cpu_frequency.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "common/zur_proc_stats.h"

namespace zur::common {

namespace {

constexpr auto kCalibrationWindow = std::chrono::milliseconds(10);

int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct ClockPair {
    uint64_t cycles;
    int64_t ns;
};

// A counter read bracketed by two clock reads; the tightest bracket of a few
// tries keeps preemption out of the measurement.
ClockPair sampleClocks()
{
    ClockPair best{0, 0};
    int64_t best_gap = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < 5; ++i) {
        const int64_t before = monotonicNs();
        const uint64_t cycles = zur_read_cycle_counter();
        const int64_t after = monotonicNs();
        if (after - before < best_gap) {
            best_gap = after - before;
            best = ClockPair{cycles, before + (after - before) / 2};
        }
    }
    return best;
}

// Truncates to uint64_t; out-of-range values would be undefined behaviour.
uint64_t saturate(double value)
{
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

} // namespace

CpuinfoReading CpuFrequency::readCpuinfo(const std::string& path)
{
    float ghz = 1;
    bool without_at = false;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file) {
        char line[256];
        while (std::fgets(line, sizeof(line), file)) {
            if (std::strncmp(line, "model name", 10) != 0) continue;
            const char* at = std::strchr(line, '@');
            if (!at) {
                without_at = true;
            } else if (std::sscanf(at + 1, "%f", &ghz) != 1) {
                zur_log_warning("Could not read CPU frequency");
                ghz = 1;
            }
            break;
        }
        std::fclose(file);
    }
    // "nan" also reads as a float; it counts as below 1.
    if (!(ghz >= 1)) {
        zur_log_warning("Could not get correct value of frequency. Values are in ticks.");
        return CpuinfoReading{1, false};
    }
    // Single precision on purpose: "2.60" then gives exactly 2600000000.
    const float hz = ghz * 1000000000.0f;
    return CpuinfoReading{saturate(hz), without_at};
}

uint64_t CpuFrequency::calibrateCycleCounter(std::chrono::nanoseconds window)
{
    const ClockPair start = sampleClocks();
    const int64_t deadline = start.ns + window.count();
    for (int64_t now = monotonicNs(); now < deadline; now = monotonicNs()) {
        const int64_t left = deadline - now;
        struct timespec pause = {static_cast<time_t>(left / 1000000000),
                                 static_cast<long>(left % 1000000000)};
        nanosleep(&pause, nullptr);
    }
    const ClockPair end = sampleClocks();
    if (end.cycles <= start.cycles || end.ns <= start.ns) return 0;
    const double hz =
        static_cast<double>(end.cycles - start.cycles) * 1e9 / static_cast<double>(end.ns - start.ns);
    return saturate(hz);
}

uint64_t CpuFrequency::forConversions(const std::string& cpuinfo_path)
{
    const CpuinfoReading reading = readCpuinfo(cpuinfo_path);
    if (!reading.model_without_at) return reading.hz;
    const uint64_t measured = calibrateCycleCounter(kCalibrationWindow);
    if (measured == 0) {
        zur_log_warning("[proc] cycle counter calibration failed; assuming %llu Hz",
                        static_cast<unsigned long long>(reading.hz));
        return reading.hz;
    }
    zur_log_info("[proc] CPU model name states no frequency; cycle counter calibrated at %llu Hz",
                 static_cast<unsigned long long>(measured));
    return measured;
}

double CycleConverter::toSeconds(uint64_t cycles) const
{
    return static_cast<double>(cycles) / static_cast<double>(hz_);
}

uint64_t CycleConverter::fromSeconds(uint32_t seconds) const
{
    return saturate(static_cast<double>(seconds) * static_cast<double>(hz_));
}

uint64_t CycleConverter::toMicros(uint64_t cycles) const
{
    const double hz = hz_ == 1 ? 1e6 : static_cast<double>(hz_);
    return saturate(static_cast<double>(cycles) * 1e6 / hz);
}

uint32_t CycleConverter::toMicros32(uint64_t cycles) const
{
    const uint64_t micros = toMicros(cycles);
    return micros > 4294967295ull ? 4294967295u : static_cast<uint32_t>(micros);
}

const CycleConverter& CycleConverter::process()
{
    static const CycleConverter converter(CpuFrequency::forConversions(PlatformPath::of("/proc/cpuinfo")));
    return converter;
}

} // namespace zur::common
