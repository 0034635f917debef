#pragma once

// The exporter's own figures: scrapes per target, page intake, cache
// memory and the block store's compression results. One object per
// exporter; every member is guarded by `mutex`, which is taken after a
// Source mutex, never before, and only for short constant-time sections.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "serializers/zur_statistic_storage.h"

// The mean of the last W samples, kept incrementally in a ring of W + 1.
class ZUR_EXPORT MovingAverage {
public:
    explicit MovingAverage(int window);
    void addSample(double sample);
    double average() const { return average_; }

private:
    std::vector<double> slots_;
    size_t count_ = 0;
    size_t oldest_ = 0;
    size_t next_ = 0;
    double average_ = 0;
};

class ZUR_EXPORT PrometheusStatistics {
public:
    // Read once when the library is loaded (PROMETHEUS_STAT_WINDOW_SIZE).
    static int moving_average_windows_size_;

    // Targets beyond this many are counted in the totals only, so that
    // scrapes of ever new names cannot grow the process without bound.
    static constexpr size_t kMaxEndpoints = 1024;

    struct ZUR_EXPORT EndpointStatistics {
        uint64_t lastDuration = 0;
        double average = 0;
        uint64_t count = 0;
        uint64_t minimum = UINT64_MAX;
        uint64_t maximum = 0;
        uint64_t lastTime = 0;
        MovingAverage window{moving_average_windows_size_};

        void onScrape(uint64_t duration);
    };

    struct SourceMemoryStatistics {
        uint64_t memoryBlocks = 0, totalMemory = 0, counterBlocks = 0, counterMemory = 0;
        uint64_t eventBlocks = 0, eventMemory = 0, metricBlocks = 0, metricMemory = 0;
    };

    struct TagMemoryStatistics {
        uint64_t memoryBlocks = 0, totalMemory = 0;
    };

    struct DataPageStatistics {
        uint64_t pages = 0, counterBlocks = 0, eventBlocks = 0, metricsBlocks = 0;
        double counterBlockTime = 0, eventBlockTime = 0, metricsBlockTime = 0, pageTime = 0;
        MovingAverage counterBlockWindow{moving_average_windows_size_};
        MovingAverage eventBlockWindow{moving_average_windows_size_};
        MovingAverage metricsBlockWindow{moving_average_windows_size_};
        MovingAverage pageWindow{moving_average_windows_size_};
    };

    std::mutex mutex;
    std::unordered_map<std::string, EndpointStatistics> endpoints;
    std::unordered_map<std::string, uint64_t> counterCalls;
    std::unordered_map<std::string, SourceMemoryStatistics> sourceMemory;
    std::unordered_map<std::string, TagMemoryStatistics> tagMemory;
    uint64_t dataRequests = 0, prometheusRequests = 0, csvRequests = 0, jsonRequests = 0;
    uint64_t fileReads = 0;
    uint64_t csetReads = 0, csetReadFails = 0;
    double csetReadTime = 0;
    uint64_t fsetReads = 0, fsetReadFails = 0;
    double fsetReadTime = 0;
    SourceMemoryStatistics totals;
    uint64_t dataPages = 0;
    uint64_t scrapes = 0;
    uint64_t responseBytes = 0;

    uint64_t blocksCreated = 0, blocksUpdated = 0;
    uint64_t compressedBlocks = 0, uncompressedBlocks = 0;
    uint64_t uncompressedBytes = 0, compressedBytes = 0;
    uint64_t minCompressedSize = UINT64_MAX, maxCompressedSize = 0;
    uint64_t minUncompressedSize = UINT64_MAX, maxUncompressedSize = 0;
    std::map<uint64_t, uint64_t> bufferSizes;
    uint64_t inlineBlocks = 0, overflowBlocks = 0, overflowBytes = 0, maxOverflowSize = 0;
    uint64_t lastScrapeTimestamp = 0;
    std::map<std::string, DataPageStatistics> dataPagesPerSource;

    // The block store's reports; each locks `mutex` once.
    void onBlockCompressed(uint64_t uncompressedSize, uint64_t storedSize, bool compressed);
    void onDataBufferStored(uint64_t size, bool overflow);
    void onBufferSizeAllocated(uint64_t size);
    void onBlockUpdated();

    void onCountersBlockCreated(const std::string& source, const std::string& tag, uint64_t bytes);
    void onEventBlockCreated(const std::string& source, const std::string& tag, uint64_t bytes);

    // One scrape of `target` lasting `duration` microseconds with a body of
    // `bytes`.
    void onScrape(const std::string& target, uint64_t duration, uint64_t bytes);

    // One page of `source` taken in, lasting `duration` microseconds.
    void onDataPage(const std::string& source, uint64_t duration);
    // One set-file read by the counter-set storage.
    void onSetFileRead(bool fieldSet, bool failed, uint64_t duration);

    // The gauges of every figure, appended under `mutex`.
    void fillCounterRepList(std::list<StatisticStorage::CounterRepresentation>& list);
    // The periodic report, at info level.
    void logStatistics();

private:
    void onBlockCreated(const std::string& source, const std::string& tag, uint64_t bytes,
                        uint64_t SourceMemoryStatistics::*blocks, uint64_t SourceMemoryStatistics::*memory);
    uint64_t lastCapWarning_ = 0;
};

// Reports the microseconds from its construction to its destruction.
class ZUR_EXPORT TimeMeasureHelper {
public:
    explicit TimeMeasureHelper(std::function<void(uint64_t)> report);
    ~TimeMeasureHelper();
    TimeMeasureHelper(const TimeMeasureHelper&) = delete;
    TimeMeasureHelper& operator=(const TimeMeasureHelper&) = delete;

    uint64_t start;
    std::function<void(uint64_t)> callback;
};

// A flat JSON object, compact or indented; peers read the indented form
// by text, so its layout is fixed.
class ZUR_EXPORT FlatJsonBuilder {
public:
    explicit FlatJsonBuilder(std::ostream& out) : out_(out) {}
    FlatJsonBuilder& add(const std::string& name, uint64_t value);
    FlatJsonBuilder& add(const std::string& name, const char* value);
    FlatJsonBuilder& add(const std::string& name, const std::string& value);
    // A bare value written as given (true, false, a signed number).
    FlatJsonBuilder& addRaw(const std::string& name, const std::string& value);
    std::ostream& write(bool compact);

    static std::string escape(const std::string& text);

private:
    struct Field {
        std::string name;
        std::string value;
        bool quoted;
    };
    std::ostream& out_;
    std::vector<Field> fields_;
};
