#pragma once

// The plug-in manager's provider status entries, and the two texts read
// from them: the statistics JSON and the status text of one provider.
//
// Keys are provider names, or plug-in file paths for files that could not
// be used. One process-wide mutex guards every table and the readers; the
// Prometheus exporter's HTTP threads read while the tick sets statuses.
// The results of the readers are per calling thread, so concurrent readers
// never overwrite each other's text.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/zur_json_document.h"
#include "counters/zur_provider_info.h"
#include "data/zur_provider.h"

namespace zur::plugins {

// Owned by the plug-in manager; lives as long as it.
class ProviderStatusTable {
public:
    // Sets (and creates) the entry under the status mutex; logs at debug.
    // Null keys are ignored; allocation failures leave the table as it was.
    void Set(const char* key, int32_t status, const char* message);

    // The entry or null; takes no lock, so its caller must not race the
    // setters.
    const zur_provider_info_t* Find(const std::string& key) const;

    // Entries in key order; call with StatusMutex() held.
    template <typename Visitor> void ForEach(Visitor&& visit) const
    {
        for (const auto& [key, info] : entries_)
            visit(key, *info);
    }

    bool Empty() const { return entries_.empty(); }

    // The one process-wide status mutex.
    static std::mutex& StatusMutex();

private:
    struct InfoDeleter {
        void operator()(zur_provider_info_t* info) const { zur_provider_info_destroy(info); }
    };
    std::map<std::string, std::unique_ptr<zur_provider_info_t, InfoDeleter>> entries_;
};

// What the readers see of the plug-in manager, gathered by its caller.
struct ProviderStatsInput {
    const ProviderStatusTable* statuses = nullptr;
    // Records of the plug-in contexts, in context order (meta-plug-in included).
    std::vector<zur_event_provider_t*> plugins;
    // Counter providers of the counters meta-plug-in, in collector order.
    std::vector<const zur_provider_t*> counter_providers;
    // Appends one object per runner to the "providers" list; may be empty.
    std::function<void(zur::json::Document& providers)> append_runner_stats;
    // The runner registry's status text of a provider (length written, 0 for
    // none); may be empty.
    std::function<int(const char* name, char* buffer, size_t size)> runner_status;
};

// Size of the status text buffer handed to providers' runtime-status
// callbacks.
inline constexpr size_t kStatusTextSize = 16384;

// The statistics document; null input gives an empty object. Takes the
// status mutex.
zur::json::Document ProviderStatsDocument(const ProviderStatsInput* input);

// The compact text of a statistics document, numbers as decimal integers.
std::string ProviderStatsText(const zur::json::Document& stats);

// The status text of one provider. Takes the status mutex.
std::string ProviderStatusText(const ProviderStatsInput* input, const char* name);

// Keeps `text` in the calling thread's buffer and returns it; valid until
// that thread's next call.
const char* ThreadStatsBuffer(std::string text);
const char* ThreadStatusBuffer(std::string text);

} // namespace zur::plugins
