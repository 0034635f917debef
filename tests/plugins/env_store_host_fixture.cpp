// Stands in for the environment store of the outside diagnostics tool: the
// fabprobe_env_* functions that the bridge looks up by name. Load it with
// RTLD_GLOBAL before the bridge's first call.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// One element of the array that fabprobe_env_get_all hands out. Both texts are strdup copies owned
// by the receiver until fabprobe_env_entries_free, and value is null for a name stored without a
// value.
struct Entry {
    char* name;
    char* value;
};

// Guards g_entries and g_entries_free_calls. It is not recursive and find does not take it, so the
// exported functions lock it before calling find.
std::mutex g_mutex;
// Insertion order is the order get_all reports. A value stays put until
// its entry changes, so the texts lent by fabprobe_env_get stay valid.
std::vector<std::pair<std::string, std::optional<std::string>>> g_entries;
// Counts calls, not released entries: freeing an array of five adds one.
int g_entries_free_calls = 0;

// Linear search that tells two cases apart: nullptr means the name is absent, a pointer to an
// empty optional means it was set with a null value. The pointer goes into the vector, so use it
// under the lock and before any insertion or erasure.
std::optional<std::string>* find(const char* name)
{
    for (auto& [key, value] : g_entries) {
        if (key == name) return &value;
    }
    return nullptr;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* fabprobe_env_get(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string>* value = name ? find(name) : nullptr;
    return value && *value ? (*value)->c_str() : nullptr;
}

__attribute__((visibility("default"))) void fabprobe_env_set(const char* name, const char* value)
{
    if (!name) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string> stored;
    if (value) stored = value;
    // Overwriting in place keeps the entry's position and keeps names unique, which lets
    // fabprobe_env_remove stop at its first match.
    if (std::optional<std::string>* existing = find(name))
        *existing = stored;
    else
        g_entries.emplace_back(name, stored);
}

__attribute__((visibility("default"))) int64_t fabprobe_env_get_int(const char* name, int64_t default_value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string>* value = name ? find(name) : nullptr;
    // Absent, null and empty values all count as unset here.
    if (!value || !*value || (*value)->empty()) return default_value;
    char* end = nullptr;
    const long long parsed = strtoll((*value)->c_str(), &end, 10);
    // The whole text has to be a number: "12" gives 12, while "12x" leaves end at 'x' and gives
    // the default.
    return *end == '\0' ? parsed : default_value;
}

__attribute__((visibility("default"))) bool fabprobe_env_get_bool(const char* name, bool default_value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::optional<std::string>* value = name ? find(name) : nullptr;
    if (!value || !*value || (*value)->empty()) return default_value;
    const char c = (**value)[0];
    // The first character alone decides: "yes" and "1" are true, "on" is false because 'o' is not
    // listed.
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

__attribute__((visibility("default"))) void fabprobe_env_remove(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_entries.begin(); it != g_entries.end(); ++it) {
        if (name && it->first == name) {
            g_entries.erase(it);
            // The erase has invalidated the iterator, so the loop must not go on.
            return;
        }
    }
}

__attribute__((visibility("default"))) Entry* fabprobe_env_get_all(size_t* count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *count = g_entries.size();
    // The count has already been written, so an empty store reports 0 together with a null array.
    if (g_entries.empty()) return nullptr;
    Entry* entries = static_cast<Entry*>(calloc(g_entries.size(), sizeof(Entry)));
    for (size_t i = 0; i < g_entries.size(); ++i) {
        entries[i].name = strdup(g_entries[i].first.c_str());
        entries[i].value = g_entries[i].second ? strdup(g_entries[i].second->c_str()) : nullptr;
    }
    return entries;
}

__attribute__((visibility("default"))) void fabprobe_env_entries_free(Entry* entries, size_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_entries_free_calls;
    for (size_t i = 0; i < count; ++i) {
        free(entries[i].name);
        free(entries[i].value);
    }
    free(entries);
}

__attribute__((visibility("default"))) int fixture_env_entries_free_calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries_free_calls;
}
}
