#include "fabprobe/plugins/fabprobe_tessel_am_plugin.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "common/zur_json_parser.h"
#include "common/zur_json_path.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

global_tessel_am_data_context_t* global_ctx_tessel_am_data = nullptr;

namespace {

constexpr char kTag[] = "[ExportAPI][TesselAM]";

std::mutex g_tessel_mutex; // the plug-in lock
std::thread g_worker;
// Wakes the worker from its polling sleep when it is stopped.
std::mutex g_wake_mutex;
std::condition_variable g_wake;

#define U64(name, path)                                                                                      \
    {                                                                                                        \
        name, path, "uint64_t", 0, 1                                                                         \
    }
const zur_api_event_field_info_t kFields[kTesselAmFields] = {
    {"metadata_host", "metadata.host", "char", 0, 64},
    U64("metadata_timestamp", "metadata.timestamp"),
    U64("active_jobs", "active_jobs"),
    U64("active_sat_jobs", "active_sat_jobs"),
    U64("agg_nodes_in_invalid_state", "agg_nodes_in_invalid_state"),
    U64("active_jobs_num_hcas_histogram_bucket_8", "active_jobs_num_hcas_histogram.bucket_8"),
    U64("active_jobs_num_hcas_histogram_bucket_16", "active_jobs_num_hcas_histogram.bucket_16"),
    U64("active_jobs_num_hcas_histogram_bucket_32", "active_jobs_num_hcas_histogram.bucket_32"),
    U64("active_jobs_num_hcas_histogram_bucket_64", "active_jobs_num_hcas_histogram.bucket_64"),
    U64("active_jobs_num_hcas_histogram_bucket_128", "active_jobs_num_hcas_histogram.bucket_128"),
    U64("active_jobs_num_hcas_histogram_bucket_256", "active_jobs_num_hcas_histogram.bucket_256"),
    U64("active_jobs_num_hcas_histogram_bucket_512", "active_jobs_num_hcas_histogram.bucket_512"),
    U64("active_jobs_num_hcas_histogram_bucket_1024", "active_jobs_num_hcas_histogram.bucket_1024"),
    U64("active_jobs_num_hcas_histogram_bucket_infinity", "active_jobs_num_hcas_histogram.bucket_infinity"),
    U64("trees_level_histogram_bucket_0", "trees_level_histogram.bucket_0"),
    U64("trees_level_histogram_bucket_1", "trees_level_histogram.bucket_1"),
    U64("trees_level_histogram_bucket_2", "trees_level_histogram.bucket_2"),
    U64("trees_level_histogram_bucket_3", "trees_level_histogram.bucket_3"),
    U64("history_starting_timestamp", "history.starting_timestamp"),
    U64("history_denied_reservations", "history.denied_reservations"),
    U64("history_denied_jobs_by_reservations", "history.denied_jobs_by_reservations"),
    U64("history_denied_jobs_by_resource_limit", "history.denied_jobs_by_resource_limit"),
    U64("history_denied_jobs_by_no_resources", "history.denied_jobs_by_no_resources"),
    U64("history_jobs_ended_due_to_client_failure", "history.jobs_ended_due_to_client_failure"),
    U64("history_jobs_ended_due_to_fatal_tessel_error", "history.jobs_ended_due_to_fatal_tessel_error"),
    U64("history_jobs_ended_successfully", "history.jobs_ended_successfully"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_1",
        "history_ended_jobs_duration_in_hours_histogram.bucket_1"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_12",
        "history_ended_jobs_duration_in_hours_histogram.bucket_12"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_24",
        "history_ended_jobs_duration_in_hours_histogram.bucket_24"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_72",
        "history_ended_jobs_duration_in_hours_histogram.bucket_72"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_168",
        "history_ended_jobs_duration_in_hours_histogram.bucket_168"),
    U64("history_ended_jobs_duration_in_hours_histogram_bucket_infinity",
        "history_ended_jobs_duration_in_hours_histogram.bucket_infinity"),
};
#undef U64

uint32_t get_type(const char* type)
{
    if (strcmp(type, "uint64_t") == 0) return 'u';
    if (strcmp(type, "float") == 0) return 'f';
    if (strcmp(type, "double") == 0) return 'd';
    if (strcmp(type, "char") == 0) return 'c';
    return '?';
}

uint32_t get_len(const zur_api_event_field_info_t& field)
{
    if (strcmp(field.type_name, "uint64_t") == 0 || strcmp(field.type_name, "double") == 0) return 8;
    if (strcmp(field.type_name, "float") == 0) return 4;
    if (strcmp(field.type_name, "char") == 0) return field.array_length;
    fabprobe::Print("%s Need to add handler for type: %s", kTag, field.type_name);
    return 0;
}

// A JSON number as unsigned 64 bits; values past -2^63 or 2^64 are clamped
// first, so the conversion never overflows.
uint64_t ToUnsigned(double value)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= 2 * kTwo63) return UINT64_MAX;
    if (value < -kTwo63) value = -kTwo63;
    if (value >= kTwo63) return static_cast<uint64_t>(value - kTwo63) | (1ull << 63);
    return static_cast<uint64_t>(static_cast<int64_t>(value));
}

zur_api_params_t* create_tessel_am_params()
{
    static const fabprobe::plugin::ParamSettings settings{"tessel_am",
                                                          "tessel_am",
                                                          "ZUR_TESSEL_AM_FILE_SIZE_MB",
                                                          1,
                                                          "ZUR_TESSEL_AM_MAX_FILE_AGE",
                                                          30,
                                                          "ZUR_TESSEL_AM_BUFFER_SIZE",
                                                          8192,
                                                          "ZUR_SWITCH_DATA_PATH_TEMPLATE"};
    zur_api_params_t* params = fabprobe::plugin::CreateParams(settings);
    // This source counts its age in units of 24 minutes.
    if (params)
        params->file_time_limit =
            static_cast<uint64_t>(fabprobe::HostInt("ZUR_TESSEL_AM_MAX_FILE_AGE", 30)) * 1440000000ull;
    return params;
}

bool tessel_am_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    fabprobe::Print("%s Entered tessel_am_event_provider_initialize\n", kTag);
    auto* extra = provider ? static_cast<tessel_am_events_extra_t*>(provider->data) : nullptr;
    if (!extra) {
        fabprobe::Print("%s Failed to access provider->data - uninitialized!", kTag);
        return false;
    }
    if (!context) {
        fabprobe::Print("%s Failed to initialize provider, ctx is uninitialized!", kTag);
        return false;
    }
    if (zur_api_add_event_type(context, "tessel_am", kFields, kTesselAmFields, &extra->tessel_am_event_id) !=
        0)
        return false;
    fabprobe::Print("%s extra->tessel_am_event_id = %d ", kTag, extra->tessel_am_event_id);
    fabprobe::Print("%s Succesfully completed tessel_am_event_provider_initialize\n", kTag);
    uint32_t offset = 0;
    for (int i = 0; i < kTesselAmFields; ++i) {
        extra->layout[i] = {offset, get_len(kFields[i]), get_type(kFields[i].type_name)};
        offset += extra->layout[i].length;
    }
    extra->record_size = offset;
    extra->field_count = kTesselAmFields;
    extra->running = 1;
    return true;
}

zur_api_provider_t* get_tessel_am_data_provider()
{
    auto* provider = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    if (!provider) {
        fabprobe::Print("%s Failed to allocate tessel_am data provider", kTag);
        return nullptr;
    }
    auto* extra = new (std::nothrow) tessel_am_events_extra_t{};
    provider->name = strdup("tessel_am_data_provider");
    if (!extra || !provider->name) {
        fabprobe::Print("%s Failed to allocate tessel_am provider data", kTag);
        delete extra;
        free(const_cast<char*>(provider->name));
        free(provider);
        return nullptr;
    }
    provider->provider_version = 1;
    provider->data = extra;
    provider->initialize = tessel_am_event_provider_initialize;
    return provider;
}

void destroy_tessel_am_provider(zur_api_provider_t* provider)
{
    if (!provider) return;
    delete static_cast<tessel_am_events_extra_t*>(provider->data);
    free(const_cast<char*>(provider->name));
    free(provider);
}

void destroy_tessel_am_plugin(global_tessel_am_data_context_t* ctx)
{
    if (!ctx) return;
    if (ctx->write_context) zur_api_destroy_context(ctx->write_context);
    if (ctx->context) zur_api_destroy_context(ctx->context);
    destroy_tessel_am_provider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

// Sleeps the polling period unless the stop comes first.
void Sleep(tessel_am_events_extra_t* extra, int seconds)
{
    std::unique_lock<std::mutex> lock(g_wake_mutex);
    g_wake.wait_for(lock, std::chrono::seconds(seconds < 0 ? 0 : seconds),
                    [extra] { return extra->running == 0; });
}

void tessel_thread_func(tessel_am_events_extra_t* extra)
{
    static char* const path = [] {
        const char* value = getenv("ZUR_EXPORT_API_TESSELAM_DATA_FILE");
        return value && value[0] ? strdup(value) : nullptr;
    }();
    static const int period = fabprobe::HostInt("ZUR_EXPORT_API_TESSELAM_RATE_SEC", 30);
    fabprobe::Print("%s Environment variables for setting TESSEL AM telemetry:", kTag);
    fabprobe::Print("%s ZUR_EXPORT_API_TESSELAM_DATA_FILE=%s", kTag, path ? path : "<NOT SET>");
    fabprobe::Print("%s ZUR_EXPORT_API_TESSELAM_RATE_SEC=%d", kTag, period);
    if (!path) {
        fabprobe::Print("%s ZUR_EXPORT_API_TESSELAM_DATA_FILE was not set.  TESSEL_AM telemetry disabled",
                        kTag);
        return;
    }
    fabprobe::Print("%s TesselAM will check for %s every %d seconds", kTag, path, period);
    pthread_setname_np(pthread_self(), "tessel_am");
    fabprobe::Print("%s Starting worker thread for TESSEL_AM.  Sampling interval is %d sec", kTag, period);
    auto* record = static_cast<uint8_t*>(calloc(1, extra->record_size ? extra->record_size : 1));
    if (!record) {
        fabprobe::Print("%s Failed to allocate buffers for TESSEL_AM thread", kTag);
        return;
    }
    bool first = true;
    while (extra->running) {
        if (char* text = get_tesselam_data_if_changed(path)) {
            if (first) fabprobe::Print("%s json contents: %s", kTag, text);
            first = false;
            const int result = convert_json_to_struct(extra, text, record);
            free(text);
            if (result == 1) {
                const uint64_t timestamp = zur_api_get_timestamp();
                fabprobe::Print("%s new data received: timestamp=%lu", kTag,
                                static_cast<unsigned long>(timestamp));
                std::lock_guard<std::mutex> lock(g_tessel_mutex);
                global_tessel_am_data_context_t* ctx = global_ctx_tessel_am_data;
                if (ctx && ctx->write_context) {
                    if (!zur_api_write_event(ctx->write_context, record, extra->tessel_am_event_id, 1))
                        fabprobe::Print("%s Failed to write tessel_am event", kTag);
                    zur_api_set_first_timestamp(ctx->write_context, timestamp);
                    zur_api_force_write(ctx->write_context);
                }
            } else {
                fabprobe::Print("%s [ERROR] Failed to parse JSON ret=%d", kTag, result);
            }
        }
        Sleep(extra, period);
    }
    fabprobe::Print("%s TESSEL_AM thread: freeing buffers() and exitting\n", kTag);
    free(record);
}

} // namespace

const zur_api_event_field_info_t* tessel_am_info_fields()
{
    return kFields;
}

char* get_tesselam_data_if_changed(const char* path)
{
    // Kept for the process; compared to the nanosecond.
    static timespec last_seen{};
    struct stat st {};
    if (stat(path, &st) != 0) {
        fabprobe::Print("%s [WARNING] could not open TESSEL_AM file:  %s", kTag, path);
        return nullptr;
    }
    if (st.st_mtim.tv_sec == last_seen.tv_sec && st.st_mtim.tv_nsec == last_seen.tv_nsec) return nullptr;
    last_seen = st.st_mtim;
    if (st.st_size > static_cast<off_t>(kTesselAmMaxFile)) {
        fabprobe::Print("%s [ExportAPI] tesselam json file exceeds 4K - going to ignore it", kTag);
        return nullptr;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        fabprobe::Print("%s [ERROR] Failed to open file %s.  Error: %s", kTag, path, strerror(errno));
        return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    auto* text = static_cast<char*>(calloc(1, size + 1));
    if (!text) {
        fclose(file);
        return nullptr;
    }
    // At most the size found, even when the file grew meanwhile.
    const size_t got = fread(text, 1, size, file);
    fclose(file);
    if (got < size)
        fabprobe::Print("%s [ERROR] Failed to read %d bytes of file. \n", kTag, static_cast<int>(size));
    return text;
}

int convert_json_to_struct(const tessel_am_events_extra_t* extra, const char* text, uint8_t* record)
{
    std::optional<zur::json::Document> document = zur::json::TryParse(text ? text : "");
    if (!document || !document->is_object()) {
        fabprobe::Print("%s Error: Failed to parse JSON string", kTag);
        fabprobe::Print("%s %s", kTag, text ? text : "");
        return -1;
    }
    for (uint32_t i = 0; i < extra->field_count && i < kTesselAmFields; ++i) {
        const tessel_am_field_layout_t& f = extra->layout[i];
        uint8_t* at = record + f.offset;
        const zur::json::Document* value = zur::json::DotGet(*document, kFields[i].description);
        const bool number = value && value->is_number();
        const double d = number ? value->get<double>() : 0.0;
        switch (f.type) {
        case 'c':
            if (!value) break;
            memset(at, 0, f.length);
            if (value->is_string()) {
                const std::string& s = value->get_ref<const std::string&>();
                memcpy(at, s.data(), s.size() < f.length ? s.size() : f.length);
            }
            break;
        case 'd': memcpy(at, &d, sizeof(d)); break;
        case 'f': {
            const float v = static_cast<float>(d);
            memcpy(at, &v, sizeof(v));
            break;
        }
        case 'u': {
            const uint64_t v = ToUnsigned(d);
            memcpy(at, &v, sizeof(v));
            break;
        }
        default: break;
        }
    }
    return 1;
}

bool StartTesselAMReceiver(void)
{
    global_tessel_am_data_context_t* ctx = global_ctx_tessel_am_data;
    auto* extra =
        ctx && ctx->provider ? static_cast<tessel_am_events_extra_t*>(ctx->provider->data) : nullptr;
    if (!extra || g_worker.joinable()) return false;
    try {
        g_worker = std::thread(tessel_thread_func, extra);
    } catch (const std::system_error& e) {
        fabprobe::Print("%s [TESSEL Receiver] failed to start pthread with code %d\n", kTag,
                        e.code().value());
        return false;
    }
    return true;
}

bool StopTesselAMReceiver(void)
{
    global_tessel_am_data_context_t* ctx = global_ctx_tessel_am_data;
    auto* extra =
        ctx && ctx->provider ? static_cast<tessel_am_events_extra_t*>(ctx->provider->data) : nullptr;
    if (extra) {
        std::lock_guard<std::mutex> lock(g_wake_mutex);
        extra->running = 0;
    }
    g_wake.notify_all();
    return true;
}

void init_tessel_am_plugin(void)
{
    fabprobe::Print("%s init_tessel_am_plugin", kTag);
    if (global_ctx_tessel_am_data) return;
    auto* ctx =
        static_cast<global_tessel_am_data_context_t*>(calloc(1, sizeof(global_tessel_am_data_context_t)));
    if (!ctx) {
        fabprobe::Print("%s Failed to allocate global_tessel_am_data_context_t", kTag);
        return;
    }
    bool ok = false;
    do {
        ctx->params = create_tessel_am_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to allocate tessel_am data params", kTag);
            break;
        }
        fabprobe::Print("%s Read tessel_am data params", kTag);
        ctx->provider = get_tessel_am_data_provider();
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        fabprobe::Print("%s tessel_am data params provider initialized", kTag);
        ctx->context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->context) {
            fabprobe::Print("%s Failed to create TESSEL AM context", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        destroy_tessel_am_plugin(ctx);
        return;
    }
    fabprobe::Print("%s Creating TESSEL_AM zur api context", kTag);
    char source[] = "tessel_am";
    zur_api_params_t copy{};
    clone_event_params(ctx->params, source, &copy);
    ctx->write_context = zur_api_clone_context(ctx->context, &copy);
    {
        std::lock_guard<std::mutex> lock(g_tessel_mutex);
        global_ctx_tessel_am_data = ctx;
    }
    if (!ctx->write_context) {
        fabprobe::Print("%s Failed to allocate a cloned event context", kTag);
        return;
    }
    StartTesselAMReceiver();
}

void init_iter_tessel_am_plugin(uint64_t iteration_timestamp)
{
    fabprobe::Print("%s entered: init_iter_tessel_am_plugin()\n", kTag);
    global_tessel_am_data_context_t* ctx = global_ctx_tessel_am_data;
    if (!ctx) return;
    zur_api_ipc_connect_if_needed(ctx->context);
    ctx->iteration_timestamp = iteration_timestamp;
}

void export_tessel_am_plugin_end(void)
{
    fabprobe::Print("%s entered export_tessel_am_plugin_end()", kTag);
}

void finalize_tessel_am_plugin(void)
{
    if (!global_ctx_tessel_am_data) return;
    // The worker's writes take the plug-in lock: it is joined without it.
    StopTesselAMReceiver();
    if (g_worker.joinable()) g_worker.join();
    std::lock_guard<std::mutex> lock(g_tessel_mutex);
    global_tessel_am_data_context_t* ctx = global_ctx_tessel_am_data;
    global_ctx_tessel_am_data = nullptr;
    destroy_tessel_am_plugin(ctx);
}
