#pragma once

// zur::SchemaManager tells which counters schema or event schema has a
// given schema id. It caches what it has seen by id; on a miss it loads
// "schema_<id>.json" from its schema folder, after checking that the file
// is within the size limit, is JSON of one bare schema and hashes to its id.
// Schemas also enter from received payloads (written to disk first) and
// from type systems of the local process. It keeps the provider name each
// id was published under.
//
// Threads: one mutex guards everything but the built-in schema and the
// size limit; every public operation except getBuiltinSchema holds it for
// its whole duration. Returned schema pointers stay valid until the manager
// is destroyed: an entry that holds a schema is never replaced or removed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/zur_json_document.h"
#include "common/zur_json_writer.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_schema_id.h"
#include "data/zur_type_system.h"

namespace zur {

class SchemaManager {
public:
    enum SchemaJsonKind : int {
        kEventSchema = 0,
        kCountersSchema = 1,
    };

    enum class FileRead : int {
        kAbsent = 0,
        kFailed = 1,
        kRead = 2,
    };

    enum class FileLoad : int {
        kAbsent = 0,
        kRejected = 1,
        kLoaded = 2,
    };

    struct ProviderNameEntry {
        std::string name;
        bool counters = false;
        bool ambiguous = false;
        bool conflicting = false;
    };

    static constexpr size_t kDefaultSizeLimit = 16777216;

    // Throws std::runtime_error when the built-in schema cannot be made.
    SchemaManager();
    ~SchemaManager();
    SchemaManager(const SchemaManager&) = delete;
    SchemaManager& operator=(const SchemaManager&) = delete;

    // Cached entries stay when the folder changes.
    void setSchemaDir(const std::string& dir);
    std::string getSchemaDir() const;

    // The schema of the id, loading its file on a miss; null when the id is
    // not a schema of that kind. Read-only for callers.
    zur_counters_schema_t* getCountersSchema(const data::SchemaId& id);
    zur_schema_t* getEventsSchema(const data::SchemaId& id);

    // No lock: the built-in schema never changes.
    zur_schema_t* getBuiltinSchema() const { return builtin_schema_.get(); }

    std::vector<std::pair<data::SchemaId, const zur_counters_schema_t*>> getAllLoadedCounterSchemas() const;
    std::vector<std::pair<data::SchemaId, const zur_schema_t*>> getAllLoadedEventSchemas() const;

    // The provider name an id was published under; null when unknown or
    // conflicting, "counters" for a counters schema of several names. The
    // text lives as long as the manager.
    const char* getProviderName(const data::SchemaId& id) const;

    // A schema received from elsewhere, with the id its sender declared:
    // validated, written to the schema folder with the checked write, then
    // cached. True when it is cached and its file is on disk.
    bool saveSchemaToCache(const uint8_t* declared_id, const char* payload, size_t length);

    // Adds the counters schema and event schemas of a type system of this
    // process, naming their provider authoritatively; the manager keeps the
    // type system alive while it holds its schemas. Null does nothing.
    // Throws std::runtime_error (std::invalid_argument for an unreadable id
    // text) for an inconsistent type system.
    void appendTypeSystem(std::shared_ptr<const zur_type_system_t> type_system);
    // Decodes the JSON text of a type system and appends it.
    void appendTypeSystem(const std::string& text);

    size_t sizeLimit() const { return size_limit_; }

    // The id text of a schema file name ("" when it is not one).
    static std::string extractSchemaIdFromFileName(const std::string& file_name);

    // Reads a whole file of at most the size limit.
    FileRead readSchemaFileSnapshot(const std::string& path, std::string& out) const;
    // True when the file is read and the MD5 of its bytes is the id.
    bool schemaFileHashesToId(const std::string& path, const data::SchemaId& id) const;

    // The kind of a bare schema document; false when it is not one.
    static bool classifySchemaJson(const zur::json::Document& value, SchemaJsonKind& kind, const char* label);

    // The parsed payload, or nothing (rate-limited warnings say why).
    std::optional<zur::json::Document> parseSchemaPayload(const char* payload, size_t length,
                                                          const char* label) const;
    // Whether an upper bound of the pretty text's length is within the limit.
    bool fitsSerializedSizeLimit(const zur::json::Document& value) const;
    // The '/' form whose pretty text hashes to the id: escaped (the form
    // ids are made from) or plain (written by producers whose output
    // serializers switched escaping off); nothing when neither does.
    static std::optional<zur::json::Slashes> matchingForm(const zur::json::Document& value,
                                                          const data::SchemaId& id);

    std::shared_ptr<zur_counters_schema_t> decodeCountersSchema(const zur::json::Document& value) const;
    std::shared_ptr<zur_schema_t> decodeEventsSchema(const zur::json::Document& value,
                                                     const data::SchemaId& id) const;

private:
    struct IdHash {
        size_t operator()(const data::SchemaId& id) const;
    };
    template <typename T> using IdMap = std::unordered_map<data::SchemaId, T, IdHash>;

    // Lock held for all of these.
    std::string schemaFileName(const data::SchemaId& id) const;
    void recordProviderName(const data::SchemaId& id, const std::string& name, bool counters, bool primary);
    FileLoad loadValidatedSchemaFile(const data::SchemaId& id, std::optional<zur::json::Document>& value,
                                     SchemaJsonKind& kind);
    zur_counters_schema_t* tryLoadCountersSchema(const data::SchemaId& id);
    zur_schema_t* tryLoadEventsSchema(const data::SchemaId& id);
    // Caches what a validated file or payload holds; false when it cannot
    // be decoded.
    bool cacheDecoded(const data::SchemaId& id, const zur::json::Document& value, SchemaJsonKind kind);
    bool checkedWrite(const zur::json::Document& value, zur::json::Slashes form) const;

    std::string schema_dir_;
    mutable std::mutex mutex_;
    std::shared_ptr<zur_schema_t> builtin_schema_;
    std::vector<std::shared_ptr<const zur_type_system_t>> type_systems_;
    IdMap<std::shared_ptr<zur_counters_schema_t>> counter_schemas_;
    IdMap<std::shared_ptr<zur_schema_t>> event_schemas_;
    IdMap<ProviderNameEntry> provider_names_;
    IdMap<ProviderNameEntry> fallback_provider_names_;
    size_t size_limit_ = kDefaultSizeLimit;
};

} // namespace zur
