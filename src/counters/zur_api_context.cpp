// API contexts: two-stage creation, per-context set-up, clones,
// destruction and schema override.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/zur_dict.h"
#include "common/zur_env.h"
#include "common/zur_json_value.h"
#include "common/zur_log.h"
#include "common/zur_string_array.h"
#include "common/zur_timestamp.h"
#include "counters/zur_api_context_impl.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_writer_api.h"
#include "exporters/zur_exporter_manager.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

constexpr uint64_t kDefaultPageSize = 61440;
constexpr uint64_t kMinPageSize = 1024;
constexpr char kHostName[] = "--hostname--";
constexpr char kPageName[] = "the_app";
constexpr char kTagWarning[] =
    "Failed to tag counters schema with provider name; continuing (resolves per-group / \"counters\")";

// Process-wide client-id sequence; creation is single-threaded by contract.
uint16_t g_client_sequence = 0;

// Decimal integer of a setting; false when unset or unreadable.
bool ReadDecimal(const char* name, long long* out)
{
    const char* text = zur_getenv(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    // Trailing text and out-of-range numbers are refused, so "10s" leaves `out` untouched and the
    // caller keeps its default.
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = value;
    return true;
}

// The level has three outcomes. Unset or unreadable installs the stderr logger at 0, zero or more
// installs it at that value, and a negative number such as -1 installs none, leaving the process
// with the logger it has. This runs for every new primary context but not for clones.
void InitLogger()
{
    if (zur_getenv_bool("ZUR_API_SKIP_LOGGER_INIT", false)) return;
    long long level = 0;
    if (!ReadDecimal("ZUR_API_LOG_LEVEL", &level)) {
        zur_init_stderr_logger(0);
    } else if (level >= 0) {
        zur_init_stderr_logger(static_cast<int>(level));
    }
}

// Meant for log lines: the schema is null while creation is still under way and after a
// counters-only override, hence the fallback text.
const char* SchemaName(const zur_api_context_t* context)
{
    return context->schema && context->schema->name ? context->schema->name : "<undefined>";
}

// Zero stands for "no counters", and set-up then chooses the layout of an events page.
uint32_t CountersRecordSize(const zur_type_system_t* type_system)
{
    if (!type_system || !type_system->counters_schema) return 0;
    return zur_counters_schema_size_of_counters(type_system->counters_schema);
}

zur_source_t MakeSource(const char* id, const char* tag)
{
    // The struct starts zeroed and at most size - 1 bytes are copied, so both texts stay
    // terminated and longer input is cut.
    zur_source_t source{};
    if (id) strncpy(source.id, id, sizeof(source.id) - 1);
    if (tag) strncpy(source.tag, tag, sizeof(source.tag) - 1);
    return source;
}

// Null text gives null when neither list was set and an empty array when the other one was, so the
// exporter manager gets two arrays or two nulls. `ok` is cleared when parsing fails; an empty
// array that could not be allocated shows as plain null, which the caller catches by testing `any`
// as well.
zur_string_array_t* SplitList(const char* text, bool other_given, bool* ok)
{
    if (!text) return other_given ? zur_init_string_array() : nullptr;
    zur_string_array_t* array = zur_string_array_from_comma_separated_string(text, strlen(text));
    if (!array) *ok = false;
    return array;
}

// Each stage runs only while `ok` holds, so a failure at any point falls through to the common
// release at the end. The manager is stored in the context only after it has started; one that
// fails to start is deleted here, because destruction would not find it.
bool CreateExporterManager(zur_api_context_t* context, const zur_api_params_t* params)
{
    bool ok = true;
    zur_custom_options* options = zur_dict_create();
    zur_string_array_t* enabled = nullptr;
    zur_string_array_t* disabled = nullptr;
    if (!options) {
        zur_log_error("Failed to create custom_options");
        ok = false;
    }
    // The dictionary holds text, so numbers go in as decimal strings: port 2055 becomes "2055".
    // The packet size sits in the same chain and is skipped when the address or port is missing.
    if (ok && params->netflow_collector_addr && params->netflow_collector_port != 0) {
        if (!zur_dict_add(options, "netflow-collector-addr", params->netflow_collector_addr)) {
            zur_log_error("Failed to add netflow-collector-addr");
            ok = false;
        } else if (!zur_dict_add(options, "netflow-collector-port",
                                 std::to_string(params->netflow_collector_port).c_str())) {
            zur_log_error("Failed to add netflow-collector-port");
            ok = false;
        } else if (params->netflow_max_packet_size != 0 &&
                   !zur_dict_add(options, "netflow-max-packet-size",
                                 std::to_string(params->netflow_max_packet_size).c_str())) {
            zur_log_error("Failed to add netflow-max-packet-size");
            ok = false;
        }
    }
    if (ok) {
        const bool any = params->enabled_exporters || params->disabled_exporters;
        bool split_ok = true;
        enabled = SplitList(params->enabled_exporters, any, &split_ok);
        if (!split_ok || (any && !enabled)) {
            zur_log_error("Failed to create enabled_exporters string array");
            ok = false;
        }
        if (ok) {
            disabled = SplitList(params->disabled_exporters, any, &split_ok);
            if (!split_ok || (any && !disabled)) {
                zur_log_error("Failed to create disabled_exporters string arrays");
                ok = false;
            }
        }
    }
    if (ok) {
        // The context's metadata storage may be null at this point; the manager is then created
        // with a null storage instead of failing.
        zur_metadata_storage_t* storage =
            context->metadata_storage ? context->metadata_storage->storage : nullptr;
        zur_exporter_manager_t* manager =
            zur_exporter_manager_create(params->exporters_dir, enabled, disabled, options, storage, false);
        if (!manager) {
            zur_log_error("Failed to create exporter manager");
            ok = false;
        } else if (!zur_exporter_manager_start(manager)) {
            zur_log_error("Failed to start exporter manager");
            zur_exporter_manager_delete(manager);
            ok = false;
        } else {
            context->exporter_manager = manager;
        }
    }
    // The lists and options remain the property of this function on success too, so they are
    // released on every path.
    zur_free_string_array(enabled);
    zur_free_string_array(disabled);
    zur_dict_delete(options);
    if (!ok) zur_log_error("Failed to create exporter manager");
    return ok;
}

// On failure the writer stays in the context and goes away when the context is destroyed, so
// nothing is released here. The chain of setters stops at the first one that refuses.
bool SetUpDataWriter(zur_api_context_t* context, const zur_api_params_t* params)
{
    context->data_writer = zur_create_writer(context->client_id);
    if (!context->data_writer) {
        zur_log_error("Unable to create data writer");
        return false;
    }
    zur_data_writer_t* writer = context->data_writer;
    bool ok = zur_data_writer_set_file_size_limit(writer, params->file_size_limit) &&
              zur_data_writer_set_file_time_limit(writer, params->file_time_limit) &&
              zur_data_writer_set_data_root(writer, params->data_root) &&
              zur_data_writer_set_data_path_template(writer, params->data_path_template) &&
              zur_data_writer_set_node_info_enabled(writer, false) &&
              zur_data_writer_set_keep_open(writer, false);
    // Unset, unreadable, zero and negative values all leave the writer's data size limit
    // untouched.
    long long limit = 0;
    if (ok && ReadDecimal("ZUR_API_DATA_SIZE_LIMIT", &limit) && limit > 0)
        ok = zur_data_writer_set_data_size_limit(writer, static_cast<uint64_t>(limit));
    if (!ok) zur_log_error("Failed to set data writer properties");
    return ok;
}

} // namespace

namespace zur::api {

// Chooses between two page layouts. With counters the page holds whole blocks, each a counters
// record plus its header, and the page header comes on top of the requested size. For a 120-byte
// block and a request of 1000, 8 blocks fit and the page is the header plus 960 bytes; a request
// of 100 still gets one block. Without counters the block size is 0 and the page size follows the
// request.
void PageGeometry(const zur_api_params_t* params, uint32_t counters_size, uint32_t* block_size,
                  uint64_t* page_size)
{
    const uint64_t requested = params ? params->buffer_size : 0;
    if (counters_size > 0) {
        const uint32_t block = counters_size + ZUR_COUNTERS_DATA_HEADER_SIZE;
        const uint32_t n = static_cast<uint32_t>(requested & 0xffffffffu) / block;
        *block_size = block;
        *page_size = ZUR_DATA_PAGE_HEADER_SIZE + static_cast<uint64_t>(n == 0 ? 1 : n) * block;
        return;
    }
    *block_size = 0;
    // Examples: 0 gives 61440, 500 gives 1024 with a warning, and 5000 stays 5000.
    if (requested == 0) {
        *page_size = kDefaultPageSize;
    } else if (requested < kMinPageSize) {
        zur_log_warning("given buffer_size=%lu will set to the minimum valid: %d", (unsigned long)requested,
                        static_cast<int>(kMinPageSize));
        *page_size = kMinPageSize;
    } else {
        *page_size = requested;
    }
}

// First stage of creation, shared by both public entry points; `with_provider` changes nothing but
// the wording of one error. Once the record is allocated, each failure goes through
// zur_api_destroy_context, so partial state is released in a single place.
zur_api_context_t* NewContext(const char* name, int32_t version, bool with_provider)
{
    InitLogger();
    // The setting can switch monotonic timestamps on for the process but not off again; once they
    // are on, it is no longer looked at.
    if (!zur_timestamp_monotonic_timestamps_enabled() &&
        zur_getenv_bool("ZUR_ENABLE_MONOTONIC_TIMESTAMPS", false))
        zur_timestamp_set_monotonic_timestamps_enabled(true);

    auto* context = static_cast<zur_api_context_t*>(calloc(1, sizeof(zur_api_context_t)));
    if (!context) {
        zur_log_error("Unable to allocate event context");
        return nullptr;
    }
    context->magic = ZUR_API_CONTEXT_MAGIC;
    // Has to be set before anything can fail, because destruction releases the type system only
    // for a primary.
    context->is_primary = true;
    context->schema_manager = nullptr;

    context->type_system = zur_create_type_system();
    if (!context->type_system) {
        zur_log_error("Unable to create type system");
        zur_api_destroy_context(context);
        return nullptr;
    }
    // Stays 0 when the setting is unset, unreadable, zero or negative. Clones inherit the value
    // from their original.
    long long interval = 0;
    if (ReadDecimal("ZUR_API_WRITE_TIME_INTERVAL", &interval) && interval > 0)
        context->write_interval = static_cast<uint32_t>(interval);

    context->schema = zur_type_system_add_schema(context->type_system, name, static_cast<uint32_t>(version),
                                                 &context->schema_index);
    if (!context->schema) {
        if (with_provider)
            zur_log_error("Unable to add schema for provider %s", name ? name : "");
        else
            zur_log_error("Unable to create schema %s", name ? name : "");
        zur_api_destroy_context(context);
        return nullptr;
    }
    if (!zur_type_system_set_provider_name(context->type_system, name)) zur_log_warning("%s", kTagWarning);
    return context;
}

// Second stage, and its order matters: declarations are completed first, then offsets and hashes
// are computed from them, then the consumers are connected, and the page is sized at the end.
// False leaves the context partly set up and still allocated, for the caller to destroy. A null
// provider means that the types were declared between the two stages.
bool ApplySchema(zur_api_context_t* context, const zur_api_params_t* params, zur_api_provider_t* provider)
{
    if (!context) {
        zur_log_error("Cannot apply schema: ctx is NULL");
        return false;
    }
    // The context works on its own record, so switching off the link below does not show in the
    // caller's. Null params are replaced by a zero-filled record. If the context already has a
    // record, that one is kept and the argument is not read.
    if (!context->params) {
        context->params = zur_api_params_create();
        if (!context->params) {
            zur_log_error("Cannot apply schema: failed to create API parameters object");
            return false;
        }
        zur_api_params_t empty{};
        if (!zur_api_params_copy(context->params, params ? params : &empty)) {
            zur_log_error("Cannot apply schema: failed to copy API parameters object");
            return false;
        }
    }
    zur_api_params_t* own = context->params;

    // Built on the schema before the provider declares anything, so the opaque events are in place
    // when initialize runs.
    if (own->opaque_events_enabled) {
        context->opaque_events = context->schema ? zur_opaque_events_create(context->schema) : nullptr;
        if (!context->opaque_events) {
            if (provider)
                zur_log_error("Unable to create opaque events for provider %s schema %s",
                              provider->name ? provider->name : "", SchemaName(context));
            else
                zur_log_error("Unable to create opaque events for schema %s", SchemaName(context));
            return false;
        }
    }
    if (provider) {
        // A provider without an initialize callback is refused just like one whose callback
        // returns false. The pointer is stored in the context only after success.
        if (!provider->initialize || !provider->initialize(context, provider)) {
            zur_log_error("Failed to initialize provider");
            return false;
        }
        context->provider = provider;
    }
    // Offsets depend on the complete set of counters, so this has to follow the provider's
    // declarations. Set-up later takes the record size, and with it the page size, from the same
    // schema.
    if (context->type_system->counters_schema &&
        !zur_counters_schema_update_counter_offsets(context->type_system->counters_schema)) {
        zur_log_error("Failed to update counter offsets for schema %s", SchemaName(context));
        return false;
    }
    // Computed after the last change this function makes to the type system and before the link,
    // the exporters and the page manager get to see it.
    zur_type_system_update_md5_hashes(context->type_system);

    if (own->ipc_enabled) {
        zur_log_info("ipc_enabled = %d", own->ipc_enabled ? 1 : 0);
        // Failure to create the link only switches it off in the context's record. The exporter
        // manager below is stricter: if enabled, it must start or the whole stage fails.
        context->ipc = create_ipc_context(context, own);
        if (!context->ipc) own->ipc_enabled = false;
    }
    // Obtained ahead of the exporter manager and the prometheus context because both are handed
    // this storage.
    context->metadata_storage = zur_api_get_metadata_storage();
    if (zur_getenv_bool("ZUR_API_ENABLE_EXPORT_MANAGER", true) && !CreateExporterManager(context, own))
        return false;

    // Any of these three may come back null without failing creation. Destruction later gives up
    // just the ones that are set.
    context->fluent_bit = zur_api_export_get_context_fluent_bit(context->type_system);
    context->prometheus = zur_api_export_get_context_prometheus(context->metadata_storage);
    context->umad = zur_api_export_get_context_umad();
    // Runs at the end because the page layout needs the final counters size and the primary's type
    // system is also registered with the prometheus context obtained above.
    return zur_api_setup_client_impl(context, own);
}

} // namespace zur::api

zur_page_manager_t* create_page_manager(uint8_t num_pages, uint32_t block_size, uint64_t page_size)
{
    // Zero-filled first, so the bounded copy of the name below stays terminated.
    zur_page_allocation_t allocation{};
    allocation.kind = ZUR_PAGE_ALLOCATION_HEAP;
    strncpy(allocation.name, kPageName, sizeof(allocation.name) - 1);
    return zur_create_page_manager(num_pages, block_size, page_size, &allocation);
}

bool do_write_schema(zur_type_system_t* type_system, const char* schema_path)
{
    if (!type_system || !schema_path) return false;
    // A null value or writer turns `ok` false without trying the later steps, and the single exit
    // releases both objects whatever happened.
    json_value_t* value = zur_type_system_jsonify(type_system);
    zur_schema_writer_t* writer = value ? zur_create_schema_writer() : nullptr;
    bool ok = writer && zur_schema_writer_set_schema_path(writer, schema_path) &&
              zur_schema_writer_on_schema(writer, value);
    if (!ok) zur_log_error("Failed to write schema");
    zur_destroy_schema_writer(writer);
    json_value_free(value);
    return ok;
}

// Gives one context its private parts: client id, optional writer, page manager, first page and
// serializer. A primary arrives here at the end of its second stage and a clone straight after its
// shared pointers are copied. On false, what was already built stays in the context, and
// destroying the context releases it.
bool zur_api_setup_client_impl(zur_api_context_t* context, const zur_api_params_t* params)
{
    if (!context || !params) return false;
    context->client_id = zur_client_id_allocate();
    if (!context->client_id) {
        zur_log_error("Unable to allocate client");
        return false;
    }
    memset(context->client_id->host_name, 0, sizeof(context->client_id->host_name));
    memcpy(context->client_id->host_name, kHostName, sizeof(kHostName));
    // Tells the contexts of one process apart: the first gets 0 and the next 1, clones included.
    // The number is used up even if a later step fails, and after 65535 the sequence starts again
    // at 0.
    context->client_id->port = g_client_sequence++;

    // A writer is a must once file writing is on, so failing to set it up fails the context. The
    // opposite mismatch, an interval without file writing, is only logged.
    if (params->file_write_enabled) {
        if (!SetUpDataWriter(context, params)) return false;
    } else if (context->write_interval != 0) {
        zur_log_info("Configuration conflict: file writing is disabled but write time interval is set. Will "
                     "not write files.");
    }

    const uint32_t counters_size = CountersRecordSize(context->type_system);
    uint32_t block_size = 0;
    uint64_t page_size = 0;
    zur::api::PageGeometry(params, counters_size, &block_size, &page_size);
    zur_log_debug("create page_manager: block_size: %d", static_cast<int>(block_size));
    // Asks for a single page, which the swap further down takes as the current page.
    context->page_manager = create_page_manager(1, block_size, page_size);
    if (!context->page_manager) {
        zur_log_error("Failed to create a page manager");
        return false;
    }
    const zur_source_t source = MakeSource(params->source_id, params->source_tag);
    zur_page_manager_set_data_source(context->page_manager, &source);
    if (!zur_page_manager_set_type_system(context->page_manager, context->type_system,
                                          ZUR_PAGE_MANAGER_BIND_STAGED)) {
        zur_log_error("Failed to bind type system to page manager");
        return false;
    }
    // Clones share the primary's type system, so registering it for them would add the same one
    // again. A failure costs the prometheus registration and not the context.
    if (context->is_primary && context->prometheus && context->prometheus->exporter &&
        !zur_pt_exporter_add_type_system(context->prometheus->exporter, context->type_system))
        zur_log_warning("Unable to add type-system for prometheus exporter");
    zur_page_manager_set_counters_hint(context->page_manager, counters_size != 0);

    context->current_page = zur_page_manager_swap_pages(context->page_manager);
    if (!context->current_page) {
        zur_log_error("Failed to swap pages - no available data page");
        return false;
    }
    // On a counters page the first block starts directly after the page header, and its type is
    // stamped before any record is written. An events page is left as it was handed out.
    if (counters_size != 0)
        zur_data_block_set_type(reinterpret_cast<uint8_t*>(context->current_page) + ZUR_DATA_PAGE_HEADER_SIZE,
                                ZUR_COUNTERS_BLOCK);

    context->serializer = static_cast<zur_data_serializer_t*>(calloc(1, sizeof(zur_data_serializer_t)));
    if (!context->serializer) {
        zur_log_error("Unable to allocate serializer");
        return false;
    }
    // The serializer holds its own pointer to the type system, which is why a schema override has
    // to update it too.
    context->serializer->type_system = context->type_system;

    // Clones skip this because the schema is the same as the primary's. Nothing in here fails the
    // set-up: a missing path or a failed write is logged, and the prometheus exporter is told the
    // path only once the file has been written.
    if (context->is_primary && params->file_write_enabled) {
        if (!params->schema_path) {
            zur_log_error("Skipping schema output as schema_path is null");
        } else if (do_write_schema(context->type_system, params->schema_path)) {
            if (context->prometheus && context->prometheus->exporter)
                zur_pt_exporter_set_schema_path(context->prometheus->exporter, params->schema_path);
        } else {
            zur_log_error("Failed to write schema");
        }
    }
    return true;
}

zur_api_context_t* zur_api_init_context_with_schema(const char* schema_name, int32_t schema_version)
{
    return zur::api::NewContext(schema_name, schema_version, false);
}

bool zur_api_context_apply_schema(zur_api_context_t* context, const zur_api_params_t* params)
{
    return zur::api::ApplySchema(context, params, nullptr);
}

zur_api_context_t* zur_api_create_context(const zur_api_params_t* params, zur_api_provider_t* provider)
{
    if (!provider) {
        zur_log_error("Cannot create context: provider is NULL");
        return nullptr;
    }
    // The provider's name is used for the schema and the tag, and its version for the schema
    // version.
    zur_api_context_t* context = zur::api::NewContext(provider->name, provider->provider_version, true);
    if (!context) return nullptr;
    // The caller has no pointer to the context yet, so a failed second stage destroys it here.
    // zur_api_context_apply_schema leaves that to its caller.
    if (!zur::api::ApplySchema(context, params, provider)) {
        zur_api_destroy_context(context);
        return nullptr;
    }
    return context;
}

// Copies the shared pointers from the original and builds private parts from `params`. Nothing
// shared is duplicated or counted again, so the clone depends on the primary staying alive. The
// collector link is cloned only if the original has one, whatever `params` says about it.
zur_api_context_t* zur_api_clone_context(zur_api_context_t* context, const zur_api_params_t* params)
{
    if (!context || !params) {
        zur_log_error("Cannot clone context: invalid arguments (ctx=%p, params=%p)",
                      static_cast<void*>(context), static_cast<const void*>(params));
        return nullptr;
    }
    auto* clone = static_cast<zur_api_context_t*>(calloc(1, sizeof(zur_api_context_t)));
    if (!clone) {
        zur_log_error("Unable to allocate event context");
        return nullptr;
    }
    clone->magic = ZUR_API_CONTEXT_MAGIC;
    clone->type_system = context->type_system;
    clone->schema = context->schema;
    clone->schema_index = context->schema_index;
    // Points at the original's record, so the getters on a clone answer from there; the `params`
    // argument is used for set-up and not stored.
    clone->params = context->params;
    clone->provider = context->provider;
    clone->opaque_events = context->opaque_events;
    clone->write_interval = context->write_interval;
    clone->metadata_storage = context->metadata_storage;
    clone->exporter_manager = context->exporter_manager;
    clone->fluent_bit = context->fluent_bit;
    clone->prometheus = context->prometheus;
    clone->umad = context->umad;
    clone->schema_manager = context->schema_manager;
    clone->is_primary = false;
    // A clone of a clone is attached to the root primary: cloning A to B and then B to C gives A a
    // count of 2 and leaves B at 0.
    clone->primary = context->is_primary ? context : context->primary;
    // Counted before the first step that can fail, so the decrement in zur_api_destroy_context
    // balances it on the error paths below.
    if (clone->primary) clone->primary->clone_count++;

    if (context->ipc) {
        clone->ipc = zur::api::CloneIpcContext(context->ipc, params);
        if (!clone->ipc) {
            zur_log_error("Unable to allocate IPC context for the cloned API context");
            zur_api_destroy_context(clone);
            return nullptr;
        }
    }
    if (!zur_api_setup_client_impl(clone, params)) {
        zur_api_destroy_context(clone);
        return nullptr;
    }
    return clone;
}

// Takes complete, cloned and half-built contexts alike; members that were never reached are still
// null from calloc. The flush comes first, then the context's private parts, and the shared parts
// follow only for a primary. Clones must be gone before their primary, since they hold the same
// pointers.
bool zur_api_destroy_context(zur_api_context_t* context)
{
    if (!context) return true;
    const char* name = SchemaName(context);
    if (context->current_page) {
        // A context whose set-up failed before the first page was taken has nothing to flush and
        // skips this. Writing has to happen now, while the link, the writer and the exporters are
        // all still there.
        const bool empty = zur_api_is_empty_data_page(context);
        zur_log_debug("[zur_api][%s] is_empty_data_page = %d", name, empty ? 1 : 0);
        if (!empty) {
            zur_log_debug("[zur_api][%s] force data flush on exit", name);
            zur_api_force_write(context);
        }
    }
    zur::api::ReleaseIpcContext(context->ipc);
    context->ipc = nullptr;

    // Pages and writer first: they may still refer to the type system.
    zur_destroy_writer(context->data_writer);
    zur_destroy_page_manager(context->page_manager);
    free(context->serializer);
    free(context->client_id);

    // The order follows who was given what: the exporter manager and the prometheus context
    // received the metadata storage and go before it, and the type system goes after the export
    // contexts.
    if (context->is_primary) {
        zur_log_debug("Doing free of ctx:        %p  is_primary=%d", static_cast<void*>(context), 1);
        zur_opaque_events_delete(context->opaque_events);
        // A manager found here was started successfully, because creation stores no other, so it
        // is stopped before it is deleted.
        if (context->exporter_manager) {
            zur_exporter_manager_stop(context->exporter_manager);
            zur_exporter_manager_delete(context->exporter_manager);
        }
        if (context->fluent_bit) zur_api_export_destroy_context_fluent_bit();
        if (context->prometheus) zur_api_export_destroy_context_prometheus();
        zur_api_release_metadata_storage(context->metadata_storage);
        if (context->umad) zur_api_export_destroy_context_umad();
        zur_destroy_type_system(context->type_system);
        zur_api_params_delete(context->params);
    } else {
        zur_log_debug("Doing free of cloned ctx: %p  is_primary=%d", static_cast<void*>(context), 0);
        // Once the count is back at 0, the primary accepts a schema override again.
        if (context->primary) context->primary->clone_count--;
    }
    free(context);
    return true;
}

// Builds a second type system beside the current one and switches over at the very end. Up to that
// point each failure destroys the new one and leaves the context's own fields unchanged, so the
// caller can go on with the old schema after a false.
bool zur_api_override_schema(zur_api_context_t* context, const char* path)
{
    static const char kOp[] = "zur_api_override_schema";
    if (!context || !path) {
        zur_log_error("%s: invalid arguments", kOp);
        return false;
    }
    // Clones keep the old type system: replacing it under them would leave
    // them with a dangling pointer.
    if (!context->is_primary || context->clone_count > 0) {
        // The count reads -1 when the call was made on a clone instead of a primary.
        zur_log_error("%s: refused, the context shares its type system with %d clone(s)", kOp,
                      context->is_primary ? context->clone_count : -1);
        return false;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zur_log_error("%s: open failed (error=%d)", kOp, errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Logged before the close, which could overwrite errno.
        zur_log_error("%s: fstat failed (error=%d)", kOp, errno);
        close(fd);
        return false;
    }
    // An empty file ends here: mmap refuses a length of 0, so it is reported as a failed mapping.
    void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        zur_log_error("%s: mmap failed (error=%d)", kOp, errno);
        close(fd);
        return false;
    }
    // The mapping has no terminator; the parser gets a terminated copy.
    const std::string text(static_cast<const char*>(map), static_cast<size_t>(st.st_size));
    // The text is already copied, so mapping and descriptor can go before parsing and the later
    // error paths need not release them.
    munmap(map, static_cast<size_t>(st.st_size));
    close(fd);

    zur_type_system_t* fresh = zur_create_type_system();
    uint8_t index = 0;
    if (!fresh || zur_type_system_add_schema_from_authored_json(fresh, text.c_str(), &index) != 0) {
        zur_log_error("%s: cannot create type system", kOp);
        zur_destroy_type_system(fresh);
        return false;
    }
    // An index equal to ZUR_MAX_EVENT_SCHEMAS stands for a file without an event schema. The
    // context then ends up with a null schema and schema index 0.
    const bool counters_only = index == ZUR_MAX_EVENT_SCHEMAS;
    zur_schema_t* schema = nullptr;
    if (!counters_only) {
        if (index >= fresh->num_schemas || !(schema = fresh->schemas[index + 1])) {
            zur_log_error("%s: cannot get new schema ", kOp);
            zur_destroy_type_system(fresh);
            return false;
        }
    }
    const zur_counters_schema_t* old_counters = context->type_system->counters_schema;
    // The new file may not name a provider, so the old name is carried over unless at least one of
    // the new counter groups brings a name of its own. Failing to copy the name aborts the
    // override, while failing to set it gives just a warning.
    if (old_counters && old_counters->provider_name && *old_counters->provider_name) {
        char* name = strdup(old_counters->provider_name);
        if (!name) {
            zur_log_error("%s: cannot duplicate provider name", kOp);
            zur_destroy_type_system(fresh);
            return false;
        }
        bool group_names_provider = false;
        const zur_counters_schema_t* cs = fresh->counters_schema;
        for (uint32_t i = 0; cs && i < cs->num_groups; ++i)
            if (cs->groups[i] && cs->groups[i]->provider_name && *cs->groups[i]->provider_name)
                group_names_provider = true;
        if (!group_names_provider && !zur_type_system_set_provider_name(fresh, name))
            zur_log_warning("%s", kTagWarning);
        free(name);
    }
    // The last step that can fail, so it comes before the old type system is destroyed: a refusal
    // drops the new one and the old one is still there. A context that has not been through its
    // second stage has no page manager and skips this.
    if (context->page_manager) {
        if (!zur_page_manager_set_type_system(context->page_manager, fresh, ZUR_PAGE_MANAGER_BIND_STAGED)) {
            zur_log_error("%s: failed to bind new type system; schema override rolled back", kOp);
            zur_destroy_type_system(fresh);
            return false;
        }
        zur_page_manager_set_counters_hint(context->page_manager, counters_only);
    }
    zur_destroy_type_system(context->type_system);
    context->type_system = fresh;
    context->schema = schema;
    context->schema_index = counters_only ? 0 : index;
    // The serializer would otherwise keep pointing at the type system just destroyed.
    if (context->serializer) context->serializer->type_system = fresh;
    return true;
}

// No null check here or in zur_api_is_file_write_enabled: the context must exist, and the latter
// also needs its params, which are first set in the second stage.
zur_api_params_t* zur_api_get_params(zur_api_context_t* context)
{
    return context->params;
}

bool zur_api_is_file_write_enabled(const zur_api_context_t* context)
{
    return context->params->file_write_enabled;
}

char* zur_api_get_data_root(const zur_api_context_t* context)
{
    // Null can mean that no root is set or that strdup ran out of memory.
    if (!context || !context->params || !context->params->data_root) return nullptr;
    return strdup(context->params->data_root);
}

uint32_t zur_api_get_counters_schema_size(const zur_api_context_t* context)
{
    // Read from the type system on each call, so the answer changes after an override.
    return CountersRecordSize(context->type_system);
}

uint32_t zur_api_get_max_types_num(void)
{
    return ZUR_MAX_TYPES;
}

zur_schema_t* zur_api_dbg_get_schema(const zur_api_context_t* context)
{
    return context->schema;
}
