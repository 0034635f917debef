/*
 * Holds what the streamed renderers share: output type names, log records carrying the request's
 * prefix, and the check that decides whether more may be rendered. The log methods all pass
 * through one formatter, while the check only reads the buffer's state.
 */
#include "prometheus/exporter/zur_streamed_renderer.h"

#include <cstdio>
#include <cstring>

#include "common/zur_log.h"
#include "prometheus/exporter/zur_spilling_streambuf.h"

namespace zur::data {

// The array order must follow the values of the output type constants.
const char* outputTypeName(uint32_t type)
{
    static const char* const kNames[] = {"prometheus", "sparse_csv", "csv", "json", "super_metrics"};
    return type < 5 ? kNames[type] : "unknown";
}

void Logger::logWithPrefix(int level, const char* format, va_list args) const
{
    if (!zur_log_enabled(level)) return;
    char record[4096];
    size_t used = 0;
    // A prefix of 4095 bytes still fits but leaves room for the terminator only. The copy needs no
    // terminator, since vsnprintf writes one.
    if (prefix_.size() < sizeof record) {
        std::memcpy(record, prefix_.data(), prefix_.size());
        used = prefix_.size();
    }
    std::vsnprintf(record + used, sizeof record - used, format, args);
    // Passed as an argument, so percent signs in the finished text are not read as formats.
    zur_log(level, "%s", record);
}

#define ZUR_LOGGER_LEVEL(name, level)                                                                        \
    void Logger::name(const char* format, ...) const                                                         \
    {                                                                                                        \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        logWithPrefix(level, format, args);                                                                  \
        va_end(args);                                                                                        \
    }
ZUR_LOGGER_LEVEL(error, ZUR_LOG_LEVEL_ERROR)
ZUR_LOGGER_LEVEL(info, ZUR_LOG_LEVEL_INFO)
ZUR_LOGGER_LEVEL(debug, ZUR_LOG_LEVEL_DEBUG)
#undef ZUR_LOGGER_LEVEL

bool StreamedRenderer::mayRenderMore(const SpillingStreambuf& buffer, const Logger& logger)
{
    // Waiting spill stops rendering silently; only a full current chunk without spill is logged as
    // an error.
    if (buffer.hasSpill()) return false;
    if (buffer.currentWriteChunkReady()) {
        logger.error("Buffer is full, cannot render more data");
        return false;
    }
    return !buffer.nextWriteChunkReady();
}

} // namespace zur::data
