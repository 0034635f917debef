/*
 * Turns data pages into compact JSON texts, one per event and one per counter set.
 * SerializeDataPage lets WalkPage split the page and hands event headers to SerializeEventData and
 * counter blocks to SerializeDataBlock, collecting their texts in page order. Each document is
 * built as a JSON tree, takes its values from the C-style jsonify functions and is flattened by
 * Compact. A failed conversion throws and ends the whole page. The one piece of shared state is
 * the time of the last timestamp warning.
 */
#include "serializers/zur_elk_serializer.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_counter_render.h"
#include "data/zur_schema_json.h"
#include "serializers/zur_page_walk.h"

namespace zur::data {

namespace {

// The comparison is strict, so 10000000 microseconds is the smallest gap that lets the next
// warning out.
constexpr uint64_t kWarningIntervalUs = 9999999;
constexpr uint64_t kLastSecond = 253402300799; // 9999-12-31T23:59:59
// Shared by all threads with relaxed order, since it guards no other data. Two threads that read
// the same old value may both log, which costs only an extra line.
std::atomic<uint64_t> g_last_sentinel_warning{0};

// Takes over a heap value of the JSON layer.
zur::json::Document Take(json_value_t* value)
{
    // The content is moved out before the holder is freed. The pointer is read at once, so callers
    // must test it for null first.
    zur::json::Document document = std::move(value->document);
    json_value_free(value);
    return document;
}

zur::json::Document TagsObject(const Serializer::Tags& tags)
{
    zur::json::Document object = zur::json::Document::object();
    for (const auto& [key, value] : tags)
        object[key] = value;
    return object;
}

// Output serializers never escape '/'.
std::string Compact(const zur::json::Document& document)
{
    // Whatever the JSON layer throws leaves as std::runtime_error, the type that the header
    // promises to callers.
    try {
        return zur::json::CompactText(document, zur::json::Slashes::kPlain);
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to serialize JSON for ELK request.");
    }
}

// Every counter of the group lies inside the values area.
bool GroupFits(const zur_counter_group_t* group, uint64_t values_size)
{
    // The end of each counter is computed in 64 bits so that a large offset cannot wrap around and
    // appear to fit. With a values area of 64 bytes, an 8-byte counter at offset 56 fits, while
    // one at 60 would end at 68 and fails the group.
    for (uint32_t c = 0; c < group->num_counters; ++c) {
        const zur_counter_info_t* info = group->counters[c];
        if (!info || uint64_t{info->offset} + detail::CounterValueBytes(info) > values_size) return false;
    }
    return true;
}

} // namespace

// Splits the time into whole seconds and the remaining microseconds and adds both to the epoch:
// 1500000 in UTC gives 1970-01-01T00:00:01.500000. All failures are thrown inside the function and
// end in its own handler, so callers get the sentinel text instead of an exception for a bad time.
std::string TimestampToIsoString(uint64_t timestamp, bool local)
{
    namespace pt = boost::posix_time;
    try {
        // Beyond the last second of year 9999 the microsecond count of the
        // date library would overflow before it could refuse the year.
        if (timestamp / 1000000 > kLastSecond)
            throw std::out_of_range("Year is out of valid range: 1400..9999");
        const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
        pt::ptime time = epoch + pt::seconds(static_cast<long>(timestamp / 1000000)) +
                         pt::microseconds(static_cast<long>(timestamp % 1000000));
        // A special value would otherwise be printed as words such as not-a-date-time, which is no
        // ISO date.
        if (time.is_special()) throw std::out_of_range("timestamp is outside the supported range");
        if (local) time = boost::date_time::c_local_adjustor<pt::ptime>::utc_to_local(time);
        return pt::to_iso_extended_string(time);
    } catch (const std::exception& e) {
        const uint64_t now = zur_take_timestamp();
        uint64_t last = g_last_sentinel_warning.load(std::memory_order_relaxed);
        // The stored time moves only when warnings are enabled, so a silent period does not use up
        // the interval. A clock that has stepped back behind the stored time also lets a warning
        // out and resets it.
        if (zur_log_enabled(ZUR_LOG_LEVEL_WARNING) && (now < last || now - last > kWarningIntervalUs)) {
            g_last_sentinel_warning.store(now, std::memory_order_relaxed);
            zur_log_warning("TimestampToIsoString: out-of-range timestamp %lu (%s); emitting epoch sentinel",
                            static_cast<unsigned long>(timestamp), e.what());
        }
        return "1970-01-01T00:00:00";
    }
}

std::vector<std::string> ElkSerializer::SerializeDataPage(const Tags& tags, const zur_data_page_t* page,
                                                          const zur_type_system_t* type_system)
{
    std::vector<std::string> documents;
    // A null page, or one filled no further than its header, gives an empty list and not an error.
    if (!page || page->filled_bytes <= ZUR_DATA_PAGE_HEADER_SIZE) return documents;
    const zur_counters_schema_t* schema = type_system ? type_system->counters_schema : nullptr;
    detail::WalkPage(
        page, schema,
        [&](const zur_event_header_t* header, uint64_t remaining) {
            uint64_t consumed = 0;
            for (std::string& document : SerializeEventData(tags, header, type_system, remaining, &consumed))
                documents.push_back(std::move(document));
            // The walk learns from this count how many bytes the event data took.
            return consumed;
        },
        [&](const zur_counters_data_t* block, uint64_t) {
            for (std::string& document : SerializeDataBlock(tags, block, schema))
                documents.push_back(std::move(document));
        });
    return documents;
}

std::vector<std::string> ElkSerializer::SerializeDataBlock(const Tags& tags, const zur_counters_data_t* block,
                                                           const zur_counters_schema_t* schema)
{
    std::vector<std::string> documents;
    if (!block || !schema) return documents;
    const uint64_t timestamp = detail::CountersTimestamp(block);
    const std::string iso = TimestampToIsoString(timestamp, false);
    const uint8_t* values = reinterpret_cast<const uint8_t*>(block) + ZUR_COUNTERS_DATA_HEADER_SIZE;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        // A group with a null counter or one reaching past the schema's size is skipped whole; the
        // remaining groups still produce documents.
        if (!group || !GroupFits(group, schema->size)) continue;
        const char* granularity = zur_granularity_string(static_cast<int>(group->granularity));
        for (uint32_t j = 0; j < group->num_counter_sets; ++j) {
            zur::json::Document document = zur::json::Document::object();
            // A double holds whole microseconds exactly up to 2^53, which lasts until about the
            // year 2255. The ISO text beside it is made from the integer.
            document["timestamp"] = static_cast<double>(timestamp);
            document["@timestamp"] = iso;
            zur::json::Document tag_object = TagsObject(tags);
            // These members are set after the caller's tags and replace any with the same name.
            // The second one uses the granularity text itself as its key and the index of the
            // counter set as its value.
            tag_object["granularity"] = granularity;
            tag_object[granularity] = static_cast<double>(j);
            document["tags"] = std::move(tag_object);
            json_value_t* counter_values = zur_counter_set_values_jsonify(group, values);
            // Take dereferences its argument, so a null result has to stop here.
            if (!counter_values)
                throw std::runtime_error("Failed to jsonify counter values for ELK serialization");
            document["values"] = Take(counter_values);
            documents.push_back(Compact(document));
        }
    }
    return documents;
}

// Makes one document per record that ForEachEventRecord finds within the remaining bytes. The byte
// count is stored through consumed without a test, so the pointer must not be null, and it is not
// set if a record throws.
std::vector<std::string> ElkSerializer::SerializeEventData(const Tags& tags, const zur_event_header_t* header,
                                                           const zur_type_system_t* type_system,
                                                           uint64_t remaining, uint64_t* consumed)
{
    std::vector<std::string> documents;
    *consumed = detail::ForEachEventRecord(
        header, type_system, remaining,
        [&](const zur_type_definition_t* type, const uint8_t* record, uint64_t timestamp) {
            documents.push_back(SerializeEvent(tags, type, record, timestamp));
        });
    return documents;
}

// Builds the same envelope as a counter set document, but the payload member is called value, not
// values. The type definition tells the JSON layer how to read the raw record, so the two must
// belong together.
std::string ElkSerializer::SerializeEvent(const Tags& tags, const zur_type_definition_t* type,
                                          const uint8_t* record, uint64_t timestamp)
{
    const std::string iso = TimestampToIsoString(timestamp, false);
    zur::json::Document document = zur::json::Document::object();
    document["timestamp"] = static_cast<double>(timestamp);
    document["@timestamp"] = iso;
    document["tags"] = TagsObject(tags);
    json_value_t* value = zur_type_definition_jsonify_data(type, record);
    if (!value) throw std::runtime_error("Failed to jsonify event data for ELK serialization");
    document["value"] = Take(value);
    return Compact(document);
}

} // namespace zur::data
