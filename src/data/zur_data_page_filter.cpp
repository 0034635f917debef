/*
 * Decides for each telemetry data page whether it is exported, judging it by source tag, source id
 * and content type. Construction turns comma-separated text and optional scope files into pattern
 * sets and works out two shortcuts, passAll and skipAll. ShouldExport then checks the page
 * extents, tries the shortcuts, and tests tag, scope and content type in that order, stopping at
 * the first refusal. The content check looks at the first block; if that is a schemas block, the
 * event type behind it is resolved through the type cache or the caller's schema manager. Among
 * the methods here, that cache is the only state that changes after construction.
 */
#include "data/zur_data_page_filter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/zur_client.h"
#include "common/zur_log.h"
#include "data/zur_opaque_events.h"

namespace zur::exporter {

namespace {

namespace fs = std::filesystem;

// The limits down to kMaxEntries bound what a scope file may cost. Going over the path, file size,
// line length or entry limit throws, while going over kMaxLines just ends the reading.
constexpr size_t kMaxPathLength = 4096;
// 10 * 1024 * 1024 bytes, that is 10 MiB; a file of exactly this size is still accepted.
constexpr uintmax_t kMaxFileSize = 10485760;
constexpr size_t kMaxLines = 10000;
constexpr size_t kMaxLineLength = 1024;
constexpr size_t kMaxEntries = 5000;
// Includes the terminating null, so at most 63 characters of a host name are kept.
constexpr size_t kHostNameSize = 64;
constexpr uint64_t kHeader = ZUR_DATA_PAGE_HEADER_SIZE;
constexpr uint64_t kEventHeaderSize = sizeof(zur_event_header_t);
constexpr uint64_t kOpaqueHeaderSize = ZUR_OPAQUE_EVENT_FIXED_SIZE;
// Both offsets count from the start of an event record, which is the first byte after the event
// block header. ClassifyOpaqueEvent checks that the fixed header is inside the page before it uses
// them.
constexpr size_t kOpaqueAppIdOffset = 17;
constexpr size_t kOpaqueDataSizeOffset = 49;
constexpr char kOpaquePrefix[] = "opaque_event_";
// sizeof counts the terminating null, so one is taken off: 14 - 1 = 13 characters take part in the
// prefix comparison.
constexpr size_t kOpaquePrefixLength = sizeof kOpaquePrefix - 1;
// Compared as a whole with memcmp, so the bytes after the letters must match as well.
constexpr uint8_t kOtlpLogsAppId[ZUR_OPAQUE_APP_ID_SIZE] = {'O', 'T', 'L', 'P', 'L', 'O', 'G', 'S',
                                                            0,   1,   0,   0,   0,   0,   0,   1};

// Returns a view into text, with no copy. Text made only of blanks gives an empty view.
std::string_view Trim(std::string_view text, std::string_view blanks)
{
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // Needs no npos test, because the search above has already found a character that is not a
    // blank.
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Pieces between commas, trimmed of blanks and tabs, empty ones dropped.
std::vector<std::string_view> SplitList(std::string_view text)
{
    // The pieces are views into text, so the caller must keep the text alive while it uses them.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // With <= the piece after the last comma is visited too, even if it is empty. For "a, ,b" the
    // starts are 0, 2 and 4, the middle piece trims to nothing and is dropped, and start = 6 ends
    // the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = Trim(text.substr(start, comma - start), " \t");
        if (!piece.empty()) pieces.push_back(piece);
        start = comma + 1;
    }
    return pieces;
}

// Page fields may fill their whole array with no terminating null. strnlen stops at size, so such
// a field gives a view of full length and nothing behind it is read.
std::string_view FieldText(const char* field, size_t size)
{
    return std::string_view(field, strnlen(field, size));
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

// Gives log text a stable order that does not depend on how the set iterates.
std::vector<std::string> Sorted(const DataPageFilter::TextSet& set)
{
    std::vector<std::string> members(set.begin(), set.end());
    std::sort(members.begin(), members.end());
    return members;
}

// Logs the refusal and raises it.
template <typename Error> [[noreturn]] void Refuse(const std::string& text)
{
    zur_log_error("[data page filter] %s", text.c_str());
    // ParseFileList raises invalid_argument when the path itself is unacceptable and runtime_error
    // when the file system or the contents are the problem. Both derive from std::exception, which
    // is what the constructor catches.
    throw Error(text);
}

// Log text only. The words accepted in the configuration are matched separately in
// ParseContentTypes.
const char* DisplayText(DataPageFilter::ContentType type)
{
    switch (type) {
    case DataPageFilter::ContentType::CntxMetrics: return "CNTX/METRICS";
    case DataPageFilter::ContentType::OtlpLogs: return "OTLP_LOGS";
    case DataPageFilter::ContentType::OpaqueEvents: return "OPAQUE_EVENTS";
    }
    return "";
}

// The records of one event block fit between start and end.
bool RecordsFit(const zur_event_header_t* header, const uint8_t* start, const uint8_t* end,
                uint64_t record_size)
{
    // The order test comes first, since a negative difference cast to unsigned would look like a
    // huge block.
    if (start >= end || static_cast<uint64_t>(end - start) < kEventHeaderSize) return false;
    // Also keeps the division below from dividing by zero.
    if (header->num_events == 0) return true;
    // Dividing the space by the count avoids num_events * record_size, which could overflow. With
    // 100 bytes after the header and 3 events, 100 / 3 = 33, so records of up to 33 bytes fit.
    return (static_cast<uint64_t>(end - start) - kEventHeaderSize) / header->num_events >= record_size;
}

} // namespace

// ---------------------------------------------------------------- patterns

DataPageFilter::PatternSets::PatternSets(const TextSet& values, bool isScope)
{
    // Stays empty for sets that are not scopes and when the lookup fails; the "SELF" branch below
    // tells these two cases apart.
    std::string host;
    if (isScope) {
        char buffer[kHostNameSize] = {};
        if (zur_get_hostname(buffer, sizeof buffer)) {
            // Guarantees a terminator even if the name took up the whole buffer.
            buffer[kHostNameSize - 1] = '\0';
            host = buffer;
        }
    }
    for (const std::string& value : values) {
        if (value.empty()) continue;
        // Keywords are compared before the wildcard tests and are case-sensitive. "EMPTY" becomes
        // the empty string, which matches a page whose field has no text.
        if (value == "EMPTY") {
            exactNames.insert(std::string());
        } else if (value == "SELF") {
            // A skipped "SELF" adds no pattern, so a list holding nothing else ends up with
            // isEmpty set.
            if (!isScope)
                zur_log_warning("[data page filter] Skipped value 'SELF' - not supported for tag filtering");
            else if (host.empty())
                zur_log_warning("[data page filter] Skipped value 'SELF' - failed to get hostname");
            else
                exactNames.insert(host);
        } else if (value.size() >= 2 && value.back() == '*') {
            // "gpu*" is stored as the prefix "gpu". The trailing star is tested first, so "*ab*"
            // becomes the prefix "*ab", whose star is then an ordinary character. The size test
            // leaves a lone "*" for the matchAll branch.
            prefixes.insert(value.substr(0, value.size() - 1));
        } else if (value.size() >= 2 && value.front() == '*') {
            // "*gpu" is stored as the suffix "gpu".
            suffixes.insert(value.substr(1));
        } else if (value == "ALL" || value == "*") {
            matchAll = true;
        } else {
            exactNames.insert(value);
        }
    }
    // Means that no rule was given at all. A list of just "EMPTY" is not isEmpty, because
    // exactNames then holds one zero-length string.
    isEmpty = exactNames.empty() && prefixes.empty() && suffixes.empty() && !matchAll;
}

// Matching is case-sensitive. A set without rules matches nothing, so callers look at isEmpty
// first to tell "no rule" from "no match".
bool DataPageFilter::PatternSets::IsMatch(std::string_view value) const
{
    if (matchAll) return true;
    if (exactNames.find(value) != exactNames.end()) return true;
    for (const std::string& prefix : prefixes)
        if (value.starts_with(prefix)) return true;
    for (const std::string& suffix : suffixes)
        if (value.ends_with(suffix)) return true;
    return false;
}

// Writes the parsed rules back in configuration syntax, for the log. matchAll hides the other
// patterns, just as it overrides them in IsMatch.
std::string DataPageFilter::PatternSets::ToString() const
{
    if (matchAll) return "ALL";
    std::vector<std::string> parts;
    for (const std::string& name : Sorted(exactNames))
        parts.push_back(name.empty() ? "EMPTY" : name);
    for (const std::string& prefix : Sorted(prefixes))
        parts.push_back(prefix + "*");
    for (const std::string& suffix : Sorted(suffixes))
        parts.push_back("*" + suffix);
    return Joined(parts);
}

// ---------------------------------------------------------------- parsing

DataPageFilter::TextSet DataPageFilter::ParseCommaSeparatedList(const std::string& text)
{
    TextSet values;
    // Each view is copied into a string owned by the set, so the result does not depend on text.
    // Duplicates collapse.
    for (std::string_view piece : SplitList(text))
        values.emplace(piece);
    return values;
}

// Sorts the words into fixed content types, event type patterns and the "all" flag. A word that is
// not recognised is not an error: "metric" without the s becomes the name of an event type.
DataPageFilter::ContentTypeFilterSpec DataPageFilter::ParseContentTypes(const std::string& text)
{
    ContentTypeFilterSpec spec;
    for (std::string_view piece : SplitList(text)) {
        // Tested on the original spelling, so "all" in small letters falls through and is taken as
        // an event type name.
        if (piece == "ALL" || piece == "*") {
            spec.all = true;
            continue;
        }
        if (piece == "EMPTY") {
            // Passed on as a word; PatternSets later turns it into the empty name.
            spec.eventTypes.emplace("EMPTY");
            continue;
        }
        std::string lower(piece);
        // Lowers ASCII letters only, independent of the locale. The copy serves the keyword tests,
        // while event type names are stored from piece and keep their case.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "cntx" || lower == "metrics") {
            spec.types.insert(ContentType::CntxMetrics);
        } else if (lower == "otlp_logs") {
            // Selects the log records alone, whereas "opaque_events" below selects both
            // categories.
            spec.types.insert(ContentType::OtlpLogs);
        } else if (lower == "opaque_events") {
            // OTLP log records travel as opaque events.
            spec.types.insert(ContentType::OpaqueEvents);
            spec.types.insert(ContentType::OtlpLogs);
        } else if (lower == "events") {
            // Ends up as matchAll in the event type set. Unlike spec.all this covers event pages
            // only, so metrics pages are not included.
            spec.eventTypes.emplace("ALL");
        } else {
            spec.eventTypes.emplace(piece);
        }
    }
    return spec;
}

// Reads one entry per line; '#' starts a comment, either on a line of its own or after an entry.
// An empty path means that no file is configured and gives an empty set. Other failures are logged
// and thrown by Refuse, and the entries read so far are lost with the exception.
DataPageFilter::TextSet DataPageFilter::ParseFileList(const std::string& path)
{
    TextSet entries;
    if (path.empty()) return entries;
    // Checked on the text before the file system is asked anything.
    if (path.find("..") != std::string::npos)
        Refuse<std::invalid_argument>("File path contains path traversal sequences: " + path);
    if (path.size() > kMaxPathLength)
        Refuse<std::invalid_argument>("File path too long (" + std::to_string(path.size()) +
                                      " characters, max " + std::to_string(kMaxPathLength) + "): " + path);
    // Tab, line feed and carriage return are let through. The loop variable is unsigned so that
    // bytes from 0x80 up, as in UTF-8 names, do not turn negative and count as control characters.
    for (unsigned char c : path)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            Refuse<std::invalid_argument>("File path contains invalid control characters: " + path);

    // The error_code overloads report failures here instead of throwing their own exception, so
    // they too go through Refuse and reach the log. A missing file sets no error, which is why
    // exists is tested on its own.
    std::error_code error;
    const bool exists = fs::exists(path, error);
    if (error)
        Refuse<std::runtime_error>("Failed to validate file properties for " + path + ": " + error.message());
    if (!exists) Refuse<std::runtime_error>("File does not exist: " + path);
    // Follows symbolic links. Directories and devices are turned away here, before a size is asked
    // for.
    const bool regular = fs::is_regular_file(path, error);
    if (error)
        Refuse<std::runtime_error>("Failed to validate file properties for " + path + ": " + error.message());
    if (!regular) Refuse<std::invalid_argument>("Path is not a regular file: " + path);
    const uintmax_t size = fs::file_size(path, error);
    if (error)
        Refuse<std::runtime_error>("Failed to validate file properties for " + path + ": " + error.message());
    if (size > kMaxFileSize)
        Refuse<std::runtime_error>("File size " + std::to_string(size) +
                                   " bytes exceeds maximum allowed size " + std::to_string(kMaxFileSize) +
                                   " bytes: " + path);

    std::ifstream in(path);
    if (!in) Refuse<std::runtime_error>("Failed to open scope file: " + path);

    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        // Counts every line, blank and comment lines included, so the number in a message is the
        // line's place in the file.
        ++number;
        if (number > kMaxLines) {
            if (!in.eof())
                zur_log_warning("[data page filter] File has more than %zu lines, only first %zu lines were "
                                "processed: %s",
                                kMaxLines, kMaxLines, path.c_str());
            break;
        }
        // Measures the raw line before trimming, so trailing blanks and comments count. 1024
        // characters pass, 1025 refuse the whole file.
        if (line.size() > kMaxLineLength)
            Refuse<std::runtime_error>("Line " + std::to_string(number) + " exceeds maximum length " +
                                       std::to_string(kMaxLineLength) + " characters in file: " + path);
        std::string_view entry(line);
        const size_t first = entry.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || entry[first] == '#') continue;
        entry.remove_prefix(first);
        // For "  host1 # rack" the prefix removal leaves "host1 # rack", the cut at '#' leaves
        // "host1 ", and the trim below gives "host1".
        const size_t comment = entry.find('#');
        if (comment != std::string_view::npos) entry = entry.substr(0, comment);
        // The carriage return is in the list so that files with CRLF line ends give the same
        // entries.
        const size_t last = entry.find_last_not_of(" \t\r\n");
        if (last == std::string_view::npos) continue;
        entry = entry.substr(0, last + 1);
        // Tested before the insert: 5000 distinct entries are accepted, and one more entry line
        // throws even if it repeats an earlier entry.
        if (entries.size() >= kMaxEntries)
            Refuse<std::runtime_error>("Too many entries in file (max " + std::to_string(kMaxEntries) +
                                       "): " + path);
        // Costs only this entry, whereas the limits above refuse the file as a whole.
        if (entry.find('\0') != std::string_view::npos) {
            zur_log_warning("[data page filter] Skipping entry with null character at line %zu in file: %s",
                            number, path.c_str());
            continue;
        }
        entries.emplace(entry);
    }
    zur_log_info("[data page filter] Loaded %zu scope entries from file: %s", entries.size(), path.c_str());
    return entries;
}

// Returns empty text when no rule is set, and LogConfiguration relies on that to report the filter
// as disabled. One content type and two patterns give, for instance, "CNTX/METRICS, EVENTS: a,
// b*".
std::string DataPageFilter::ContentTypesToString(const ContentTypeSet& types, const PatternSets& event_types,
                                                 bool all)
{
    if (all) return "ALL";
    // Copied and sorted by enum value so that the same configuration gives the same text each
    // time.
    std::vector<ContentType> ordered(types.begin(), types.end());
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> parts;
    for (ContentType type : ordered)
        parts.push_back(DisplayText(type));
    if (!event_types.isEmpty) parts.push_back("EVENTS: " + event_types.ToString());
    return Joined(parts);
}

// ---------------------------------------------------------------- construction

DataPageFilter::DataPageFilter() = default;

// Scope lists are merged with their files first and turned into patterns afterwards, so file
// entries may use wildcards and keywords like list entries. A null log_prefix counts as empty.
// Neither an unreadable scope file nor a conflict between lists makes construction fail; both are
// logged.
DataPageFilter::DataPageFilter(const std::string& allowed_tags, const std::string& excluded_tags,
                               const std::string& allowed_scope, const std::string& excluded_scope,
                               const std::string& allowed_scope_file, const std::string& excluded_scope_file,
                               const std::string& allowed_types, const std::string& excluded_types,
                               const char* log_prefix, bool type_cache_enabled)
    : logPrefix(log_prefix ? log_prefix : ""), typeCacheEnabled(type_cache_enabled)
{
    const TextSet allowed_tag_values = ParseCommaSeparatedList(allowed_tags);
    const TextSet excluded_tag_values = ParseCommaSeparatedList(excluded_tags);
    TextSet allowed_scope_values = ParseCommaSeparatedList(allowed_scope);
    TextSet excluded_scope_values = ParseCommaSeparatedList(excluded_scope);

    // A scope file that cannot be read leaves the list text in force.
    auto add_file = [&](const std::string& file, TextSet& values, const char* kind, const char* Kind) {
        if (file.empty()) return;
        // ParseFileList returns the complete set or throws, so a file adds either all its entries
        // or none.
        try {
            for (const std::string& entry : ParseFileList(file))
                values.insert(entry);
        } catch (const std::exception& e) {
            zur_log_error(
                "[data page filter] %sFailed to parse %s scope file: %s. %s scope from file will be "
                "ignored.",
                logPrefix.c_str(), kind, e.what(), Kind);
        }
    };
    add_file(allowed_scope_file, allowed_scope_values, "allowed", "Allowed");
    add_file(excluded_scope_file, excluded_scope_values, "excluded", "Excluded");

    // This order fixes the order of the "SELF" warnings.
    excludedTags = PatternSets(excluded_tag_values, false);
    allowedTags = PatternSets(allowed_tag_values, false);
    // The true flag lets "SELF" stand for the host name, which makes sense for source ids only.
    excludedScope = PatternSets(excluded_scope_values, true);
    allowedScope = PatternSets(allowed_scope_values, true);

    ContentTypeFilterSpec allowed_spec = ParseContentTypes(allowed_types);
    ContentTypeFilterSpec excluded_spec = ParseContentTypes(excluded_types);
    allowedContentTypes = std::move(allowed_spec.types);
    excludedContentTypes = std::move(excluded_spec.types);
    // Event type patterns are built with isScope false, so "SELF" is skipped there as it is for
    // tags.
    allowedEventTypes = PatternSets(allowed_spec.eventTypes, false);
    excludedEventTypes = PatternSets(excluded_spec.eventTypes, false);
    allowAllContentTypes = allowed_spec.all;
    excludeAllContentTypes = excluded_spec.all;

    // A dimension is open when its allow list takes everything or when neither of its lists has a
    // rule. passAll needs all three open, so that ShouldExport can answer without reading tag,
    // source or page content.
    const bool tags_open = allowedTags.matchAll || (allowedTags.isEmpty && excludedTags.isEmpty);
    const bool scope_open = allowedScope.matchAll || (allowedScope.isEmpty && excludedScope.isEmpty);
    const bool types_open = allowAllContentTypes || (!excludeAllContentTypes && NoContentTypeFilter());
    passAll = tags_open && scope_open && types_open;
    // Excluding everything in a single dimension is enough to drop each page. ShouldExport asks
    // passAll first, so passAll wins if both are set.
    skipAll = excludedTags.matchAll || excludedScope.matchAll || excludeAllContentTypes;

    // The result only adds a summary to the log; the filter is kept as configured.
    if (!IsValidConfiguration())
        zur_log_error(
            "[data page filter] %sConflicts found in allowed and excluded tags, scope, or content types; "
            "behavior is undefined",
            logPrefix.c_str());
}

// Leaves out the two "all" flags, so callers must test them separately, as the constructor and
// ContentTypeFilterMatches do.
bool DataPageFilter::NoContentTypeFilter() const
{
    return allowedContentTypes.empty() && excludedContentTypes.empty() && allowedEventTypes.isEmpty &&
           excludedEventTypes.isEmpty;
}

// Goes through all three dimensions without an early return, so that one start reports every
// conflict at once. It changes no state.
bool DataPageFilter::IsValidConfiguration() const
{
    bool valid = true;
    if (!allowedTags.isEmpty && !excludedTags.isEmpty) {
        zur_log_error(
            "[data page filter] %sConfiguration conflict: allowed tags and excluded tags are both "
            "configured. Cannot configure both allowed and excluded tags at the same time. Undefined "
            "behavior.",
            logPrefix.c_str());
        valid = false;
    }
    if (!allowedScope.isEmpty && !excludedScope.isEmpty) {
        zur_log_error(
            "[data page filter] %sConfiguration conflict: allowed scope and excluded scope are both "
            "configured. Cannot configure both allowed and excluded scope at the same time. Undefined "
            "behavior.",
            logPrefix.c_str());
        valid = false;
    }
    // The "all" flags are included because "ALL" leaves both the type set and the event patterns
    // empty.
    const bool allowed_side =
        allowAllContentTypes || !allowedContentTypes.empty() || !allowedEventTypes.isEmpty;
    const bool excluded_side =
        excludeAllContentTypes || !excludedContentTypes.empty() || !excludedEventTypes.isEmpty;
    if (allowed_side && excluded_side) {
        zur_log_error(
            "[data page filter] %sConfiguration conflict: allowed content types and excluded content types "
            "are both configured. Cannot configure both at the same time. Undefined behavior.",
            logPrefix.c_str());
        valid = false;
    }
    if (valid) zur_log_debug("[data page filter] %sConfiguration is valid", logPrefix.c_str());
    return valid;
}

// Decides the fate of pages that cannot be classified. With exclusions only, such a page is
// exported, since nothing shows that it is excluded; with an allow list it is dropped, since
// nothing shows that it is allowed.
bool DataPageFilter::IsExcludeOnlyContentTypeFilter() const
{
    return !allowAllContentTypes && !excludeAllContentTypes && allowedContentTypes.empty() &&
           allowedEventTypes.isEmpty && (!excludedContentTypes.empty() || !excludedEventTypes.isEmpty);
}

// Reports allow and exclude lists independently. With exclusions only, the "disabled" line about
// the allow list is therefore followed by the line with the excluded values.
void DataPageFilter::LogConfiguration() const
{
    const char* p = logPrefix.c_str();
    if (allowedTags.isEmpty)
        zur_log_info("[data page filter] %stag filtering disabled - all tags will be exported", p);
    else
        zur_log_info("[data page filter] %stag filtering enabled - allowed tags: %s", p,
                     allowedTags.ToString().c_str());
    if (!excludedTags.isEmpty)
        zur_log_info("[data page filter] %sexcluded tag filtering enabled - excluded tags: %s", p,
                     excludedTags.ToString().c_str());
    if (allowedScope.isEmpty)
        zur_log_info("[data page filter] %sscope filtering disabled - all sources will be exported", p);
    else
        zur_log_info("[data page filter] %sscope filtering enabled - allowed sources: %s", p,
                     allowedScope.ToString().c_str());
    if (!excludedScope.isEmpty)
        zur_log_info("[data page filter] %sexcluded scope filtering enabled - excluded sources: %s", p,
                     excludedScope.ToString().c_str());
    const std::string allowed =
        ContentTypesToString(allowedContentTypes, allowedEventTypes, allowAllContentTypes);
    // Empty text means that no rule is set, as an "all" flag would have given "ALL".
    if (!allowed.empty())
        zur_log_info("[data page filter] %scontent type filtering enabled - allowed types: %s", p,
                     allowed.c_str());
    else
        zur_log_info("[data page filter] %scontent type filtering disabled - all types will be exported", p);
    const std::string excluded =
        ContentTypesToString(excludedContentTypes, excludedEventTypes, excludeAllContentTypes);
    if (!excluded.empty())
        zur_log_info("[data page filter] %sexcluded content type filtering enabled - excluded types: %s", p,
                     excluded.c_str());
    if (typeCacheEnabled) zur_log_info("[data page filter] %stype filter cache enabled", p);
}

// ---------------------------------------------------------------- decision

bool DataPageFilter::ShouldExport(const zur_data_page_t* page,
                                  const zur_exporter_schema_manager_t* handle) const
{
    const char* p = logPrefix.c_str();
    if (!page) {
        zur_log_debug("[data page filter] %sReceived null data page. Skipping.", p);
        return false;
    }
    // Comes before the shortcuts, so a page with impossible extents is dropped even if no filter
    // is configured. Later steps rely on filled_bytes being at least the header and at most
    // page_size. A page that holds just the header passes here.
    if (page->filled_bytes < kHeader || page->filled_bytes > page->page_size) {
        zur_log_debug("[data page filter] %sSkipping data page - header extents are invalid.", p);
        return false;
    }
    if (passAll) return true;
    if (skipAll) return false;
    // Tag and scope need only fields of the page header, so they are settled before the content is
    // parsed.
    if (!CheckFilter(allowedTags, excludedTags, FieldText(page->source_tag, ZUR_SOURCE_TAG_SIZE),
                     kFilterTypeTag))
        return false;
    if (!CheckFilter(allowedScope, excludedScope, FieldText(page->source_id, ZUR_SOURCE_ID_SIZE),
                     kFilterTypeScope))
        return false;
    // The only step that needs handle. A null handle does not matter unless an event type has to
    // be looked up.
    return ContentTypeFilterMatches(page, handle);
}

// An allow list without rules admits any value. When both lists have rules, a value must be in the
// first and absent from the second.
bool DataPageFilter::CheckFilter(const PatternSets& allowed, const PatternSets& excluded,
                                 std::string_view value, const FilterTypeWords& words) const
{
    if (!allowed.isEmpty && !allowed.IsMatch(value)) {
        // The value is a view that may lack a terminating null, hence the explicit length in the
        // format.
        zur_log_debug("[data page filter] %sSkipping data page with %s '%.*s' - not in allowed %s list",
                      logPrefix.c_str(), words.singular, static_cast<int>(value.size()), value.data(),
                      words.plural);
        return false;
    }
    if (excluded.isEmpty) return true;
    if (excluded.IsMatch(value)) {
        zur_log_debug("[data page filter] %sSkipping data page with %s '%.*s' - in excluded %s list",
                      logPrefix.c_str(), words.singular, static_cast<int>(value.size()), value.data(),
                      words.plural);
        return false;
    }
    return true;
}

// Narrows down in steps: the "all" flags, the type of the first block, then the event type. The
// steps before the block is read need no content, so a page holding just a header is still
// exported when no content rule exists.
bool DataPageFilter::ContentTypeFilterMatches(const zur_data_page_t* page,
                                              const zur_exporter_schema_manager_t* handle) const
{
    const char* p = logPrefix.c_str();
    if (!page) {
        zur_log_debug("[data page filter] %sSkipping data page - data page is not valid", p);
        return false;
    }
    if (allowAllContentTypes) {
        zur_log_debug("[data page filter] %sExporting data page - all content types are allowed", p);
        return true;
    }
    if (excludeAllContentTypes) {
        zur_log_debug("[data page filter] %sSkipping data page - all content types are excluded", p);
        return false;
    }
    if (NoContentTypeFilter()) {
        zur_log_debug("[data page filter] %sExporting data page - no content type or event type filter is "
                      "configured",
                      p);
        return true;
    }
    // A page without content is refused here even under an exclude-only filter, unlike the
    // unclassifiable pages below.
    if (page->filled_bytes <= kHeader) return false;
    const bool exclude_only = IsExcludeOnlyContentTypeFilter();
    // The block type may be read only if a whole block header is present.
    if (page->filled_bytes - kHeader < sizeof(zur_data_block_header_t)) {
        if (exclude_only) {
            zur_log_debug(
                "[data page filter] %sExporting data page - content type not classifiable (exclude-only "
                "filter)",
                p);
            return true;
        }
        zur_log_debug("[data page filter] %sSkipping data page - tail is too short for a block discriminator",
                      p);
        return false;
    }
    const uint8_t* content = reinterpret_cast<const uint8_t*>(page) + kHeader;
    switch (zur_data_block_get_type(content)) {
    case ZUR_CNTX_BLOCK: {
        // Metrics are judged by the fixed content type and have no event type name, hence the
        // empty second argument.
        const bool pass = CheckContentTypeFilter(ContentType::CntxMetrics, {});
        zur_log_debug("[data page filter] %s%s data page - detected content type: '%s'", p,
                      pass ? "Exporting" : "Skipping", "METRICS");
        return pass;
    }
    // A schemas block precedes events, so the decision moves on to the event type below.
    case ZUR_SCHEMAS_BLOCK: break;
    default:
        if (exclude_only) {
            zur_log_debug(
                "[data page filter] %sExporting data page - content type not classifiable (exclude-only "
                "filter)",
                p);
            return true;
        }
        return false;
    }

    CachedEventType type;
    const zur_schema_block_t* schemas = nullptr;
    const zur_event_header_t* events = nullptr;
    // Fails on a damaged layout, on a block without events, and also when the type is not cached
    // and the schema manager cannot supply it.
    if (!ResolveEventBlockOnPage(page, handle, &schemas, &events, &type)) {
        if (exclude_only) {
            zur_log_debug(
                "[data page filter] %sExporting data page - event block not classifiable (exclude-only "
                "filter)",
                p);
            return true;
        }
        return false;
    }
    // Must come before the category switch. With only "events" allowed, CheckContentTypeFilter
    // would refuse OTLP logs and opaque events, because they are fixed content types.
    if (allowedEventTypes.matchAll) {
        zur_log_debug("[data page filter] %sExporting data page - all event types are allowed", p);
        return true;
    }
    if (excludedEventTypes.matchAll) {
        zur_log_debug("[data page filter] %sSkipping data page - all event types are excluded", p);
        return false;
    }
    bool pass = false;
    // May refer to type.typeName, so type has to live until the log line below is written.
    std::string_view shown;
    switch (type.category) {
    case EventCategory::OtlpLogsEvent:
        pass = CheckContentTypeFilter(ContentType::OtlpLogs, {});
        shown = "OTLP_LOGS";
        break;
    case EventCategory::OpaqueEvent:
        pass = CheckContentTypeFilter(ContentType::OpaqueEvents, {});
        shown = "OPAQUE_EVENTS";
        break;
    case EventCategory::TypedEvent:
        // No fixed type applies, so the event is judged by its name against the event type
        // patterns.
        pass = CheckContentTypeFilter(std::nullopt, type.typeName);
        shown = type.typeName;
        break;
    }
    zur_log_debug("[data page filter] %s%s data page - detected event type: '%.*s'", p,
                  pass ? "Exporting" : "Skipping", static_cast<int>(shown.size()), shown.data());
    return pass;
}

// A set type means a fixed content type; without one, name is matched against the event patterns.
// Once the allow side has a rule it decides alone, and the exclusions are not consulted.
bool DataPageFilter::CheckContentTypeFilter(std::optional<ContentType> type, std::string_view name) const
{
    if (allowAllContentTypes) return true;
    if (!allowedContentTypes.empty()) {
        if (type) return allowedContentTypes.count(*type) != 0;
        // With "metrics,foo*" allowed, the typed event "foobar" passes through the pattern and
        // "bar" is refused. With "metrics" alone, every typed event is refused.
        return !allowedEventTypes.isEmpty && allowedEventTypes.IsMatch(name);
    }
    if (!allowedEventTypes.isEmpty) {
        // The allow list names event types only, so metrics, OTLP logs and opaque events are not
        // on it.
        if (type) return false;
        return allowedEventTypes.IsMatch(name);
    }
    if (excludeAllContentTypes) return false;
    if (!excludedContentTypes.empty()) {
        // On the exclude side, whatever is not listed passes.
        if (type) return excludedContentTypes.count(*type) == 0;
        return excludedEventTypes.isEmpty || !excludedEventTypes.IsMatch(name);
    }
    // Only event type names can be excluded at this point, and those do not touch fixed content
    // types.
    if (type) return true;
    return excludedEventTypes.isEmpty || !excludedEventTypes.IsMatch(name);
}

// Walks from the page header over the schemas block to the events block, each check making the
// next read possible. On success the two block pointers point into the page and are valid no
// longer than it is. On failure they are null and type is reset.
bool DataPageFilter::ResolveEventBlockOnPage(const zur_data_page_t* page,
                                             const zur_exporter_schema_manager_t* handle,
                                             const zur_schema_block_t** schemas_block,
                                             const zur_event_header_t** event_block,
                                             CachedEventType* type) const
{
    const char* p = logPrefix.c_str();
    *schemas_block = nullptr;
    *event_block = nullptr;
    *type = CachedEventType{};
    if (!page) {
        zur_log_debug("[data page filter] %sSkipping data page - data page is not valid", p);
        return false;
    }
    if (page->filled_bytes == kHeader) {
        zur_log_debug("[data page filter] %sSkipping data page - data page is empty", p);
        return false;
    }
    const uint8_t* base = reinterpret_cast<const uint8_t*>(page);
    const uint8_t* start = base + kHeader;
    if (page->filled_bytes <= kHeader) {
        zur_log_debug("[data page filter] %sSkipping data page - data pointer is out of bounds", p);
        return false;
    }
    const uint8_t* end = base + page->filled_bytes;
    // Makes sure that the fixed part of the schemas block is present before its type, id count and
    // size are read.
    if (static_cast<uint64_t>(end - start) < ZUR_SCHEMA_BLOCK_SIZE) {
        zur_log_debug("[data page filter] %sSkipping data page - page content is too small", p);
        return false;
    }
    if (zur_data_block_get_type(start) != ZUR_SCHEMAS_BLOCK) {
        zur_log_debug("[data page filter] %sSkipping data page - first block is not a schemas block", p);
        return false;
    }
    const auto* schemas = reinterpret_cast<const zur_schema_block_t*>(start);
    // The upper limit on ids keeps the later index into schema_ids inside the array. The lower
    // limit on block_size keeps the next block from starting within this one.
    if (schemas->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS || schemas->block_size < ZUR_SCHEMA_BLOCK_SIZE) {
        zur_log_debug("[data page filter] %sSkipping data page - schemas block is too small", p);
        return false;
    }
    // Compares sizes, so no pointer beyond the page has to be formed first.
    if (schemas->block_size > static_cast<uint64_t>(end - start)) {
        zur_log_debug("[data page filter] %sSkipping data page - schemas block extends past page end", p);
        return false;
    }
    const uint8_t* event_start = start + schemas->block_size;
    // The schemas block may end exactly at the page end, leaving nothing behind it. The event
    // header has to fit before its type and counts are read.
    if (event_start >= end || static_cast<uint64_t>(end - event_start) < kEventHeaderSize) {
        zur_log_debug("[data page filter] %sSkipping data page - events pointer is out of bounds", p);
        return false;
    }
    if (zur_data_block_get_type(event_start) != ZUR_EVENTS_BLOCK) {
        zur_log_debug("[data page filter] %sSkipping data page - data block is not an events block", p);
        return false;
    }
    const auto* header = reinterpret_cast<const zur_event_header_t*>(event_start);
    if (header->num_events == 0) {
        zur_log_debug("[data page filter] %sSkipping data page - no events in the block", p);
        return false;
    }
    // Filled separately, so the caller's type is not touched when resolution fails halfway.
    CachedEventType resolved;
    if (!ResolveCachedEventType(schemas, header, event_start, end, handle, &resolved)) return false;
    if (resolved.recordSize == 0) {
        zur_log_debug("[data page filter] %sSkipping data page - type size is not valid", p);
        return false;
    }
    *schemas_block = schemas;
    *event_block = header;
    *type = std::move(resolved);
    return true;
}

// Takes name and record size from the cache or, on a miss, from the schema manager. The category
// is worked out anew for each page in both cases, because it depends on bytes of the page's first
// record.
bool DataPageFilter::ResolveCachedEventType(const zur_schema_block_t* block, const zur_event_header_t* header,
                                            const uint8_t* start, const uint8_t* end,
                                            const zur_exporter_schema_manager_t* handle,
                                            CachedEventType* type) const
{
    const char* p = logPrefix.c_str();
    if (!block || !header || !start || !end) return false;
    if (block->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS || block->block_size < ZUR_SCHEMA_BLOCK_SIZE) {
        zur_log_debug("[data page filter] %sSkipping data page - schemas block does not cover schema ids", p);
        return false;
    }
    // Together with the limit on num_schema_ids above, this keeps the array access below in
    // bounds.
    if (header->schema_index >= block->num_schema_ids) {
        zur_log_debug("[data page filter] %sSkipping data page - event schema index is out of bounds", p);
        return false;
    }
    const uint8_t* schema_id = block->schema_ids[header->schema_index];
    const uint16_t type_index = header->type_index;
    if (const CachedEventType* cached = FindInTypeCache(schema_id, type_index)) {
        // The record size is known from an earlier page, but the event count and the space left
        // belong to this one, so the fit must be tested again.
        if (!RecordsFit(header, start, end, cached->recordSize)) {
            zur_log_debug(
                "[data page filter] %sSkipping data page - events total is out of bounds (cached type)", p);
            return false;
        }
        type->typeName = cached->typeName;
        type->recordSize = cached->recordSize;
        // Two pages with the same type name can carry different application ids, so a stored
        // category could be wrong for this page.
        type->category = ClassifyEventType(cached->typeName.c_str(), start, end, cached->recordSize);
        return true;
    }
    // Checked only after the cache, so a type that is already known resolves without a schema
    // manager.
    if (!handle) {
        zur_log_debug("[data page filter] %sSkipping data page - exporter schema manager is not set", p);
        return false;
    }
    if (!handle->get_type_definition) {
        zur_log_debug(
            "[data page filter] %sSkipping data page - exporter schema manager get_type_definition is not "
            "set",
            p);
        return false;
    }
    const zur_type_definition_t* definition = handle->get_type_definition(handle->user_data, block, header);
    if (!definition || !definition->name || definition->size == 0) {
        zur_log_debug("[data page filter] %sSkipping data page - type definition is not valid", p);
        return false;
    }
    // Must precede the classification, which reads from the first record.
    if (!RecordsFit(header, start, end, definition->size)) {
        zur_log_debug("[data page filter] %sSkipping data page - events total is out of bounds", p);
        return false;
    }
    type->recordSize = definition->size;
    type->category = ClassifyEventType(definition->name, start, end, definition->size);
    type->typeName = definition->name;
    // Stored after all checks, so a cached entry has a non-zero size and a name that came from a
    // valid definition.
    StoreInTypeCache(schema_id, type_index, *type);
    return true;
}

size_t DataPageFilter::TypeKeyHash::operator()(const TypeKey& key) const
{
    // Schema ids are MD5 digests: their first eight bytes are hash enough.
    uint64_t head = 0;
    std::memcpy(&head, key.schemaId, sizeof head);
    // The multiplication spreads small type indexes over all 64 bits, so types of one schema get
    // different hashes. Index 0 leaves the digest bytes as they are.
    return static_cast<size_t>(head ^ (static_cast<uint64_t>(key.typeIndex) * 0x9e3779b97f4a7c15ULL));
}

// Null means not cached. With the cache disabled nothing is ever stored, so the empty test answers
// before a key is built. schema_id must point to a full id.
const DataPageFilter::CachedEventType* DataPageFilter::FindInTypeCache(const uint8_t* schema_id,
                                                                       uint16_t type_index) const
{
    if (typeCache.empty()) return nullptr;
    TypeKey key;
    std::memcpy(key.schemaId, schema_id, sizeof key.schemaId);
    key.typeIndex = type_index;
    const auto found = typeCache.find(key);
    return found == typeCache.end() ? nullptr : &found->second;
}

// Called from const methods during filtering. Entries are keyed by schema id and type index and
// are not removed here, so the cache grows with the number of distinct types seen.
void DataPageFilter::StoreInTypeCache(const uint8_t* schema_id, uint16_t type_index,
                                      const CachedEventType& type) const
{
    if (!typeCacheEnabled) return;
    TypeKey key;
    std::memcpy(key.schemaId, schema_id, sizeof key.schemaId);
    key.typeIndex = type_index;
    typeCache.emplace(key, type); // a later page never replaces an entry
}

// The name prefix decides whether record bytes are looked at. An event with the opaque prefix
// whose header fails the checks counts as a typed event and is then matched by its name.
DataPageFilter::EventCategory DataPageFilter::ClassifyEventType(const char* name, const uint8_t* start,
                                                                const uint8_t* end,
                                                                uint64_t record_size) const
{
    if (!name || std::strncmp(name, kOpaquePrefix, kOpaquePrefixLength) != 0)
        return EventCategory::TypedEvent;
    bool is_opaque = false;
    bool is_otlp_logs = false;
    ClassifyOpaqueEvent(name, start, end, record_size, &is_opaque, &is_otlp_logs);
    // Tested before is_opaque, because an OTLP log record sets both flags.
    if (is_otlp_logs) return EventCategory::OtlpLogsEvent;
    if (is_opaque) return EventCategory::OpaqueEvent;
    return EventCategory::TypedEvent;
}

// Judges the whole block by its first record. Both flags stay false unless every check passes, and
// is_otlp_logs is never set without is_opaque.
void DataPageFilter::ClassifyOpaqueEvent(const char* name, const uint8_t* start, const uint8_t* end,
                                         uint64_t record_size, bool* is_opaque, bool* is_otlp_logs) const
{
    const char* p = logPrefix.c_str();
    *is_opaque = false;
    *is_otlp_logs = false;
    if (!start || !end || !name) {
        zur_log_debug(
            "[data page filter] %sSkipping data page - type definition or events pointer is not valid", p);
        return;
    }
    if (std::strncmp(name, kOpaquePrefix, kOpaquePrefixLength) != 0) {
        zur_log_debug("[data page filter] %sSkipping data page - type name is not an opaque event", p);
        return;
    }
    // Also protects the subtraction in the data size check below from wrapping around.
    if (record_size <= kOpaqueHeaderSize - 1) {
        zur_log_debug("[data page filter] %sSkipping data page - opaque event header does not fit the record",
                      p);
        return;
    }
    const uint8_t* record = start + kEventHeaderSize;
    // The declared record size says nothing about the bytes present, so the header is checked
    // against the page end too. Testing end <= record first keeps the difference positive before
    // the cast.
    if (end <= record || static_cast<uint64_t>(end - record) <= kOpaqueHeaderSize - 1) {
        zur_log_debug("[data page filter] %sSkipping data page - opaque event header is out of bounds", p);
        return;
    }
    uint32_t data_size = 0;
    // Copied by bytes because offset 49 is not aligned for a four-byte read. The value is taken in
    // the byte order of the machine.
    std::memcpy(&data_size, record + kOpaqueDataSizeOffset, sizeof data_size);
    // The payload must fit in what the fixed header leaves of the record. A record exactly as long
    // as that header allows a data size of 0 only.
    if (data_size > record_size - kOpaqueHeaderSize) {
        zur_log_debug("[data page filter] %sSkipping data page - opaque event data size overruns its record",
                      p);
        return;
    }
    *is_opaque = true;
    *is_otlp_logs = std::memcmp(record + kOpaqueAppIdOffset, kOtlpLogsAppId, sizeof kOtlpLogsAppId) == 0;
}

} // namespace zur::exporter
