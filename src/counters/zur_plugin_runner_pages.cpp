// Pages of a plug-in runner: sizing, progressing a source into its current
// page, feeding, and the downsampled copies of the first source.

#include <cmath>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "counters/zur_collector_services.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_runner.h"
#include "counters/zur_push_based_telemetry.h"
#include "data/zur_data_serializer.h"
#include "data/zur_source.h"

#pragma weak zur_context_feed_consumers_impl

namespace zur {

namespace {

constexpr uint64_t kPageOverhead = 976; // page header and schemas block
constexpr uint64_t kBlockHeaderSize = 16;

bool IsFull(const zur_data_page_t* page)
{
    return page->filled_bytes >= page->page_size;
}

struct SourceArrayDeleter {
    void operator()(zur_source_array_t* array) const { zur_destroy_source_array(array); }
};
using SourceArrayPtr = std::unique_ptr<zur_source_array_t, SourceArrayDeleter>;

// Binds the type system in staged mode and starts the first page; the
// manager is destroyed on failure.
bool PreparePageManager(zur_page_manager_t* manager, const zur_source_t* source,
                        zur_type_system_t* type_system, bool counters_hint)
{
    zur_page_manager_set_data_source(manager, source);
    if (!zur_page_manager_set_type_system(manager, type_system, ZUR_PAGE_MANAGER_BIND_STAGED)) {
        zur_destroy_page_manager(manager);
        return false;
    }
    zur_page_manager_set_counters_hint(manager, counters_hint);
    zur_page_manager_swap_pages(manager);
    return true;
}

} // namespace

uint32_t PluginRunner::calculate_batch_size() const
{
    const int64_t interval = update_interval_us_.load();
    if (!internal_buffer_sync_interval_us_ || interval == 0) return 1;
    const auto quotient = static_cast<uint32_t>(static_cast<uint64_t>(*internal_buffer_sync_interval_us_) /
                                                static_cast<uint64_t>(interval));
    return quotient == 0 ? 1 : quotient;
}

bool PluginRunner::init_page_manager()
{
    const char* tag = source_tag_.c_str();
    if (!provider_ || !driven_) {
        zur_log_error("[plugin runner] [%s] Invalid provider variant state in init_page_manager", tag);
        return false;
    }
    const bool counters = std::holds_alternative<zur_provider_t*>(*provider_);
    uint64_t block_size = 0;
    uint64_t blocks_per_progress = 1;
    if (!counters) {
        if (type_system_->num_schemas == 0) zur_log_error("[plugin runner] [%s] Type system is empty", tag);
        block_size = zur_type_system_get_max_event_type_size(type_system_) + kBlockHeaderSize;
    } else {
        const zur_collector_t* collector = zur_counters_plugin_collector(counters_plugin_);
        if (!collector) {
            zur_log_error("[plugin runner] [%s] Invalid provider variant state in init_page_manager", tag);
            return false;
        }
        block_size = zur_counters_schema_size_of_counters(collector->counters_schema) + kBlockHeaderSize;
        for (uint32_t p = 0; p < collector->num_providers; ++p) {
            zur_provider_t* provider = collector->providers[p];
            if (provider && provider->get_blocks_per_progress)
                blocks_per_progress =
                    std::max<uint64_t>(blocks_per_progress, provider->get_blocks_per_progress(provider));
        }
    }
    const uint64_t required = blocks_per_progress * block_size * calculate_batch_size() + kPageOverhead;
    uint32_t page_size = 0;
    if (buffer_size_ != 0) {
        if (buffer_size_ < required) {
            const std::string text =
                "Page size is too small to fit the required data. Please check the buffer size "
                "configuration. (required: " +
                std::to_string(required) + ", provided: " + std::to_string(buffer_size_) + ")";
            zur_log_error("[plugin runner] [%s] %s", tag, text.c_str());
            return false;
        }
        page_size = buffer_size_;
    } else {
        const long double computed =
            (1.0L + static_cast<long double>(buffer_headroom_ratio_)) * static_cast<long double>(required);
        if (computed > 4294967295.0L) {
            zur_log_error("[plugin runner] [%s] Computed page size exceeds uint32_t max (required=%llu)", tag,
                          static_cast<unsigned long long>(required));
            return false;
        }
        page_size = computed > 0 ? static_cast<uint32_t>(computed) : 0;
        if (page_size < required) {
            zur_log_error("[plugin runner] [%s] Computed page size underflowed (required=%llu, computed=%u)",
                          tag, static_cast<unsigned long long>(required), page_size);
            return false;
        }
    }
    zur_log_debug("[plugin runner] [%s] Page size: %u", tag, page_size);

    const auto block = static_cast<uint32_t>(block_size);
    SourceArrayPtr sources;
    if (!counters && driven_->get_sources) {
        sources.reset(driven_->get_sources(driven_));
    } else {
        sources.reset(zur_create_default_source_array(tag));
        if (!sources || sources->count != 1) {
            zur_log_error("[plugin runner] [%s] Failed to create default source array", tag);
            return false;
        }
    }
    for (uint16_t i = 0; sources && i < sources->count; ++i) {
        const zur_source_t* source = sources->sources[i];
        zur_page_manager_t* manager = push_based_telemetry::getPageManager(block, page_size, source->tag);
        if (!manager) {
            zur_log_error("[plugin runner] [%s] Failed to create page manager", tag);
            return false;
        }
        if (!PreparePageManager(manager, source, type_system_, counters)) {
            zur_log_error("[plugin runner] [%s] Failed to bind type system to page manager", tag);
            return false;
        }
        page_managers_.push_back(manager);
    }
    for (uint32_t factor : downsample_factors_) {
        const std::string suffix = "_x" + std::to_string(factor);
        std::string downsampled_tag = source_tag_;
        if (downsampled_tag.size() + suffix.size() > 15)
            downsampled_tag.resize(suffix.size() < 15 ? 15 - suffix.size() : 0);
        downsampled_tag += suffix;
        SourceArrayPtr one(zur_create_default_source_array(downsampled_tag.c_str()));
        if (!one || one->count != 1) {
            zur_log_error("[plugin runner] [%s] Failed to create source array for downsampler with factor %u",
                          tag, factor);
            return false;
        }
        zur_page_manager_t* manager = push_based_telemetry::getPageManager(block, page_size, tag);
        if (!manager) {
            zur_log_error("[plugin runner] [%s] Failed to create page manager for downsampler with factor %u",
                          tag, factor);
            return false;
        }
        if (!PreparePageManager(manager, one->sources[0], type_system_, counters)) {
            zur_log_error("[plugin runner] [%s] Failed to bind type system for downsampler", tag);
            return false;
        }
        downsamplers_.push_back(DownsamplerInfo{factor, manager, 0, downsampled_tag});
        zur_log_debug("[plugin runner] [%s] Created downsampler with factor %u, source tag: %s", tag, factor,
                      downsampled_tag.c_str());
    }
    return true;
}

bool PluginRunner::FeedPage(zur_data_page_t* page)
{
    return zur_context_feed_consumers_impl && zur_context_feed_consumers_impl(context_, page, type_system_);
}

bool PluginRunner::progress_source(zur_page_manager_t* manager, uint16_t source_index)
{
    const char* tag = source_tag_.c_str();
    static common::RateLimit error_limit;
    zur_data_page_t* round_page = nullptr;
    while (zur_data_page_t* page = zur_page_manager_current_page(manager)) {
        if (!round_page) {
            round_page = page;
            page->flags |= 1u;
        } else if (page != round_page) {
            page->flags &= static_cast<uint16_t>(~1u);
        }
        zur_data_serializer_t serializer{};
        serializer.type_system = type_system_;
        if (!IsFull(page)) {
            serializer.buffer = reinterpret_cast<uint8_t*>(page) + page->filled_bytes;
            serializer.capacity = page->page_size - page->filled_bytes;
        }
        const int result = driven_->progress(driven_, source_index, &serializer, type_system_);
        if (result == ZUR_PROGRESS_ERROR) {
            if (error_limit.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning("[plugin runner] [%s] provider progress unsuccessful", tag);
            return true;
        }
        if (result == ZUR_PROGRESS_FATAL_ERROR) {
            zur_log_error(
                "[plugin runner] [%s] provider progress failed with a fatal error. Stopping plugin runner.",
                tag);
            SetStatus("Fatal error");
            running_.store(false);
            return false;
        }
        uint64_t written = serializer.used;
        if (written > serializer.capacity) {
            // A provider that claims more than the free space would push
            // filled_bytes past the page end, and the feed's padding with it.
            zur_log_error("[plugin runner] [%s] provider wrote %llu bytes into %llu free bytes; clamped", tag,
                          static_cast<unsigned long long>(written),
                          static_cast<unsigned long long>(serializer.capacity));
            written = serializer.capacity;
        }
        const uint8_t* bytes = serializer.buffer;
        zur_data_page_consume_free_space(page, written);
        if (source_index == 0 && !downsamplers_.empty() && written > 0) copyToDownsamplers(bytes, written);
        if (!running_.load()) return true;

        const bool sync_expired =
            std::chrono::steady_clock::now() - last_feed_ >= std::chrono::seconds(sync_time_limit_s_);
        const bool full = IsFull(page);
        if (result == ZUR_PROGRESS_MORE_DATA || result == ZUR_PROGRESS_FORCE_SYNC || full || sync_expired) {
            zur_log_debug(
                "[plugin runner] [%s] Feeding data page to consumers [status=%s, sync_time_expired=%s, "
                "is_full=%s]",
                tag, zur_progress_result_name(result), sync_expired ? "true" : "false",
                full ? "true" : "false");
            if (!FeedPage(page)) return false;
            last_feed_ = std::chrono::steady_clock::now();
            zur_page_manager_swap_pages(manager);
        }
        if (!(running_.load() &&
              (result == ZUR_PROGRESS_MORE_DATA || result == ZUR_PROGRESS_BATCH_HAS_MORE_DATA)))
            return true;
    }
    zur_log_debug("[plugins] no data page to store data");
    return true;
}

void PluginRunner::copyToDownsamplers(const uint8_t* bytes, uint64_t length)
{
    static common::RateLimit feed_limit;
    const char* tag = source_tag_.c_str();
    for (DownsamplerInfo& d : downsamplers_) {
        if (d.countdown == 0) {
            zur_data_page_t* page = zur_page_manager_current_page(d.page_manager);
            if (page && !IsFull(page)) {
                auto copy_into = [&](zur_data_page_t* target) {
                    std::memcpy(reinterpret_cast<uint8_t*>(target) + target->filled_bytes, bytes, length);
                    zur_data_page_consume_free_space(target, length);
                };
                auto fits = [&](const zur_data_page_t* target) {
                    return target->filled_bytes <= target->page_size &&
                           length <= target->page_size - target->filled_bytes;
                };
                if (fits(page)) {
                    copy_into(page);
                    if (IsFull(page)) {
                        if (!FeedPage(page) && feed_limit.Pass(ZUR_LOG_LEVEL_WARNING))
                            zur_log_warning(
                                "[plugin runner] [%s] Failed to feed consumers for downsampler (factor %u)",
                                tag, d.factor);
                        zur_page_manager_swap_pages(d.page_manager);
                    }
                } else if (FeedPage(page)) {
                    zur_data_page_t* next = zur_page_manager_swap_pages(d.page_manager);
                    if (next && fits(next)) copy_into(next);
                } else if (feed_limit.Pass(ZUR_LOG_LEVEL_WARNING)) {
                    zur_log_warning(
                        "[plugin runner] [%s] Failed to feed consumers for downsampler (factor %u)", tag,
                        d.factor);
                }
            }
        }
        d.countdown = d.countdown + 1 >= d.factor ? 0 : d.countdown + 1;
    }
}

} // namespace zur
