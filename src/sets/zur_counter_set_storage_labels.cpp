// Index patterns and data labels of the counter-set storage.

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "sets/zur_counter_set_storage.h"

extern char** environ;

namespace zur::data {

namespace {

constexpr const char kDataLabelsPrefix[] = "ZUR_DATA_LABELS";
// Stands in when a type has no index fields, so the list that getIndexFields returns always has at
// least one entry.
constexpr const char* kDummyField = "<dummy_field>";

} // namespace

// Read the first time it is asked for, kept for the process.
bool CounterSetStorage::ignoreSchemaIndexes()
{
    static const bool ignore = zur_getenv_bool("ZUR_PROMETHEUS_IGNORE_SCHEMA_INDEXES", false);
    return ignore;
}

bool CounterSetStorage::setCsetIndexPattern(const char* pattern)
{
    csetIndexPattern = pattern ? pattern : "";
    // The old tokens go before the new ones are built, so after a failure there are no tokens
    // left, although csetIndexPattern already holds the new text.
    zur_free_string_array(csetIndexTokens);
    csetIndexTokens = zur_init_string_array();
    if (!csetIndexTokens) {
        zur_log_error("Unable to allocate memory for cset index tokens");
        return false;
    }
    size_t start = 0;
    for (;;) {
        // A comma and a space each end a token by themselves, so "a, b" gives "a", "" and "b", and
        // an empty pattern gives one empty token.
        const size_t end = csetIndexPattern.find_first_of(", ", start);
        const std::string piece =
            csetIndexPattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!zur_append_string_array(&csetIndexTokens, piece.c_str())) {
            zur_log_error("Unable to append cset index token to tokens array");
            // The partly filled array is freed and the pointer nulled, so the next call does not
            // free the same array twice.
            zur_free_string_array(csetIndexTokens);
            csetIndexTokens = nullptr;
            return false;
        }
        // Tested after the append, so the piece behind the last separator is kept too; a trailing
        // comma yields a final empty token.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

bool CounterSetStorage::setFsetIndexPattern(const char* pattern)
{
    fsetIndexPattern = pattern ? pattern : "";
    fsetIndexPatterns.valuesByKey.clear();
    fsetIndexPatterns.parse(fsetIndexPattern.c_str());
    fsetIndexPatterns.log("Prometheus index names:");
    return true;
}

// Writes one entry per type that has index fields, in the syntax that PatternMap::parse reads. A
// type "port" with field "guid" at index 1 and "num" at index 2 becomes "[^port$]^guid$,^num$".
// The anchors keep "port" from also matching a longer name. A null schema adds nothing.
void CounterSetStorage::constructFsetIndexPattern(const zur_schema_t* schema, std::vector<std::string>& out)
{
    if (!schema) return;
    for (unsigned i = 0; i < schema->num_types; ++i) {
        const zur_type_definition_t* type = schema->types[i];
        if (!type) continue;
        std::vector<std::pair<int, std::string>> indexes;
        for (unsigned f = 0; f < type->num_fields; ++f) {
            const zur_type_field_definition_t* field = type->fields[f];
            if (field && field->index != 0)
                indexes.emplace_back(field->index, "^" + std::string(field->field_name) + "$");
        }
        if (indexes.empty()) continue;
        // Pairs sort by index number first and by field name on a tie, so the order of the fields
        // in the schema does not matter.
        std::sort(indexes.begin(), indexes.end());
        std::string entry = "[^" + std::string(type->name) + "$]";
        for (size_t n = 0; n < indexes.size(); ++n)
            entry += (n ? "," : "") + indexes[n].second;
        out.push_back(std::move(entry));
    }
}

std::vector<std::string> CounterSetStorage::getIndexFields(const std::string& typeName,
                                                           const zur_schema_t* schema) const
{
    // A configured pattern wins; the schema is consulted when that gives nothing for the type and
    // schema indexes are not ignored. A null schema leads to the dummy field.
    std::vector<std::string> fields = fsetIndexPatterns.find(typeName).patterns;
    if (fields.empty() && !ignoreSchemaIndexes()) {
        std::vector<std::string> entries;
        constructFsetIndexPattern(schema, entries);
        std::string joined;
        for (size_t n = 0; n < entries.size(); ++n)
            joined += (n ? "," : "") + entries[n];
        const std::string idText = schema ? schema->schema_id_str : "";
        if (!joined.empty()) {
            PatternMap<PatternMapValue> detected;
            detected.parse(joined.c_str());
            fields = detected.find(typeName).patterns;
        }
        if (!fields.empty())
            zur_log_debug("auto detected fset index pattern for schema %s type %s: %s", idText.c_str(),
                          typeName.c_str(), joined.c_str());
        else
            zur_log_debug("no auto detected fset index pattern for schema %s type %s", idText.c_str(),
                          typeName.c_str());
    }
    if (fields.empty()) fields.push_back(kDummyField);
    return fields;
}

std::set<std::string> CounterSetStorage::getPythonDictionaryIndexes() const
{
    // The lookup text has to take the form of the stored keys: the plain name under exact
    // matching, the anchored one otherwise.
    const std::string text = fsetIndexPatterns.exactMatch ? "python_dictionary" : "^python_dictionary$";
    const std::vector<std::string>& names = fsetIndexPatterns.find(text).patterns;
    return std::set<std::string>(names.begin(), names.end());
}

std::set<std::string> CounterSetStorage::getLabelNames(const std::string& name,
                                                       const CounterSet& indexSet) const
{
    std::set<std::string> labels;
    // Label counters and value counters both contribute names, and the set merges duplicates.
    for (const std::vector<Counter>* counters : {&indexSet.label_counters_, &indexSet.counters_})
        for (const Counter& counter : *counters)
            if (!ignoreLabels.count(counter.name_)) labels.insert(counter.name_);
    if (!dataLabels.valuesByKey.empty()) {
        const std::string& text = name.empty() ? indexSet.type_name_ : name;
        for (const std::string& label : dataLabels.find(text).patterns)
            if (!ignoreLabels.count(label)) labels.insert(label);
    }
    return labels;
}

void CounterSetStorage::loadDataLabels()
{
    // Starting from an empty map makes a repeated call rebuild the labels instead of adding to
    // those of the last call.
    dataLabels.valuesByKey.clear();
    dataLabels.insert("^counters$", PatternMapValue{{"port_guid", "node_guid", "GUID", "port_num", "guid"}},
                      true);
    dataLabels.parse("port_guid,node_guid,GUID,port_num,guid,Lid,Port");

    // Copied under the environment lock, parsed after it: parsing logs, and
    // nothing here may take the lock again.
    std::vector<std::string> entries;
    zur_env_read_lock();
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, kDataLabelsPrefix, sizeof kDataLabelsPrefix - 1) == 0)
            entries.emplace_back(*entry);
    zur_env_read_unlock();

    std::map<std::string, std::string> pairs;
    for (const std::string& entry : entries) {
        std::string rest = entry.substr(sizeof kDataLabelsPrefix - 1);
        // One underscore is dropped, so "ZUR_DATA_LABELS_port=a,b" leaves "port=a,b": key "port",
        // value "a,b".
        if (!rest.empty() && rest[0] == '_') rest.erase(0, 1);
        const std::vector<std::string> pieces = zur::string::split(rest, '=');
        if (pieces.size() != 2) {
            zur_log_error("Wrong format environment variable %s '%s'.", kDataLabelsPrefix, entry.c_str());
            continue;
        }
        // emplace keeps the first value when two variables reduce to the same key, as the forms
        // with and without the underscore do.
        pairs.emplace(pieces[0], pieces[1]);
    }
    // The map is sorted and an empty key comes first, so the general list is parsed before the
    // lists of single types are inserted.
    for (const auto& [key, value] : pairs) {
        if (key.empty()) {
            dataLabels.parse(value.c_str());
        } else {
            PatternMapValue names;
            names.patterns = PatternMap<PatternMapValue>::split(value, ',');
            dataLabels.insert(key, std::move(names), true);
        }
    }
    dataLabels.log("Prometheus label names:");
}

} // namespace zur::data
