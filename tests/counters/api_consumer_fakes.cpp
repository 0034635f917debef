// Recording fakes of the page consumers; see api_consumer_fakes.h.

#include "counters/api_consumer_fakes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "context/zur_ad_hoc_runner.h"
#include "counters/zur_ipc_provider_client.h"
#include "exporters/zur_exporter_manager.h"
#include "exporters/zur_fb_exporters_array.h"
#include "metadata/zur_metadata_storage.h"
#include "prometheus/zur_pt_exporter.h"
#include "transport/zur_umad_export.h"

namespace zur::test {

// Stands in for the page consumers by noting each call's interesting arguments in one process-wide
// record, which Fakes() hands out by reference and ResetFakes() sets back to defaults. Tests write
// the wanted results into the same record before the API runs, and several fakes return them.
// Functions that take a page, and the metadata refresh, also go through Record, which keeps their
// order relative to each other. Create functions return small heap objects that the matching
// destroy functions delete, so the API works with real, distinct handles whose lifetimes can be
// counted.
ApiFakes& Fakes()
{
    // Built on first use, so the record is ready whatever the order of static initialization in
    // the test program.
    static ApiFakes fakes;
    return fakes;
}

// Assigns over the same object, so references obtained earlier from Fakes() stay valid. The
// on_call hook and the chosen results go back to defaults too. Handles that are still alive are
// not deleted here, and their later destruction counts in the fresh record.
void ResetFakes()
{
    Fakes() = ApiFakes();
}

namespace {

// The name is appended before the hook runs, so a hook finds its own call as the last entry. The
// hook runs inside the consumer call, before the fake returns its result to the API.
void Record(const std::string& name)
{
    Fakes().calls.push_back(name);
    // Calling an empty std::function throws, so a test that sets no hook depends on this check.
    if (Fakes().on_call) Fakes().on_call(name);
}

// Keeps a null argument apart from an empty one: null becomes "(null)" and "" stays "". Building a
// std::string straight from a null pointer would be undefined.
std::string Text(const char* text)
{
    return text ? text : "(null)";
}

} // namespace
} // namespace zur::test

using zur::test::Fakes;

// The handle types are completed here so that new and delete work on them. A real definition of
// the same struct cannot be included beside this one.
struct zur_ipc_provider_config {
    int unused;
};
struct zur_ipc_provider_client {
    // Owned by the client from creation on and freed together with it.
    zur_ipc_provider_config_t* config;
};
struct zur_exporter_manager {
    // Set by start, cleared by stop and read by zur_exporter_manager_is_started.
    bool started;
};
struct zur_fb_exporters_array {
    int unused;
};
struct zur_pt_exporter {
    int unused;
};
struct zur_umad_export {
    int unused;
};
struct zur_metadata_storage {
    int unused;
};

// Notes the arguments as the API computed them, overwriting those of an earlier call; the unnamed
// number before num_pages is not kept. The returned config belongs to the caller until a client is
// created from it.
zur_ipc_provider_config_t*
zur_ipc_provider_client_create_config(const char* manager_socket, const char* client_socket,
                                      const char* shm_name, uint32_t page_size, uint32_t, int32_t num_pages,
                                      uint64_t timeout_us, int32_t attempts, uint64_t delay_us,
                                      const char* source_id, const char* source_tag)
{
    auto& f = Fakes();
    f.ipc_manager_socket = zur::test::Text(manager_socket);
    f.ipc_client_socket = zur::test::Text(client_socket);
    f.ipc_shm_name = zur::test::Text(shm_name);
    f.ipc_page_size = page_size;
    f.ipc_num_pages = num_pages;
    f.ipc_timeout_us = timeout_us;
    f.ipc_attempts = attempts;
    f.ipc_delay_us = delay_us;
    f.ipc_source_id = zur::test::Text(source_id);
    f.ipc_source_tag = zur::test::Text(source_tag);
    return new zur_ipc_provider_config{};
}

// Takes over the config, so the caller must not free it after this call.
zur_ipc_provider_client_t* zur_ipc_provider_client_create(zur_ipc_provider_config_t* config,
                                                          zur_type_system_t*, uint8_t)
{
    Fakes().ipc_clients_created++;
    return new zur_ipc_provider_client{config};
}

// Deletes the config first, because its pointer is read from the client. This path leaves
// ipc_clients_detached alone, so that counter shows detach calls and not plain destruction.
void zur_destroy_ipc_provider_client(zur_ipc_provider_client_t* client)
{
    if (!client) return;
    delete client->config;
    delete client;
}

bool zur_ipc_provider_client_attach(zur_ipc_provider_client_t*)
{
    // The flag starts as false, so a test that wants an attached client sets it before the context
    // is created.
    return Fakes().ipc_attach_result;
}

// Answers with the same flag as attach, so changing ipc_attach_result in the middle of a test
// changes the outcome of the next reattach.
bool zur_ipc_provider_client_reattach_if_needed(zur_ipc_provider_client_t*)
{
    Fakes().ipc_reattach_calls++;
    return Fakes().ipc_attach_result;
}

// The send is recorded even when the chosen result is a failure, which lets a test see that the
// API tried. The client pointer behind the first argument is left as it is.
bool zur_ipc_provider_client_send_data_page(zur_ipc_provider_client_t**, const zur_data_page_t*)
{
    zur::test::Record("ipc_send");
    return Fakes().ipc_send_result;
}

// Notes that a callback was given but does not keep it, so polling for commands below has nothing
// to deliver.
bool zur_ipc_provider_client_set_command_callback(zur_ipc_provider_client_t*, zur_ipc_command_callback_t,
                                                  void*)
{
    Fakes().ipc_callback_set = true;
    return true;
}

void zur_ipc_provider_client_poll_commands(zur_ipc_provider_client_t*) {}

// Detaching also frees the client, so the pointer must not be used afterwards. The count rises
// before the null check in the destroy call, so a null client counts as well.
bool zur_ipc_provider_client_detach(zur_ipc_provider_client_t* client)
{
    Fakes().ipc_clients_detached++;
    zur_destroy_ipc_provider_client(client);
    return true;
}

// The has flags keep a null list apart from an empty array, a difference that the copied vectors
// alone would lose. Lists and options are cleared first and describe the latest creation, while
// em_created keeps adding up.
zur_exporter_manager_t* zur_exporter_manager_create(const char*, const zur_string_array_t* enabled,
                                                    const zur_string_array_t* disabled,
                                                    const zur_custom_options* options,
                                                    zur_metadata_storage_t*, bool)
{
    auto& f = Fakes();
    f.em_created++;
    f.em_has_enabled = enabled != nullptr;
    f.em_has_disabled = disabled != nullptr;
    f.em_enabled.clear();
    f.em_disabled.clear();
    // The null test sits in the loop condition, so a missing list gives zero passes.
    for (uint64_t i = 0; enabled && i < enabled->count; ++i)
        f.em_enabled.emplace_back(enabled->strings[i]);
    for (uint64_t i = 0; disabled && i < disabled->count; ++i)
        f.em_disabled.emplace_back(disabled->strings[i]);
    f.em_options.clear();
    // Without captures the lambda can convert to a plain function pointer, which is why it reaches
    // the record through Fakes() and not through f. A null value is stored as "".
    zur_dict_enum(
        options,
        [](const char* key, const char* value, void*) {
            Fakes().em_options[key] = value ? value : "";
            return true;
        },
        nullptr);
    // A new manager counts as stopped until zur_exporter_manager_start is called on it.
    return new zur_exporter_manager{false};
}

bool zur_exporter_manager_start(zur_exporter_manager_t* manager)
{
    manager->started = true;
    return true;
}

// Copies page_size bytes from the start of the page, so the page must be readable for that whole
// length. The copy is made before Record, so an on_call hook can already look at it, and it stays
// intact when the API reuses the page.
bool zur_exporter_manager_progress(zur_exporter_manager_t*, const zur_data_page_t* page,
                                   const zur_exporter_schema_manager_t*)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(page);
    Fakes().exporter_pages.emplace_back(bytes, bytes + page->page_size);
    zur::test::Record("exporter_manager");
    return Fakes().em_progress_result;
}

void zur_exporter_manager_stop(zur_exporter_manager_t* manager)
{
    manager->started = false;
}

void zur_exporter_manager_delete(zur_exporter_manager_t* manager)
{
    // Counts a null manager too, unlike the Prometheus and umad destroy functions below.
    Fakes().em_deleted++;
    delete manager;
}

bool zur_exporter_manager_is_started(const zur_exporter_manager_t* manager)
{
    // A null manager reads as not started.
    return manager && manager->started;
}

uint32_t zur_exporter_manager_get_loaded_count(const zur_exporter_manager_t*)
{
    // A fixed answer that does not depend on the lists given at creation; the context tests expect
    // this number through the API.
    return 3;
}

// Knows the single name "loaded". The name must not be null, since strcmp reads it.
bool zur_exporter_manager_is_exporter_loaded(const zur_exporter_manager_t*, const char* name)
{
    return strcmp(name, "loaded") == 0;
}

// A null directory would be noted as "(null)", so a test that finds "" knows that the API passed
// an empty text.
zur_fb_exporters_array_t* zur_fb_exporters_array_create(const char* config_dir)
{
    Fakes().fb_created++;
    Fakes().fb_dir = zur::test::Text(config_dir);
    return new zur_fb_exporters_array{};
}

bool zur_fb_exporters_array_update_sets(zur_fb_exporters_array_t*, const zur_type_system_t*)
{
    // Counts calls and not arrays: two contexts sharing one array are expected to bring this to 2.
    Fakes().fb_update_sets++;
    return true;
}

bool zur_fb_exporters_array_connect(zur_fb_exporters_array_t*)
{
    return true;
}

bool zur_fb_exporters_array_export_data_page(zur_fb_exporters_array_t*, const zur_data_page_t*,
                                             const zur_exporter_schema_manager_t*)
{
    zur::test::Record("fluent_bit");
    return true;
}

bool zur_fb_exporters_array_destroy(zur_fb_exporters_array_t* array)
{
    Fakes().fb_destroyed++;
    delete array;
    return true;
}

// Clears the settings of the exporter before it, so pt_settings describes the latest one. Setters
// have to run after creation to be seen.
zur_pt_exporter_t* zur_create_pt_exporter(const zur_custom_options*)
{
    Fakes().pt_created++;
    Fakes().pt_settings.clear();
    return new zur_pt_exporter{};
}

// The collector context's constructor; the API's tests do not look at it.
zur_pt_exporter_t* zur_create_pt_exporter_without_malloc_maintenance(const zur_custom_options* options)
{
    // Shares the body above, so pt_created counts exporters from both constructors.
    return zur_create_pt_exporter(options);
}

bool zur_destroy_pt_exporter(zur_pt_exporter_t* exporter)
{
    // A null exporter is accepted but not counted, so the number matches exporters that really
    // existed.
    if (exporter) Fakes().pt_destroyed++;
    delete exporter;
    return true;
}

// Makes a setter that stores its text under a fixed key, the last call winning. A key missing from
// the map means the setter was not called, while a null text shows up as "(null)".
#define FAKE_PT_SETTER(name, key)                                                                            \
    bool name(zur_pt_exporter_t*, const char* text)                                                          \
    {                                                                                                        \
        Fakes().pt_settings[key] = zur::test::Text(text);                                                    \
        return true;                                                                                         \
    }
// The keys repeat the end of the setter names, except "ini_generator", which drops the word path.
// Tests look settings up by these keys.
FAKE_PT_SETTER(zur_pt_exporter_set_endpoint, "endpoint")
FAKE_PT_SETTER(zur_pt_exporter_set_cset_indexes, "cset_indexes")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_indexes, "fset_indexes")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_indexes_file, "fset_indexes_file")
FAKE_PT_SETTER(zur_pt_exporter_set_cset_dir, "cset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_xcset_dir, "xcset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_shadow_dir, "shadow_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_fset_dir, "fset_dir")
FAKE_PT_SETTER(zur_pt_exporter_set_config_file, "config_file")
FAKE_PT_SETTER(zur_pt_exporter_set_ini_generator_path, "ini_generator")
FAKE_PT_SETTER(zur_pt_exporter_set_ignore_names, "ignore_names")
FAKE_PT_SETTER(zur_pt_exporter_set_ignore_tags, "ignore_tags")
#undef FAKE_PT_SETTER

bool zur_pt_exporter_set_metadata_storage(zur_pt_exporter_t*, zur_metadata_storage_t*)
{
    return true;
}

// Written out by hand because it returns nothing, while the macro makes functions that return
// bool.
void zur_pt_exporter_set_schema_path(zur_pt_exporter_t*, const char* path)
{
    Fakes().pt_settings["schema_path"] = zur::test::Text(path);
}

bool zur_pt_exporter_set_pci_address_label(zur_pt_exporter_t*, bool)
{
    return true;
}

bool zur_pt_exporter_set_numa_node_label(zur_pt_exporter_t*, bool)
{
    return true;
}

void zur_apply_rename_hca_label_option(const zur_custom_options*) {}

bool zur_pt_exporter_set_sampling_manager(zur_pt_exporter_t*, void*)
{
    return true;
}

bool zur_pt_exporter_start(zur_pt_exporter_t*)
{
    Fakes().pt_started++;
    return true;
}

bool zur_pt_exporter_stop(zur_pt_exporter_t*)
{
    Fakes().pt_stopped++;
    return true;
}

bool zur_pt_exporter_add_type_system(zur_pt_exporter_t*, const zur_type_system_t*)
{
    return true;
}

bool zur_pt_exporter_export_data_page(zur_pt_exporter_t*, const zur_data_page_t*, const zur_type_system_t*,
                                      zur_pt_schema_manager_t*)
{
    zur::test::Record("prometheus");
    return true;
}

// Shares its counter and its chosen result with the double version below. The call is counted even
// if the result is a failure.
bool zur_pt_add_uint64_gauge(zur_pt_exporter_t*, const char*, uint64_t, const uint64_t*,
                             const zur_pt_label_pair_t*)
{
    Fakes().pt_gauges++;
    return Fakes().pt_gauge_result;
}

bool zur_pt_add_double_gauge(zur_pt_exporter_t*, const char*, double, const uint64_t*,
                             const zur_pt_label_pair_t*)
{
    Fakes().pt_gauges++;
    return Fakes().pt_gauge_result;
}

char* zur_pt_exporter_get_key_value(zur_pt_exporter_t*, const char* key, uint64_t)
{
    // The text comes from malloc through strdup, so the caller releases it with free(). Key "k"
    // gives "value-of-k"; the key must not be null.
    return strdup((std::string("value-of-") + key).c_str());
}

void* zur_pt_exporter_get_key_val_by_prefix(zur_pt_exporter_t*, const char*, uint64_t)
{
    return nullptr;
}

// The record starts with lid and qpn at -1, so a destination of 0 can be told from no creation at
// all.
zur_umad_export_t* zur_umad_export_create(int lid, int qpn, uint32_t qkey)
{
    auto& f = Fakes();
    f.umad_created++;
    f.umad_lid = lid;
    f.umad_qpn = qpn;
    f.umad_qkey = qkey;
    return new zur_umad_export{};
}

bool zur_umad_export_start(zur_umad_export_t*)
{
    return true;
}

bool zur_umad_export_on_data_page(zur_umad_export_t*, const zur_data_page_t*, const zur_type_system_t*)
{
    zur::test::Record("umad");
    return true;
}

// Keeps the last message context, whichever exporter it was set on.
void zur_umad_export_set_msg_ctx(zur_umad_export_t*, uint64_t guid, uint16_t port, uint32_t kind)
{
    Fakes().umad_guid = guid;
    Fakes().umad_port = port;
    Fakes().umad_kind = kind;
}

void zur_umad_export_destroy(zur_umad_export_t* exporter)
{
    // delete accepts null, so the check is there just for the count.
    if (exporter) Fakes().umad_destroyed++;
    delete exporter;
}

zur_metadata_storage_t* zur_metadata_storage_create(const char* source)
{
    Fakes().md_created++;
    Fakes().md_source = zur::test::Text(source);
    return new zur_metadata_storage{};
}

bool zur_metadata_storage_destroy(zur_metadata_storage_t* storage)
{
    if (storage) Fakes().md_destroyed++;
    delete storage;
    return true;
}

// Noted twice: the counter gives the total, and the entry in calls gives the place among the page
// consumers.
bool zur_metadata_storage_refresh(zur_metadata_storage_t*)
{
    Fakes().md_refreshed++;
    zur::test::Record("metadata_refresh");
    return true;
}

bool zur_metadata_storage_set_level_labels(zur_metadata_storage_t*, const char*, bool, bool,
                                           const zur_custom_options*)
{
    return true;
}

void zur_metadata_storage_set_level_labels_opts(zur_metadata_storage_t*, const zur_custom_options*) {}

bool zur_metadata_storage_load_from_file(zur_metadata_storage_t*, const char*)
{
    return true;
}

char* zur_metadata_storage_serialize_json(zur_metadata_storage_t*)
{
    return nullptr;
}

// The collector context asks for an ad-hoc runner; these tests run without.
zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t*, const zur_custom_options*)
{
    return nullptr;
}

void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t*) {}

void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t*) {}

// Does real work where the neighbours only take notes: url "u" with token "t" gives "u&token=t". A
// null url counts as empty, and a null or empty token adds nothing. The caller releases the result
// with free().
char* zur_metadata_append_token(const char* url, const char* token)
{
    std::string text = url ? url : "";
    if (token && *token) text += "&token=" + std::string(token);
    return strdup(text.c_str());
}
