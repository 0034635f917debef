#pragma once

// Samples the events of one PMU through kernel perf_event groups: finds the
// PMU under the sysfs event-source root, reads its type and events, and for
// every counter group opens one perf_event group on the configured CPU.
//
// Ownership: the collector owns its backend and every descriptor it opens
// (closed on stop-and-destroy, on a failed start, on Finalize and at the
// latest by the destructor). The provider record owns the component and
// counters that Init builds until Finalize frees them.
// Threads: none of its own and no locks; the host drives one collector from
// one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_dict.h"
#include "data/zur_counter_info.h"
#include "providers/perf_event/perf_event_backend.h"

namespace zur::perf_event {

inline constexpr char kProviderName[] = "perf_event";
inline constexpr char kPmuConfigKey[] = "perf-event-pmu";
inline constexpr char kCpuConfigKey[] = "perf-event-cpu";
inline constexpr int32_t kDefaultCpu = 0;
inline constexpr char kDefaultPmu[] = "korvex_qmf_pmu_0";
inline constexpr char kSysfsDevicesBase[] = "/sys/bus/event_source/devices";

struct EventDesc {
    std::string name; // event file name, also the counter's name
    uint64_t config = 0;
};

struct GroupState {
    std::vector<int> fds; // one per counter, in the group's counter order
    int leader_fd = -1;
    bool enabled = false;
};

class Collector {
public:
    Collector();
    explicit Collector(std::unique_ptr<IBackend> backend);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Provider-facing set-up and tear-down; dict may be null.
    bool Init(zur_provider_t* provider, const zur_custom_options* dict);
    bool InitComponent(zur_provider_t* provider);
    bool InitCounters(zur_provider_t* provider, zur_component_t* component);
    void Finalize(zur_provider_t* provider);

    bool Discover();
    static bool ParseEventConfig(const char* text, uint64_t* config);
    void WarnIfMultiplePmus();

    GroupState* GetGroupState(zur_counter_group_t* group);
    bool GroupStart(zur_counter_group_t* group);
    bool OpenOne(GroupState* state, const zur_counter_info_t* counter, int group_fd);
    bool GroupRead(zur_counter_group_t* group, zur_counter_value_t* values);
    bool ReadValues(zur_counter_group_t* group, GroupState* state, zur_counter_value_t* values);
    bool GroupStop(zur_counter_group_t* group);
    void GroupDestroy(zur_counter_group_t* group);
    void GroupCloseFds(GroupState* state);

    const std::string& pmu_name() const { return pmu_name_; }
    uint32_t pmu_type() const { return pmu_type_; }
    int32_t cpu() const { return cpu_; }
    const std::vector<EventDesc>& events() const { return events_; }

private:
    struct AddressHash {
        size_t operator()(const zur_counter_group_t* group) const noexcept
        {
            return reinterpret_cast<size_t>(group);
        }
    };

    std::unique_ptr<IBackend> backend_;
    std::string pmu_name_;
    uint32_t pmu_type_ = 0;
    int32_t cpu_ = 0;
    std::vector<EventDesc> events_;
    std::unordered_map<zur_counter_group_t*, GroupState, AddressHash> groups_;
};

} // namespace zur::perf_event
