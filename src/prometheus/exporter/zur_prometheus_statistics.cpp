/*
 * Collects figures about scrapes, data pages, stored blocks and file reads, and reports them as a
 * counter list or as log lines. The on... methods of PrometheusStatistics take one mutex, update
 * counts, sums and running means, and return; fillCounterRepList and logStatistics take the same
 * mutex, so each report is one consistent snapshot. Because that mutex is not recursive, code that
 * already holds it must not call these methods. MovingAverage and the per-endpoint figures have no
 * lock of their own and rely on the caller's. Two small helpers stand apart from this state: a
 * scope timer that reports elapsed time, and a writer for flat JSON objects.
 */
#include "prometheus/exporter/zur_prometheus_statistics.h"

#include <cstdio>

#include "common/zur_env.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

// Falls back to 10 when the variable is unset, does not start with a number or is negative. The %d
// scan stops at the first other character, so "25abc" is read as 25.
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

// Worked out during static initialisation, so changing the environment variable afterwards does
// not alter this value.
int PrometheusStatistics::moving_average_windows_size_ = readWindowSize();

// Allocates one slot more than the window, so the sample that has just dropped out is still there
// to be subtracted. A window of 0 or less gives a single slot, which addSample takes as switched
// off.
MovingAverage::MovingAverage(int window) : slots_(static_cast<size_t>(window < 0 ? 0 : window) + 1) {}

// Updates the mean without summing the window again. With a window of 2 there are 3 slots; from an
// empty state, samples 10, 20, 30 and 40 give means of 10, 15, 25 and 35, the last being the mean
// of 30 and 40.
void MovingAverage::addSample(double sample)
{
    const size_t slots = slots_.size();
    // A window of 0 keeps no mean at all.
    if (slots < 2) return;
    // Taken before the count changes: the sample that fills the last free slot must not move
    // oldest_, while each later one must.
    const bool wasFull = count_ == slots;
    slots_[next_] = sample;
    next_ = (next_ + 1) % slots;
    if (wasFull)
        oldest_ = (oldest_ + 1) % slots;
    else
        ++count_;
    // Until the ring is full nothing has left the window, so this is a plain running mean over the
    // samples so far.
    if (count_ < slots) {
        if (sample != average_) average_ += (sample - average_) / static_cast<double>(count_);
        return;
    }
    // oldest_ now points at the sample just outside the window. Its share is replaced by the new
    // one, and the divisor is slots - 1 because the extra slot is not part of the window.
    const double leaving = slots_[oldest_];
    if (sample != leaving) average_ += (sample - leaving) / static_cast<double>(slots - 1);
}

// Runs under the lock held by PrometheusStatistics::onScrape and takes none itself.
void PrometheusStatistics::EndpointStatistics::onScrape(uint64_t duration)
{
    lastDuration = duration;
    lastTime = zur_take_timestamp();
    // The mean needs the count from before this scrape, so ++count must stay below it. A mean of
    // 100 over 3 scrapes and a new duration of 200 give (300 + 200) / 4 = 125.
    average = (average * static_cast<double>(count) + static_cast<double>(duration)) /
              static_cast<double>(count + 1);
    ++count;
    if (duration < minimum) minimum = duration;
    if (duration > maximum) maximum = duration;
    window.addSample(static_cast<double>(duration));
}

// The original size is recorded for each block, the stored size only for compressed ones. A block
// going from 1000 to 400 bytes and another of 500 kept plain give 1500 uncompressed bytes and 400
// compressed bytes.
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

// Inline blocks are only counted; their size is ignored, so the byte sum and the maximum describe
// overflow blocks alone.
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
    // A size seen for the first time gets an entry starting at 0, so the map grows with the number
    // of distinct sizes.
    ++bufferSizes[size];
}

void PrometheusStatistics::onBlockUpdated()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++blocksUpdated;
}

// The two member pointers choose which pair of figures, counter or event, goes up along with the
// general ones. One block of 512 bytes adds 1 and 512 to its source, to the totals and to its tag,
// so these three views overlap and must not be added together.
void PrometheusStatistics::onBlockCreated(const std::string& source, const std::string& tag, uint64_t bytes,
                                          uint64_t SourceMemoryStatistics::*blocks,
                                          uint64_t SourceMemoryStatistics::*memory)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (SourceMemoryStatistics* figures : {&sourceMemory[source], &totals}) {
        ++figures->memoryBlocks;
        figures->totalMemory += bytes;
        ++(figures->*blocks);
        figures->*memory += bytes;
    }
    TagMemoryStatistics& perTag = tagMemory[tag];
    ++perTag.memoryBlocks;
    perTag.totalMemory += bytes;
}

// Takes no lock here, because onBlockCreated locks the mutex and a second lock on the same thread
// would not be allowed.
void PrometheusStatistics::onCountersBlockCreated(const std::string& source, const std::string& tag,
                                                  uint64_t bytes)
{
    onBlockCreated(source, tag, bytes, &SourceMemoryStatistics::counterBlocks,
                   &SourceMemoryStatistics::counterMemory);
}

void PrometheusStatistics::onEventBlockCreated(const std::string& source, const std::string& tag,
                                               uint64_t bytes)
{
    onBlockCreated(source, tag, bytes, &SourceMemoryStatistics::eventBlocks,
                   &SourceMemoryStatistics::eventMemory);
}

// The totals are updated before the endpoint lookup, so a scrape still counts there when its
// target gets no entry of its own.
void PrometheusStatistics::onScrape(const std::string& target, uint64_t duration, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++scrapes;
    responseBytes += bytes;
    lastScrapeTimestamp = zur_take_timestamp();
    auto found = endpoints.find(target);
    if (found == endpoints.end()) {
        // Limits how far the map can grow through new target strings. Targets already in the map
        // do not reach this check and go on being measured.
        if (endpoints.size() >= kMaxEndpoints) {
            const uint64_t now = zur_take_timestamp();
            // Timestamps are in microseconds, so the warning comes at most once in ten seconds. A
            // stored 0 means no warning has been given yet.
            if (lastCapWarning_ == 0 || now - lastCapWarning_ >= 10000000) {
                lastCapWarning_ = now;
                zur_log_warning("[PrometheusStatistics] Scrape statistics are kept for at most %zu targets; "
                                "%s is counted in the totals only",
                                kMaxEndpoints, target.c_str());
            }
            return;
        }
        try {
            // If the entry cannot be made, only the figures for this target are lost; the
            // exception does not reach the code serving the scrape.
            found = endpoints.try_emplace(target).first;
        } catch (const std::exception&) {
            zur_log_error("Unable to emplace scrape statistics for url %s", target.c_str());
            return;
        }
    }
    found->second.onScrape(duration);
}

// The page mean is weighted with the count from before this page, so ++page.pages has to follow
// it.
void PrometheusStatistics::onDataPage(const std::string& source, uint64_t duration)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++dataPages;
    DataPageStatistics& page = dataPagesPerSource[source];
    page.pageTime = (page.pageTime * static_cast<double>(page.pages) + static_cast<double>(duration)) /
                    static_cast<double>(page.pages + 1);
    ++page.pages;
    page.pageWindow.addSample(static_cast<double>(duration));
}

void PrometheusStatistics::onSetFileRead(bool fieldSet, bool failed, uint64_t duration)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++fileReads;
    // References pick the field-set or counter-set figures, so one formula serves both. With 1
    // earlier read averaging 40, a read of 20 gives (40 + 20) / 2 = 30. Failed reads are part of
    // the mean as well as of the fail count.
    uint64_t& reads = fieldSet ? fsetReads : csetReads;
    double& time = fieldSet ? fsetReadTime : csetReadTime;
    time =
        (time * static_cast<double>(reads) + static_cast<double>(duration)) / static_cast<double>(reads + 1);
    ++reads;
    if (failed) ++(fieldSet ? fsetReadFails : csetReadFails);
}

namespace {

using List = std::list<StatisticStorage::CounterRepresentation>;

// Puts name and value in the order used below and defaults to an empty label for figures that
// cover the whole exporter.
template <typename T>
void gauge(List& list, const char* name, T value, const char* label = "", const std::string& labelValue = "")
{
    StatisticStorage::addValueToCounterList(value, name, label, labelValue, list);
}

} // namespace

void PrometheusStatistics::fillCounterRepList(List& list)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Read once, after locking, so the ages of all targets refer to the same moment. onScrape sets
    // lastTime under the same lock, so with a clock that does not step back the unsigned
    // subtraction cannot wrap.
    const uint64_t now = zur_take_timestamp();
    for (const auto& [target, e] : endpoints) {
        // Integer division drops the fraction: 2500000 microseconds are reported as 2 seconds.
        gauge<uint64_t>(list, "last_scrape_time_sec", (now - e.lastTime) / 1000000, "target", target);
        gauge(list, "average_scrape_time_usec", e.average, "target", target);
        gauge(list, "moving_average_scrape_time_usec", e.window.average(), "target", target);
        gauge(list, "num_of_scrapes", e.count, "target", target);
        gauge(list, "min_scrape_time_", e.minimum, "target", target);
        gauge(list, "max_scrape_time", e.maximum, "target", target);
    }
    // Shared by the per-source entries and the totals, so both report the same set of names; the
    // totals pass an empty label.
    const auto memory = [&](const SourceMemoryStatistics& m, const char* label, const std::string& value) {
        gauge(list, "num_of_memory_blocks", m.memoryBlocks, label, value);
        gauge(list, "total_memory_usage", m.totalMemory, label, value);
        gauge(list, "num_of_counter_blocks", m.counterBlocks, label, value);
        gauge(list, "memory_usage_counters", m.counterMemory, label, value);
        gauge(list, "num_of_event_blocks", m.eventBlocks, label, value);
        gauge(list, "memory_usage_events", m.eventMemory, label, value);
        gauge(list, "num_of_metric_blocks", m.metricBlocks, label, value);
        gauge(list, "memory_usage_metrics", m.metricMemory, label, value);
    };
    for (const auto& [source, m] : sourceMemory)
        memory(m, "source", source);
    for (const auto& [source, p] : dataPagesPerSource) {
        gauge(list, "num_of_processed_data_pages", p.pages, "source", source);
        gauge(list, "num_of_processed_counters_blocks", p.counterBlocks, "source", source);
        gauge(list, "num_of_processed_event_blocks", p.eventBlocks, "source", source);
        gauge(list, "num_of_processed_metrics_blocks", p.metricsBlocks, "source", source);
        gauge(list, "average_processing_time_data_page_usec", p.pageTime, "source", source);
        gauge(list, "average_processing_time_counter_block_usec", p.counterBlockTime, "source", source);
        gauge(list, "average_processing_time_event_block_usec", p.eventBlockTime, "source", source);
        gauge(list, "average_processing_time_metrics_block_usec", p.metricsBlockTime, "source", source);
        gauge(list, "moving_average_processing_time_data_page_usec", p.pageWindow.average(), "source",
              source);
        gauge(list, "moving_average_processing_time_counter_block_usec", p.counterBlockWindow.average(),
              "source", source);
        gauge(list, "moving_average_processing_time_event_block_usec", p.eventBlockWindow.average(), "source",
              source);
        gauge(list, "moving_average_processing_time_metrics_block_usec", p.metricsBlockWindow.average(),
              "source", source);
    }
    // Uses the same names as the per-source entries, told apart by the label. Each block was
    // counted under both its source and its tag, so a sum across the two labels would count it
    // twice.
    for (const auto& [tag, t] : tagMemory) {
        gauge(list, "num_of_memory_blocks", t.memoryBlocks, "tag", tag);
        gauge(list, "total_memory_usage", t.totalMemory, "tag", tag);
    }
    gauge(list, "num_of_calls", dataRequests);
    gauge(list, "num_of_calls_prometheus", prometheusRequests);
    gauge(list, "num_of_calls_csv", csvRequests);
    gauge(list, "num_of_calls_json", jsonRequests);
    gauge(list, "num_of_total_file_reads", fileReads);
    gauge(list, "num_of_cset_reads", csetReads);
    gauge(list, "num_of_cset_reads_fails", csetReadFails);
    gauge(list, "average_time_cset_read_from_file_usec", csetReadTime);
    gauge(list, "num_of_fset_reads", fsetReads);
    gauge(list, "num_of_fset_reads_fails", fsetReadFails);
    gauge(list, "average_time_fset_read_from_file_usec", fsetReadTime);
    memory(totals, "", "");
    gauge(list, "num_of_data_pages", dataPages);
    gauge(list, "num_of_scrapes", scrapes);
    gauge(list, "total_bytes_response", responseBytes);
    gauge(list, "compression_total_blocks_created", blocksCreated);
    gauge(list, "compression_total_blocks_updated", blocksUpdated);
    gauge(list, "compression_compressed_blocks", compressedBlocks);
    gauge(list, "compression_uncompressed_blocks", uncompressedBlocks);
    gauge(list, "compression_total_uncompressed_bytes", uncompressedBytes);
    gauge(list, "compression_total_compressed_bytes", compressedBytes);
    // UINT64_MAX stands for no compressed block seen yet. The figure is left out then, as it would
    // otherwise appear as a huge minimum; the maxima use 0 in the same way.
    if (minCompressedSize != UINT64_MAX) gauge(list, "compression_min_compressed_size", minCompressedSize);
    if (maxCompressedSize != 0) gauge(list, "compression_max_compressed_size", maxCompressedSize);
    if (minUncompressedSize != UINT64_MAX)
        gauge(list, "compression_min_uncompressed_size", minUncompressedSize);
    if (maxUncompressedSize != 0) gauge(list, "compression_max_uncompressed_size", maxUncompressedSize);
    gauge(list, "buffer_inline_blocks", inlineBlocks);
    gauge(list, "buffer_overflow_blocks", overflowBlocks);
    gauge(list, "buffer_overflow_bytes", overflowBytes);
    if (maxOverflowSize != 0) gauge(list, "buffer_max_overflow_size", maxOverflowSize);
    // The size becomes part of the name, so buffers of 4096 bytes appear as
    // buffer_size_4096_count. The built string lives only until the end of this call.
    for (const auto& [size, count] : bufferSizes)
        gauge(list, ("buffer_size_" + std::to_string(size) + "_count").c_str(), count);
    for (const auto& [name, calls] : counterCalls)
        gauge(list, "num_of_counter_calls", calls, "counter_name", name);
    gauge(list, "last_scrape_timestamp", lastScrapeTimestamp);
}

// Checks the log level before locking, so a disabled report does not hold up the threads that
// record figures.
void PrometheusStatistics::logStatistics()
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_INFO)) return;
    std::lock_guard<std::mutex> lock(mutex);
    // Gives a percentage, 3 of 4 being 75.0, and 0 for an empty whole so that nothing is divided
    // by zero.
    const auto share = [](uint64_t part, uint64_t whole) {
        return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    zur_log_info("PrometheusExporter statistics:");
    zur_log_info("  Cache size                  : %lu", totals.totalMemory);
    zur_log_info("  Data pages received         : %lu", dataPages);
    zur_log_info("  Counter blocks received     : %lu", totals.counterBlocks);
    zur_log_info("  Event blocks received       : %lu", totals.eventBlocks);
    zur_log_info("  Metrics blocks received     : %lu", totals.metricBlocks);
    zur_log_info("  Num of data requests served : %lu", scrapes);
    zur_log_info("  Total bytes response        : %lu", responseBytes);
    if (blocksCreated != 0) {
        // Kept at 0 when the compressed bytes are not below the uncompressed ones, since the
        // unsigned difference would wrap to a huge number.
        const uint64_t saved = uncompressedBytes > compressedBytes ? uncompressedBytes - compressedBytes : 0;
        const double ratio =
            uncompressedBytes
                ? (1.0 - static_cast<double>(compressedBytes) / static_cast<double>(uncompressedBytes)) * 100
                : 0.0;
        zur_log_info("Compression statistics:");
        zur_log_info("  Total blocks created        : %lu", blocksCreated);
        zur_log_info("  Total blocks updated        : %lu", blocksUpdated);
        zur_log_info("  Compressed blocks           : %lu (%.1f%%)", compressedBlocks,
                     share(compressedBlocks, blocksCreated));
        zur_log_info("  Uncompressed blocks         : %lu (%.1f%%)", uncompressedBlocks,
                     share(uncompressedBlocks, blocksCreated));
        zur_log_info("  Uncompressed bytes          : %lu", uncompressedBytes);
        zur_log_info("  Compressed bytes            : %lu", compressedBytes);
        zur_log_info("  Compression ratio           : %.1f%%", ratio);
        zur_log_info("  Memory saved                : %lu bytes (%.1f%%)", uncompressedBytes ? saved : 0,
                     share(saved, uncompressedBytes));
        zur_log_info("  Min/Max compressed size     : %zu / %zu bytes",
                     static_cast<size_t>(minCompressedSize), static_cast<size_t>(maxCompressedSize));
        zur_log_info("  Min/Max uncompressed size   : %zu / %zu bytes",
                     static_cast<size_t>(minUncompressedSize), static_cast<size_t>(maxUncompressedSize));
    }
    // onDataBufferStored puts each block in exactly one of the two counts, so their sum is the
    // number written and the two shares add up to 100 percent.
    const uint64_t written = inlineBlocks + overflowBlocks;
    if (written != 0) {
        zur_log_info("Buffer statistics:");
        zur_log_info("  Total blocks written        : %lu", written);
        zur_log_info("  Inline blocks               : %lu (%.1f%%)", inlineBlocks,
                     share(inlineBlocks, written));
        zur_log_info("  Overflow blocks             : %lu (%.1f%%)", overflowBlocks,
                     share(overflowBlocks, written));
        zur_log_info("  Overflow bytes              : %lu", overflowBytes);
        zur_log_info("  Max overflow size           : %zu bytes", static_cast<size_t>(maxOverflowSize));
    }
}

TimeMeasureHelper::TimeMeasureHelper(std::function<void(uint64_t)> report)
    : start(zur_take_timestamp()), callback(std::move(report))
{
}

// Reports when the scope ends, including by an early return or an exception. An empty callback is
// skipped. The callback must not throw, because an exception leaving a destructor ends the
// program.
TimeMeasureHelper::~TimeMeasureHelper()
{
    if (callback) callback(zur_take_timestamp() - start);
}

// Stored as text with the quoted flag off, so write() prints it as a JSON number. Fields keep the
// order in which they were added, and a repeated name is not merged.
FlatJsonBuilder& FlatJsonBuilder::add(const std::string& name, uint64_t value)
{
    fields_.push_back({name, std::to_string(value), false});
    return *this;
}

FlatJsonBuilder& FlatJsonBuilder::add(const std::string& name, const char* value)
{
    // A null pointer becomes an empty string, since building a std::string from null is undefined.
    fields_.push_back({name, value ? value : "", true});
    return *this;
}

FlatJsonBuilder& FlatJsonBuilder::add(const std::string& name, const std::string& value)
{
    fields_.push_back({name, value, true});
    return *this;
}

// The value is written as given, without quotes or escaping, so it must be valid JSON already,
// such as a nested object or an array.
FlatJsonBuilder& FlatJsonBuilder::addRaw(const std::string& name, const std::string& value)
{
    fields_.push_back({name, value, false});
    return *this;
}

std::string FlatJsonBuilder::escape(const std::string& text)
{
    std::string quoted;
    zur::json::AppendString(quoted, text, zur::json::Slashes::kPlain);
    // AppendString wraps its text in quotes, which are cut off here because write() adds its own.
    // For a"b the quoted form is "a\"b" and the result a\"b; an empty text leaves an empty result.
    return quoted.substr(1, quoted.size() - 2);
}

// The compact form gives {"a":1,"b":"x"}; the other puts each field on its own line, indented by
// two blanks. No line feed follows the closing brace. The fields are kept, so a second call writes
// the same object again.
std::ostream& FlatJsonBuilder::write(bool compact)
{
    const char* indent = compact ? "" : "  ";
    const char* newline = compact ? "" : "\n";
    const char* blank = compact ? "" : " ";
    out_ << "{" << newline;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& field = fields_[i];
        out_ << indent << '"' << escape(field.name) << "\":" << blank;
        if (field.quoted)
            out_ << '"' << escape(field.value) << '"';
        else
            out_ << field.value;
        // The last field takes no comma, as JSON does not allow one before the closing brace.
        if (i + 1 < fields_.size()) out_ << ',';
        out_ << newline;
    }
    out_ << "}";
    return out_;
}
