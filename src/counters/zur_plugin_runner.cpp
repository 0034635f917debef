/*
 * Runs one telemetry provider on a thread of its own. Initialize builds the provider and a private
 * type system; a counter provider is wrapped in a counters plug-in, so that the thread drives both
 * kinds through the same callbacks, using driven_. The thread waits for the context, initialises
 * the provider, sets up pages, starts the provider and fills pages until running_ turns false.
 * Pattern changes and Resume only mark a restart; RestartPlugin carries it out by building a new
 * runner from the old one's settings, because a runner starts its thread only once.
 */
#include "counters/zur_plugin_runner.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "common/zur_convert.h"
#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "counters/zur_collector_services.h"
#include "counters/zur_counters_collector.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_push_based_telemetry.h"

// The counters test executables link without the collector context; the
// library always has it, and the runner tests link recording fakes.
#pragma weak zur_context_ready_to_feed_consumers
#pragma weak zur_context_write_schema
#pragma weak zur_context_is_standalone
#pragma weak zur_context_is_connected_to_yrn
#pragma weak zur_context_send_data_schema

namespace zur {

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

bool ContextReady(zur_context_t* context)
{
    return zur_context_ready_to_feed_consumers && zur_context_ready_to_feed_consumers(context);
}

// A missing symbol counts as standalone, while the other two helpers answer false in that case.
// The thread then skips the connection wait and the page registration.
bool ContextStandalone(zur_context_t* context)
{
    return !zur_context_is_standalone || zur_context_is_standalone(context);
}

bool ContextConnected(zur_context_t* context)
{
    return zur_context_is_connected_to_yrn && zur_context_is_connected_to_yrn(context);
}

// Appends "*:<p>" for every pattern present at the start that holds no ':'.
bool AddBarePrefixCompanions(zur_string_array_t** list)
{
    // Only patterns present on entry are visited, as the count is taken before the list grows. The
    // list is read through the double pointer on each turn because an append may replace the
    // array. For example "temp*" gains the companion "*:temp*", while "gpu:temp" stays alone.
    const uint64_t count = (*list)->count;
    for (uint64_t i = 0; i < count; ++i) {
        const char* pattern = (*list)->strings[i];
        if (!pattern || std::strchr(pattern, ':')) continue;
        const std::string companion = std::string("*:") + pattern;
        if (!zur_append_string_array(list, companion.c_str())) return false;
    }
    return true;
}

struct StringArrayDeleter {
    void operator()(zur_string_array_t* list) const { zur_free_string_array(list); }
};
using StringArrayPtr = std::unique_ptr<zur_string_array_t, StringArrayDeleter>;

} // namespace

// Only stores settings; the provider, the type system and the thread come with Initialize. An
// empty provider name falls back to the source tag. A null context throws, so the thread can later
// pass context_ on without testing it.
PluginRunner::PluginRunner(zur_context_t* context, const std::string& source_tag,
                           const std::string& provider_name, Constructor constructor, uint32_t buffer_size,
                           int64_t update_interval_us, int64_t sync_time_limit_s, int64_t init_loop_sleep_ms,
                           bool reload_required, bool aggregates,
                           std::optional<int64_t> internal_buffer_sync_interval_us,
                           float buffer_headroom_ratio, bool paused, std::vector<uint32_t> downsample_factors,
                           const std::string& include_patterns, const std::string& exclude_patterns)
    : constructor_(constructor), buffer_size_(buffer_size), sync_time_limit_s_(sync_time_limit_s),
      reload_required_(reload_required), aggregates_(aggregates),
      internal_buffer_sync_interval_us_(internal_buffer_sync_interval_us),
      downsample_factors_(std::move(downsample_factors)), buffer_headroom_ratio_(buffer_headroom_ratio),
      context_(context), update_interval_us_(update_interval_us), init_loop_sleep_ms_(init_loop_sleep_ms),
      paused_(paused), source_tag_(source_tag),
      provider_name_(provider_name.empty() ? source_tag : provider_name), include_patterns_(include_patterns),
      exclude_patterns_(exclude_patterns), last_feed_(Clock::now()), status_("Created")
{
    if (!context_) {
        zur_log_error("[plugin runner] [%s] Unable to get zur context", source_tag_.c_str());
        throw std::runtime_error("Unable to get zur context");
    }
}

// Carries over settings only: the new runner has no provider, type system, pages or thread yet,
// and the old one's restart mark is not passed along. The patterns are read through the locking
// getters because another thread may be changing them.
PluginRunner::PluginRunner(const PluginRunner& old, const zur_options_t*)
    : PluginRunner(old.context_, old.source_tag_, old.provider_name_, old.constructor_, old.buffer_size_,
                   old.update_interval_us_.load(), old.sync_time_limit_s_, old.init_loop_sleep_ms_,
                   old.reload_required_, old.aggregates_, old.internal_buffer_sync_interval_us_,
                   old.buffer_headroom_ratio_, old.paused_.load(), old.downsample_factors_,
                   old.GetCounterIncludePatterns(), old.GetCounterExcludePatterns())
{
}

// The thread must be joined before destroy(), since it works on the page managers and the type
// system that destroy() frees.
PluginRunner::~PluginRunner()
{
    Stop(true);
    destroy();
}

// Returns a malloc'ed copy that the caller frees together with its custom_options dictionary; any
// other pointer inside still belongs to the original options. An interval of 100000 us on a runner
// that is not paused adds "runtime-sample-interval-us" as "100000" and "runtime-plugin-enabled" as
// "1".
zur_options_t* PluginRunner::gen_plugin_opts(const zur_options_t* options) const
{
    const char* tag = source_tag_.c_str();
    auto* copy = static_cast<zur_options_t*>(std::malloc(sizeof(zur_options_t)));
    // Null options end here as well; free() accepts the null pointer left by a failed malloc.
    if (!copy || !options) {
        std::free(copy);
        zur_log_error("[plugin runner] [%s] Failed to allocate memory for plugin options", tag);
        return nullptr;
    }
    std::memcpy(copy, options, sizeof(zur_options_t));
    // The dictionary needs its own duplicate, because the struct copy shares the pointer and the
    // runtime keys added below would otherwise land in the caller's options.
    copy->custom_options = zur_dict_dup(options->custom_options);
    if (!copy->custom_options) {
        zur_log_error("[plugin runner] [%s] Failed to duplicate custom options", tag);
        std::free(copy);
        return nullptr;
    }
    const int64_t interval = update_interval_us_.load();
    const bool enabled = !paused_.load();
    const uint32_t batch = calculate_batch_size();
    bool ok =
        zur_dict_add(copy->custom_options, "runtime-sample-interval-us", std::to_string(interval).c_str());
    // The call stands left of "&& ok" so that it is made even when an earlier add failed; a single
    // test afterwards covers them all.
    ok = zur_dict_add(copy->custom_options, "runtime-plugin-enabled", enabled ? "1" : "0") && ok;
    if (internal_buffer_sync_interval_us_)
        ok = zur_dict_add(copy->custom_options, "runtime-expected-batch-size",
                          std::to_string(batch).c_str()) &&
             ok;
    if (!ok) {
        zur_log_error("[plugin runner] [%s] Failed to add runtime options to plugin opts", tag);
        zur_dict_delete(copy->custom_options);
        std::free(copy);
        return nullptr;
    }
    zur_log_debug("[plugin runner] [%s] Runtime opts: sample_interval=%ldus, enabled=%d, batch_size=%u", tag,
                  static_cast<long>(interval), enabled ? 1 : 0, batch);
    return copy;
}

// A counter constructor receives the whole options copy, an event constructor only the dictionary.
// A null constructor or a null record gives an empty result, so a stored provider is never a null
// pointer.
std::optional<PluginRunner::Provider> PluginRunner::construct_provider(const Constructor& constructor,
                                                                       const zur_options_t* options)
{
    zur_options_t* copy = gen_plugin_opts(options);
    if (!copy) {
        zur_log_error("[plugin runner] [%s] Failed to generate plugin options", source_tag_.c_str());
        return std::nullopt;
    }
    std::optional<Provider> result;
    if (const auto* counter = std::get_if<zur_construct_counter_provider_t>(&constructor)) {
        if (*counter)
            if (zur_provider_t* record = (*counter)(copy)) result = Provider{record};
    } else if (const auto* event = std::get_if<zur_construct_event_provider_t>(&constructor)) {
        if (*event)
            if (zur_event_provider_t* record = (*event)(copy->custom_options)) result = Provider{record};
    }
    // The provider must copy what it keeps.
    zur_dict_delete(copy->custom_options);
    std::free(copy);
    return result;
}

// Wraps the counter provider in a counters plug-in of the runner's own and applies the include and
// exclude patterns to its collector. On failure the objects made so far stay in the members, where
// destroy() releases them. driven_ is set only when every step has succeeded.
bool PluginRunner::InitializeCounters()
{
    const char* tag = source_tag_.c_str();
    auto* provider = std::get<zur_provider_t*>(*provider_);
    counters_plugin_ = zur_create_counters_plugin();
    if (!counters_plugin_) {
        zur_log_error("[plugin runner] [%s] Failed to create counters plugin", tag);
        return false;
    }
    if (!zur_counters_plugin_append_provider(counters_plugin_, provider)) {
        zur_log_error("[plugin runner] [%s] Failed to append provider to counters plugin", tag);
        return false;
    }
    zur_collector_t* collector = zur_counters_plugin_collector(counters_plugin_);
    if (!collector || !zur_collector_set_schema(collector, type_system_->counters_schema)) {
        zur_log_error("[plugin runner] [%s] Failed to set counters schema", tag);
        return false;
    }
    const std::string include = GetCounterIncludePatterns();
    const std::string exclude = GetCounterExcludePatterns();
    zur_string_array_t* include_list =
        zur_string_array_from_comma_separated_string(include.c_str(), include.size());
    zur_string_array_t* exclude_list =
        zur_string_array_from_comma_separated_string(exclude.c_str(), exclude.size());
    // Both lists get an owner before either is tested, so that one is freed when only the other
    // could not be split.
    StringArrayPtr include_owner(include_list);
    StringArrayPtr exclude_owner(exclude_list);
    if (!include_list || !exclude_list) {
        zur_log_error("[plugin runner] [%s] Failed to split resolved include/exclude CSVs", tag);
        return false;
    }
    const bool augmented = AddBarePrefixCompanions(&include_list) && AddBarePrefixCompanions(&exclude_list);
    // The appends may have moved the arrays.
    include_owner.release();
    // The owners let go without deleting, as their old addresses may already have been freed by an
    // append. They then take the current pointers before the result is tested, so the failing path
    // frees the lists too.
    exclude_owner.release();
    include_owner.reset(include_list);
    exclude_owner.reset(exclude_list);
    if (!augmented) {
        zur_log_error(
            "[plugin runner] [%s] Failed to augment include/exclude patterns with bare-prefix companions",
            tag);
        return false;
    }
    zur_log_string_array(ZUR_LOG_LEVEL_DEBUG, include_list, "[plugin runner] effective include ");
    zur_log_string_array(ZUR_LOG_LEVEL_DEBUG, exclude_list, "[plugin runner] effective exclude ");
    // An empty exclude list is passed as null, whereas the include list is passed even when it is
    // empty.
    if (!zur_collector_setup_counters(collector, include_list, exclude_list->count ? exclude_list : nullptr,
                                      ZUR_NAME_MATCHING_WILDCARD, true)) {
        zur_log_error("[plugin runner] [%s] Failed to setup counters", tag);
        return false;
    }
    log_counter_filter_outcome(include, exclude);
    uint8_t schema_id[ZUR_SCHEMA_ID_SIZE];
    if (!zur_type_system_fill_counter_schema_id(type_system_, schema_id)) {
        zur_log_error("[plugin runner] [%s] failed to fill counters schema ID", tag);
        return false;
    }
    driven_ = counters_plugin_;
    return true;
}

// Builds everything the thread needs and starts it last. True does not prove that a thread is
// running: a counter provider with nothing left to collect after filtering also returns true, with
// the status "No counters". After a false return the partly built members wait for destroy().
bool PluginRunner::Initialize(const zur_options_t* options)
{
    const char* tag = source_tag_.c_str();
    // Neither Stop nor destroy clears this flag, so a runner that has once started its thread
    // cannot be initialised again; a restart needs a new object.
    if (thread_started_) return false;
    provider_ = construct_provider(constructor_, options);
    if (!provider_) {
        zur_log_error("[plugin runner] [%s] Failed to construct provider", tag);
        return false;
    }
    type_system_ = zur_create_type_system();
    if (!type_system_) {
        zur_log_error("[plugin runner] [%s] Failed to create type system", tag);
        return false;
    }
    if (!aggregates_ && !zur_type_system_set_provider_name(type_system_, provider_name_.c_str()))
        zur_log_warning(
            "[plugin runner] [%s] Failed to tag counters schema with provider name; continuing with "
            "untagged schema (resolves per-group / \"counters\")",
            tag);
    if (source_tag_.empty()) {
        zur_log_error("[plugin runner] [%s] Invalid provider name - must be non-empty", tag);
        return false;
    }
    if (std::holds_alternative<zur_provider_t*>(*provider_)) {
        if (!InitializeCounters()) return false;
    } else if (std::holds_alternative<zur_event_provider_t*>(*provider_)) {
        driven_ = std::get<zur_event_provider_t*>(*provider_);
    } else {
        zur_log_error("[plugin runner] [%s] Invalid provider variant state in Initialize", tag);
        return false;
    }
    // The runner calls none of these three callbacks, so a provider that depends on them is
    // refused here instead of running without them.
    if (driven_->on_disable || driven_->on_enable || driven_->set_host_context) {
        zur_log_error("[plugin runner] [%s] set_user_data, wakeup or pause callback is not supported for "
                      "push-based telemetry",
                      tag);
        return false;
    }
    zur_log_info(
        "[plugin runner] [%s] Plugin runner starting [sync-time-limit=%lds, update-period=%ldms, "
        "buffer-size=%u, init-loop-sleep-duration=%ldms, paused=%d, internal-buffer-sync-interval=%ldus, "
        "buffer-headroom-ratio=%f]",
        tag, static_cast<long>(sync_time_limit_s_), static_cast<long>(update_interval_us_.load() / 1000),
        buffer_size_, static_cast<long>(init_loop_sleep_ms_), paused_.load() ? 1 : 0,
        static_cast<long>(internal_buffer_sync_interval_us_.value_or(0)),
        static_cast<double>(buffer_headroom_ratio_));
    const bool event = std::holds_alternative<zur_event_provider_t*>(*provider_);
    if (event || zur_collector_has_collectable_counters(zur_counters_plugin_collector(counters_plugin_))) {
        SetStatus("Initializing");
        // Must be set before the thread exists: its waiting loops test running_ first, and a false
        // value would let it fall through to "Initialization not completed".
        running_.store(true);
        thread_ = std::thread(&PluginRunner::telemetry_thread_main, this);
        thread_started_ = true;
        return true;
    }
    zur_log_info("[plugin runner] [%s] No counters to collect after filtering; not starting collection", tag);
    SetStatus("No counters");
    return true;
}

// Compares what each enabled component offers with what the filter left in the schema. Ten
// counters of which three match are logged as 10 available, 3 selected; a component without a
// group in the schema shows 0.
void PluginRunner::log_counter_filter_outcome(const std::string& include, const std::string& exclude) const
{
    const char* tag = source_tag_.c_str();
    zur_log_info("[plugin runner] [%s] Counter filter resolved [include=\"%s\", exclude=\"%s\"]", tag,
                 include.c_str(), exclude.c_str());
    const zur_collector_t* collector = zur_counters_plugin_collector(counters_plugin_);
    if (!collector || !collector->counters_schema || collector->num_providers == 0) return;
    // The first entry is enough, because InitializeCounters appends exactly one provider to this
    // collector.
    zur_provider_t* provider = collector->providers[0];
    const zur_counters_schema_t* schema = collector->counters_schema;
    for (uint16_t c = 0; provider && c < provider->num_components; ++c) {
        zur_component_t* component = provider->components ? provider->components[c] : nullptr;
        if (!component || !component->enabled) continue;
        const zur_counter_group_t* group = nullptr;
        for (uint32_t g = 0; g < schema->num_groups && !group; ++g)
            if (schema->groups[g] && schema->groups[g]->provider == provider &&
                schema->groups[g]->component == component)
                group = schema->groups[g];
        zur_log_info("[plugin runner] [%s] component %s/%s: %d available, %u selected after filtering", tag,
                     provider->name ? provider->name : "", component->name ? component->name : "",
                     component->num_counters, group ? group->num_counters : 0u);
        if (group && zur_log_enabled(ZUR_LOG_LEVEL_DEBUG))
            for (uint32_t i = 0; i < group->num_counters; ++i) {
                const zur_counter_info_t* counter = group->counters ? group->counters[i] : nullptr;
                zur_log_debug("[plugin runner] [%s]   selected: %s", tag,
                              counter && counter->name ? counter->name : "(null)");
            }
    }
}

// Returns when the time is up or as soon as running_ is false, also if it was false on entry. The
// predicate sends a spurious wake-up back to sleep for the rest of the time.
void PluginRunner::SleepWhileRunning(std::chrono::microseconds duration)
{
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, duration, [this] { return !running_.load(); });
}

// The order of the phases matters. The provider's initialize receives the type system, so hashes,
// schema and page managers follow it; pages are registered with a connected peer before start, and
// pages are filled only after start.
void PluginRunner::telemetry_thread_main()
{
    const char* tag = source_tag_.c_str();
    zur_set_thread_name("%s", tag);
    zur_log_debug("[plugin runner] [%s] Plugin runner thread started", tag);
    SetStatus("Waiting for context");
    zur_log_debug("[plugin runner] [%s] Waiting for zur context to be ready...", tag);

    const auto wait_start = Clock::now();
    while (running_.load() && !ContextReady(context_)) {
        const int64_t interval = update_interval_us_.load();
        if (interval >= 1) SleepWhileRunning(std::chrono::microseconds(interval));
    }
    zur_log_debug("[plugin runner] [%s] Zur context ready (took %ld ms)", tag, MsSince(wait_start));

    SetStatus("Initializing provider");
    const auto init_start = Clock::now();
    bool attempted = false;
    bool initialized = false;
    // A provider without an initialize callback skips this loop with attempted still false, and
    // the thread ends below. A failing one is tried again until it succeeds or the runner is
    // stopped.
    while (running_.load() && driven_->initialize) {
        zur_log_debug("[plugin runner] [%s] Initializing event provider...", tag);
        attempted = true;
        if (driven_->initialize(driven_, type_system_, nullptr, nullptr)) {
            zur_log_debug("[plugin runner] [%s] Event provider initialized (took %ld ms)", tag,
                          MsSince(init_start));
            initialized = true;
            break;
        }
        SetStatus("Retrying initialization");
        zur_log_debug(
            "[plugin runner] [%s] event provider initialization failed, waiting for next attempt in %ld ms",
            tag, static_cast<long>(init_loop_sleep_ms_));
        // The pause is cut into slices of at most 200 ms, with running_ tested between them. A
        // pause of 500 ms becomes about 200, 200 and 100 ms.
        const auto retry_at = Clock::now() + std::chrono::milliseconds(init_loop_sleep_ms_);
        while (running_.load() && Clock::now() < retry_at) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(retry_at - Clock::now());
            SleepWhileRunning(std::min<std::chrono::microseconds>(left, std::chrono::milliseconds(200)));
        }
    }
    if (!initialized && !attempted) {
        zur_log_debug("[plugin runner] [%s] Event provider initialization was not completed", tag);
        SetStatus("Initialization not completed");
        return;
    }

    // The hashes are refreshed after the provider has had the type system in hand and before the
    // schema is written from it. A schema that cannot be written is only warned about, and
    // collection goes on.
    zur_type_system_update_md5_hashes(type_system_);
    if (!zur_context_write_schema || !zur_context_write_schema(context_, type_system_))
        zur_log_warning("[plugin runner] [%s] Failed to write schema", tag);

    if (!init_page_manager()) {
        zur_log_error("[plugin runner] [%s] Failed to initialize page manager", tag);
        SetStatus("Page manager init failed");
        return;
    }
    zur_log_debug("[plugin runner] [%s] Page manager initialized", tag);

    if (ContextStandalone(context_)) {
        zur_log_debug("[plugin runner] [%s] zur context is standalone, skipping yrn registration", tag);
    } else if (running_.load()) {
        const auto link_start = Clock::now();
        SetStatus("Waiting for YRN connection");
        zur_log_debug("[plugin runner] [%s] Waiting for YRN connection...", tag);
        // The wait gets running_ as well as the context, and the connection is tested again
        // afterwards because the wait may end without one. In that case the pages stay
        // unregistered and the thread goes on.
        push_based_telemetry::waitForYrnConnection(running_, context_);
        if (ContextConnected(context_)) {
            zur_log_debug("[plugin runner] [%s] YRN connection established (took %ld ms)", tag,
                          MsSince(link_start));
            for (zur_page_manager_t* manager : page_managers_) {
                std::string error;
                // The name of the first page's allocation identifies the manager to the peer; a
                // manager without pages falls back to the source tag.
                const std::string name = manager->num_pages && manager->pages[0]
                                             ? manager->pages[0]->allocation.name
                                             : source_tag_;
                if (!push_based_telemetry::registerDataPages(context_, type_system_, manager, name, error)) {
                    zur_log_error("[plugin runner] [%s] Failed to register data pages to YRN: %s", tag,
                                  error.c_str());
                    return;
                }
            }
            // Set only after every page manager has been registered, because ResendSchema takes
            // this flag as proof that the peer knows the pages.
            pages_registered_.store(true);
            zur_log_debug("[plugin runner] [%s] Data pages registered (took %ld ms)", tag,
                          MsSince(link_start));
        }
    }

    // Remembered so that WindDown calls stop only after a start. A provider without a start
    // callback counts as started.
    bool started = false;
    if (running_.load()) {
        const auto start = Clock::now();
        SetStatus("Starting provider");
        zur_log_debug("[plugin runner] [%s] Starting event provider...", tag);
        if (driven_->start && !driven_->start(driven_)) {
            zur_log_error("[plugin runner] [%s] Failed to start event provider", tag);
            SetStatus("Start failed");
            return;
        }
        started = true;
        zur_log_debug("[plugin runner] [%s] Event provider started (took %ld ms)", tag, MsSince(start));
    }

    // Tested after start because components may be switched off during it. Clearing running_ skips
    // the collection loop but still leads to WindDown, so the provider is stopped and finalised.
    if (counters_plugin_ && running_.load() &&
        !zur_collector_has_enabled_group(zur_counters_plugin_collector(counters_plugin_))) {
        zur_log_info("[plugin runner] [%s] Not running: all selected components disabled after start", tag);
        SetStatus("Not running: components disabled");
        running_.store(false);
    }

    if (running_.load()) {
        SetStatus("Running");
        const std::string sync_text = internal_buffer_sync_interval_us_
                                          ? std::to_string(*internal_buffer_sync_interval_us_)
                                          : std::string("none");
        zur_log_info("[plugin runner] [%s] Run loop entering: update_interval=%ld us, "
                     "internal_buffer_sync_interval=%s, "
                     "num_pms=%zu",
                     tag, static_cast<long>(update_interval_us_.load()), sync_text.c_str(),
                     page_managers_.size());
        // Static, so all runners in the process share these two limits, and a warning from one
        // runner can hold back the same warning from another.
        static common::RateLimit fill_limit, overrun_limit;
        // Each cycle visits every page manager and then sleeps for what is left of the interval.
        // With an interval of 100000 us and 30000 us of work it sleeps 70000 us; after 120000 us
        // of work the next cycle starts at once.
        while (running_.load()) {
            const auto cycle = Clock::now();
            for (size_t i = 0; i < page_managers_.size() && running_.load(); ++i) {
                // Pause() joins this thread before it sets paused_, so the flag is seen here when
                // the runner was created paused. The thread then keeps its rhythm without filling
                // pages.
                if (paused_.load()) continue;
                if (!progress_source(page_managers_[i], static_cast<uint16_t>(i)) &&
                    fill_limit.Pass(ZUR_LOG_LEVEL_WARNING))
                    zur_log_warning("[plugin runner] [%s] Could not fill page with data", tag);
            }
            const int64_t elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - cycle).count();
            // Read anew in each cycle, so a changed update interval takes effect without a
            // restart. An internal buffer sync interval, when given, takes precedence over it.
            const int64_t interval = internal_buffer_sync_interval_us_.value_or(update_interval_us_.load());
            if (elapsed < interval) {
                const int64_t remaining = interval - elapsed;
                if (paused_.load())
                    zur_log_debug("[plugin runner] [%s] Plugin runner is paused, sleeping for %ld us", tag,
                                  static_cast<long>(remaining));
                else
                    zur_log_debug("[plugin runner] [%s] Progress source took %ld us, sleeping for %ld us",
                                  tag, static_cast<long>(elapsed), static_cast<long>(remaining));
                if (remaining >= 1) SleepWhileRunning(std::chrono::microseconds(remaining));
            } else if (overrun_limit.Pass(ZUR_LOG_LEVEL_WARNING)) {
                zur_log_warning(
                    "[plugin runner] [%s] Plugin progress processing took (%ld us) longer than update "
                    "interval (%ld us), continue progressing without sleeping",
                    tag, static_cast<long>(elapsed), static_cast<long>(interval));
            }
        }
    }
    WindDown(started);
}

// Runs on the runner's own thread, after the collection loop. Stop comes before finalize, and a
// failed stop is logged without holding finalize back. Finalize does not depend on started, since
// the provider may have been initialised without being started.
void PluginRunner::WindDown(bool started)
{
    const char* tag = source_tag_.c_str();
    SetStatus("Stopping");
    if (started && driven_->stop) {
        const auto start = Clock::now();
        zur_log_debug("[plugin runner] [%s] Stopping provider...", tag);
        if (!driven_->stop(driven_)) zur_log_error("[plugin runner] [%s] Failed to stop event provider", tag);
        zur_log_debug("[plugin runner] [%s] Provider stopped (took %ld ms)", tag, MsSince(start));
    }
    if (driven_->finalize) {
        const auto start = Clock::now();
        zur_log_debug("[plugin runner] [%s] Finalizing provider...", tag);
        driven_->finalize(driven_);
        zur_log_debug("[plugin runner] [%s] Provider finalized (took %ld ms)", tag, MsSince(start));
    }
    SetStatus("Stopped");
    zur_log_debug("[plugin runner] [%s] Plugin runner ended", tag);
}

// Without wait this only gives the signal, and the thread may still be using the provider on
// return. A repeated call is harmless to the join, because a joined thread is no longer joinable.
void PluginRunner::Stop(bool wait)
{
    const char* tag = source_tag_.c_str();
    if (running_.load()) zur_log_debug("[plugin runner] [%s] Stopping plugin runner...", tag);
    {
        // Under the wake mutex so that a sleeping thread cannot miss it.
        std::lock_guard<std::mutex> lock(wake_mutex_);
        running_.exchange(false);
    }
    wake_.notify_all();
    if (wait && thread_.joinable()) {
        const auto start = Clock::now();
        thread_.join();
        zur_log_debug("[plugin runner] [%s] Thread joined (took %ld ms)", tag, MsSince(start));
    }
}

// Requires that the thread has been joined; Pause and the destructor both call Stop(true) first.
// It can run twice, once from Pause and again from the destructor, which is why the lists are
// cleared and the pointers set to null.
void PluginRunner::destroy()
{
    for (DownsamplerInfo& d : downsamplers_)
        zur_destroy_page_manager(d.page_manager);
    downsamplers_.clear();
    for (zur_page_manager_t* manager : page_managers_)
        zur_destroy_page_manager(manager);
    page_managers_.clear();
    // Page managers first: they point into the type system.
    zur_destroy_type_system(type_system_);
    type_system_ = nullptr;
    zur_destroy_counters_plugin(counters_plugin_);
    counters_plugin_ = nullptr;
    driven_ = nullptr;
}

std::optional<PluginRunner::Provider> PluginRunner::GetProvider() const
{
    return provider_;
}

// Null has two meanings: no provider has been constructed, or the provider is a counter provider.
// Callers that need to tell them apart test provider_ first.
zur_event_provider_t* PluginRunner::EventProvider() const
{
    if (!provider_) return nullptr;
    auto* const* event = std::get_if<zur_event_provider_t*>(&*provider_);
    return event ? *event : nullptr;
}

// Does not merely suspend collection: the thread is joined and its pages, type system and counters
// plug-in are freed. Going on therefore takes a new runner, not a wake-up. A call on a paused
// runner does nothing.
void PluginRunner::Pause()
{
    if (paused_.load()) return;
    zur_log_info("[plugin runner] [%s] Pausing: stopping thread and tearing down provider",
                 source_tag_.c_str());
    Stop(true);
    destroy();
    paused_.store(true);
    zur_log_info("[plugin runner] [%s] Plugin runner paused", source_tag_.c_str());
}

// Starts nothing itself. It clears the flag, so that the replacement runner copies an unpaused
// state, and marks the restart for whoever asks RestartRequired().
void PluginRunner::Resume()
{
    if (!paused_.load()) return;
    paused_.store(false);
    restart_required_.store(true);
    zur_log_info("[plugin runner] [%s] Plugin runner resume requested; restart queued", source_tag_.c_str());
}

// A paused runner does not ask for a restart even when its patterns were changed. The mark is
// kept, though, and counts again once Resume has cleared the flag.
bool PluginRunner::RestartRequired() const
{
    return !paused_.load() && restart_required_.load();
}

// The new value is stored in either case. With reload_required_ a restart is marked too, as the
// provider got the interval among its construction options and would otherwise keep working with
// the old one.
void PluginRunner::SetUpdateInterval(int64_t interval_us)
{
    const char* tag = source_tag_.c_str();
    const int64_t current = update_interval_us_.load();
    if (interval_us == current) {
        zur_log_debug("[plugin runner] [%s] Update interval unchanged (%ldus), nothing to do", tag,
                      static_cast<long>(current));
        return;
    }
    if (reload_required_) {
        zur_log_info("[plugin runner] [%s] Marking restart required for runner due to update interval change",
                     tag);
        restart_required_.store(true);
    }
    zur_log_info("[plugin runner] [%s] Setting update interval from %ldus to %ldus", tag,
                 static_cast<long>(current), static_cast<long>(interval_us));
    update_interval_us_.exchange(interval_us);
}

// The patterns are applied to the collector only while counters are being set up, so a change
// needs a restart. The text is stored before the mark is set, so a restart that follows the mark
// copies the new patterns.
void PluginRunner::SetCounterIncludePatterns(const std::string& patterns)
{
    zur_log_info("[plugin runner] [%s] Setting counter include patterns to '%s'; marking restart required",
                 source_tag_.c_str(), patterns.c_str());
    {
        std::lock_guard<std::mutex> lock(patterns_mutex_);
        include_patterns_ = patterns;
    }
    restart_required_.store(true);
}

void PluginRunner::SetCounterExcludePatterns(const std::string& patterns)
{
    zur_log_info("[plugin runner] [%s] Setting counter exclude patterns to '%s'; marking restart required",
                 source_tag_.c_str(), patterns.c_str());
    {
        std::lock_guard<std::mutex> lock(patterns_mutex_);
        exclude_patterns_ = patterns;
    }
    restart_required_.store(true);
}

// Returns a copy made under the lock; a reference could be changed by a setter while the caller
// reads it.
std::string PluginRunner::GetCounterIncludePatterns() const
{
    std::lock_guard<std::mutex> lock(patterns_mutex_);
    return include_patterns_;
}

std::string PluginRunner::GetCounterExcludePatterns() const
{
    std::lock_guard<std::mutex> lock(patterns_mutex_);
    return exclude_patterns_;
}

// The old thread is stopped before its settings are copied, and the old runner is destroyed before
// the new one constructs its provider, so the two providers do not exist side by side. The slot
// owns the runner throughout.
bool PluginRunner::RestartPlugin(const std::string& name, std::unique_ptr<PluginRunner>& slot,
                                 const zur_options_t* options)
{
    if (!slot || !options) return false;
    zur_log_info("[plugin runner] [%s] Restarting runner", name.c_str());
    slot->Stop(true);
    auto fresh = std::make_unique<PluginRunner>(*slot, options);
    slot = std::move(fresh); // the old runner is destroyed here
    if (slot->Initialize(options)) {
        zur_log_info("[plugin runner] [%s] Runner was restarted successfully", name.c_str());
        return true;
    }
    // The slot is not emptied on failure: it now holds the new runner without a running thread,
    // and the old one is gone.
    zur_log_error("[plugin runner] [%s] Failed to initialize reconstructed runner", name.c_str());
    return false;
}

// True means that the command was handed over or that the runner is paused, in which case the
// response stays untouched. False stands for missing arguments, no provider or a provider without
// the needed callback.
bool PluginRunner::ExecutePluginCommand(const command_request_t* request, command_response_t* response)
{
    const char* tag = source_tag_.c_str();
    if (!request || !response) {
        zur_log_error("[plugin runner] [%s] Invalid request or response", tag);
        return false;
    }
    // Has to come before any use of provider_: Pause tears the runner down but leaves the old
    // pointer in that member.
    if (paused_.load()) {
        zur_log_debug("[plugin runner] [%s] Ignoring plugin command while paused", tag);
        return true;
    }
    if (!provider_) return false;
    // The provider callbacks take a request that is not const, hence the cast.
    auto* mutable_request = const_cast<command_request_t*>(request);
    if (zur_event_provider_t* event = EventProvider()) {
        if (!event->command) {
            zur_log_error("[plugin runner] [%s] command callback is not supported for event provider", tag);
            return false;
        }
        event->command(event, mutable_request, response);
        return true;
    }
    // This std::get cannot throw: provider_ is set, and EventProvider() has just shown that it
    // does not hold an event provider.
    zur_provider_t* counter = std::get<zur_provider_t*>(*provider_);
    if (!counter->set_components_status) {
        zur_log_error("[plugin runner] [%s] command callback is not supported for counter provider", tag);
        return false;
    }
    counter->set_components_status(counter, mutable_request, response);
    return true;
}

// Unlike ExecutePluginCommand, a paused runner gives false here, so the caller can tell that no
// configuration was written.
bool PluginRunner::ExecutePluginGetConfiguration(command_response_t* response) const
{
    const char* tag = source_tag_.c_str();
    if (!response || paused_.load() || !provider_) return false;
    if (zur_event_provider_t* event = EventProvider()) {
        if (!event->get_configuration) {
            zur_log_debug(
                "[plugin runner] [%s] get_configuration callback is not supported for event provider", tag);
            return false;
        }
        event->get_configuration(event, response);
        return true;
    }
    zur_provider_t* counter = std::get<zur_provider_t*>(*provider_);
    if (!counter->get_components_status) {
        zur_log_debug("[plugin runner] [%s] get_configuration callback is not supported for counter provider",
                      tag);
        return false;
    }
    counter->get_components_status(counter, response);
    return true;
}

bool PluginRunner::HasCounterProvider() const
{
    const zur_collector_t* collector = zur_counters_plugin_collector(counters_plugin_);
    return collector && collector->num_providers > 0;
}

// Gives the names without their prefixes, sorted and free of duplicates; the caller frees the
// array. "a:temp" and "b:temp" yield a single "temp", and a name ending in a colon is dropped
// because nothing is left of it.
zur_string_array_t* PluginRunner::GetCounterSet() const
{
    const char* tag = source_tag_.c_str();
    if (!HasCounterProvider()) {
        zur_log_warning("[plugin runner] [%s] GetCounterSet call not supported for event provider", tag);
        return nullptr;
    }
    StringArrayPtr names(zur_collector_counter_names_excluding_mandatory_and_index(
        zur_counters_plugin_collector(counters_plugin_)));
    if (!names) {
        zur_log_error("[plugin runner] [%s] Failed to extract counter names from collector", tag);
        return nullptr;
    }
    std::set<std::string> stripped;
    for (uint64_t i = 0; i < names->count; ++i) {
        const char* name = names->strings[i];
        if (!name) continue;
        // Searching from the end drops all prefixes at once: "x:y:temp" becomes "temp". A name
        // without a colon is taken whole.
        const char* colon = std::strrchr(name, ':');
        const std::string part = colon ? colon + 1 : name;
        if (!part.empty()) stripped.insert(part);
    }
    zur_string_array_t* result = zur_init_string_array();
    // With no names left the loop does not run and an empty array is returned, not null. Null is
    // kept for failures, after the partly filled array has been freed.
    for (const std::string& name : stripped)
        if (!result || !zur_append_string_array(&result, name.c_str())) {
            zur_free_string_array(result);
            result = nullptr;
            break;
        }
    if (!result) zur_log_error("[plugin runner] [%s] Failed to build stripped counter set", tag);
    return result;
}

// Does nothing unless this runner has registered its pages and the context is connected again;
// before that, the thread does its own registration. A missing send function gives -1 and is
// logged like a failed send.
void PluginRunner::ResendSchema()
{
    if (!pages_registered_.load() || !type_system_ || !context_ || !ContextConnected(context_)) return;
    zur_log_info("[plugin runner] [%s] Re-sending push-based plugin schema on reconnect",
                 source_tag_.c_str());
    const int status =
        zur_context_send_data_schema ? zur_context_send_data_schema(context_, type_system_) : -1;
    if (status != 0)
        zur_log_error("[plugin runner] [%s] Failed to re-send schema on reconnect: %d", source_tag_.c_str(),
                      status);
}

} // namespace zur
