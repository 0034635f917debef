#pragma once

// Entries of the schema listing: one per schema the exporter knows, ordered
// by the byte order of their id text. In-memory entries point into a type
// system handed to the exporter; they own nothing, so that type system must
// outlive the entry. Entries are not changed after construction and may be
// read from any thread; the set that holds them is guarded by its owner.

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"

struct PrometheusSchemaCompare;

class ZUR_EXPORT PrometheusSchema {
public:
    // creationTime: microseconds since the epoch, 0 when unknown.
    PrometheusSchema(std::string schemaId, uint64_t creationTime);
    virtual ~PrometheusSchema();
    PrometheusSchema(const PrometheusSchema&) = delete;
    PrometheusSchema& operator=(const PrometheusSchema&) = delete;

    // False after a warning, with nothing written.
    virtual bool serialize(bool pretty, bool full, std::ostream& out) const = 0;
    virtual bool getProviders(const json_value_t* schemaJson, std::set<std::string>& providers) const;
    virtual bool getCreationTimeString(std::string& text) const;
    // A new value the caller frees with json_value_free; null on failure.
    virtual json_value_t* getSchemaJson() const = 0;
    virtual void serializeMetadataImpl(std::ostream& out) const = 0;

    // The metadata record; pretty adds the indented form and a line feed.
    bool serializeMetadata(bool pretty, std::ostream& out) const;
    // {"schema_id":"<id>","provider_name":<providers>,"creation_time":"<time>"}
    void printSchemaMetadataFormat(const std::string& providers, const std::string& creationTime,
                                   std::ostream& out) const;
    // ["a","b"]: the names in set order, escaped as JSON strings ('/' plain).
    static std::string toJsonArrayString(const std::set<std::string>& names);
    // The entries in set order as one JSON array; false (nothing written)
    // only when the array itself cannot be made.
    static bool
    serializeAll(const std::set<std::unique_ptr<PrometheusSchema>, PrometheusSchemaCompare>& schemas,
                 bool pretty, bool full, std::ostream& out);

    const std::string& schemaId() const { return schemaId_; }
    uint64_t creationTime() const { return creationTime_; }

protected:
    std::string schemaId_;
    uint64_t creationTime_;
};

class ZUR_EXPORT PrometheusSchemaFromMemory : public PrometheusSchema {
public:
    PrometheusSchemaFromMemory(std::string schemaId, uint64_t creationTime, const zur_schema_t* schema);
    PrometheusSchemaFromMemory(std::string schemaId, uint64_t creationTime,
                               const zur_counters_schema_t* schema);

    bool serialize(bool pretty, bool full, std::ostream& out) const override;
    json_value_t* getSchemaJson() const override;
    void serializeMetadataImpl(std::ostream& out) const override;

    const zur_schema_t* eventsSchema() const { return events_schema_; }
    const zur_counters_schema_t* countersSchema() const { return counters_schema_; }

private:
    const zur_schema_t* events_schema_ = nullptr;
    const zur_counters_schema_t* counters_schema_ = nullptr;
};

// A schema file, built for one request. Its creation time is the file's
// modification time in whole seconds.
class ZUR_EXPORT PrometheusSchemaFromFile : public PrometheusSchema {
public:
    // Throws yrn::http::ErrorNotFound when nothing exists at the path.
    PrometheusSchemaFromFile(std::string schemaId, std::string filePath);

    bool serialize(bool pretty, bool full, std::ostream& out) const override;
    json_value_t* getSchemaJson() const override;
    void serializeMetadataImpl(std::ostream& out) const override;
    // Copies the file into the stream's buffer in 4096-byte chunks.
    bool printFile(const std::string& path, std::ostream& out) const;

    const std::string& filePath() const { return filePath_; }

private:
    std::string filePath_;
};

// By id text, bytewise; transparent so a set can be searched by id.
struct ZUR_EXPORT PrometheusSchemaCompare {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<PrometheusSchema>& a,
                    const std::unique_ptr<PrometheusSchema>& b) const
    {
        return a->schemaId() < b->schemaId();
    }
    bool operator()(const std::unique_ptr<PrometheusSchema>& a, std::string_view id) const
    {
        return std::string_view(a->schemaId()) < id;
    }
    bool operator()(std::string_view id, const std::unique_ptr<PrometheusSchema>& b) const
    {
        return id < std::string_view(b->schemaId());
    }
};

using PrometheusSchemaSet = std::set<std::unique_ptr<PrometheusSchema>, PrometheusSchemaCompare>;
