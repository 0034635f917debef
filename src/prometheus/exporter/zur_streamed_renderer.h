#pragma once

// What every streamed renderer shares: the parsed request, the logger of
// one request, and the renderer interface the streamed handler drives.
// A renderer is made by the handler for one request and called by it under
// the handler's mutex only, one step at a time.

#include <cstdarg>
#include <cstdint>
#include <list>
#include <string>

#include "sets/zur_data_set.h"
#include "sets/zur_filter_spec.h"

namespace zur::data {

class SpillingStreambuf;

// Output types; the words name them in the request log.
inline constexpr uint32_t kOutputPrometheus = 0;
inline constexpr uint32_t kOutputSparseCsv = 1;
inline constexpr uint32_t kOutputCsv = 2;
inline constexpr uint32_t kOutputJson = 3;
inline constexpr uint32_t kOutputSuperMetrics = 4;
// "unknown" above 4.
const char* outputTypeName(uint32_t type);

// Bits of StreamedRenderRequest::dataSetKinds.
inline constexpr uint16_t kKindFieldSets = 0x02;
inline constexpr uint16_t kKindCounterSets = 0x04;
inline constexpr uint16_t kKindExtended = 0x20;

struct StreamedRenderRequest {
    bool useLabels = false;
    uint32_t outputType = kOutputPrometheus;
    uint16_t dataSetKinds = kKindFieldSets | kKindCounterSets;
    std::string sourceId;
    zur::prometheus::DataSetName dataSetName{"default"};
    std::list<filter::FilterSpec> filters;
};

// Records of one request, each with the request's prefix, through the
// process logger (level check and user log function like every record).
class Logger {
public:
    explicit Logger(std::string prefix = {}) : prefix_(std::move(prefix)) {}

    const std::string& prefix() const { return prefix_; }
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // The prefix and the text in 4096 bytes at most; a prefix that long is
    // left out.
    void logWithPrefix(int level, const char* format, va_list args) const;

private:
    std::string prefix_;
};

class StreamedRenderer {
public:
    virtual ~StreamedRenderer() = default;
    // Renders until no spare chunk is left or the output is complete.
    virtual void renderNextChunk() = 0;
    virtual bool isDone() const = 0;
    virtual void logStatistics() const = 0;

protected:
    // Whether the next block or row may be started: never while spilled
    // bytes wait, nor without a free chunk after the current write chunk.
    static bool mayRenderMore(const SpillingStreambuf& buffer, const Logger& logger);
};

} // namespace zur::data
