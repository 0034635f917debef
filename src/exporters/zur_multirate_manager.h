#pragma once

// Export-interval gate: an exporter with an interval receives the pages of
// a source only once per interval, whole collection cycles at a time, and
// the data router that selects which loaded instances take part. Neither
// locks; the exporter manager calls them from its start and progress
// paths, which its caller serialises.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "data/zur_data_page.h"

#ifdef __cplusplus
#include <map>
#include <string>

namespace zur::exporter {

class MultirateManager {
public:
    struct SourceTimerEntry {
        uint64_t last_export_time = 0;
        bool decision = false;
    };
    struct SourcesTimer {
        uint64_t interval = 0;
        std::map<std::string, SourceTimerEntry> sources;
    };

    // Source entries kept per timer; beyond it a new source is decided
    // without being remembered (every first page passes, the rest of its
    // cycle follows that decision only while remembered).
    static constexpr size_t kMaxSourcesPerTimer = 65536;
    static constexpr size_t kMaxTimers = 65536;

    // False once kMaxTimers timers exist; `index` receives the new index.
    bool add(uint64_t interval_usec, uint16_t* index);
    bool shouldExportPage(const zur_data_page_t* page, uint16_t index);
    size_t timerCount() const { return timers_.size(); }

private:
    std::map<uint16_t, SourcesTimer> timers_;
};

} // namespace zur::exporter
#endif

ZUR_BEGIN_DECLS

typedef struct zur_multirate_manager zur_multirate_manager_t;
typedef struct zur_data_router zur_data_router_t;

#define ZUR_DATA_ROUTER_MAX_INSTANCES 64

ZUR_EXPORT zur_multirate_manager_t* zur_multirate_manager_create(void);
ZUR_EXPORT void zur_multirate_manager_destroy(zur_multirate_manager_t* manager);
ZUR_EXPORT bool zur_multirate_manager_add(zur_multirate_manager_t* manager, uint64_t interval_usec,
                                          uint16_t* index);
ZUR_EXPORT bool zur_multirate_manager_should_export_page(zur_multirate_manager_t* manager,
                                                         const zur_data_page_t* page, uint16_t index);

ZUR_EXPORT zur_data_router_t* zur_data_router_create(zur_custom_options* options,
                                                     const zur_string_array_t* names);
ZUR_EXPORT uint64_t zur_data_router_select(zur_data_router_t* router);
ZUR_EXPORT void zur_data_router_destroy(zur_data_router_t* router);

ZUR_END_DECLS
