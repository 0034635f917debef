#pragma once

// What every data plug-in shares: its parameters, provider descriptor and
// type declarations, the transfer schema and data steps, and the writing of
// one cached record. The plug-ins keep their own caches and locks; nothing
// here takes a lock.

#include <cstddef>
#include <cstdint>
#include <map>

#include "counters/zur_api.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

namespace fabprobe::plugin {

// Sizes of the type names the plug-ins use; 0 for any other name.
uint32_t TypeSize(const char* type_name);
// Packed size of a declared type: the sum of size × array length (1 for 0).
// 0 when a type name is unknown.
uint32_t RecordSize(const zur_api_event_field_info_t* fields, size_t count);

struct ParamSettings {
    const char* source_id;
    const char* source_tag;
    const char* size_env; // megabytes
    int size_default_mb;
    const char* age_env; // minutes; null for a fixed hour
    int age_default_min;
    const char* buffer_env;
    int buffer_default;
    const char* template_env;
};
// Null when a text cannot be had (the record is released).
zur_api_params_t* CreateParams(const ParamSettings& settings);

// A zeroed descriptor of version 1 with `type_count` index bytes set to 255.
// Null (with the tag's "Failed to allocate" lines) on failure.
zur_api_provider_t* CreateProvider(const char* tag, const char* name, const char* what, size_t type_count,
                                   bool (*initialize)(zur_api_context_t*, zur_api_provider_t*));
void DestroyProvider(zur_api_provider_t* provider);

struct EventType {
    const char* name;
    const zur_api_event_field_info_t* fields;
    size_t count;
    const char* const* index_fields;
    size_t index_count;
};
// Declares the types in order, each index into the provider's byte
// `slots[i]` (the next byte when `slots` is null); a failed declaration
// leaves 255 there. True when every call succeeded.
bool DeclareTypes(const char* tag, zur_api_context_t* context, zur_api_provider_t* provider,
                  const EventType* types, size_t count, const uint8_t* slots = nullptr);

// The context's events schema id and the kind's two callbacks, or the two
// failure lines (the second under `second_tag`: "Failed to register <what>
// to DT receiver. Will not handle <handled>"). True when registered.
bool RegisterTransfer(const char* tag, zur_api_context_t* context, dt::receiver_msg_type_t kind,
                      dt::ReceiverCallback data, dt::ReceiverCallback schema, uint8_t* schema_id,
                      const char* register_step, const char* create_step, const char* second_tag,
                      const char* what, const char* handled);

// The transfer context of a single-context plug-in: a clone with its own
// source id, marked as fed by the receiver. Null (with its line) on failure.
zur_api_context_t* CloneTransferContext(const char* tag, const char* slot, zur_api_context_t* events,
                                        const char* source_id);

// Prints the schema message framed by the rule and offers the schema to the
// idle-mode cache. Always true.
bool SchemaMessage(const char* tag, const char* callback, uint64_t node_guid, uint16_t port,
                   const uint8_t* schema_id, uint32_t size, const void* buffer);

// A type's record size by index; 0 for an index not declared.
using TypeSizeOf = uint32_t (*)(uint16_t type_index, const void* user);

// True when after an optional schemas block the buffer is nothing but whole
// event blocks whose types `size_of` knows.
bool IsWholeEventRun(const uint8_t* buffer, uint64_t size, TypeSizeOf size_of, const void* user);

// Step 2 of the data callback: false (with its line) for a schema that is
// neither the plug-in's nor, in idle mode, a cached one. `foreign` tells
// which.
bool AcceptSchema(const char* tag, const char* callback, const uint8_t* own_id, const uint8_t* schema_id,
                  uint64_t node_guid, uint16_t port, bool* foreign);

// Steps 4, 5 and 7: checks and copies the blocks into the target, stamps a
// foreign id, sets the first timestamp and forces the page. `own_size_of`
// gives the own schema's record sizes. False with the copy-error line.
bool CopyReceived(const char* tag, const char* callback, zur_api_context_t* target, uint64_t node_guid,
                  uint16_t port, const uint8_t* schema_id, bool foreign, uint64_t timestamp, uint32_t size,
                  const void* buffer, TypeSizeOf own_size_of, const void* user);

// Labels the following records for the transfer sender and writes one.
bool WriteRecord(zur_api_context_t* context, const void* record, uint8_t type_index, uint64_t node_guid,
                 uint16_t port, uint32_t kind);

// The skip-map step of the write walk: a GUID missing from a non-empty map
// is added with false; true when the GUID's flag is set.
bool Skipped(std::map<uint64_t, bool>& skip_map, bool skipping, uint64_t guid);

// The record's leading timestamp.
uint64_t RecordTimestamp(const void* record);

// The two-line schema message of the single-context plug-ins: hands the
// schema to the idle-mode cache and prints what became of it. Always true.
bool ShortSchemaMessage(const char* tag, const char* callback, uint64_t node_guid, uint16_t port,
                        const uint8_t* schema_id, uint32_t size, const void* buffer);

} // namespace fabprobe::plugin
