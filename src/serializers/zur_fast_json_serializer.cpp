/*
 * Turns counter sets, statistics, string lists and maps into JSON text on the stream. A
 * counter-set row is collected in one string: label counters, metadata labels, value counters,
 * then the common keys that no counter has already written. arrayOpen links the rows across calls:
 * the first row opens the array, later ones begin with the separator, and generateOutput closes
 * it. The other direct writers each put out a complete piece of text and leave arrayOpen alone.
 * documentMode follows the latest row, event or collection call and decides whether generateOutput
 * closes the array or hands over to the base class.
 */
#include "serializers/zur_fast_json_serializer.h"

#include <cmath>
#include <list>
#include <mutex>
#include <stdexcept>

#include "common/zur_env.h"
#include "common/zur_float_text.h"
#include "common/zur_log.h"
#include "sets/zur_text_escape.h"

namespace zur::data {
namespace {

// The variable is read on the first call and the answer kept for the life of the process, so
// changing the environment later has no effect. Aliases are used unless it says otherwise.
bool useAliasesForJson()
{
    static const bool value = zur_getenv_bool("PROMETHEUS_USE_ALIASES_FOR_JSON", true);
    return value;
}

// The six-digit text when it reads back as the same double, else the least
// precision that does.
void appendNumber(std::string& out, double value)
{
    char buffer[zur::common::kFloatTextSize];
    out.append(buffer, zur::common::formatGeneralFloat(buffer, value, false));
}

// Writes the quoted name and the colon only. The separator before the member is the caller's task,
// since only the caller knows whether a member precedes it.
void appendMember(std::string& out, std::string_view name)
{
    appendJsonString(out, name);
    out += ':';
}

} // namespace

FastJsonSerializer::FastJsonSerializer(bool useLabels_, bool printTimestamps_, bool useTagAsLabel_,
                                       bool usecTimestamps_, MetadataStorage* metadataStorage_,
                                       std::ostream& stream_)
    : JsonSerializer(useLabels_, printTimestamps_, useTagAsLabel_, usecTimestamps_, metadataStorage_, stream_)
{
    // The keys live in a sorted map, so the common members at the end of a row come in the order
    // data_type, schema_id, source_id, tag, timestamp, whatever the order of registration.
    for (const char* name : {"source_id", "data_type", "schema_id", "tag"})
        keys.emplace(name, Key{});
    Key timestamp;
    // setKey reads this flag to choose which of its two values to store, and the row writer uses
    // it to choose between a quoted text and a bare number.
    timestamp.isText = false;
    keys.emplace("timestamp", timestamp);
}

// An unformatted write, so a width or fill set on the stream cannot change the text.
void FastJsonSerializer::writeText(const std::string& text)
{
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Prepares one key for the coming row. Clearing written matters: a mark left over from the
// previous row would suppress the member in this one. Only the argument that fits the key's kind
// is stored, the other is ignored; a name not yet in the map becomes a text key.
void FastJsonSerializer::setKey(const std::string& name, std::string_view text, uint64_t number, bool enabled)
{
    Key& key = keys[name];
    key.written = false;
    key.enabled = enabled;
    if (key.isText)
        key.textValue.assign(text.data(), text.size());
    else
        key.numberValue = number;
}

// Must run before the counters of a row are written, because they set the written marks that this
// resets. An empty source id or type name turns its member off. The tag depends on useTagAsLabel
// alone, so an empty tag can appear, and the schema id is left out only for a null pointer. A
// timestamp of 1234567 becomes 1234 unless usecTimestamps is set.
void FastJsonSerializer::buildKeys(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                   const CounterSet& counterSet, uint64_t timestamp, const char* schemaId)
{
    setKey("source_id", sourceId, 0, !sourceId.empty());
    setKey("data_type", counterSet.type_name_, 0, !counterSet.type_name_.empty());
    setKey("timestamp", {}, usecTimestamps ? timestamp : timestamp / 1000, printTimestamps);
    setKey("tag", tag.text(), 0, useTagAsLabel);
    setKey("schema_id", schemaId ? schemaId : "", 0, schemaId != nullptr);
}

// Writes a bare "first":"second" with no braces and no separator; the caller has to supply both.
void FastJsonSerializer::writePair(const std::string& first, const std::string& second)
{
    std::string text;
    appendMember(text, first);
    appendJsonString(text, second);
    writeText(text);
}

// Tries the sources of a value in a fixed order: the constant, the fixed text of a counter without
// a type, a value that is always quoted, and last a value that may stand as a JSON literal.
// Nothing is appended to out when it returns false.
bool FastJsonSerializer::appendCounter(const Counter& counter, const zur_counters_data_t* block,
                                       bool useAliases, std::string& out) const
{
    const std::string& name = useAliases ? counter.caption_ : counter.name_;
    // A constant wins over the type and the block; the block is not read for it.
    if (!counter.constant_value_.empty()) {
        appendMember(out, name);
        appendJsonString(out, counter.constant_value_);
        return true;
    }
    const uint32_t type = static_cast<uint32_t>(counter.type_);
    // Type 0 has no value in the block to print. Without an empty_value_ the counter has no member
    // in the row, and the caller must take back the separator it has already written.
    if (type == 0) {
        if (counter.empty_value_.empty()) return false;
        appendMember(out, name);
        appendJsonString(out, counter.empty_value_);
        return true;
    }
    // A character field of length 1 does not count as text and takes the literal path below,
    // unless it is hex or has a lookup.
    const bool text = type == ZUR_BUILTIN_CHAR && counter.length_ > 1;
    std::string value;
    // These values are strings whatever they look like, so a lookup result of 12 is written as
    // "12". Text arrives already escaped, and escaping it again would double its backslashes; hex
    // and lookup results are escaped here.
    if (text || counter.is_hex_ || counter.lookup_) {
        // Inside the member's quotes: a not-available value reads N/A.
        appendCounterValue(value, counter, block,
                           static_cast<Format>((format | kFormatJsonEscaping) & ~kFormatQuotedNa));
        appendMember(out, name);
        out += '"';
        if (text)
            out += value; // escaped by the printer
        else
            appendJsonEscaped(out, value);
        out += '"';
        return true;
    }
    // Here the quotes are part of the not-available text, because no others are put around it. A
    // value of 42 stays a bare 42, while nan ends up as "nan".
    appendCounterValue(value, counter, block, format | kFormatQuotedNa | kFormatJsonEscaping);
    appendMember(out, name);
    // What JSON does not read as a literal (nan, 0x1f, 0010, 128-bit texts)
    // becomes a string; the quoted not-available text already is one.
    if (value == "true" || value == "false" || isJsonNumber(value) ||
        (value == notAvailableText(format | kFormatQuotedNa) && value.front() == '"'))
        out += value;
    else
        appendJsonString(out, value);
    return true;
}

void FastJsonSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                             const CounterSet& counterSet, const zur_counters_data_t* block,
                                             uint64_t timestamp, const char* schemaId)
{
    checkPayloadSizeLimit();
    // A filtered set returns before the array is opened. If all sets are filtered, generateOutput
    // finds no open array and writes nothing.
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("FastJsonSerializer::filterCounters: counter set was filtered by value");
        return;
    }
    documentMode = false;
    buildKeys(sourceId, tag, counterSet, timestamp, schemaId);
    std::string row;
    // The first row of an output starts with '[' and the following ones with the separator, so two
    // rows read [{...},{...} until generateOutput adds the closing bracket.
    row += arrayOpen ? separator : '[';
    arrayOpen = true;
    row += '{';
    bool first = true;
    // An alias that two counters of the set share would stand twice in the
    // object: those counters take their full names.
    const bool aliases = useAliasesForJson();
    // Null means full names for every counter. Otherwise the choice tells by list position which
    // counters must give up their alias, so the index i below has to be the position in the same
    // list.
    const CounterNames::Choice* choice = aliases ? &counterNames_.of(counterSet) : nullptr;
    auto counters = [&](const std::vector<Counter>& list, bool labels) {
        for (size_t i = 0; i < list.size(); ++i) {
            const Counter& c = list[i];
            const bool alias = choice && !(labels ? choice->labelByName(i) : choice->valueByName(i));
            // The separator goes in before it is known whether the counter writes anything.
            // Cutting the row back to this length removes it again, and first stays as it was.
            const size_t mark = row.size();
            if (!first) row += separator;
            if (!appendCounter(c, block, alias, row)) {
                row.resize(mark);
                continue;
            }
            first = false;
            // Looks up the name that was really written, alias or full. A counter shown as
            // "timestamp" therefore replaces the common key of that name instead of giving the
            // object two.
            auto key = keys.find(alias ? c.caption_ : c.name_);
            if (key != keys.end()) key->second.written = true;
        }
    };
    counters(counterSet.label_counters_, true);
    if (useLabels && metadataStorage) {
        for (const auto& [name, value] : metadataStorage->getMetadata(sourceId, counterSet, block)) {
            if (!first) row += separator;
            first = false;
            appendMember(row, name);
            appendJsonString(row, value);
            zur_log_debug("[json] metadata : key = '%s', value = '%s'", name.c_str(), value.c_str());
        }
    }
    counters(counterSet.counters_, false);
    for (const auto& [name, key] : keys) {
        // Runs after both counter lists, when the written marks of this row are complete.
        if (!key.enabled || key.written) continue;
        if (!first) row += separator;
        first = false;
        appendMember(row, name);
        if (key.isText) {
            appendJsonString(row, key.textValue);
        } else {
            row += std::to_string(key.numberValue);
        }
    }
    row += '}';
    writeText(row);
}

// Writes one array with an object for each statistic; a null storage gives "[]".
void FastJsonSerializer::serializeStatisticStorage(StatisticStorage* storage)
{
    std::list<StatisticStorage::CounterRepresentation> list;
    if (storage) {
        for (StatisticStorage::Renderable* renderable : storage->renderables)
            if (renderable) renderable->fillCounterRepList(list);
        // The lock covers only the copying of the stored counters. It is released at the end of
        // this block, so the text is built and written from copies without holding it.
        std::lock_guard<std::mutex> lock(storage->mutex);
        list.insert(list.end(), storage->counters.begin(), storage->counters.end());
    }
    std::string text = "[";
    bool first = true;
    for (const auto& rep : list) {
        if (!first) text += separator;
        first = false;
        text += "{\"name\":";
        appendJsonString(text, rep.name);
        text += ",\"value\":";
        double value = 0;
        std::string error;
        // stod throws when the text has no number or one out of range, but it accepts "nan" and
        // "inf", which JSON cannot express; the finite check catches those. Either way the
        // statistic keeps its place with the value 0.0 and the cause goes to the log.
        try {
            value = std::stod(rep.value);
            if (!std::isfinite(value)) error = "not a finite number";
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (error.empty()) {
            appendNumber(text, value);
        } else {
            zur_log_error("Failed to convert value '%s' to double: %s", rep.value.c_str(), error.c_str());
            text += "0.0";
        }
        // Zero stands for no timestamp and leaves the member out. Other values pass through a
        // double, which is exact up to 2^53.
        if (rep.timestamp != 0) {
            text += ",\"timestamp\":";
            appendNumber(text, static_cast<double>(rep.timestamp));
        }
        text += ",\"type\":";
        // An unexpected type is logged and written as "unknown"; the entry itself is kept.
        if (rep.type == zur::prometheus::Counter) {
            text += "\"counter\"";
        } else if (rep.type == zur::prometheus::Gauge) {
            text += "\"gauge\"";
        } else {
            zur_log_error("Counter %s has unexpected counter type %d", rep.name.c_str(),
                          static_cast<int>(rep.type));
            text += "\"unknown\"";
        }
        if (!rep.labels.empty()) {
            text += ",\"labels\":{";
            bool firstLabel = true;
            for (const auto& [name, labelValue] : rep.labels) {
                if (!firstLabel) text += separator;
                firstLabel = false;
                appendMember(text, name);
                appendJsonString(text, labelValue);
            }
            text += '}';
        }
        text += '}';
    }
    text += ']';
    writeText(text);
}

// Writes a complete array, "[]" for an empty list. serializeStringMapAsJson relies on this for its
// values.
void FastJsonSerializer::serializeStringList(const std::vector<std::string>& texts)
{
    std::string text = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) text += separator;
        appendJsonString(text, texts[i]);
    }
    text += ']';
    writeText(text);
}

// Writes an object with "variable" and either "value" or "error".
void FastJsonSerializer::serializeEnvironmentVariable(const char* name)
{
    std::string text = "{";
    appendMember(text, "variable");
    appendJsonString(text, name);
    text += separator;
    // Copied at once: the environment may change after the lock is gone.
    const char* found = zur_getenv_plain(name);
    // The pointer, not the text, tells whether the variable is set: one set to an empty string
    // takes the "value" branch and is not reported as missing.
    const bool set = found != nullptr;
    const std::string value = set ? found : "";
    if (set) {
        appendMember(text, "value");
        appendJsonString(text, zur_setting_display_value(name, value.c_str()));
    } else {
        appendMember(text, "error");
        appendJsonString(text, "Environment variable not found");
    }
    text += '}';
    writeText(text);
}

// Nests type, field and value list, as in {"T": {"f": ["a","b"]}}. Maps and sets are sorted, so
// equal input gives equal text.
void FastJsonSerializer::serializeIndexFieldValues(
    const std::map<std::string, std::map<std::string, std::set<std::string>>>& values)
{
    std::string text = "{";
    bool firstType = true;
    for (const auto& [type, fields] : values) {
        if (!firstType) text += separator;
        firstType = false;
        appendJsonString(text, type);
        text += ": {";
        bool firstField = true;
        for (const auto& [field, set] : fields) {
            if (!firstField) text += separator;
            firstField = false;
            appendJsonString(text, field);
            text += ": [";
            bool firstValue = true;
            for (const std::string& value : set) {
                if (!firstValue) text += separator;
                firstValue = false;
                appendJsonString(text, value);
            }
            text += ']';
        }
        text += '}';
    }
    text += '}';
    writeText(text);
}

// Writes one entry per line and ends with a newline; an empty map gives the two braces on lines of
// their own. The output goes out in pieces because serializeStringList writes to the stream
// itself, so each key must already be there.
void FastJsonSerializer::serializeStringMapAsJson(const std::map<std::string, std::vector<std::string>>& map)
{
    writeText("{\n");
    size_t left = map.size();
    for (const auto& [key, list] : map) {
        std::string head = "  ";
        appendJsonString(head, key);
        head += ": ";
        writeText(head);
        serializeStringList(list);
        // left counts the entries still to come: with two entries the first drops it to 1 and gets
        // a comma, the second to 0 and gets none.
        writeText(--left ? ",\n" : "\n");
    }
    writeText("}\n");
}

void FastJsonSerializer::serializePythonEvent(const std::string& sourceId,
                                              const CacheContext::CachedEvent& event)
{
    // Makes generateOutput hand over to the base class, which holds this event; a later
    // counter-set row would switch back.
    documentMode = true;
    JsonSerializer::serializePythonEvent(sourceId, event);
}

void FastJsonSerializer::serializeGetCollection(uint64_t blockNumber, const char* path, const char* data,
                                                size_t length, bool containsHeader)
{
    documentMode = true;
    JsonSerializer::serializeGetCollection(blockNumber, path, data, length, containsHeader);
}

void FastJsonSerializer::generateOutput()
{
    // In this mode the base class produces the whole output and the row array is not touched.
    if (documentMode) {
        JsonSerializer::generateOutput();
        return;
    }
    if (!arrayOpen) return;
    stream << ']' << stream.widen('\n');
    stream.flush();
    // A second call then writes nothing, and a later row starts a new array.
    arrayOpen = false;
}

} // namespace zur::data
