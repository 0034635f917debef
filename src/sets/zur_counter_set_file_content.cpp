// Reading extended counter-set files with their includes.

#include "sets/zur_counter_set_file_content.h"

#include <algorithm>
#include <stdexcept>

#include "common/zur_convert.h"
#include "common/zur_plugin_options.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_query_parser.h"

namespace zur::data {

namespace {

// Turns the text of an extended counter set into counters, lookups and filters. A content object
// reads its root file line by line, follows include lines by recursion, and tries each other line
// as a filter, then as a lookup, then as a counter, so a line that nothing else takes must parse
// as a counter. The recursion shares a chain of open names and a read count, which stop cycles and
// runaway includes. Errors are thrown out of the constructor, so a caller gets a complete object
// or none; the factory functions turn a complete one into a CounterSet.
std::string Trim(std::string text)
{
    zur::string::trim(text);
    return text;
}

// The trimmed text before the first ':' is `word`.
bool HasHead(const std::string& line, const char* word)
{
    // Only the first ':' counts: "filter : a:b" has the head "filter", while "filters: a" does
    // not.
    const size_t colon = line.find(':');
    return colon != std::string::npos && Trim(line.substr(0, colon)) == word;
}

std::string LastComponent(const std::string& line)
{
    const size_t slash = line.find_last_of('/');
    return slash == std::string::npos ? line : line.substr(slash + 1);
}

// The last component must be longer than the extension, so a bare ".xcset" is no include. A '/'
// does not rule a line out: "sub/a.xcset" passes here so that parseCounterSetFile can reject it by
// name instead of taking it for a counter.
bool IsIncludeLine(const std::string& line)
{
    const std::string last = LastComponent(line);
    const std::string ext = ".xcset";
    return last.size() > ext.size() && last.compare(last.size() - ext.size(), ext.size(), ext) == 0;
}

void TokenCountError(size_t count, const std::string& text)
{
    throw std::runtime_error("Unexpected number of tokens " + std::to_string(count) + ": line " + text);
}

} // namespace

// For `hex, default="n/a"` the result is ("hex", "") and ("default", "n/a"). Order and duplicates
// are kept, so the caller decides which of two equal keys counts.
std::vector<std::pair<std::string, std::string>> HintsParser::operator()(const std::string& hints) const
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const std::string& hint : zur::string::split(hints, ',')) {
        const std::vector<std::string> parts = zur::string::split(hint, '=');
        if (parts.size() > 2) TokenCountError(parts.size(), hint);
        const std::string key = Trim(parts[0]);
        std::string value = parts.size() == 2 ? Trim(parts[1]) : std::string();
        // The size test keeps a lone quote as it is; its front and back are the same character,
        // and size() - 2 would wrap around.
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key.empty()) continue;
        result.emplace_back(key, value);
    }
    return result;
}

CounterSetFileContent::CounterSetFileContent(const DataSetFileManager& manager, const DataSetName& name,
                                             const LookupStorage& defaults)
    : lookups(defaults), rootName_(name.str())
{
    std::deque<DataSetName> reading;
    parseCounterSetFile(manager, name, reading);
}

DataSetFileManager CounterSetFileContent::managerForPath(const std::filesystem::path& path)
{
    DataSetFileManager manager;
    manager.xcsetDir = path.parent_path().string();
    // A bare file name such as "a.xcset" has no parent path, so the current folder stands in for
    // it.
    if (manager.xcsetDir.empty()) manager.xcsetDir = ".";
    return manager;
}

// "/x/a.xcset" is read as the name "a" in the folder "/x", so its includes are looked up in "/x"
// too.
CounterSetFileContent::CounterSetFileContent(const std::filesystem::path& path, const LookupStorage& defaults)
    : lookups(defaults)
{
    const DataSetName name(path.stem().string());
    rootName_ = name.str();
    std::deque<DataSetName> reading;
    parseCounterSetFile(managerForPath(path), name, reading);
}

bool CounterSetFileContent::parseCounterSetFile(const DataSetFileManager& manager, const DataSetName& name,
                                                std::deque<DataSetName>& reading)
{
    // `reading` holds only the files open on the way down to this one. A file included by two
    // siblings is therefore accepted, while one that includes itself, directly or through others,
    // throws before it is opened again.
    if (std::find(reading.begin(), reading.end(), name) != reading.end())
        throw std::runtime_error("recursive inclusion of the extended counter set '" + name.str() + "'");
    // The root file counts as well: read number 1000 still passes and number 1001 throws.
    if (++fileReads_ > kMaxFileReads)
        throw std::runtime_error("extended counter set '" + rootName_ + "' reads more than " +
                                 std::to_string(kMaxFileReads) + " files through its includes");
    reading.push_back(name);
    for (std::string line : manager.getFileContent(name, zur::prometheus::DataSetType::xcset)) {
        // The comment is cut before the line is classified, so no filter, lookup or counter text
        // can contain a '#'.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        if (IsIncludeLine(line)) {
            if (line.find('/') != std::string::npos)
                throw std::invalid_argument(
                    "Extended counter set supports inclusion of files local to the root file, '" + line +
                    "' is given");
            const std::string stem = Trim(line.substr(0, line.size() - std::string(".xcset").size()));
            parseCounterSetFile(manager, DataSetName(stem), reading);
            continue;
        }
        // The order matters: the counter parser accepts nearly any text as a name, so filters and
        // lookups must get the line first.
        if (parseFilterLine(line)) continue;
        if (lookups.insert(line)) continue;
        parseExtendedCounterSetLine(line);
    }
    // Without this pop a second, legal include of the same file would look like a cycle. After a
    // throw the chain is left as it is, since the constructor that owns it fails too.
    reading.pop_back();
    return true;
}

bool CounterSetFileContent::parseFilterLine(const std::string& line)
{
    if (!HasHead(line, "filter")) return false;
    const std::string query = Trim(line.substr(line.find(':') + 1));
    for (filter::FilterSpec& spec : filter::QueryParser::parse(query))
        filters.push_back(std::move(spec));
    return true;
}

// "rx = Received ; hex, default=0" gives the name "rx", the caption "Received", the hex flag and
// the empty value "0". Without a ';' the whole line is the head.
bool CounterSetFileContent::parseExtendedCounterSetLine(const std::string& line)
{
    const size_t semicolon = line.find(';');
    const std::string head = line.substr(0, semicolon);
    const std::vector<std::string> parts = zur::string::split(head, '=');
    if (parts.size() > 2) TokenCountError(parts.size(), head);
    const std::string name = Trim(parts[0]);
    if (name.empty()) throw std::runtime_error("counter name may not be empty: line '" + line + "'");
    std::string caption = parts.size() == 2 ? Trim(parts[1]) : std::string();
    // A missing or blank caption falls back to the counter's name.
    if (caption.empty()) caption = name;
    Counter counter(name, caption, "", 0, 0, 0u, 0u);
    if (semicolon != std::string::npos) {
        for (const auto& [key, value] : HintsParser()(line.substr(semicolon + 1))) {
            // For `hex` and `label` the presence of the key is enough and its value is not looked
            // at. Unknown keys are skipped silently, and of two equal keys with values the later
            // one wins.
            if (key == "hex")
                counter.is_hex_ = true;
            else if (key == "label")
                counter.is_index_ = true;
            else if (key == "default")
                counter.empty_value_ = value;
            else if (key == "const")
                counter.constant_value_ = value;
            else if (key == "lookup")
                counter.lookup_name_ = value;
        }
    }
    counters.push_back(std::move(counter));
    return true;
}

// The content object lives only for this call. An error while reading it passes through to the
// caller before a set is made.
std::shared_ptr<CounterSet> CounterSetFactory::constructExtendedCounterSet(
    const DataSetFileManager& manager, const zur::prometheus::DataSetName& name,
    const std::set<std::string>& ignoreNames, bool stringsAsLabels, const LookupStorage& lookups)
{
    CounterSetFileContent content(manager, name, lookups);
    return std::make_shared<CounterSet>(name.str(), kTemplateTypeName, content.counters, ignoreNames,
                                        stringsAsLabels, content.lookups, content.filters);
}

std::shared_ptr<CounterSet>
CounterSetFactory::constructExtendedCounterSet(const std::filesystem::path& path,
                                               const std::set<std::string>& ignoreNames, bool stringsAsLabels,
                                               const LookupStorage& lookups)
{
    CounterSetFileContent content(path, lookups);
    return std::make_shared<CounterSet>(path.stem().string(), kTemplateTypeName, content.counters,
                                        ignoreNames, stringsAsLabels, content.lookups, content.filters);
}

} // namespace zur::data
