#pragma once

// The data page filter: decides by source tag, source scope (source id) and
// content type which finished pages one consumer passes on. Each consumer
// owns one filter by value, builds it once from its options and replaces it
// whole to reconfigure it. Apart from the event type cache the filter never
// changes after construction; calls on one filter must not overlap (the
// consumers call it under the collector's feed mutex). It takes no lock.

#include <stdint.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "data/zur_data_page.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_schema.h"

namespace zur::exporter {

class DataPageFilter {
public:
    // Hash of texts that also takes views, so lookups never copy the value.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

    // One allowed or excluded list, compiled. An empty set means the list is
    // not configured, not that nothing matches.
    struct PatternSets {
        PatternSets() = default;
        // "SELF" stands for the host name only when isScope is set.
        PatternSets(const TextSet& values, bool isScope);

        bool IsMatch(std::string_view value) const;
        // For the configuration log; members sorted within each group.
        std::string ToString() const;

        TextSet exactNames;
        TextSet prefixes;
        TextSet suffixes;
        bool matchAll = false;
        bool isEmpty = true;
    };

    enum class ContentType : uint8_t { CntxMetrics = 0, OtlpLogs = 1, OpaqueEvents = 2 };
    struct ContentTypeHash {
        size_t operator()(ContentType type) const { return static_cast<size_t>(type); }
    };
    using ContentTypeSet = std::unordered_set<ContentType, ContentTypeHash>;

    struct ContentTypeFilterSpec {
        ContentTypeSet types;
        TextSet eventTypes;
        bool all = false;
    };

    enum class EventCategory : uint8_t { OtlpLogsEvent = 0, OpaqueEvent = 1, TypedEvent = 2 };

    struct CachedEventType {
        EventCategory category = EventCategory::TypedEvent;
        std::string typeName;
        uint64_t recordSize = 0;
    };

    struct FilterTypeWords {
        const char* singular;
        const char* plural;
    };
    static constexpr FilterTypeWords kFilterTypeTag{"tag", "tags"};
    static constexpr FilterTypeWords kFilterTypeScope{"source", "scope"};

    // No rules: every well-formed page passes.
    DataPageFilter();
    // Never fails: unreadable scope files and conflicts are logged. The log
    // prefix may be null.
    DataPageFilter(const std::string& allowed_tags, const std::string& excluded_tags,
                   const std::string& allowed_scope, const std::string& excluded_scope,
                   const std::string& allowed_scope_file, const std::string& excluded_scope_file,
                   const std::string& allowed_types, const std::string& excluded_types,
                   const char* log_prefix, bool type_cache_enabled);

    // True passes the page. The handle resolves event types; it may be null.
    bool ShouldExport(const zur_data_page_t* page, const zur_exporter_schema_manager_t* handle) const;

    bool CheckFilter(const PatternSets& allowed, const PatternSets& excluded, std::string_view value,
                     const FilterTypeWords& words) const;
    bool ContentTypeFilterMatches(const zur_data_page_t* page,
                                  const zur_exporter_schema_manager_t* handle) const;
    bool CheckContentTypeFilter(std::optional<ContentType> type, std::string_view name) const;
    bool ResolveEventBlockOnPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* handle,
                                 const zur_schema_block_t** schemas_block,
                                 const zur_event_header_t** event_block, CachedEventType* type) const;
    bool ResolveCachedEventType(const zur_schema_block_t* block, const zur_event_header_t* header,
                                const uint8_t* start, const uint8_t* end,
                                const zur_exporter_schema_manager_t* handle, CachedEventType* type) const;
    const CachedEventType* FindInTypeCache(const uint8_t* schema_id, uint16_t type_index) const;
    void StoreInTypeCache(const uint8_t* schema_id, uint16_t type_index, const CachedEventType& type) const;
    EventCategory ClassifyEventType(const char* name, const uint8_t* start, const uint8_t* end,
                                    uint64_t record_size) const;
    void ClassifyOpaqueEvent(const char* name, const uint8_t* start, const uint8_t* end, uint64_t record_size,
                             bool* is_opaque, bool* is_otlp_logs) const;

    bool IsValidConfiguration() const;
    bool IsExcludeOnlyContentTypeFilter() const;
    void LogConfiguration() const;

    static TextSet ParseCommaSeparatedList(const std::string& text);
    // Throws std::invalid_argument or std::runtime_error (logged first) when
    // the file is refused.
    static TextSet ParseFileList(const std::string& path);
    static ContentTypeFilterSpec ParseContentTypes(const std::string& text);
    static std::string ContentTypesToString(const ContentTypeSet& types, const PatternSets& event_types,
                                            bool all);

    // Read access for the owner's diagnostics and the tests.
    const PatternSets& AllowedTags() const { return allowedTags; }
    const PatternSets& ExcludedTags() const { return excludedTags; }
    const PatternSets& AllowedScope() const { return allowedScope; }
    const PatternSets& ExcludedScope() const { return excludedScope; }
    const ContentTypeSet& AllowedContentTypes() const { return allowedContentTypes; }
    const ContentTypeSet& ExcludedContentTypes() const { return excludedContentTypes; }
    const PatternSets& AllowedEventTypes() const { return allowedEventTypes; }
    const PatternSets& ExcludedEventTypes() const { return excludedEventTypes; }
    bool AllowAllContentTypes() const { return allowAllContentTypes; }
    bool ExcludeAllContentTypes() const { return excludeAllContentTypes; }
    bool PassAll() const { return passAll; }
    bool SkipAll() const { return skipAll; }
    bool TypeCacheEnabled() const { return typeCacheEnabled; }
    size_t TypeCacheSize() const { return typeCache.size(); }

private:
    struct TypeKey {
        uint8_t schemaId[ZUR_SCHEMA_ID_SIZE];
        uint16_t typeIndex;
        bool operator==(const TypeKey& other) const
        {
            return typeIndex == other.typeIndex &&
                   std::memcmp(schemaId, other.schemaId, sizeof schemaId) == 0;
        }
    };
    struct TypeKeyHash {
        size_t operator()(const TypeKey& key) const;
    };

    bool NoContentTypeFilter() const;

    PatternSets allowedTags;
    PatternSets excludedTags;
    PatternSets allowedScope;
    PatternSets excludedScope;
    ContentTypeSet allowedContentTypes;
    ContentTypeSet excludedContentTypes;
    PatternSets allowedEventTypes;
    PatternSets excludedEventTypes;
    bool allowAllContentTypes = false;
    bool excludeAllContentTypes = false;
    std::string logPrefix;
    bool typeCacheEnabled = false;
    // Grows on the decision path, also through const calls; never evicted.
    mutable std::unordered_map<TypeKey, CachedEventType, TypeKeyHash> typeCache;
    bool passAll = true;
    bool skipAll = false;
};

} // namespace zur::exporter
