// Exporter plug-in fixture, one file per case by compile definitions. It
// reports what the manager calls through the host's logger ("[fx NAME]
// ...") and takes its behaviour from options under its prefix:
// fail-start, fail-progress, interval, active, count-file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "exporters/zur_exporter_api.h"

#ifndef FX_PREFIX
// With an empty prefix the options are looked up by their bare names, and Create copies nothing
// into config.
#define FX_PREFIX ""
#endif
#ifndef FX_KEYS
#define FX_KEYS
#endif

namespace {

// State of one exporter instance, made by Create and released by Destroy. It owns both
// dictionaries; options is a full copy, config holds the matching entries only.
struct Handle {
    zur_custom_options* options = nullptr;
    zur_custom_options* config = nullptr; // the entries under the prefix
    std::string label;
    std::atomic<unsigned long> pages{0}; // read by statistics on other threads
};

// Looks up the prefix joined to the name, so a prefix of "a-" turns "interval" into "a-interval".
// A missing entry and an empty one both come back as "", which lets callers compare without a null
// check.
std::string Option(const zur_custom_options* options, const char* name)
{
    const std::string key = std::string(FX_PREFIX) + name;
    const char* value = zur_dict_get(options, key.c_str());
    return value ? value : "";
}

// The returned text belongs to the handle and must not be used after Destroy. A null handle is
// shown as "-", so calls made without an instance can still be logged.
const char* Label(zur_exporter_handle_t handle)
{
    return handle ? static_cast<Handle*>(handle)->label.c_str() : "-";
}

[[maybe_unused]] zur_exporter_handle_t Create(const zur_custom_options* options)
{
#ifdef FX_NULL_CREATE
    (void)options;
    zur_log_info("[fx %s] create null", FX_API_NAME);
    return nullptr;
#else
    auto* handle = new Handle();
    // Start, Progress, Interval and Statistics read options after Create has returned, so the
    // handle keeps its own copy. A null input becomes an empty dictionary.
    handle->options = options ? zur_dict_dup(options) : zur_dict_create();
    handle->label = Option(options, "label");
    if (handle->label.empty()) handle->label = FX_API_NAME;
    handle->config = zur_dict_create();
    // The callback below captures nothing, so the handle and the growing log text reach it through
    // the user pointer.
    struct Scan {
        Handle* handle;
        std::string text;
    } scan{handle, {}};
    zur_dict_enum(
        options,
        [](const char* key, const char* value, void* user) {
            // An empty prefix would match every key with strncmp, so it is ruled out first.
            // Matching keys go into config with the prefix still on them.
            if (FX_PREFIX[0] && strncmp(key, FX_PREFIX, strlen(FX_PREFIX)) == 0) {
                auto* s = static_cast<Scan*>(user);
                s->text += ' ';
                s->text += key;
                s->text += '=';
                s->text += value ? value : "";
                zur_dict_add(s->handle->config, key, value);
            }
            return true;
        },
        &scan);
    // One line carries the label and every matched entry as " key=value", in the order the
    // enumeration delivered them.
    zur_log_info("[fx %s] create %s%s", FX_API_NAME, handle->label.c_str(), scan.text.c_str());
    return handle;
#endif
}

bool Start(zur_exporter_handle_t handle)
{
    zur_log_info("[fx %s] start %s", FX_API_NAME, Label(handle));
    // Fails only for a real handle whose fail-start option is exactly "1"; a null handle starts
    // successfully.
    return !(handle && Option(static_cast<Handle*>(handle)->options, "fail-start") == "1");
}

[[maybe_unused]] bool Progress(zur_exporter_handle_t handle, const zur_data_page_t* page,
                               const zur_exporter_schema_manager_t*)
{
    // The page's first-of-cycle flag and the wall clock, for gap checks.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The precision in %.16s stops after 16 characters, so a tag filling that length needs no
    // terminator. The time is in microseconds: 2 s and 500000 ns give 2000500.
    zur_log_info("[fx %s] progress %s %.16s first=%u at=%llu", FX_API_NAME, Label(handle), page->source_tag,
                 page->flags & 1u,
                 static_cast<unsigned long long>(now.tv_sec) * 1000000ull +
                     static_cast<unsigned long long>(now.tv_nsec) / 1000ull);
    if (!handle) return true;
    auto* h = static_cast<Handle*>(handle);
    // Counted before fail-progress is looked at, so a call that reports failure is included in the
    // count.
    ++h->pages;
    const std::string count_file = Option(h->options, "count-file");
    if (!count_file.empty()) {
        // Rewritten whole, so a reader sees the last count.
        const std::string temporary = count_file + ".tmp";
        if (FILE* file = fopen(temporary.c_str(), "w")) {
            fprintf(file, "%lu\n", h->pages.load());
            fclose(file);
            // The file is closed first so its text is flushed; the rename then swaps it in as one
            // step, and a reader finds either the old count or the new one.
            rename(temporary.c_str(), count_file.c_str());
        }
    }
    return Option(h->options, "fail-progress") != "1";
}

void Stop(zur_exporter_handle_t handle)
{
    zur_log_info("[fx %s] stop %s", FX_API_NAME, Label(handle));
}

void Destroy(zur_exporter_handle_t handle)
{
    // Logged before the null check, so destroying a null handle leaves a line too, and before the
    // delete, since the label lives in the handle.
    zur_log_info("[fx %s] destroy %s", FX_API_NAME, Label(handle));
    auto* h = static_cast<Handle*>(handle);
    if (!h) return;
    zur_dict_delete(h->options);
    zur_dict_delete(h->config);
    delete h;
}

void SetStorage(zur_exporter_handle_t handle, void* storage)
{
    zur_log_info("[fx %s] storage %s %s", FX_API_NAME, Label(handle), storage ? "set" : "null");
}

int Interval(zur_exporter_handle_t handle)
{
    // A missing interval yields "", which atoi turns into 0, the same answer as for a null handle.
    return handle ? atoi(Option(static_cast<Handle*>(handle)->options, "interval").c_str()) : 0;
}

[[maybe_unused]] const zur_custom_options* Config(zur_exporter_handle_t handle)
{
    // The handle keeps ownership, so the dictionary is gone after Destroy.
    return handle ? static_cast<Handle*>(handle)->config : nullptr;
}

// Apart from the live page count and is_active, the fields get fixed values that all differ, so a
// reader that mixes up two fields shows a wrong number.
[[maybe_unused]] bool Statistics(zur_exporter_handle_t handle, zur_exporter_statistics_t* out)
{
    auto* h = static_cast<Handle*>(handle);
    out->exported_pages = h ? h->pages.load() : 0;
    out->exported_bytes = 4096;
    out->dropped_pages = 1;
    out->dropped_bytes = 2;
    out->bytes_before_compression = 3;
    out->requests_sent = 4;
    out->requests_failed = 5;
    out->writer_queue_drops = 6;
    out->blocks_serialized = 7;
    out->serialization_time_us = 8;
    out->avg_post_latency_ms = 1.5;
    out->speed_bytes_per_sec = 10.25;
    out->active_time_us = 9;
    out->idle_time_us = 10;
    out->is_active = h && Option(h->options, "active") == "1";
    return true;
}

// The engine's table with room for its inline keys.
struct Table {
    uint32_t version;
    const char* name;
    const char* description;
    // Taking the pointer types from the engine's own struct makes a changed signature in the
    // header a compile error at the table below.
    decltype(zur_exporter_api_t::create) create;
    decltype(zur_exporter_api_t::start) start;
    decltype(zur_exporter_api_t::progress) progress;
    decltype(zur_exporter_api_t::stop) stop;
    decltype(zur_exporter_api_t::destroy) destroy;
    decltype(zur_exporter_api_t::get_config) get_config;
    decltype(zur_exporter_api_t::set_metadata_storage) set_metadata_storage;
    decltype(zur_exporter_api_t::export_interval) export_interval;
    decltype(zur_exporter_api_t::get_statistics) get_statistics;
    // Room for two keys and the closing null. FX_KEYS is pasted directly before that null, so a
    // non-empty list has to end with a comma.
    const char* keys[3];
};
// The entry function casts Table to the engine's type, which works only while the inline keys
// start at the same offset in both.
static_assert(offsetof(Table, keys) == offsetof(zur_exporter_api_t, keys), "keys inline");

const Table table = {
    1u, // 1.0.0
#ifdef FX_NO_NAME
    nullptr,
#else
    FX_API_NAME,
#endif
    "fixture " FX_API_NAME,
#if defined(FX_NO_CREATE)
    nullptr,
#else
    Create,
#endif
    Start,
#ifdef FX_NO_PROGRESS
    nullptr,
#else
    Progress,
#endif
    Stop,
    Destroy,
#ifdef FX_CONFIG
    Config,
#else
    nullptr,
#endif
    SetStorage,
    Interval,
#ifdef FX_STATS
    Statistics,
#else
    nullptr,
#endif
    {FX_KEYS nullptr},
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) bool zur_register_logger(zur_logger_ctx_t* ctx)
{
    return _zur_register_logger(ctx);
}

#ifndef FX_NO_ENTRY
__attribute__((visibility("default"))) const zur_exporter_api_t* zur_exporter_get_api(void)
{
#ifdef FX_NULL_API
    return nullptr;
#else
    // The table is static and constant, so each call returns the same pointer and the caller has
    // nothing to free.
    return reinterpret_cast<const zur_exporter_api_t*>(&table);
#endif
}
#endif

#ifdef FX_HAS_PREFIX
// Exported under its own switch, so a build can use FX_PREFIX for its options without announcing
// it to the host.
__attribute__((visibility("default"))) const char* zur_exporter_get_opts_prefix(void)
{
    return FX_PREFIX;
}
#endif
}
