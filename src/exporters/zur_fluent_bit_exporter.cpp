// Binding one Fluent Bit destination to the forwarding library.

#include "exporters/zur_fluent_bit_exporter.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "data/zur_schema_json.h"

namespace zur {

namespace {

// Leads most log lines of the library search, so a search that fails can be followed from one tag.
constexpr const char* kTag = "[Fluent Bit Exporter]";
constexpr const char* kLibrary = "libskein_api.so";
constexpr const char* kLoopback = "localhost";
// Opaque events addressed to the destinations: 76b7d696-9d5a-4bc5-802f-2600d73a971b.
constexpr uint8_t kFluentAggrGuid[16] = {0x76, 0xb7, 0xd6, 0x96, 0x9d, 0x5a, 0x4b, 0xc5,
                                         0x80, 0x2f, 0x26, 0x00, 0xd7, 0x3a, 0x97, 0x1b};

// Stands in an empty text for an unset variable, because a null pointer must not reach a "%s" in
// the log calls.
const char* EnvText(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// Returns null after a warning instead of failing, so the caller can go on to the next place.
// RTLD_LAZY leaves functions unresolved until their first call, so a successful open doesn't yet
// prove that the entry points exist; LoadLibrary looks them up itself.
void* Open(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) zur_log_warning("could not open library %s: %s", path.c_str(), dlerror());
    return handle;
}

} // namespace

// Construction completes even without a library; callers must ask SharedObjectAPILoaded() before
// using the object.
FluentBitExporter::FluentBitExporter() : host_(kLoopback)
{
    LoadLibrary();
}

// Tries three places in order and keeps the first that opens: the explicit path, the loader's own
// search, then the lib folder under the root. It ends in one of two states: a handle with all
// three functions set, or all four null.
void FluentBitExporter::LoadLibrary()
{
    const char* root_env = getenv("ZUR_ROOT");
    std::string root = "/opt/brisca/telvane";
    if (root_env) {
        root = root_env;
        zur_log_info("deploy_path = %s (ZUR_ROOT)", root.c_str());
    }
    // With ZUR_ROOT=/srv/app the last place tried is /srv/app/lib/libskein_api.so; without the
    // variable the built-in root is used.
    const std::string lib_dir = root + "/lib/";
    zur_log_info("%s Looking for %s in:", kTag, kLibrary);
    zur_log_info("%s \t\t\t\t '%s'", kTag, "FLUENT_BIT_EXPORT_API_SO");
    std::string opened;
    std::string origin;
    const char* explicit_path = getenv("FLUENT_BIT_EXPORT_API_SO");
    // An empty variable counts as unset. The assignment inside the condition leaves the handle
    // null when the open fails, which is what lets the next two attempts run.
    if (explicit_path && *explicit_path && (lib_handle_ = Open(explicit_path))) {
        opened = origin = explicit_path;
    }
    if (!lib_handle_) {
        zur_log_info("%s \t\t\t\t %s=%s", kTag, "LD_LIBRARY_PATH", EnvText("LD_LIBRARY_PATH"));
        // A bare name without a slash makes dlopen use the loader's search, which covers its cache
        // and default folders besides LD_LIBRARY_PATH.
        if ((lib_handle_ = Open(kLibrary))) {
            opened = kLibrary;
            origin = "LD_LIBRARY_PATH";
        }
    }
    if (!lib_handle_) {
        zur_log_info("%s \t\t\t\t '%s'", kTag, lib_dir.c_str());
        if ((lib_handle_ = Open(lib_dir + kLibrary))) {
            opened = lib_dir + kLibrary;
            origin = lib_dir;
        }
    }
    if (!lib_handle_) {
        zur_log_info("%s Cannot find '%s'. Dumping env variables.", kTag, kLibrary);
        zur_log_info("\t%s=%s", "FLUENT_BIT_EXPORT_API_SO", EnvText("FLUENT_BIT_EXPORT_API_SO"));
        zur_log_info("\t%s=%s", "LD_LIBRARY_PATH", EnvText("LD_LIBRARY_PATH"));
        zur_log_error("[Fluent Bit Exporter] cannot find 'libskein_api.so'");
        return;
    }
    zur_log_info("opened API lib: handle=%p from path=%s", lib_handle_, opened.c_str());
    zur_log_info("%s Loaded '%s' from %s", kTag, kLibrary, origin.c_str());
    init_fn_ = reinterpret_cast<InitFn>(dlsym(lib_handle_, "init"));
    add_data_fn_ = reinterpret_cast<AddDataFn>(dlsym(lib_handle_, "add_data"));
    finalize_fn_ = reinterpret_cast<FinalizeFn>(dlsym(lib_handle_, "finalize"));
    // A library without all three entry points is not used at all.
    const char* missing = !init_fn_       ? "init"
                          : !add_data_fn_ ? "add_data"
                          : !finalize_fn_ ? "finalize"
                                          : nullptr;
    if (missing) {
        zur_log_error("%s '%s' from %s has no '%s'; not used", kTag, kLibrary, origin.c_str(), missing);
        // The pointers would dangle once the library is unloaded. Clearing them with the handle
        // also makes connectToFlb() and Send() turn away later calls.
        dlclose(lib_handle_);
        lib_handle_ = nullptr;
        init_fn_ = nullptr;
        add_data_fn_ = nullptr;
        finalize_fn_ = nullptr;
        return;
    }
    // Reached only with a usable library, so a destination without one never asks for opaque
    // events.
    StartOpaqueProcessing();
}

void FluentBitExporter::StartOpaqueProcessing()
{
    // The object's own address travels as the context and comes back in ProcessOpaqueEventClb, so
    // the object must stay where it is while the extractor exists; copying is deleted in the
    // class.
    const zur_opaque_events_extractor_recipient_t recipient{
        ProcessOpaqueEventClb, nullptr, reinterpret_cast<zur_opaque_events_extractor_recipient_ctx*>(this)};
    opaque_extractor_ = zur_opaque_events_extractor_create(kFluentAggrGuid, &recipient);
    if (!opaque_extractor_)
        zur_log_error("[Prometheus Aggr Exporter] Unable to allocate opaque events exporter");
}

FluentBitExporter::~FluentBitExporter()
{
    zur_log_debug("[%s]", "~FluentBitExporter");
    if (dump_file_) fclose(dump_file_);
    // This list owns the sets. counter_set_ merely points at one of them and must not be freed
    // separately.
    for (zur_counter_set_t* set : counter_sets_)
        zur_free_counter_set(set);
    // finalize is code inside the library, so the connection has to be closed before dlclose. A
    // destination already closed has connected_ false and isn't finalized twice.
    if (connected_ && lib_handle_) closeConnection();
    if (lib_handle_) dlclose(lib_handle_);
    zur_opaque_events_extractor_delete(opaque_extractor_);
    zur_msgpack_sbuffer_destroy(&record_);
}

// The first call builds the set, even with a null type system; later calls only add schemas, and a
// null type system then adds nothing. A different file given later is remembered but doesn't
// rebuild the set.
void FluentBitExporter::createFieldSet(const zur_type_system_t* type_system, const char* file)
{
    fieldset_file_ = file;
    if (!field_set_) {
        field_set_ = std::make_unique<FieldSet>();
        field_set_->initializeFromFile(type_system, file);
    } else if (type_system) {
        field_set_->updateWithNewSchemas(type_system, false);
    }
}

// Needs the plug-in name first, as it ends the path: base /tmp/dump and plug-in "es" give
// /tmp/dump_es. Mode "w" empties an existing file. A failed open is only logged and leaves the
// destination without a dump.
void FluentBitExporter::OpenDumpFile()
{
    const char* base = getenv("FLUENTBIT_EXPORT_DUMP_FILE");
    if (!base) return;
    dump_file_path_ = std::string(base) + "_" + plugin_name_;
    if (dump_file_) fclose(dump_file_);
    dump_file_ = fopen(dump_file_path_.c_str(), "w");
    if (!dump_file_) {
        zur_log_error("Cannot open dump file '%s'. error: %s", dump_file_path_.c_str(), strerror(errno));
        dump_file_path_.clear();
    }
}

// Resets host, port and layout together, so it must run before setHostAndPort() and
// setMsgpackDataLayout(), or their values are lost. A null name changes nothing.
void FluentBitExporter::setPluginWithDefaultHostAndPort(const char* plugin)
{
    if (!plugin) {
        zur_log_error("[Fluent Bit Exporter] Failed to strdup plugin_name");
        return;
    }
    plugin_name_ = plugin;
    host_ = kLoopback;
    msgpack_data_layout_ = "flb_std";
    port_ = plugin_name_ == "influxdb" ? 8086 : plugin_name_ == "es" ? 9200 : 24224;
}

// A null host keeps the current one, but the port is replaced whatever its value, zero included.
void FluentBitExporter::setHostAndPort(const char* host, uint16_t port)
{
    if (host) host_ = host;
    port_ = port;
}

// Depends on the plug-in name already being set. "custom" is kept for "forward" and "stdout_raw";
// with "es" it falls back to "flb_std" after a warning. A null or unknown name also ends as
// "flb_std".
void FluentBitExporter::setMsgpackDataLayout(const char* layout)
{
    raw_output_ = plugin_name_ == "stdout_raw" || plugin_name_ == "forward";
    const std::string given = layout ? layout : "";
    if (given != "flb_std" && given != "custom") {
        zur_log_warning(
            "[Fluent Bit Exporter] Msgpack data layout should be   flb_std' or 'custom', provided '%s'.",
            given.c_str());
        msgpack_data_layout_ = "flb_std";
        zur_log_info("[Fluent Bit Exporter] Using '%s' layout'.", "flb_std");
    } else if (raw_output_) {
        msgpack_data_layout_ = given;
        zur_log_info("[Fluent Bit Exporter] Setting '%s' msgpack data layout.", given.c_str());
    } else {
        if (given == "custom")
            zur_log_warning(
                "[Fluent Bit Exporter] Ingoring '%s' msgpack data layout. '%s' plugin works only with "
                "'flb_std' layout.",
                given.c_str(), plugin_name_.c_str());
        msgpack_data_layout_ = "flb_std";
        zur_log_info("[Fluent Bit Exporter] Setting 'flb_std' msgpack data layout.");
    }
}

// Replaces the earlier tags. A null or empty list leaves none, which is_source_tag_exported()
// takes as accepting every page.
void FluentBitExporter::setSourceTagList(const zur_string_array_t* list)
{
    source_tags_.clear();
    for (uint64_t i = 0; list && i < list->count; ++i) {
        source_tags_.emplace_back(list->strings[i]);
        if (source_tags_.back() == "counters") export_counters_ = true;
    }
}

// Builds one set per schema id and returns the same pointer for each later call, so `file` matters
// only the first time an id is seen. The destination keeps ownership. Null means the id couldn't
// be computed or the set couldn't be built.
zur_counter_set_t* FluentBitExporter::getCset(const zur_counters_schema_t* schema, const char* file)
{
    uint8_t id[16];
    if (!zur_calc_counters_schema_id(id, schema)) return nullptr;
    // Sixteen bytes give 32 digits plus the terminator. Each step writes two digits and a
    // terminator that the next step overwrites: bytes 0x0a, 0xff start the text as "0aff".
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", id[i]);
    auto found = cset_index_by_schema_id_.find(text);
    if (found != cset_index_by_schema_id_.end()) {
        zur_log_debug("[%s] Found cset for schema id = '%s'", "getCset", text);
        return counter_sets_[found->second];
    }
    zur_log_debug("[%s] Creating new cset for schema id = '%s'", "getCset", text);
    // Kept also when building failed, so the id keeps answering none.
    counter_sets_.push_back(zur_schema_to_counter_set(schema, file));
    // Indexes stay valid because sets are only appended until destruction.
    cset_index_by_schema_id_[text] = counter_sets_.size() - 1;
    return counter_sets_.back();
}

void FluentBitExporter::createCounterSet(const zur_counters_schema_t* schema, const char* file)
{
    counter_set_ = getCset(schema, file);
}

// Call it after createCounterSet(): the kind handed to init is "cntr" if a counter set is present
// at this moment and "evnt" otherwise. Handle 0 is the library's failure answer.
bool FluentBitExporter::connectToFlb()
{
    if (!lib_handle_) return false;
    const std::string port = std::to_string(port_);
    api_handle_ = init_fn_(plugin_name_.c_str(), host_.c_str(), port.c_str(), export_params_,
                           counter_set_ ? "cntr" : "evnt");
    if (api_handle_ == 0) {
        zur_log_error("[Fluent Bit Exporter] cannot initialize API");
        return false;
    }
    connected_ = true;
    zur_log_info("[FluentBitExporter] Connected to internal FluentBit for destination '%s'",
                 plugin_name_.c_str());
    return true;
}

// Zero from finalize means success. After a failure connected_ stays true, so the destructor tries
// once more.
bool FluentBitExporter::closeConnection()
{
    zur_log_debug("[%s]", "closeConnection");
    if (!lib_handle_) return false;
    if (finalize_fn_(api_handle_) == 0) {
        connected_ = false;
        return true;
    }
    zur_log_error("[Fluent Bit Exporter] cannot finalize API");
    return false;
}

// True says the buffer was handed to add_data, whose own result isn't looked at.
bool FluentBitExporter::exportMsgpackBuffer(const zur_msgpack_sbuffer* buffer)
{
    if (add_data_fn_ && api_handle_ != 0 && buffer) {
        add_data_fn_(api_handle_, buffer->data, buffer->size);
        return true;
    }
    zur_log_error("[Fluent Bit Export] [%s] Cannot send data", "exportMsgpackBuffer");
    return false;
}

void FluentBitExporter::Send(const void* data, size_t length)
{
    if (!add_data_fn_) return;
    if (api_handle_ == 0) {
        // A static local is shared by all destinations, so they draw on one warning allowance, not
        // one each.
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[Fluent Bit Export] destination '%s' is not connected, record not sent",
                            plugin_name_.c_str());
        return;
    }
    add_data_fn_(api_handle_, data, length);
}

// Static, to fit a plain function pointer; the context is the `this` given in
// StartOpaqueProcessing(). The payload is forwarded unchanged, and a missing "fluent_tag" causes a
// warning but doesn't hold it back.
bool FluentBitExporter::ProcessOpaqueEventClb(zur_opaque_events_extractor_recipient_ctx* context, const char*,
                                              const char*, const zur_custom_options* metadata, const uint8_t*,
                                              uint64_t, uint64_t, const void* data, uint32_t size)
{
    auto* self = reinterpret_cast<FluentBitExporter*>(context);
    if (!zur_dict_get(metadata, "fluent_tag"))
        zur_log_warning("[Fluent Aggr Exporter] An event without endpoint_url");
    self->Send(data, size);
    return true;
}

// With "counters" and "fw" accepted, a page tagged "fw" passes, an untagged one passes through the
// flag, and "fwx" fails because whole tags are compared.
bool is_source_tag_exported(const char* tag, const std::vector<std::string>& accepted, bool export_counters)
{
    zur_log_debug("data_page->data_source.tag = '%s'", tag ? tag : "");
    if (accepted.empty()) return true;
    // Must come before the loop, since comparing a std::string with a null pointer is undefined.
    if (!tag || !*tag) return export_counters;
    for (const auto& a : accepted)
        if (a == tag) return true;
    return false;
}

} // namespace zur
