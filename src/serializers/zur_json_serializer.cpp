/*
 * Collects counter sets, Python dictionary events and collection blocks in one JSON document in
 * memory and writes it to the stream as one line. Counter sets and events create an array on first
 * use and append to it, while a collection block replaces the document with an object of its own.
 * A refused counter value costs only its own member; a refused value in a Python event ends that
 * event. Writing leaves the document in place, so a further call writes the same content again,
 * along with whatever was added since.
 */
#include "serializers/zur_json_serializer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/zur_base64.h"
#include "common/zur_env.h"
#include "common/zur_json_path.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"
#include "sets/zur_text_escape.h"

using zur::data::Counter;
using zur::json::Document;

namespace {

bool useAliasesForJson()
{
    // The static is set on the first call, so a later change of the environment variable has no
    // effect in the running process.
    static const bool value = zur_getenv_bool("PROMETHEUS_USE_ALIASES_FOR_JSON", true);
    return value;
}

// The offset counts bytes from the start of the block itself. memcpy allows any alignment there;
// nothing checks the range, so the caller's offset plus sizeof(T) must lie inside the block.
template <typename T> T readAt(const zur_counters_data_t* block, uint64_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(block) + offset, sizeof(T));
    return value;
}

// The document holds only what JSON can: finite numbers, UTF-8 texts.
bool setText(Document& object, const std::string& name, std::string_view text)
{
    // Both checks come before the assignment, so a refused text leaves the object as it was. An
    // accepted one replaces a member of the same name.
    if (!zur::data::isValidUtf8(name) || !zur::data::isValidUtf8(text)) return false;
    object[name] = std::string(text);
    return true;
}

// Every number is held as a double, so integers are exact only up to 2^53: 9007199254740993 is
// stored as 9007199254740992.
bool setNumber(Document& object, const std::string& name, double value)
{
    if (!std::isfinite(value) || !zur::data::isValidUtf8(name)) return false;
    object[name] = value;
    return true;
}

} // namespace

JsonSerializer::JsonSerializer(bool useLabels_, bool printTimestamps_, bool useTagAsLabel_,
                               bool usecTimestamps_, zur::data::MetadataStorage* metadataStorage_,
                               std::ostream& stream_)
    : PrometheusSerializer(useLabels_, printTimestamps_, useTagAsLabel_, usecTimestamps_, metadataStorage_,
                           stream_, false)
{
}

// The cases are tried in order: constant text, no type, formatted text, plain number. Only the
// first that fits sets a member, under the caption or the full name.
bool JsonSerializer::appendCounter(const Counter& counter, const zur_counters_data_t* block, bool useAliases,
                                   Document& row) const
{
    const std::string& name = useAliases ? counter.caption_ : counter.name_;
    // A constant wins over everything else and is set without reading the block, so the counter's
    // offset plays no part.
    if (!counter.constant_value_.empty()) return setText(row, name, counter.constant_value_);
    const uint32_t type = static_cast<uint32_t>(counter.type_);
    // A counter without a type shows its placeholder text; without a placeholder it gets no
    // member, and that still counts as success.
    if (type == 0) return counter.empty_value_.empty() || setText(row, name, counter.empty_value_);
    // This has to precede the switch: a lookup or hex counter also has an integer type and would
    // otherwise come out as its raw number instead of its text.
    if ((type == ZUR_BUILTIN_CHAR && counter.length_ > 1) || counter.lookup_ || counter.is_hex_)
        return setText(row, name, counterValueText(counter, block, format));
    const uint64_t at = counter.offset_;
    switch (type) {
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16: return setNumber(row, name, readAt<int16_t>(block, at));
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32: return setNumber(row, name, readAt<int32_t>(block, at));
    case ZUR_BUILTIN_LONG:
    case ZUR_BUILTIN_LONG_LONG:
    case ZUR_BUILTIN_INT64: return setNumber(row, name, static_cast<double>(readAt<int64_t>(block, at)));
    case ZUR_BUILTIN_INT8: return setNumber(row, name, readAt<int8_t>(block, at));
    case ZUR_BUILTIN_UNSIGNED_CHAR:
    case ZUR_BUILTIN_UINT8: return setNumber(row, name, readAt<uint8_t>(block, at));
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: return setNumber(row, name, readAt<uint16_t>(block, at));
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32: return setNumber(row, name, readAt<uint32_t>(block, at));
    case ZUR_BUILTIN_UNSIGNED_LONG:
    case ZUR_BUILTIN_UNSIGNED_LONG_LONG:
    case ZUR_BUILTIN_UINT64:
    case ZUR_BUILTIN_TIMESTAMP: return setNumber(row, name, static_cast<double>(readAt<uint64_t>(block, at)));
    case ZUR_BUILTIN_FLOAT: return setNumber(row, name, readAt<float>(block, at));
    case ZUR_BUILTIN_DOUBLE: return setNumber(row, name, readAt<double>(block, at));
    default: return true; // bool, single char, 128-bit: no member
    }
}

void JsonSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                         const zur::data::CounterSet& counterSet,
                                         const zur_counters_data_t* block, uint64_t timestamp,
                                         const char* schemaId)
{
    checkPayloadSizeLimit();
    if (!document) document = std::make_unique<Document>(Document::array());
    // A match means the set is dropped. The test runs before the row is added, so no empty object
    // remains, but the array already exists: if every set is filtered, the output is "[]".
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("JsonSerializer::filterCounters: counter set was filtered by value");
        return;
    }
    // After serializeGetCollection the document is an object, which cannot take rows.
    if (!document->is_array()) {
        zur_log_error("Unable to get json array object for source_id %s", sourceId.c_str());
        return;
    }
    document->push_back(Document::object());
    // The reference stays valid only while nothing else is appended to the document, so the whole
    // row is filled before the next one is pushed.
    Document& row = document->back();
    // An alias that two counters of the set share would stand twice in the
    // object: those counters take their full names.
    const bool aliases = useAliasesForJson();
    // A null choice means aliases are switched off, and every counter then goes by its full name.
    const zur::data::CounterNames::Choice* choice = aliases ? &counterNames_.of(counterSet) : nullptr;
    auto counters = [&](const std::vector<Counter>& list, bool labels) {
        for (size_t i = 0; i < list.size(); ++i) {
            const Counter& c = list[i];
            // The index is the position within its own list, so the flag must tell label counters
            // from value counters. If two counters share the caption "util", both are marked by
            // name and appear under their separate full names.
            const bool alias = choice && !(labels ? choice->labelByName(i) : choice->valueByName(i));
            if (!appendCounter(c, block, alias, row))
                zur_log_error("Unable to append field %s to json object for source_id %s", c.name_.c_str(),
                              sourceId.c_str());
        }
    };
    // Label counters go first, then metadata, then value counters. Setting a member replaces an
    // equal name, so a value counter wins over a label counter of the same name.
    counters(counterSet.label_counters_, true);
    if (useLabels && metadataStorage) {
        for (const auto& [name, value] : metadataStorage->getMetadata(sourceId, counterSet, block)) {
            // A refused metadata entry is logged and the loop goes on with the next one.
            if (!zur::data::isValidUtf8(name) || !zur::data::isValidUtf8(value) ||
                !zur::json::DotSet(row, name, Document(value)))
                zur_log_error("Unable to append metadata label field %s to json object for source_id %s",
                              name.c_str(), sourceId.c_str());
            else
                zur_log_debug("[json] metadata : key = '%s', value = '%s'", name.c_str(), value.c_str());
        }
    }
    counters(counterSet.counters_, false);
    auto key = [&](const char* name, bool ok) {
        if (!ok)
            zur_log_error("Unable to append field %s to json object for source_id %s", name,
                          sourceId.c_str());
    };
    // From here on members are added only if the row lacks them, so a counter that is itself named
    // "source_id" or "timestamp" keeps its value.
    if (!sourceId.empty() && !row.contains("source_id"))
        key("source_id", setText(row, "source_id", sourceId));
    // Without usecTimestamps the value is cut to thousandths by integer division: 1234567 becomes
    // 1234.
    if (printTimestamps && !row.contains("timestamp"))
        key("timestamp",
            setNumber(row, "timestamp", static_cast<double>(usecTimestamps ? timestamp : timestamp / 1000)));
    if (schemaId && !row.contains("schema_id")) key("schema_id", setText(row, "schema_id", schemaId));
    if (!counterSet.type_name_.empty() && !row.contains("data_type"))
        key("data_type", setText(row, "data_type", counterSet.type_name_));
    if (useTagAsLabel && !row.contains("tag")) key("tag", setText(row, "tag", tag.text()));
}

// Rebuilds a nested value from a flat list of items. A start item attaches an empty container and
// makes it the target, and an end item returns to the one around it. Dict start, long "a" = 1,
// dict end yields {"a":1} as a new element of the top array. On an early return, whatever was
// already attached stays in the document.
void JsonSerializer::serializePythonEvent(const std::string& sourceId, const CacheContext::CachedEvent& event)
{
    if (!document) document = std::make_unique<Document>(Document::array());
    // The pointers lead into the document and own nothing; the last is the innermost open
    // container. The stack is local, so each event starts again at the top level.
    std::vector<Document*> stack;
    auto fail = [&](const char* what, const std::string& field) {
        zur_log_error("Unable to create json %s for field %s source_id %s index %s", what, field.c_str(),
                      sourceId.c_str(), event.index.c_str());
        zur_log_error("%s: Error in python dictionary serialization", "serializePythonEvent");
    };
    for (const auto& item : event.items) {
        Document value;
        bool container = false;
        switch (item.kind) {
        case PYTHON_ID:
        case PYTHON_NEW_COLLECTION: continue;
        case PYTHON_STRING: {
            // A null pointer with length 0 is an empty string; null with any other length is
            // refused below.
            const std::string_view text(static_cast<const char*>(item.value), item.value ? item.length : 0);
            if ((!item.value && item.length) || !zur::data::isValidUtf8(text))
                return fail("string", item.name);
            value = std::string(text);
            break;
        }
        case PYTHON_DOUBLE: {
            double number = 0;
            // The item carries an untyped pointer, so the bytes are copied out rather than read
            // through a cast that would need alignment.
            if (item.value) std::memcpy(&number, item.value, sizeof number);
            if (!item.value || !std::isfinite(number)) return fail("number", item.name);
            value = number;
            break;
        }
        case PYTHON_LONG: {
            int64_t number = 0;
            if (!item.value) return fail("number", item.name);
            std::memcpy(&number, item.value, sizeof number);
            value = static_cast<double>(number);
            break;
        }
        case PYTHON_DICT_START:
            value = Document::object();
            container = true;
            break;
        case PYTHON_LIST_START:
            value = Document::array();
            container = true;
            break;
        case PYTHON_DICT_END:
        case PYTHON_LIST_END:
            // An end item with no open container means the items are unbalanced, and the rest of
            // the event is given up.
            if (stack.empty()) {
                zur_log_error("Error in logic: %s but there is no objects in json_values_stack",
                              item.kind == PYTHON_DICT_END ? "PYTHON_DICT_END" : "PYTHON_LIST_END");
                return;
            }
            stack.pop_back();
            continue;
        case PYTHON_BOOL_FALSE: value = false; break;
        case PYTHON_BOOL_TRUE: value = true; break;
        case PYTHON_NONE: value = nullptr; break;
        default: zur_log_error("Unexpected python type %d", static_cast<int>(item.kind)); continue;
        }
        // Only the top container grows, so the pointers below it stay valid.
        Document& target = stack.empty() ? *document : *stack.back();
        Document* attached = nullptr;
        if (target.is_object()) {
            if (!zur::data::isValidUtf8(item.name)) {
                zur_log_error("Unable to add json value to object");
                zur_log_error("%s: Error in python dictionary serialization", "serializePythonEvent");
                return;
            }
            // A key that occurs twice in a dictionary keeps its last value.
            attached = &(target[item.name] = std::move(value));
        } else if (target.is_array()) {
            // List elements have no key, so the item's name is ignored here.
            target.push_back(std::move(value));
            attached = &target.back();
        } else {
            zur_log_error("Error in logic: last_value_type %d", static_cast<int>(target.type()));
            continue;
        }
        // The address pushed is that of the element inside the document. The local value was moved
        // from and ends with this iteration, so pointing at it would dangle.
        if (container) stack.push_back(attached);
    }
}

void JsonSerializer::serializeGetCollection(uint64_t blockNumber, const char* path, const char* data,
                                            size_t length, bool containsHeader)
{
    // Whatever was collected before and not yet written is discarded here.
    document = std::make_unique<Document>(Document::object());
    Document& object = *document;
    object["block"] = static_cast<double>(blockNumber);
    object["contains_header"] = containsHeader;
    // A null path gives a null member, while a path that is not UTF-8 gives no member at all; the
    // block number and data are kept either way.
    if (!path)
        object["path"] = nullptr;
    else if (!setText(object, "path", path))
        zur_log_error("[GetCollection] failed to set 'path' field");
    // The data may be arbitrary bytes, which a JSON string cannot hold, hence base64.
    if (data)
        object["data"] = zur::common::base64Encode(data, length);
    else
        object["data"] = nullptr;
}

void JsonSerializer::generateOutput()
{
    // With nothing collected the stream stays untouched, without even a line end.
    if (!document) return;
    std::string text;
    try {
        // The text is completed in memory first, so an exception here leaves no half-written JSON
        // in the stream.
        text = zur::json::Serialize(*document, {false, zur::json::Slashes::kPlain, {}});
    } catch (const std::exception&) {
        zur_log_error("Unable to serialize json array");
        return;
    }
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream << stream.widen('\n');
    stream.flush();
}
