// Collection parameters of one section and the thread that runs it.

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "adhoc/zur_ad_hoc_runner_files.h"
#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_root.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "counters/zur_plugin_runner_context.h"

namespace zur::ad_hoc_runner {

namespace {

std::atomic<NowFunction> schedule_clock{nullptr};
std::mutex base_mutex;
std::string default_data_root_base = "/tmp/zur_ad_hoc_runner";

std::string DefaultDataRootBase()
{
    std::lock_guard<std::mutex> lock(base_mutex);
    return default_data_root_base;
}

} // namespace

void SetScheduleClock(NowFunction now)
{
    schedule_clock = now;
}

uint64_t ScheduleNow()
{
    NowFunction now = schedule_clock.load();
    return now ? now() : zur_take_timestamp();
}

void SetDefaultDataRootBase(const std::string& base)
{
    std::lock_guard<std::mutex> lock(base_mutex);
    default_data_root_base = base;
}

ProviderLibrary FindProviderLibrary(const std::string& provider, std::string& path)
{
    // Only files of the providers directory may match.
    if (provider.empty() || provider.find('\0') != std::string::npos ||
        provider.find_first_of("/\\*?[") != std::string::npos || provider.find("..") != std::string::npos)
        return ProviderLibrary::kInvalidName;
    char* root = zur_get_zur_root_path("/lib/providers");
    if (!root) return ProviderLibrary::kNoFolder;
    const std::string directory = root;
    free(root);
    if (directory.size() >= 256) return ProviderLibrary::kPathTooLong;
    char pattern[256];
    const int length =
        snprintf(pattern, sizeof(pattern), "%s/lib*%s*provider.so", directory.c_str(), provider.c_str());
    if (length < 0) return ProviderLibrary::kPatternFailed;
    if (length > 254) return ProviderLibrary::kPathTooLong;
    glob_t found{};
    const int status = glob(pattern, GLOB_TILDE | GLOB_ERR, nullptr, &found);
    ProviderLibrary result = ProviderLibrary::kFound;
    if (status != 0 || found.gl_pathc == 0)
        result = ProviderLibrary::kNotFound;
    else if (found.gl_pathc > 1)
        result = ProviderLibrary::kAmbiguous;
    else
        path = found.gl_pathv[0];
    globfree(&found);
    return result;
}

namespace {

// Today's local date at h:m:s, in microseconds.
bool LocalToday(int hour, int minute, int second, uint64_t& out)
{
    const uint64_t now = ScheduleNow();
    time_t seconds = static_cast<time_t>(now / 1000000);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return false;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t result = mktime(&local);
    if (result == static_cast<time_t>(-1)) return false;
    out = static_cast<uint64_t>(result) * 1000000;
    return true;
}

bool SetProviderLibrary(zur_ad_hoc_collection_t* c)
{
    const char* provider = zur_dict_get(c->params, "provider");
    if (!provider || !*provider) {
        zur_log_error("[Ad-Hoc Runner] Provider name is missing for %s", c->name);
        return false;
    }
    std::string path;
    switch (FindProviderLibrary(provider, path)) {
    case ProviderLibrary::kFound: break;
    case ProviderLibrary::kInvalidName:
        zur_log_error("[Ad-Hoc Runner] Invalid provider name '%s' for %s", provider, c->name);
        return false;
    case ProviderLibrary::kNoFolder:
        zur_log_error("[Ad-Hoc Runner] Failed to get providers directory");
        return false;
    case ProviderLibrary::kPatternFailed:
        zur_log_error("[Ad-Hoc Runner] Failed to create template for plugin file");
        return false;
    case ProviderLibrary::kPathTooLong: zur_log_error("[Ad-Hoc Runner] Path size is too large"); return false;
    case ProviderLibrary::kNotFound:
        zur_log_error("[Ad-Hoc Runner] Failed to find plugin file for %s", provider);
        return false;
    case ProviderLibrary::kAmbiguous:
        zur_log_error("[Ad-Hoc Runner] Found multiple plugin files for %s. Please use a more specific name",
                      provider);
        return false;
    }
    const bool stored = zur_dict_add(c->params, "so-lib-name", path.c_str());
    if (!stored) zur_log_error("[Ad-Hoc Runner] Failed to set plugin path in parameters");
    return stored;
}

// Decides the active mark; never rejects the file.
void SetSchedule(zur_ad_hoc_collection_t* c)
{
    uint64_t start = 0;
    if (!parse_collection_time(c->params, "start-time", c->name, &start)) start = ScheduleNow();
    c->start_time = start;
    c->active = false;
    const char* sample_text = zur_dict_get(c->params, "sample-time-us");
    if (!sample_text) {
        zur_log_error("[Ad-Hoc Runner] collection sample-time-us is missing for %s", c->name);
        return;
    }
    const int32_t sample = static_cast<int32_t>(strtoll(sample_text, nullptr, 10));
    if (sample < 1) {
        zur_log_error("[Ad-Hoc Runner] Invalid sample-time-us for %s", c->name);
        return;
    }
    const uint64_t now = ScheduleNow();
    if (const char* iterations_text = zur_dict_get(c->params, "num-iterations")) {
        unsigned long iterations = 0;
        if (!string_to_unsigned_long(iterations_text, &iterations)) {
            zur_log_error("[Ad-Hoc Runner] Failed to convert number of iterations for %s", c->name);
            return;
        }
        unsigned long long span = 0, end = 0;
        const bool overflow =
            __builtin_mul_overflow(static_cast<unsigned long long>(sample), iterations, &span) ||
            __builtin_add_overflow(static_cast<unsigned long long>(start), span, &end);
        if (overflow || end <= now) {
            zur_log_error(
                "[Ad-Hoc Runner] Already passed %s end time / Possible overflow due to a too far end-time?",
                c->name);
            return;
        }
        c->active = true;
        return;
    }
    uint64_t end = 0;
    if (parse_collection_time(c->params, "end-time", c->name, &end)) {
        if (end <= start) {
            zur_log_info("[Ad-Hoc Runner] Session %s start-time=%lu is after end-time=%lu. Interpreting as "
                         "stop signal",
                         c->name, static_cast<unsigned long>(start), static_cast<unsigned long>(end));
            return;
        }
        if (end < now) {
            zur_log_info(
                "[Ad-Hoc Runner] Session %s end time already passed (end-time=%lu <= now=%lu). Interpreting "
                "as stop signal",
                c->name, static_cast<unsigned long>(end), static_cast<unsigned long>(now));
            return;
        }
        if (end - start < static_cast<uint64_t>(sample)) {
            zur_log_error("[Ad-Hoc Runner] Invalid number of iterations for %s", c->name);
            return;
        }
        char text[32];
        snprintf(text, sizeof(text), "%lu",
                 static_cast<unsigned long>((end - start) / static_cast<uint64_t>(sample)));
        if (!zur_dict_add(c->params, "num-iterations", text)) {
            zur_log_error("[Ad-Hoc Runner] Failed to set number of samples for %s", c->name);
            return;
        }
        c->active = true;
        return;
    }
    zur_log_error("[Ad-Hoc Runner] Cannot define end time of %s. Please set end-time or num-iterations",
                  c->name);
}

// The shared default root: ours and private, or refused.
bool PrepareDefaultRoot(const std::string& base)
{
    if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        zur_log_error("[Ad-Hoc Runner] Cannot create default data root %s: %s", base.c_str(),
                      strerror(errno));
        return false;
    }
    struct stat info {};
    if (lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        zur_log_error("[Ad-Hoc Runner] Refusing default data root %s: not a directory (a link?)",
                      base.c_str());
        return false;
    }
    if (info.st_uid != geteuid() && info.st_uid != 0) {
        zur_log_error("[Ad-Hoc Runner] Refusing default data root %s: owned by another user (uid %u)",
                      base.c_str(), static_cast<unsigned>(info.st_uid));
        return false;
    }
    return true;
}

bool SetDataRoot(const char* path, zur_ad_hoc_collection_t* c, Context* context)
{
    if (const char* root = zur_dict_get(c->params, "data-root")) {
        // The remote file is written by configuration commands too: it may
        // only name the places a request may.
        if (context && path && context->config().remote_config_file == path &&
            !context->isAllowedDataRoot(root)) {
            zur_log_error("[Ad-Hoc Runner] data-root %s of %s is outside the ad-hoc data directory", root,
                          c->name);
            c->active = false;
        }
        return true;
    }
    const std::string name = c->name;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "..") {
        zur_log_error("[Ad-Hoc Runner] Invalid collection name '%s' for default data root", c->name);
        return false;
    }
    const std::string base = DefaultDataRootBase();
    char text[256];
    const int length = name.empty() ? snprintf(text, sizeof(text), "%s/data/%llu", base.c_str(),
                                               static_cast<unsigned long long>(kUnboundCollectionId))
                                    : snprintf(text, sizeof(text), "%s/data/%s/%llu", base.c_str(), c->name,
                                               static_cast<unsigned long long>(kUnboundCollectionId));
    if (length < 0 || length >= 256) {
        zur_log_error("[Ad-Hoc Runner] Failed to create default data root for '%s'", c->name);
        return false;
    }
    if (!PrepareDefaultRoot(base)) {
        zur_log_error("[Ad-Hoc Runner] Failed to create default data root for '%s'", c->name);
        return false;
    }
    if (!zur_dict_add(c->params, "data-root", text)) {
        zur_log_error("[Ad-Hoc Runner] Failed to set default data root for '%s'", c->name);
        return false;
    }
    return true;
}

struct CollectionId {
    uint64_t id = 0;
    bool ok = true;
};

CollectionId ReadCollectionId(zur_ad_hoc_collection_t* c, bool required)
{
    const char* text = zur_dict_get(c->params, "collection-id");
    if (!text) {
        if (required) {
            zur_log_error(
                "[Ad-Hoc Runner] Transient provider options are required but collection-id is missing for %s",
                c->name);
            return {0, false};
        }
        return {};
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    if (!*text || *end || errno == ERANGE || *text == '-') {
        zur_log_error("[Ad-Hoc Runner] Invalid collection-id '%s' for %s", text, c->name);
        return {0, !required};
    }
    return {value, true};
}

void Report(zur_ad_hoc_collection_t* c, zur_ad_hoc_runner_collection_state_t state)
{
    zur_ad_hoc_runner_collection_notification_t notification{state, zur_dict_get(c->params, "data-root")};
    zur_ad_hoc_runner_context_notify(ToHandle(c->context), &notification);
}

void ReleaseRunnerContext(zur_ad_hoc_collection_t* c, zur_plugin_runner_context_t* plugin)
{
    {
        std::lock_guard<std::mutex> lock(c->thread_lock);
        c->runner_context = nullptr;
    }
    zur_plugin_runner_destroy_context(plugin);
}

std::string TimeText(uint64_t timestamp)
{
    char* text = zur_timestamp_to_string(timestamp);
    if (!text) return {};
    std::string result = text;
    free(text);
    return result;
}

void EndHandshake(zur_ad_hoc_collection_t* c)
{
    std::lock_guard<std::mutex> lock(c->thread_lock);
    if (!c->active) return; // the stopper joins us
    try {
        if (c->thread.joinable()) c->thread.detach();
    } catch (const std::exception&) {
        zur_log_warning("[Ad-Hoc Runner] Failed to detach thread for %s", c->name);
    }
}

} // namespace

} // namespace zur::ad_hoc_runner

using namespace zur::ad_hoc_runner;

bool parse_collection_time(const zur_custom_options* params, const char* key, const char* name,
                           uint64_t* time)
{
    const char* value = zur_dict_get(params, key);
    if (!value) {
        zur_log_debug("[Ad-Hoc Runner] [%s] collection: '%s' is missing", name ? name : "", key);
        return false;
    }
    const size_t first_line = strcspn(value, "\n");
    int hour = 0, minute = 0, second = 0;
    if (first_line == 5 && sscanf(value, "%d:%d", &hour, &minute) == 2 && hour >= 0 && hour <= 23 &&
        minute >= 0 && minute <= 59) {
        uint64_t today = 0;
        const uint64_t now = ScheduleNow();
        if (LocalToday(hour, minute, static_cast<int>((now / 1000000) % 60), today)) {
            *time = today;
            return true;
        }
    }
    if (first_line == 8 && sscanf(value, "%d:%d:%d", &hour, &minute, &second) == 3 && hour >= 0 &&
        hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59) {
        uint64_t today = 0;
        if (LocalToday(hour, minute, second, today)) {
            *time = today;
            return true;
        }
    }
    errno = 0;
    char* end = nullptr;
    const long long integer = strtoll(value, &end, 10);
    if (end == value || errno == ERANGE) return false;
    if (*end == '\0') {
        // Blanks and a sign are not part of the number's length.
        const char* first_digit = value;
        while (*first_digit && !(*first_digit >= '0' && *first_digit <= '9'))
            ++first_digit;
        const size_t digits = static_cast<size_t>(end - first_digit);
        *time = digits <= 10 ? static_cast<uint64_t>(integer) * 1000000 : static_cast<uint64_t>(integer);
        return true;
    }
    if (*end == '.' || *end == ',') {
        char* fraction_end = nullptr;
        const double fraction = strtod(end, &fraction_end);
        if (fraction_end == end) return false;
        *time = static_cast<uint64_t>((static_cast<double>(integer) + fraction) * 1000000.0);
        return true;
    }
    return false;
}

bool set_collection_required_fields(const char* path, zur_ad_hoc_collection_t* c, Context* context)
{
    if (!c || !c->name) {
        zur_log_error("[Ad-Hoc Runner] collection name is missing");
        return false;
    }
    if (!c->params) {
        zur_log_error("[Ad-Hoc Runner] Missing parameters (%s)", c->name);
        return false;
    }
    c->path = path;
    if (!zur_dict_get(c->params, "so-lib-name") && !SetProviderLibrary(c)) {
        zur_log_error("[Ad-Hoc Runner] Failed to set plugin path of %s", c->name);
        return false;
    }
    SetSchedule(c);
    if (!SetDataRoot(path, c, context)) {
        zur_log_error("[Ad-Hoc Runner] Failed to set data root of %s", c->name);
        return false;
    }
    if (!zur_dict_get(c->params, "file-write") && !zur_dict_add(c->params, "file-write", "false")) {
        zur_log_error("[Ad-Hoc Runner] Failed to set %s parameter", "file-write");
        zur_log_error("[Ad-Hoc Runner] Failed to set file-write parameter for %s", c->name);
        return false;
    }
    if (!zur_dict_add(c->params, "set-logger", "false")) {
        zur_log_error("[Ad-Hoc Runner] Failed to disable plugin runner logger for %s", c->name);
        return false;
    }
    if (!zur_dict_add(c->params, "log-iterations", "false")) {
        zur_log_error("[Ad-Hoc Runner] Failed to disable logging iterations for %s", c->name);
        return false;
    }
    uint64_t hang_ms = 1000;
    if (const char* text = zur_dict_get(c->params, "hang-sleep-time-msec")) {
        const int32_t value = static_cast<int32_t>(strtoll(text, nullptr, 10));
        if (value >= 1 && value <= 1000)
            hang_ms = static_cast<uint64_t>(value);
        else
            zur_log_warning(
                "[Ad-Hoc Runner] Invalid hang_sleep_time value '%s'. Expected integer in [1, 1000]", text);
    }
    c->hang_sleep = hang_ms * 1000;
    c->context = context;
    return true;
}

bool add_provider_option_from_section(const char* key, const char* value, void* plugin)
{
    if (!key || !value || !plugin) return false;
    static constexpr char kProvider[] = "provider.";
    if (strncmp(key, kProvider, sizeof(kProvider) - 1) != 0) return true;
    return zur_plugin_runner_add_plugin_option(static_cast<zur_plugin_runner_context_t*>(plugin),
                                               key + sizeof(kProvider) - 1, value);
}

void zur_ad_hoc_runner_collection_main(zur_ad_hoc_collection_t* c)
{
    if (!c) {
        zur_log_error("[Ad-Hoc Runner] Invalid collection argument");
        return;
    }
    zur_set_thread_name("%s", c->name);
    zur_plugin_runner_context_t* plugin = zur_plugin_runner_init_context(nullptr, nullptr);
    bool ready = plugin != nullptr;
    if (!plugin) zur_log_error("[Ad-Hoc Runner] Failed to initialize plugin runner context");
    if (ready && !internal_zur_api_plugin_runner_set_custom_params(plugin, c->params)) {
        zur_log_error("[Ad-Hoc Runner] Failed to set custom parameters for plugin runner");
        ready = false;
    }
    if (ready && !zur_dict_enum(c->params, add_provider_option_from_section, plugin)) {
        zur_log_error("[Ad-Hoc Runner] Failed to copy collection parameters to zur api parameters");
        ready = false;
    }
    if (ready) {
        const bool required = zur_dict_get(c->params, "transient-provider-options-required") != nullptr;
        const CollectionId id = ReadCollectionId(c, required);
        if (!id.ok) {
            ready = false;
        } else if (!zur_ad_hoc_runner_context_inject_transient_provider_options(ToHandle(c->context), id.id,
                                                                                plugin, required)) {
            zur_log_error("[Ad-Hoc Runner] Failed to inject transient provider options for %s", c->name);
            ready = false;
        }
    }
    if (!ready) {
        zur_plugin_runner_destroy_context(plugin);
        zur_log_error("[Ad-Hoc Runner] Failed to setup plugin runner context for %s", c->name);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(c->thread_lock);
        c->runner_context = plugin;
    }
    const std::string start_text = TimeText(c->start_time);
    if (c->start_time + 1000000 > ScheduleNow()) {
        if (ScheduleNow() + c->hang_sleep < c->start_time && c->active && !start_text.empty())
            zur_log_info("[Ad-Hoc Runner] Waiting for start time of %s (%s)", c->name, start_text.c_str());
        while (c->active && ScheduleNow() + c->hang_sleep < c->start_time)
            std::this_thread::sleep_for(std::chrono::microseconds(c->hang_sleep));
        if (!c->active) {
            ReleaseRunnerContext(c, plugin);
            return;
        }
    }
    struct stat info {};
    if (!c->path || stat(c->path, &info) != 0) {
        zur_log_debug("[Ad-Hoc Runner] Stat failed on config file %s right before session start. Skipping "
                      "collection %s",
                      c->path ? c->path : "", c->name);
        ReleaseRunnerContext(c, plugin);
        EndHandshake(c);
        return;
    }
    // A provider that did not start is not driven; both reports still go
    // out so that the collection ends.
    const int started = zur_plugin_runner_start(plugin);
    Report(c, ZUR_AD_HOC_COLLECTION_STARTED);
    zur_log_info("[Ad-Hoc Runner] Starting collection of %s", c->name);
    if (started != 0) {
        zur_log_error("[Ad-Hoc Runner] Provider of %s failed to start (%d); skipping its loop", c->name,
                      started);
    } else if (zur_plugin_runner_is_self_managed(plugin)) {
        const uint32_t timeout = zur_plugin_runner_get_auto_stop_timeout(plugin);
        zur_log_info("[Ad-Hoc Runner] Provider %s is self-managed, waiting for stop signal (timeout=%lus)",
                     c->name, static_cast<unsigned long>(timeout));
        zur_plugin_runner_wait_for_stop(plugin, 500000, timeout);
    } else {
        zur_plugin_runner_do_loop(plugin, nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(c->thread_lock);
        c->runner_context = nullptr;
    }
    zur_log_info("[Ad-Hoc Runner] Finished collection of %s started at %s", c->name,
                 start_text.empty() ? "unknown time" : start_text.c_str());
    zur_plugin_runner_stop(plugin);
    zur_plugin_runner_destroy_context(plugin);
    Report(c, ZUR_AD_HOC_COLLECTION_ENDED);
    EndHandshake(c);
}
