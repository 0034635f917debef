/*
 * Walks a data page block by block and folds what it finds into the source's cached blocks.
 * onDataPage checks the page extents, picks a handler by block type and advances by the size that
 * handler accepted. Counter and event findings collect in local maps and reach the cache only
 * after the whole page has been walked, so an error on the way commits none of them; a context
 * block goes straight into the metrics store. Events need a schemas block earlier in the same
 * page. The cache is changed under the Source mutex, and the statistics mutex is taken inside it,
 * never the other way round.
 */
#include "prometheus/store/zur_source.h"

#include <atomic>
#include <cstring>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_manager.h"
#include "metrics/zur_metrics_parser.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_storage.h"

namespace zur::prometheus {

namespace {

constexpr size_t kPageHeader = ZUR_DATA_PAGE_HEADER_SIZE;
constexpr size_t kSchemasBlockSize = sizeof(zur_schema_block_t);
constexpr size_t kEventHeaderSize = sizeof(zur_event_header_t);
// Added to the schema's size to get the full length of a counters block.
constexpr size_t kCountersHeaderSize = 16;

// The walk steps through raw bytes by these sizes, so a changed struct has to fail the build
// instead of shifting the position of the blocks that follow.
static_assert(kSchemasBlockSize == 256, "a schemas block is 256 bytes");
static_assert(kEventHeaderSize == 16, "an event header is 16 bytes");

// The field may fill its whole capacity with no terminating NUL, so the length is bounded by
// strnlen.
std::string FixedText(const char* bytes, size_t capacity)
{
    return std::string(bytes, strnlen(bytes, capacity));
}

// The producer may move filled_bytes while the page is read; one load per
// use, never cached across blocks.
uint64_t FilledBytes(const zur_data_page_t* page)
{
    // Acquire ordering keeps the later reads of block bytes from moving ahead of this load.
    return __atomic_load_n(&page->filled_bytes, __ATOMIC_ACQUIRE);
}

enum class BlockKind { counters, events, metrics };

// Keeps a block count, a running mean and a moving window per source and block kind. It locks the
// statistics mutex itself, so the caller must not hold it.
void RecordBlockTime(PrometheusStatistics& statistics, const std::string& source, BlockKind kind,
                     uint64_t micros)
{
    std::lock_guard<std::mutex> lock(statistics.mutex);
    auto& entry = statistics.dataPagesPerSource[source];
    // The three pointers start at the counter figures and are redirected together, so that count,
    // mean and window belong to the same kind.
    uint64_t* count = &entry.counterBlocks;
    double* mean = &entry.counterBlockTime;
    MovingAverage* window = &entry.counterBlockWindow;
    if (kind == BlockKind::events) {
        count = &entry.eventBlocks;
        mean = &entry.eventBlockTime;
        window = &entry.eventBlockWindow;
    } else if (kind == BlockKind::metrics) {
        count = &entry.metricsBlocks;
        mean = &entry.metricsBlockTime;
        window = &entry.metricsBlockWindow;
    }
    // The mean is updated from the old count, so the increment has to come after it: a mean of 10
    // over 3 blocks and a new time of 30 give (10 * 3 + 30) / 4 = 15.
    const double t = static_cast<double>(micros);
    *mean = (*mean * static_cast<double>(*count) + t) / static_cast<double>(*count + 1);
    ++*count;
    window->addSample(t);
}

bool EndsWith(const char* text, const char* suffix)
{
    const size_t tl = std::strlen(text), sl = std::strlen(suffix);
    // The length test comes first because tl - sl would wrap for a text shorter than the suffix.
    return tl >= sl && std::memcmp(text + tl - sl, suffix, sl) == 0;
}

// Shared by all sources in the process and touched without a lock, hence atomic.
std::atomic<uint64_t> lastLogSkipMessage{0};

} // namespace

// A schema name ending in "_logs" marks all its types as logs; otherwise the type's own name
// decides, with "_log" or "_logs". The underscore is required, so "catalog" does not match. Null
// arguments and null names are accepted.
bool isLogEventType(const zur_schema_t* schema, const zur_type_definition_t* type)
{
    if (schema && schema->name && EndsWith(schema->name, "_logs")) return true;
    if (!type || !type->name) return false;
    return EndsWith(type->name, "_log") || EndsWith(type->name, "_logs");
}

Source::Source(std::string sourceName, zur::data::CounterSetStorage& counterSetStorage,
               PrometheusStatistics& exporterStatistics, uint64_t evictionMs, bool compress)
    : name(std::move(sourceName)), storage(&counterSetStorage), statistics(&exporterStatistics),
      metricsEvictionMs(evictionMs), compression(compress)
{
    // Incremental updates are on when the variable is unset or empty. Otherwise only the first
    // character counts: "1", "true" and "Yes" turn them on, and any other first character turns
    // them off.
    const char* text = zur_getenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES");
    if (!text || !*text) {
        incrementalUpdates = true;
    } else {
        const char c = text[0];
        incrementalUpdates = c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
    }
}

void Source::onDataPage(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                        zur::SchemaManager* schemaManager, const NewBlockCallback& onNewBlock)
{
    const std::string tag = FixedText(page->source_tag, ZUR_SOURCE_TAG_SIZE);
    // Views the id and tag inside the page as one source record without copying, which holds only
    // while both structs keep the same distance between the two fields; the assertion below checks
    // that.
    const auto* sourceRecord = reinterpret_cast<const zur_source_t*>(page->source_id);
    static_assert(offsetof(zur_data_page_t, source_tag) - offsetof(zur_data_page_t, source_id) ==
                      offsetof(zur_source_t, tag),
                  "the page's source fields are a zur_source_t");
    zur_log_debug("onDataPage: detected tag: %s block: %s data_page:%p page_size:%zu", tag.c_str(),
                  name.c_str(), static_cast<const void*>(page), static_cast<size_t>(page->page_size));
    TimeMeasureHelper pageTimer([this](uint64_t micros) { statistics->onDataPage(name, micros); });

    // A walk that meets an opaque event type adds its tag here, and later pages with that tag skip
    // the walk altogether.
    if (opaqueTags.count(tag)) {
        handlePythonEvent(page, typeSystem, schemaManager);
        return;
    }
    const size_t pageSize = page->page_size;
    size_t filled = FilledBytes(page);
    // A page filled exactly up to its header is valid and simply holds no blocks. The lower bound
    // also keeps the subtraction for remaining from wrapping.
    if (filled < kPageHeader || filled > pageSize) {
        zur_log_error("invalid page header extents (offset=%zu, filled=%zu, page=%zu)", kPageHeader, filled,
                      pageSize);
        return;
    }
    const auto* base = reinterpret_cast<const uint8_t*>(page);
    const zur::data::SchemaId pageSchemaId(page->schema_id);
    // Findings are keyed by block index, so when a page holds several records with the same index,
    // the last one replaces the earlier ones before the commit.
    CountersFound counters;
    EventsFound events;
    const zur_schema_block_t* schemas = nullptr;
    size_t position = kPageHeader;
    size_t remaining = filled - kPageHeader;
    // Fewer than 4 bytes cannot hold a block header, so the type is not read from them; a
    // remainder of 1 to 3 bytes is reported after the loop.
    while (remaining >= 4) {
        const uint8_t* block = base + position;
        switch (zur_data_block_get_type(block)) {
        case ZUR_SCHEMAS_BLOCK: {
            zur_log_debug("ZUR_SCHEMAS_BLOCK: %s", name.c_str());
            // Sets schemas for the event blocks that follow. A later schemas block replaces it, so
            // events resolve against the nearest one before them.
            if (!handleSchemaBlock(reinterpret_cast<const zur_schema_block_t*>(block), &schemas, remaining))
                return;
            position += schemas->block_size;
            break;
        }
        case ZUR_COUNTERS_BLOCK: {
            size_t used = 0;
            {
                TimeMeasureHelper timer(
                    [this](uint64_t t) { RecordBlockTime(*statistics, name, BlockKind::counters, t); });
                zur_log_debug("ZUR_COUNTERS_BLOCK: %s", name.c_str());
                const zur_counters_schema_t* schema = nullptr;
                // The schema manager takes precedence over the type system. Counters use the
                // schema id from the page header, whereas events pick theirs from the schemas
                // block.
                if (schemaManager) {
                    schema = schemaManager->getCountersSchema(pageSchemaId);
                } else if (typeSystem) {
                    schema = typeSystem->counters_schema;
                } else {
                    zur_log_error(
                        "unable to get counter schema due to we have no schema_manager and type system");
                    return;
                }
                if (!schema) {
                    zur_log_error("Unable to get counters schema id %s", pageSchemaId.str().c_str());
                    return;
                }
                used = handleCounterBlock(sourceRecord, pageSchemaId, schema,
                                          reinterpret_cast<const zur_counters_data_t*>(block), remaining,
                                          counters);
            }
            // Zero can only mean failure, since an accepted counters block is at least its 16-byte
            // header long. Going on with zero would also leave the position where it is and loop
            // forever.
            if (!used) {
                zur_log_error("[%s] unable to handle counter block", name.c_str());
                return;
            }
            position += used;
            break;
        }
        case ZUR_EVENTS_BLOCK: {
            size_t used = 0;
            bool opaque = false;
            {
                TimeMeasureHelper timer(
                    [this](uint64_t t) { RecordBlockTime(*statistics, name, BlockKind::events, t); });
                if (!schemas) {
                    zur_log_error(
                        "source: %s, tag: %s: provides ZUR_EVENTS_BLOCK without ZUR_SCHEMAS_BLOCK before it",
                        name.c_str(), tag.c_str());
                    return;
                }
                if (remaining < kEventHeaderSize) {
                    zur_log_error("truncated event header (%zu bytes)", remaining);
                    return;
                }
                const auto* header = reinterpret_cast<const zur_event_header_t*>(block);
                // The index comes from the page and is used to subscript schema_ids, so it is
                // checked against the count that handleSchemaBlock has already capped.
                if (header->schema_index >= schemas->num_schema_ids) {
                    zur_log_error("event schema_index=%d but num_schema_ids=%d", header->schema_index,
                                  schemas->num_schema_ids);
                    return;
                }
                const zur::data::SchemaId id(schemas->schema_ids[header->schema_index]);
                const zur_schema_t* schema = nullptr;
                if (schemaManager) {
                    schema = schemaManager->getEventsSchema(id);
                } else if (typeSystem) {
                    schema =
                        zur_type_system_find_event_schema_by_id(typeSystem, header->schema_index, id.data());
                } else {
                    zur_log_error(
                        "unable to get counter schema due to we have no schema_manager and type system");
                    return;
                }
                if (!schema) {
                    zur_log_error("unable to get schema %s in schema manager", id.str().c_str());
                    return;
                }
                uint16_t typeIndex;
                // Copied bytewise, so the read does not depend on how the field is aligned in the
                // page.
                std::memcpy(&typeIndex, &header->type_index, sizeof typeIndex);
                used =
                    handleEventBlock(sourceRecord, id, schema, typeIndex, header, remaining, events, opaque);
            }
            // This must be tested before the zero check, because an opaque block also returns
            // zero. The tag is inserted before the nested call so that the call takes the early
            // exit at the top; without it the recursion would not end. Findings gathered so far
            // are dropped, and handlePythonEvent gets the whole page.
            if (opaque) {
                opaqueTags.insert(tag);
                onDataPage(page, typeSystem, schemaManager, onNewBlock);
                return;
            }
            if (!used) {
                zur_log_error("event offset is calculated as zero, it is most likely internal error, so stop "
                              "processing data page");
                return;
            }
            position += used;
            break;
        }
        case ZUR_CNTX_BLOCK:
            // A context block has no size of its own here: it takes everything up to the filled
            // extent read last. The walk then ends, unless the producer has raised filled_bytes
            // meanwhile, in which case it resumes at the old extent.
            handleContextBlock(block, base + filled, tag);
            position = filled;
            break;
        default:
            zur_log_error("Error: unexpected block type %d",
                          static_cast<int>(zur_data_block_get_type(block)));
            zur_log_error("Error: zur_data_page_filled_bytes %lu processed_bytes %lu",
                          static_cast<unsigned long>(filled), static_cast<unsigned long>(position));
            return;
        }
        // Re-read like the first read: a producer that raises filled_bytes
        // past the page mid-walk must not make the walk leave the page.
        filled = FilledBytes(page);
        if (filled > pageSize) {
            zur_log_error("invalid page header extents (offset=%zu, filled=%zu, page=%zu)", kPageHeader,
                          filled, pageSize);
            return;
        }
        // The extent may also have shrunk below the position, and subtracting would then wrap. The
        // switch is already closed, so this break leaves the loop, and the zero lets the page pass
        // the trailing-bytes check.
        if (position >= filled) {
            remaining = 0;
            break;
        }
        remaining = filled - position;
    }
    if (remaining > 0) {
        zur_log_error("%zu trailing byte(s) cannot hold a block header", remaining);
        return;
    }
    // Each call takes the mutex on its own, so a reader may run between the counters commit and
    // the events commit.
    updateCachedDataBlocks(tag, counters, page->schema_id, onNewBlock);
    updateCachedDataBlocks(tag, events, onNewBlock);
}

// Accepts a schemas block only if it lies wholly in the remaining bytes, and stores it in current
// after all checks, so a rejected block leaves the previous pointer untouched.
bool Source::handleSchemaBlock(const zur_schema_block_t* block, const zur_schema_block_t** current,
                               size_t remaining)
{
    // Must come first: the fields tested below are only known to lie within the filled extent once
    // 256 bytes remain.
    if (remaining < kSchemasBlockSize) {
        zur_log_error("truncated schemas block (%zu bytes)", remaining);
        return false;
    }
    if (block->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS) {
        zur_log_error("schemas block declares %u ids (max %u)", static_cast<unsigned>(block->num_schema_ids),
                      static_cast<unsigned>(ZUR_SCHEMA_BLOCK_MAX_IDS));
        return false;
    }
    // The declared size may exceed 256, and the walk then skips the extra bytes. The lower bound
    // guarantees progress, the upper one keeps the position within the extent.
    if (block->block_size < kSchemasBlockSize || block->block_size > remaining) {
        zur_log_error("schemas block size %u outside [%zu, %zu]", static_cast<unsigned>(block->block_size),
                      kSchemasBlockSize, remaining);
        return false;
    }
    *current = block;
    return true;
}

// Returns the bytes the block occupies, or 0 on failure. The length comes from the schema and not
// from the block: a schema size of 240 makes a block of 256 bytes.
size_t Source::handleCounterBlock(const zur_source_t* source, const zur::data::SchemaId& id,
                                  const zur_counters_schema_t* schema, const zur_counters_data_t* block,
                                  size_t remaining, CountersFound& found)
{
    const size_t size = static_cast<size_t>(schema->size) + kCountersHeaderSize;
    if (size > remaining) {
        zur_log_error("counter block size %zu is greater than remaining bytes %zu", size, remaining);
        return 0;
    }
    auto counterSet = storage->getIndexCounterSet(id, schema);
    BlockIndex index = BlockIndex::create(source, id.data(), 255, counterSet.get(), block);
    zur_log_debug("handleCounterBlock: detected block: %s - %s block:%p size:%zu", name.c_str(),
                  index.str().c_str(), static_cast<const void*>(block), size);
    // The finding points into the page and copies nothing, so it has to be committed before the
    // page goes away.
    found[std::move(index)] = counter_block_info_t{block, size, schema, std::move(counterSet)};
    return size;
}

// Returns the bytes consumed, or 0 on failure. A type that must be handled as opaque also returns
// 0 but sets the flag, which is how the caller tells the two apart. The caller has already made
// sure that a full event header remains.
size_t Source::handleEventBlock(const zur_source_t* source, const zur::data::SchemaId& id,
                                const zur_schema_t* schema, uint16_t typeIndex,
                                const zur_event_header_t* header, size_t remaining, EventsFound& found,
                                bool& opaque)
{
    if (typeIndex >= schema->num_types) {
        zur_log_error("event type_index=%u out of bounds (%u types) for schema %s",
                      static_cast<unsigned>(typeIndex), static_cast<unsigned>(schema->num_types),
                      id.str().c_str());
        return 0;
    }
    const zur_type_definition_t* type = schema->types[typeIndex];
    if (!type) {
        zur_log_error("unable to get type with index %u for schema %s", static_cast<unsigned>(typeIndex),
                      id.str().c_str());
        return 0;
    }
    if (!type->name) {
        zur_log_error("type name is null, should not happen");
        return 0;
    }
    // 13 is the length of the prefix, so only the start of the name is compared.
    if (std::strncmp(type->name, "opaque_event_", 13) == 0) {
        opaque = true;
        return 0;
    }
    const unsigned n = header->num_events;
    const size_t recordSize = type->size;
    // An empty block is valid and consumes just its header; returning here also keeps the division
    // below from dividing by zero.
    if (n == 0) return kEventHeaderSize;
    // Dividing the space avoids a product that could overflow. With 116 bytes remaining and 3
    // events, 100 / 3 gives 33: records of 33 bytes fit in 99, while 34 would need 102 and are
    // rejected.
    if (recordSize > (remaining - kEventHeaderSize) / n) {
        zur_log_error(
            "event payload (%u x %zu bytes) crosses the filled extent (%zu remaining) for schema %s", n,
            recordSize, remaining, id.str().c_str());
        return 0;
    }
    uint64_t timestamp;
    std::memcpy(&timestamp, &header->timestamp, sizeof timestamp);
    const char* record = reinterpret_cast<const char*>(header) + kEventHeaderSize;
    // Log records are never cached here, but their size is still returned so that the walk can go
    // on to the next block.
    if (isLogEventType(schema, type)) {
        const uint64_t now = zur_take_timestamp();
        uint64_t last = lastLogSkipMessage.load();
        // Lets one message through per 10,000,000 microseconds, that is ten seconds. The exchange
        // succeeds for only one of several threads that read the same last value.
        if (now - last > 9999999 && lastLogSkipMessage.compare_exchange_strong(last, now))
            zur_log_debug(
                "ZUR_EVENTS_BLOCK: skipping %u log record(s) for type '%s' (schema '%s') -- routed to "
                "OTLP, not Prometheus.",
                n, type->name, schema->name ? schema->name : "<undefined>");
        for (unsigned i = 0; i < n; ++i)
            zur_log_debug("size [%d/%d] =  %zu", static_cast<int>(i + 1), static_cast<int>(n), recordSize);
        return kEventHeaderSize + n * recordSize;
    }
    const zur::data::SchemaId ownId{std::string(schema->schema_id_str)};
    const auto typeIndex8 = static_cast<uint8_t>(typeIndex);
    auto fieldSet = storage->getIndexFset(ownId, typeIndex8, schema);
    // Each record gets its own index and finding, while all of them share the block's timestamp
    // and the field set fetched once above.
    for (unsigned i = 0; i < n; ++i, record += recordSize) {
        BlockIndex index = BlockIndex::create(source, id.data(), typeIndex8, fieldSet.get(), record);
        zur_log_debug("ZUR_EVENTS_BLOCK: data: %p index %s", static_cast<const void*>(record),
                      index.str().c_str());
        found[std::move(index)] =
            event_block_info_t{record, timestamp, recordSize, schema, typeIndex8, fieldSet};
        zur_log_debug("size [%d/%d] =  %zu", static_cast<int>(i + 1), static_cast<int>(n), recordSize);
    }
    return kEventHeaderSize + n * recordSize;
}

// Parses the rest of the page into the metrics store, which is created on first use, and books the
// memory growth. Unlike counters and events this takes effect at once, so a later error in the
// page does not undo it.
void Source::handleContextBlock(const uint8_t* begin, const uint8_t* end, const std::string& tag)
{
    std::lock_guard<std::mutex> lock(mutex);
    changed();
    TimeMeasureHelper timer(
        [this](uint64_t t) { RecordBlockTime(*statistics, name, BlockKind::metrics, t); });
    if (!metricsStore) metricsStore = std::make_unique<zur::metrics::SingleValueMetricsData>();
    const uint64_t before = metricsStore->footprint();
    zur::metrics::ZurMetricsParser::parse_metrics_to_cache(begin, end, nullptr, *metricsStore);
    // Zero switches eviction off. The limit is in milliseconds and the timestamp in microseconds,
    // so 60000 becomes 60,000,000.
    if (metricsEvictionMs != 0)
        metricsStore->evict_older_than(zur_take_timestamp() - metricsEvictionMs * 1000);
    const uint64_t after = metricsStore->footprint();
    // Eviction can leave the store smaller than before the parse; the unsigned difference would
    // then wrap, so a shrink counts as no growth.
    const uint64_t growth = after > before ? after - before : 0;
    // Declared after the timer on purpose: locals are destroyed in reverse order, so this lock is
    // released before the timer's callback takes the same mutex in RecordBlockTime.
    std::lock_guard<std::mutex> statsLock(statistics->mutex);
    for (auto* figures : {&statistics->sourceMemory[name], &statistics->totals}) {
        figures->memoryBlocks += 1;
        figures->totalMemory += growth;
        figures->metricBlocks += 1;
        figures->metricMemory += growth;
    }
    auto& tagFigures = statistics->tagMemory[tag];
    tagFigures.memoryBlocks += 1;
    tagFigures.totalMemory += growth;
}

namespace {

// Whether the cache holds the only reference, so the block may be updated in
// place. `use_count` alone is a relaxed read: the copy's increment is an
// acquire-release operation on the count, which orders a reader's last use
// of the block (its copy's release) before the update. New copies are made
// only under the Source mutex, which the caller holds.
template <typename Block> bool SoleOwner(const std::shared_ptr<Block>& slot)
{
    const std::shared_ptr<Block> probe = slot;
    // Two references are the cache's slot and the probe itself; any more means a reader still
    // holds the block.
    return probe.use_count() == 2;
}

// The commit of one page's findings of one kind, under the Source mutex:
// create, update in place while the cache is the only owner, or replace
// (a reader keeps the old block and its id).
template <typename Blocks, typename Found, typename Create, typename Update, typename Report, typename SetOf>
void CommitFindings(Blocks& blocks, const Found& found, bool incremental, ScrapeTracker& tracker,
                    Create create, Update update, Report reportGrowth, SetOf setOf,
                    const Source::NewBlockCallback& onNewBlock)
{
    for (const auto& [index, info] : found) {
        // A new index starts with a null slot, which is filled below.
        auto [entry, isNew] = blocks.try_emplace(index);
        auto& slot = entry->second;
        const bool hadBlock = slot != nullptr;
        // The id and size are taken before the block is updated or replaced, as they are needed
        // afterwards to clear the tracker and work out the growth.
        const boost::uuids::uuid previousId = hadBlock ? slot->Id() : boost::uuids::uuid{};
        const uint64_t oldAllocated = hadBlock ? slot->getAllocatedSize() : 0;
        // The order of the tests matters: update runs only on an existing block that nobody else
        // holds. If it returns false, a new block takes the slot, just as when a reader still
        // holds the old one.
        if (!hadBlock || !SoleOwner(slot) || !update(*slot, info)) slot = create(info);
        const uint64_t allocated = slot->getAllocatedSize();
        if (isNew) {
            reportGrowth(allocated);
            // Runs with the Source mutex held, so the callback must not take that mutex again. It
            // is called only when an index enters the map, not when its block is refreshed.
            if (onNewBlock) onNewBlock(index, setOf(info));
            continue;
        }
        // Only growth is reported: going from 100 to 160 bytes adds 60, while going from 160 to
        // 100 changes nothing.
        if (allocated > oldAllocated) reportGrowth(allocated - oldAllocated);
        // Forgetting who was served the old contents makes the refreshed block count as not yet
        // scraped for every scraper. For a replaced block it also drops the entry of an id the
        // cache no longer holds.
        if (incremental && hadBlock) tracker.erase(previousId);
    }
}

} // namespace

// Commits the counter findings. The page's single schema id is used for all of them, while size,
// data and schema come from each finding.
void Source::updateCachedDataBlocks(const std::string& tag, const CountersFound& found,
                                    const uint8_t* schemaId, const NewBlockCallback& onNewBlock)
{
    const Tag blockTag(tag);
    std::lock_guard<std::mutex> lock(mutex);
    // A page without counters leaves the change mark alone.
    if (!found.empty()) changed();
    for (const auto& [index, info] : found)
        zur_log_debug("onDataPage: saved counters block: %s - %s block:%p size:%zu", name.c_str(),
                      index.str().c_str(), static_cast<const void*>(info.data), info.size);
    CommitFindings(
        counterBlocks, found, incrementalUpdates, scrapeTracker,
        [&](const counter_block_info_t& info) {
            return createCounterDataBlock(info.size, info.data, schemaId, info.schema, blockTag, compression,
                                          statistics);
        },
        [&](CounterDataBlock& block, const counter_block_info_t& info) {
            return block.updateData(info.size, info.data, schemaId, info.schema, blockTag, compression,
                                    statistics);
        },
        [&](uint64_t bytes) { statistics->onCountersBlockCreated(name, tag, bytes); },
        [](const counter_block_info_t& info) { return info.counterSet; }, onNewBlock);
}

// The event counterpart: timestamp, type index and schema travel with each finding, because one
// page may hold event blocks that differ in all three.
void Source::updateCachedDataBlocks(const std::string& tag, const EventsFound& found,
                                    const NewBlockCallback& onNewBlock)
{
    const Tag blockTag(tag);
    std::lock_guard<std::mutex> lock(mutex);
    if (!found.empty()) changed();
    for (const auto& [index, info] : found)
        zur_log_debug("onDataPage: saved events block: %s - %s block:%p size:%zu", name.c_str(),
                      index.str().c_str(), static_cast<const void*>(info.data), info.size);
    // The in-place update receives the same values as the creation, so either path leaves the
    // block holding this page's record.
    CommitFindings(
        eventBlocks, found, incrementalUpdates, scrapeTracker,
        [&](const event_block_info_t& info) {
            return createEventDataBlock(info.size, info.data, info.timestamp, info.typeIndex, info.schema,
                                        blockTag, compression, statistics);
        },
        [&](EventDataBlock& block, const event_block_info_t& info) {
            return block.updateData(info.size, info.data, info.timestamp, info.typeIndex, info.schema,
                                    blockTag, compression, statistics);
        },
        [&](uint64_t bytes) { statistics->onEventBlockCreated(name, tag, bytes); },
        [](const event_block_info_t& info) { return info.fieldSet; }, onNewBlock);
}

} // namespace zur::prometheus
