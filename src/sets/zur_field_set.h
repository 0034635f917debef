#pragma once

// A field set: per event type, which fields of event records an output
// shows, under which aliases, with which constant meta fields. The state is
// read from a field-set file (".fset") or from lines; then every event type
// of the schemas that arrive is flattened into dotted fields, selected and
// cached per schema and type, so that a consumer finds the fields of an
// event block by its schema index and type index.
//
// No lock: one thread uses an object at a time. isTypeOfInterest may write
// (wildcard sections), so callers sharing one loaded field set work on
// copies. The members are public: the Fluent Bit exporter reads them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur {
class SchemaManager;
}

// One field of a flattened event type.
struct field_t {
    uint64_t name_len = 0;
    std::string name; // dotted path
    std::string description;
    uint64_t data_str_len = 0; // set by consumers for character fields
    uint64_t array_length = 0;
    uint32_t field_type = 0; // zur_builtin_type_t
    uint64_t offset = 0;     // in the event record
    bool skip = false;       // not selected
    bool is_empty = false;   // set by consumers
    uint32_t counting_mode = 0;
    uint64_t index = 0; // 1-based among the selected fields, 0 if never selected
};

// The working list of the type processed or accessed last.
struct field_set_t {
    std::vector<field_t> fields;
    uint64_t num_included = 0;
    bool skip_empty_strings = false;
};

namespace zur {

class ZUR_EXPORT FieldSet {
public:
    // A cache index is one byte and 255 stands for "not cached".
    static constexpr size_t kMaxCachedSchemas = 255;

    FieldSet();
    FieldSet(const FieldSet& other);
    FieldSet& operator=(const FieldSet&) = delete;
    ~FieldSet();

    // File state.
    bool LoadFromFile(const std::string& path);
    void loadFromLines(const std::vector<std::string>& lines);
    void UpdateTypesOfInterest();
    bool isTypeOfInterest(const std::string& typeName, const std::set<std::string>& nestedTypeNames);
    bool getAliasesByTypeName(const std::string& typeName, std::map<std::string, std::string>& out) const;

    // Loading with schemas; a null path or schema applies nothing.
    bool initializeFromFile(const zur_schema_t* schema, const char* path);
    bool initializeFromFile(const zur_type_system_t* types, const char* path);
    void initializeFromLines(const zur_schema_t* schema, const std::vector<std::string>& lines);
    void initializeFromLines(const zur_type_system_t* types, const std::vector<std::string>& lines);

    // Schemas.
    void updateWithNewSchema(const zur_schema_t* schema);
    void updateWithNewSchemas(const zur_type_system_t* types, bool force);
    void updateWithNewSchemas_yrn(zur::SchemaManager* manager);
    // Not owned: the caller keeps the block alive while it is used.
    void SaveLastSchemaBlock(const zur_schema_block_t* block) { last_schema_block_ = block; }
    void clearSchemaCache();

    // Lookups: -1, 0 or an empty list when the schema is not cached or an
    // index is out of range.
    int GetSchemaId(const zur_schema_t* schema) const;
    int GetSchemaId(const char (&id)[33]) const;
    int GetSchemaId(const zur_event_header_t* header, const zur_schema_block_t* block) const;
    int GetSchemaId(const zur_event_header_t* header) const;
    unsigned long GetTypeSize(const zur_event_header_t* header);
    unsigned long GetTypeSize(const zur_event_header_t* header, const zur_schema_block_t* block) const;
    std::vector<field_t> getFields(const zur_schema_t* schema, unsigned char typeIndex) const;
    std::vector<field_t> getFields(const zur_event_header_t* header, const zur_schema_block_t* block) const;
    // Loads one cached type into field_set_; its size, or 0 when it selects
    // no field.
    unsigned long PrepareAccess(unsigned char cacheIndex, unsigned short typeIndex);

    // Internal steps, also callable.
    void GetAllTypeNames(const zur_type_definition_t* type, std::set<std::string>& nested);
    void ProcessEventType(const zur_type_definition_t* type, const std::string& prefix,
                          unsigned long baseOffset, std::set<std::string>& nested);
    void ProcessEventField(const zur_type_field_definition_t* field, const std::string& prefix,
                           unsigned long baseOffset, std::set<std::string>& nested);
    void ProcessEventFieldScalar(const zur_type_field_definition_t* field, const std::string& prefix,
                                 unsigned long baseOffset, std::set<std::string>& nested);
    void ProcessEventFieldArray(const zur_type_field_definition_t* field, const std::string& name,
                                unsigned long baseOffset, std::set<std::string>& nested);
    void AppendField(const zur_type_field_definition_t* field, const std::string& name,
                     unsigned long baseOffset);
    void Filter(field_set_t* set, const std::vector<std::string>& tokens, bool startUnselected);
    void FillAliases(field_set_t* set, const std::string& typeName);

    // To standard output.
    static void PrintFieldSet(const field_set_t* set);
    void PrintFieldSet() const;

    std::string name_;
    std::vector<std::string> types_of_interest_;
    std::map<std::string, std::vector<std::string>> tokens_by_type_;
    std::map<std::string, std::map<std::string, std::string>> meta_fields_aliases_by_type_;
    std::map<std::string, std::map<std::string, std::string>> meta_fields_constants_by_type_;

    // Transparent: event blocks are looked up by a stack text, no allocation.
    std::map<std::string, int32_t, std::less<>> schema_ids_;
    const zur_schema_block_t* last_schema_block_ = nullptr;
    std::map<std::string, std::map<std::string, int32_t>> field_alias_index_by_type_;
    std::map<int32_t, std::string> meta_field_names_;
    std::map<std::string, std::map<std::string, int32_t>> meta_alias_index_by_type_;
    std::unique_ptr<field_set_t> field_set_;
    uint64_t type_size_ = 0;
    std::vector<std::vector<std::vector<field_t>>> fields_cache_;
    std::vector<std::vector<std::string>> type_names_cache_;
    std::vector<std::vector<uint64_t>> type_sizes_cache_;
    std::vector<std::vector<uint64_t>> num_included_cache_;

private:
    int LookupId(std::string_view id_text) const;
    // Makes room for `count` new slots and returns the first index; with
    // all 255 indexes in use the cache is emptied first (logged once).
    // -1 when `count` alone exceeds the limit.
    int ReserveSlots(size_t count, const char* operation);
    // Fills slot `index` from the schema's types.
    void ProcessSchema(const zur_schema_t* schema, int index, const char* operation, int schemaPosition,
                       bool markKorvexSmi);
    bool cache_reset_logged_ = false;
};

} // namespace zur
