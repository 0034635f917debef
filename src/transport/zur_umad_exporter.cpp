#include "transport/zur_umad_exporter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"
#include "transport/zur_umad_export.h"

namespace {

const char kRule[] = "[umad exporter] ═══════════════════════════════════════════════════════════════";

bool hasCounterGroups(const zur_type_system_t* type_system)
{
    return type_system->counters_schema && type_system->counters_schema->num_groups > 0;
}

// The schema a type system is described by: its counters schema when it
// has counter groups, else its one events schema.
bool schemaIdOf(const zur_type_system_t* type_system, uint8_t* out_id)
{
    if (hasCounterGroups(type_system))
        return zur_type_system_fill_counter_schema_id(const_cast<zur_type_system_t*>(type_system), out_id);
    if (type_system->num_schemas == 1 && type_system->schemas[1])
        return zur_schema_from_id_string(type_system->schemas[1]->schema_id_str, out_id);
    return false;
}

int schemaSendDelayUsec()
{
    const char* text = zur_getenv("ZUR_DT_SCHEMA_SEND_DELAY_US");
    int value = 0;
    if (!text || sscanf(text, "%d", &value) != 1) return 10000;
    return value;
}

} // namespace

UmadExporter::UmadExporter(int dest_lid, int dest_qpn, unsigned int qkey)
    : dest_lid_(dest_lid), dest_qpn_(dest_qpn), qkey_(qkey)
{
    dry_run_ = zur_getenv_bool("UMAD_EXPORTER_DRY_RUN", false);
    schemas_before_data_ = zur_env_storage_get_bool("ZUR_DT_SEND_SCHEMAS_BEFORE_DATA", false);
    memset(&context_, 0, sizeof(context_));
    context_.type = DT_MSG_TYPE_DATA;
}

UmadExporter::~UmadExporter()
{
    if (sender_) zur_dt_sender_destroy(sender_);
}

bool UmadExporter::start()
{
    if (dry_run_) return true;
    sender_ = zur_dt_sender_init(dest_lid_, dest_qpn_, qkey_);
    if (!sender_) {
        zur_log_error("[umad exporter] [%s] failed to initialize sender context", "start");
        return false;
    }
    zur_dt_sender_set_local_ip(sender_, &context_);
    zur_dt_sender_set_ack_port(sender_, &context_);
    return true;
}

void UmadExporter::setMsgCtx(unsigned long node_guid, unsigned short port, unsigned int user_word)
{
    context_.node_guid = node_guid;
    context_.port_num = port;
    context_.user_defined1 = user_word;
}

bool UmadExporter::setSchemaId(zur_type_system_t const* type_system, unsigned char* out_id)
{
    static const char kOp[] = "setSchemaId";
    bool ok = false;
    if (!type_system) {
    } else if (hasCounterGroups(type_system)) {
        ok = zur_type_system_fill_counter_schema_id(const_cast<zur_type_system_t*>(type_system), out_id);
        if (!ok) zur_log_error("[umad exporter] [%s] failed to calculate counters schema ID", kOp);
    } else if (type_system->num_schemas == 1) {
        ok = type_system->schemas[1] &&
             zur_schema_from_id_string(type_system->schemas[1]->schema_id_str, out_id);
        if (!ok) zur_log_error("[umad exporter] [%s] failed to calculate events schema ID", kOp);
    } else if (type_system->num_schemas > 1) {
        zur_log_error("[umad exporter] [%s] multiple schemas", kOp);
    }
    if (!ok) zur_log_error("[umad exporter] [%s] could not calculate schema ID", kOp);
    return ok;
}

bool UmadExporter::updateMsgCtx(zur_data_page_t const* page, zur_type_system_t const* type_system)
{
    if (!setSchemaId(type_system, context_.schema_id)) {
        zur_log_error("[umad exporter] [%s] failed to set schema ID", "updateMsgCtx");
        return false;
    }
    const size_t size = static_cast<size_t>(page->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE);
    if (page->filled_bytes < ZUR_DATA_PAGE_HEADER_SIZE || size > 0xFFFFFFFFu ||
        page->filled_bytes > page->page_size) {
        zur_log_error("[umad exporter] page size is too large, cannot fit in message context (%zuB)", size);
        return false;
    }
    context_.buffer_size = size;
    context_.ts = zur_data_page_first_timestamp(page);
    context_.buffer =
        const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE);
    return true;
}

bool UmadExporter::onDataPage(zur_data_page_t const* page, zur_type_system_t const* type_system)
{
    if (!page) return false;
    sendSchemaIfNeeded(type_system);
    if (!updateMsgCtx(page, type_system)) {
        zur_log_error("[umad exporter] [%s] cannot send data page", "onDataPage");
        return false;
    }
    if (dry_run_) {
        zur_log_info("[umad exporter] MESSAGE_CONTEXT_START");
        zur_dt_message_context_dump(&context_);
        zur_log_info("[umad exporter] MESSAGE_CONTEXT_END");
        return true;
    }
    if (!sender_ || zur_dt_sender_send_with_umads(sender_, &context_) != 0) {
        zur_log_error("[umad exporter] [%s] failed to send message using mads", "onDataPage");
        return false;
    }
    return true;
}

void UmadExporter::sendSchemaIfNeeded(zur_type_system_t const* type_system)
{
    static const char kOp[] = "sendSchemaIfNeeded";
    if (!schemas_before_data_ || !type_system) return;
    if (zur_env_storage_get_bool("ZUR_DT_RESEND_SCHEMAS", false)) {
        zur_log_info(
            "[umad exporter] [%s] ZUR_DT_RESEND_SCHEMAS flag set - clearing sent schemas for re-send", kOp);
        sent_schemas_.clear();
        zur_env_storage_remove("ZUR_DT_RESEND_SCHEMAS");
    }
    uint8_t id[16];
    if (!schemaIdOf(type_system, id)) return;
    char text[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(id, text);
    if (sent_schemas_.count(text)) return;
    if (!sendSchema(type_system))
        zur_log_warning("[umad exporter] [%s] Failed to send schema. IDLE receiver may reject data.", kOp);
    if (!dry_run_) {
        const int delay = schemaSendDelayUsec();
        if (delay >= 1) usleep(static_cast<useconds_t>(delay));
    }
}

bool UmadExporter::sendSchema(zur_type_system_t const* type_system)
{
    static const char kOp[] = "sendSchema";
    if (!sender_ && !dry_run_) {
        zur_log_error("[umad exporter] [%s] Sender context not initialized", kOp);
        return false;
    }
    if (!type_system) {
        zur_log_error("[umad exporter] [%s] Type system is null", kOp);
        return false;
    }
    json_value_t* json = nullptr;
    uint8_t id[16];
    const char* kind;
    if (hasCounterGroups(type_system)) {
        kind = "COUNTERS";
        json = zur_counters_schema_jsonify(type_system->counters_schema);
        if (!json) {
            zur_log_error("[umad exporter] [%s] Failed to jsonify counters schema", kOp);
            return false;
        }
        if (!zur_type_system_fill_counter_schema_id(const_cast<zur_type_system_t*>(type_system), id)) {
            zur_log_error("[umad exporter] [%s] Failed to get counters schema ID", kOp);
            json_value_free(json);
            return false;
        }
    } else {
        kind = "EVENTS";
        if (type_system->num_schemas != 1 || !type_system->schemas[1]) {
            zur_log_error("[umad exporter] [%s] Expected single events schema, got %d", kOp,
                          int(type_system->num_schemas));
            return false;
        }
        json = zur_schema_jsonify(type_system->schemas[1]);
        if (!json) {
            zur_log_error("[umad exporter] [%s] Failed to jsonify events schema", kOp);
            return false;
        }
        if (!zur_schema_from_id_string(type_system->schemas[1]->schema_id_str, id)) {
            zur_log_error("[umad exporter] [%s] Failed to get events schema ID", kOp);
            json_value_free(json);
            return false;
        }
    }
    char id_text[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(id, id_text);
    if (sent_schemas_.count(id_text)) {
        zur_log_debug("[umad exporter] [%s] Schema %s already sent, skipping", kOp, id_text);
        json_value_free(json);
        return true;
    }
    char* text = nullptr;
    try {
        text = zur::json::NewCString(zur::json::CompactText(json->document));
    } catch (...) {
        text = nullptr;
    }
    json_value_free(json);
    if (!text) {
        zur_log_error("[umad exporter] [%s] Failed to serialize schema JSON", kOp);
        return false;
    }
    const size_t length = strlen(text);
    zur_log_info("%s", kRule);
    zur_log_info("[umad exporter] [%s] Sending %s SCHEMA to DT receiver", kOp, kind);
    zur_log_info("[umad exporter] [%s]   Schema ID: %s", kOp, id_text);
    zur_log_info("[umad exporter] [%s]   Schema Size: %zu bytes", kOp, length);
    zur_log_info("[umad exporter] [%s]   Node GUID: 0x%016lx", kOp,
                 static_cast<unsigned long>(context_.node_guid));
    zur_log_info("[umad exporter] [%s]   User Defined: %u", kOp, context_.user_defined1);

    zur_dt_message_context_t schema = context_;
    memcpy(schema.schema_id, id, 16);
    schema.ts = zur_take_timestamp();
    schema.type = DT_MSG_TYPE_SCHEMA;
    schema.buffer = text;
    schema.buffer_size = length;
    if (dry_run_) {
        zur_log_info("[umad exporter] SCHEMA_MESSAGE_CONTEXT_START");
        zur_dt_message_context_dump(&schema);
        zur_log_info("[umad exporter] SCHEMA_MESSAGE_CONTEXT_END");
    } else {
        const int rc = zur_dt_sender_send_with_umads(sender_, &schema);
        if (rc != 0) {
            zur_log_error("[umad exporter] [%s] Status: Failed to send schema (error: %d)", kOp, rc);
            json_free_serialized_string(text);
            return false;
        }
    }
    zur_log_info("[umad exporter] [%s] Schema sent successfully", kOp);
    json_free_serialized_string(text);
    sent_schemas_.insert(id_text);
    zur_log_info("%s", kRule);
    return true;
}

// The plain functions are weak so that the provider data API's tests can
// record exports in their place.

__attribute__((weak)) zur_umad_export_t* zur_umad_export_create(int dst_lid, int dst_qpn, uint32_t qkey)
{
    try {
        return reinterpret_cast<zur_umad_export_t*>(new UmadExporter(dst_lid, dst_qpn, qkey));
    } catch (...) {
        return nullptr;
    }
}

__attribute__((weak)) bool zur_umad_export_start(zur_umad_export_t* exporter)
{
    if (!exporter) return false;
    try {
        return reinterpret_cast<UmadExporter*>(exporter)->start();
    } catch (...) {
        return false;
    }
}

__attribute__((weak)) bool zur_umad_export_on_data_page(zur_umad_export_t* exporter,
                                                        const zur_data_page_t* page,
                                                        const zur_type_system_t* type_system)
{
    if (!exporter) return false;
    try {
        return reinterpret_cast<UmadExporter*>(exporter)->onDataPage(page, type_system);
    } catch (...) {
        return false;
    }
}

__attribute__((weak)) void zur_umad_export_set_msg_ctx(zur_umad_export_t* exporter, uint64_t node_guid,
                                                       uint16_t port, uint32_t record_kind)
{
    if (exporter) reinterpret_cast<UmadExporter*>(exporter)->setMsgCtx(node_guid, port, record_kind);
}

__attribute__((weak)) void zur_umad_export_destroy(zur_umad_export_t* exporter)
{
    delete reinterpret_cast<UmadExporter*>(exporter);
}
