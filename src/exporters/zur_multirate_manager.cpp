// Export-interval decisions per exporter timer and source, and the data
// router's fixed selection.

#include "exporters/zur_multirate_manager.h"

#include <string.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "data/zur_source.h"

namespace zur::exporter {

bool MultirateManager::add(uint64_t interval_usec, uint16_t* index)
{
    // The index is the whole 16-bit timer count, so a full map refuses
    // instead of reusing an index that another exporter decides on.
    if (timers_.size() >= kMaxTimers) {
        zur_log_error("[multirate_manager] Cannot add a timer: %zu timers exist already", timers_.size());
        return false;
    }
    const uint16_t next = static_cast<uint16_t>(timers_.size());
    *index = next;
    timers_[next].interval = interval_usec;
    return true;
}

bool MultirateManager::shouldExportPage(const zur_data_page_t* page, uint16_t index)
{
    auto timer = timers_.find(index);
    if (timer == timers_.end()) {
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[multirate_manager] No timer for multirate index %u", index);
        return true;
    }
    zur_source_t source;
    memcpy(source.id, page->source_id, sizeof(source.id));
    memcpy(source.tag, page->source_tag, sizeof(source.tag));
    char key[82];
    if (!zur_source_full_string(&source, key, sizeof(key))) {
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_ERROR)) {
            char* text = zur_source_string(&source);
            zur_log_error("[multirate_manager] Failed to get source as string: %s", text ? text : "unknown");
            free(text);
        }
        return true;
    }
    const bool first = (page->flags & 1u) != 0;
    const uint64_t now = zur_take_timestamp();
    SourcesTimer& sources_timer = timer->second;
    auto entry = sources_timer.sources.find(key);
    if (entry != sources_timer.sources.end()) {
        if (!first) return entry->second.decision;
        if (now - entry->second.last_export_time < sources_timer.interval) {
            entry->second.decision = false;
            return false;
        }
        entry->second.last_export_time = now;
        entry->second.decision = true;
        return true;
    }
    zur_log_debug("[multirate_manager] First time source %.*s:%.*s, multirate index %u, interval %lu",
                  static_cast<int>(strnlen(source.id, sizeof(source.id))), source.id,
                  static_cast<int>(strnlen(source.tag, sizeof(source.tag))), source.tag, index,
                  static_cast<unsigned long>(sources_timer.interval));
    if (sources_timer.sources.size() >= kMaxSourcesPerTimer) {
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[multirate_manager] %zu sources on multirate index %u, source %s is not kept",
                            sources_timer.sources.size(), index, key);
        return first;
    }
    SourceTimerEntry& added = sources_timer.sources[key];
    added.last_export_time = first ? now : 0;
    added.decision = first;
    return first;
}

} // namespace zur::exporter

struct zur_multirate_manager {
    zur::exporter::MultirateManager impl;
};

struct zur_data_router {
    uint64_t selection = 0;
    std::vector<std::string> names;
};

zur_multirate_manager_t* zur_multirate_manager_create(void)
{
    try {
        return new zur_multirate_manager();
    } catch (const std::exception& e) {
        zur_log_error("[multirate_manager] Failed to create multirate manager: %s", e.what());
        return nullptr;
    }
}

void zur_multirate_manager_destroy(zur_multirate_manager_t* manager)
{
    delete manager;
}

bool zur_multirate_manager_add(zur_multirate_manager_t* manager, uint64_t interval_usec, uint16_t* index)
{
    if (!manager || !index) return false;
    try {
        return manager->impl.add(interval_usec, index);
    } catch (const std::exception& e) {
        zur_log_error("[multirate_manager] Failed to add destination to multirate manager: %s", e.what());
        return false;
    }
}

bool zur_multirate_manager_should_export_page(zur_multirate_manager_t* manager, const zur_data_page_t* page,
                                              uint16_t index)
{
    if (!manager || !page) return false;
    try {
        return manager->impl.shouldExportPage(page, index);
    } catch (const std::exception& e) {
        zur_log_error("[multirate_manager] Failed to check if time has passed for multirate index: %s",
                      e.what());
        return false;
    }
}

zur_data_router_t* zur_data_router_create(zur_custom_options*, const zur_string_array_t* names)
{
    if (!names) {
        zur_log_error("[data router] Cannot create the data router: the instance name array is NULL");
        return nullptr;
    }
    try {
        if (names->count > ZUR_DATA_ROUTER_MAX_INSTANCES) {
            std::string joined;
            for (uint64_t i = 0; i < names->count; ++i) {
                if (i) joined += ", ";
                joined += names->strings[i] ? names->strings[i] : "";
            }
            zur_log_error("[data router] %zu exporter instances are loaded, but the data router supports at "
                          "most %d: %s",
                          static_cast<size_t>(names->count), ZUR_DATA_ROUTER_MAX_INSTANCES, joined.c_str());
            return nullptr;
        }
        auto* router = new zur_data_router();
        for (uint64_t i = 0; i < names->count; ++i)
            router->names.emplace_back(names->strings[i] ? names->strings[i] : "");
        router->selection = names->count == 64 ? ~0ull : ((1ull << names->count) - 1);
        return router;
    } catch (const std::exception& e) {
        zur_log_error("[data router] Failed to create the data router: %s", e.what());
        return nullptr;
    }
}

uint64_t zur_data_router_select(zur_data_router_t* router)
{
    if (!router) {
        static zur::common::RateLimit limit;
        if (limit.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[data router] select called with a NULL router; selecting no exporters");
        return 0;
    }
    return router->selection;
}

void zur_data_router_destroy(zur_data_router_t* router)
{
    delete router;
}
