#include "prometheus/exporter/zur_prometheus_statistics.h"

#include <cstdio>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

int readWindowSize()
{
    const char* text = zur_getenv("PROMETHEUS_STAT_WINDOW_SIZE");
    int value = 10;
    if (!text || std::sscanf(text, "%d", &value) != 1) return 10;
    if (value < 0) {
        // A negative ring size has no meaning; 0 keeps the averages at 0.
        zur_log_warning("[PrometheusStatistics] PROMETHEUS_STAT_WINDOW_SIZE=%d is negative, using 10", value);
        return 10;
    }
    return value;
}

} // namespace

int PrometheusStatistics::moving_average_windows_size_ = readWindowSize();

MovingAverage::MovingAverage(int window) : slots_(static_cast<size_t>(window < 0 ? 0 : window) + 1) {}

void MovingAverage::addSample(double sample)
{
    const size_t slots = slots_.size();
    // A window of 0 keeps no mean at all.
    if (slots < 2) return;
    const bool wasFull = count_ == slots;
    slots_[next_] = sample;
    next_ = (next_ + 1) % slots;
    if (wasFull)
        oldest_ = (oldest_ + 1) % slots;
    else
        ++count_;
    if (count_ < slots) {
        if (sample != average_) average_ += (sample - average_) / static_cast<double>(count_);
        return;
    }
    const double leaving = slots_[oldest_];
    if (sample != leaving) average_ += (sample - leaving) / static_cast<double>(slots - 1);
}

void PrometheusStatistics::EndpointStatistics::onScrape(uint64_t duration)
{
    lastDuration = duration;
    lastTime = zur_take_timestamp();
    average = (average * static_cast<double>(count) + static_cast<double>(duration)) /
              static_cast<double>(count + 1);
    ++count;
    if (duration < minimum) minimum = duration;
    if (duration > maximum) maximum = duration;
    window.addSample(static_cast<double>(duration));
}

void PrometheusStatistics::onBlockCompressed(uint64_t uncompressedSize, uint64_t storedSize, bool compressed)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++blocksCreated;
    uncompressedBytes += uncompressedSize;
    if (uncompressedSize < minUncompressedSize) minUncompressedSize = uncompressedSize;
    if (uncompressedSize > maxUncompressedSize) maxUncompressedSize = uncompressedSize;
    if (!compressed) {
        ++uncompressedBlocks;
        return;
    }
    ++compressedBlocks;
    compressedBytes += storedSize;
    if (storedSize < minCompressedSize) minCompressedSize = storedSize;
    if (storedSize > maxCompressedSize) maxCompressedSize = storedSize;
}

void PrometheusStatistics::onDataBufferStored(uint64_t size, bool overflow)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!overflow) {
        ++inlineBlocks;
        return;
    }
    ++overflowBlocks;
    overflowBytes += size;
    if (size > maxOverflowSize) maxOverflowSize = size;
}

void PrometheusStatistics::onBufferSizeAllocated(uint64_t size)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++bufferSizes[size];
}

void PrometheusStatistics::onBlockUpdated()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++blocksUpdated;
}

void PrometheusStatistics::onBlockCreated(SourceMemoryStatistics& source, const std::string& tag,
                                          uint64_t bytes)
{
    ++source.memoryBlocks;
    source.totalMemory += bytes;
    ++totals.memoryBlocks;
    totals.totalMemory += bytes;
    TagMemoryStatistics& perTag = tagMemory[tag];
    ++perTag.memoryBlocks;
    perTag.totalMemory += bytes;
}

void PrometheusStatistics::onCountersBlockCreated(const std::string& source, const std::string& tag,
                                                  uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    SourceMemoryStatistics& perSource = sourceMemory[source];
    onBlockCreated(perSource, tag, bytes);
    ++perSource.counterBlocks;
    perSource.counterMemory += bytes;
    ++totals.counterBlocks;
    totals.counterMemory += bytes;
}

void PrometheusStatistics::onEventBlockCreated(const std::string& source, const std::string& tag,
                                               uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    SourceMemoryStatistics& perSource = sourceMemory[source];
    onBlockCreated(perSource, tag, bytes);
    ++perSource.eventBlocks;
    perSource.eventMemory += bytes;
    ++totals.eventBlocks;
    totals.eventMemory += bytes;
}

void PrometheusStatistics::onScrape(const std::string& target, uint64_t duration, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++scrapes;
    responseBytes += bytes;
    lastScrapeTimestamp = zur_take_timestamp();
    auto found = endpoints.find(target);
    if (found == endpoints.end()) {
        if (endpoints.size() >= kMaxEndpoints) {
            const uint64_t now = zur_take_timestamp();
            if (lastCapWarning_ == 0 || now - lastCapWarning_ >= 10000000) {
                lastCapWarning_ = now;
                zur_log_warning("[PrometheusStatistics] Scrape statistics are kept for at most %zu targets; "
                                "%s is counted in the totals only",
                                kMaxEndpoints, target.c_str());
            }
            return;
        }
        try {
            found = endpoints.try_emplace(target).first;
        } catch (const std::exception&) {
            zur_log_error("Unable to emplace scrape statistics for url %s", target.c_str());
            return;
        }
    }
    found->second.onScrape(duration);
}
