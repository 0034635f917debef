/*
 * Reads the event list of one PMU from sysfs, publishes each usable event as a counter of a single
 * component, and counts groups of them with perf_event descriptors. Init runs discovery first,
 * because counter ids are indexes into the event list it builds; starting a group uses those ids
 * to open one descriptor per counter. Reading needs a started group, stopping keeps its
 * descriptors, and destroying the group or finalizing closes them. Group state is kept in a map
 * keyed by the group's address, and system access goes through the backend, so a fake can replace
 * it.
 */
#include "providers/perf_event/perf_event_collector.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>

#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "data/zur_provider.h"
#include "providers/perf_event/perf_event_sysfs_backend.h"

namespace zur::perf_event {

namespace {

// The kernel reads exactly this much of the attribute; the installed
// header's struct is larger, so the size is set rather than taken from it.
constexpr uint32_t kPerfAttrSize = 120;
// These checks tie the 120-byte form to the installed header: the last field starts at 116 and
// takes 4 bytes, which gives 120. If a field moved, the build would stop instead of the kernel
// reading misplaced values.
static_assert(sizeof(perf_event_attr) >= kPerfAttrSize, "perf_event_attr shorter than its 120-byte form");
static_assert(offsetof(perf_event_attr, type) == 0, "perf_event_attr.type");
static_assert(offsetof(perf_event_attr, size) == 4, "perf_event_attr.size");
static_assert(offsetof(perf_event_attr, config) == 8, "perf_event_attr.config");
static_assert(offsetof(perf_event_attr, read_format) == 32, "perf_event_attr.read_format");
static_assert(offsetof(perf_event_attr, aux_sample_size) == 112, "perf_event_attr.aux_sample_size");
static_assert(offsetof(perf_event_attr, __reserved_3) + sizeof(uint32_t) == kPerfAttrSize,
              "perf_event_attr ends its 120-byte form with __reserved_3");

// Spelled out as numbers and compared with the kernel header below, so a platform that encodes
// these requests differently fails to build.
constexpr unsigned long kIocEnable = 0x2400;
constexpr unsigned long kIocDisable = 0x2401;
constexpr unsigned long kIocReset = 0x2403;
constexpr unsigned long kIocFlagGroup = 1;
static_assert(kIocEnable == PERF_EVENT_IOC_ENABLE && kIocDisable == PERF_EVENT_IOC_DISABLE &&
                  kIocReset == PERF_EVENT_IOC_RESET && kIocFlagGroup == PERF_IOC_FLAG_GROUP,
              "perf_event ioctl numbers");

constexpr size_t kEventFileBufferSize = 128;
constexpr size_t kDescriptionSize = 128; // 127 characters and the NUL
constexpr char kComponentDescription[] = "KORVEX QMF PMU counters from sysfs perf events";

// Joins the sysfs base, the PMU and a leaf: for PMU "abc" and leaf "type" the result is the base
// followed by "/abc/type".
std::string PmuPath(const std::string& pmu, const char* leaf)
{
    std::string path = kSysfsDevicesBase;
    path += '/';
    path += pmu;
    path += '/';
    path += leaf;
    return path;
}

} // namespace

Collector::Collector() : Collector(std::make_unique<SysfsBackend>()) {}

Collector::Collector(std::unique_ptr<IBackend> backend) : backend_(std::move(backend)) {}

// Members are destroyed after this body has run, so backend_ is still there to close the
// descriptors.
Collector::~Collector()
{
    // A host that never reached Finalize still gets every descriptor back.
    for (auto& entry : groups_)
        GroupCloseFds(&entry.second);
}

// Nothing is attached to the provider until discovery has succeeded. On a later failure the array
// is freed and the provider is put back to no components, so the caller has nothing to clean up.
bool Collector::Init(zur_provider_t* provider, const zur_custom_options* dict)
{
    if (!provider) return false;
    pmu_name_ = zur::plugin::get_configuration_option<std::string>(dict, kPmuConfigKey, kDefaultPmu, "ZUR_");
    cpu_ = zur::plugin::get_configuration_option<int>(dict, kCpuConfigKey, kDefaultCpu, "ZUR_");
    if (!Discover()) return false;

    // One slot, for the one component. InitComponent stores at index num_components, so the
    // provider must come in with that count at zero.
    provider->components = static_cast<zur_component_t**>(calloc(1, sizeof(zur_component_t*)));
    if (!provider->components) return false;
    if (!InitComponent(provider)) {
        free(provider->components);
        provider->components = nullptr;
        provider->num_components = 0;
        return false;
    }
    zur_log_debug("[perf_event] initialized with %zu counters", events_.size());
    return true;
}

// The component belongs to this method until it is complete; each failure before that frees it
// here. Only then is it stored in the provider, which Finalize later releases.
bool Collector::InitComponent(zur_provider_t* provider)
{
    auto* component = static_cast<zur_component_t*>(calloc(1, sizeof(zur_component_t)));
    if (!component) {
        zur_log_error("[perf_event] failed to allocate component: %s", strerror(errno));
        return false;
    }
    component->id = provider->num_components;
    component->name = strdup(pmu_name_.c_str());
    component->description = strdup(kComponentDescription);
    component->enabled = true;
    if (!component->name || !component->description) {
        zur_free_component_info(component);
        return false;
    }
    if (!InitCounters(provider, component)) {
        zur_free_component_info(component);
        return false;
    }
    provider->components[provider->num_components] = component;
    provider->num_components++;
    return true;
}

bool Collector::InitCounters(zur_provider_t* /*provider*/, zur_component_t* component)
{
    // The size is never zero, because Discover fails when no event is left; a null result
    // therefore does mean a failed allocation.
    component->counters =
        static_cast<zur_counter_info_t**>(calloc(events_.size(), sizeof(zur_counter_info_t*)));
    if (!component->counters) {
        zur_log_error("[perf_event] failed to allocate counter array: %s", strerror(errno));
        return false;
    }
    for (size_t i = 0; i < events_.size(); ++i) {
        const EventDesc& event = events_[i];
        auto* counter = static_cast<zur_counter_info_t*>(calloc(1, sizeof(zur_counter_info_t)));
        if (!counter) {
            zur_log_error("[perf_event] failed to allocate counter '%s': %s", event.name.c_str(),
                          strerror(errno));
            return false;
        }
        char description[kDescriptionSize];
        // Long names are cut here, not in the counter's name: the fixed text takes 21 of the 127
        // characters, so an event name beyond 106 characters loses its end in the description.
        snprintf(description, sizeof description, "KORVEX QMF PMU event %s", event.name.c_str());
        // OpenOne looks the event up in events_ by this id, so the vector must not be reordered or
        // shrunk while these counters are in use.
        counter->id = static_cast<uint32_t>(i);
        counter->name = strdup(event.name.c_str());
        counter->description = strdup(description);
        counter->units = strdup("count");
        counter->data_type = ZUR_DATA_TYPE_UINT64;
        counter->counting_type = ZUR_COUNTING_RUNNING_SUM;
        // The width of the uint64_t that ReadValues copies for each counter.
        counter->length = 8;
        if (!counter->name || !counter->description || !counter->units) {
            // Not in the array yet, so freeing the component would not reach this counter; it has
            // to be released here.
            zur_destroy_counter_info(counter);
            free(counter);
            return false;
        }
        // The count goes up only after the slot is filled, so it never covers an empty slot if a
        // later counter fails.
        component->counters[component->num_counters] = counter;
        component->num_counters++;
    }
    return true;
}

// Releases the groups first and then what Init built. A second call finds no groups and no
// components and does nothing. With a null provider it returns before closing anything, which
// leaves the descriptors to the destructor.
void Collector::Finalize(zur_provider_t* provider)
{
    if (!provider) return;
    for (auto& entry : groups_)
        GroupCloseFds(&entry.second);
    groups_.clear();
    for (uint16_t i = 0; i < provider->num_components; ++i)
        zur_free_component_info(provider->components[i]);
    free(provider->components);
    provider->components = nullptr;
    provider->num_components = 0;
    events_.clear();
}

// Fills pmu_type_ and events_ for the chosen PMU. A missing type file, an empty listing or no
// usable event makes it fail, while a single bad event is just skipped.
bool Collector::Discover()
{
    const std::string type_path = PmuPath(pmu_name_, "type");
    const std::string events_dir = PmuPath(pmu_name_, "events");

    uint32_t type = 0;
    if (backend_->ReadU32File(type_path.c_str(), &type) != 0) {
        zur_log_debug("[perf_event] PMU type file missing for '%s'", pmu_name_.c_str());
        return false;
    }
    // The kernel assigns this number to the PMU when it registers, so it is read each time rather
    // than fixed in the code; OpenOne puts it in attr.type.
    pmu_type_ = type;

    WarnIfMultiplePmus();

    std::vector<std::string> names;
    if (backend_->ListEvents(events_dir.c_str(), &names) != 0 || names.empty()) {
        zur_log_debug("[perf_event] no PMU events discovered under '%s'", pmu_name_.c_str());
        return false;
    }
    // Directory order is not dependable, and ids follow the position in events_. Sorting gives the
    // same ids for the same set of events: from c, a and b with b unsupported, a gets 0 and c gets
    // 1.
    std::sort(names.begin(), names.end());
    events_.clear();

    for (const std::string& name : names) {
        const std::string path = events_dir + "/" + name;
        char text[kEventFileBufferSize] = {};
        if (backend_->ReadEventFile(path.c_str(), text, sizeof text) != 0) {
            zur_log_debug("[perf_event] skip unreadable event '%s'", name.c_str());
            continue;
        }
        text[sizeof text - 1] = '\0'; // a fake or short backend must not make us overread
        uint64_t config = 0;
        if (ParseEventConfig(text, &config)) {
            events_.push_back(EventDesc{name, config});
        } else {
            zur_log_debug("[perf_event] skip unsupported event encoding for '%s': %s", name.c_str(), text);
        }
    }

    if (events_.empty()) {
        zur_log_debug("[perf_event] no supported PMU events after parsing for '%s'", pmu_name_.c_str());
        return false;
    }
    zur_log_info("[perf_event] discovered %zu events from %s (type=%u cpu=%d)", events_.size(),
                 pmu_name_.c_str(), pmu_type_, cpu_);
    return true;
}

// Accepts one "event=" term with optional blanks around it. Base 0 lets the prefix choose the
// number format: "event=0x1f" followed by a newline gives 31, and "event=12" gives 12.
// "event=0x1,umask=0x2" is refused at the comma, since the second term would otherwise be lost.
bool Collector::ParseEventConfig(const char* text, uint64_t* config)
{
    if (!text || !config) return false;
    if (strchr(text, ',')) return false; // several terms: not supported
    while (*text == ' ' || *text == '\t')
        ++text;
    static constexpr char kPrefix[] = "event=";
    if (strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char* digits = text + sizeof kPrefix - 1;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // make a good value look too large.
    errno = 0;
    const unsigned long long value = strtoull(digits, &end, 0);
    *config = value;
    // ERANGE means more than 64 bits can hold; end still at digits means that no number followed
    // the prefix.
    if (errno == ERANGE || end == digits) return false;
    while (*end == '\t' || *end == '\n' || *end == '\r' || *end == ' ')
        ++end;
    // Anything left after the trailing blanks makes the text unsupported: "event=12abc" stops at
    // the "a" and is refused.
    return *end == '\0';
}

// Strips trailing digits and looks for other devices with the same stem: "abc_0" gives "abc_",
// which matches both "abc_0" and "abc_1". It only warns; a failed listing is ignored and discovery
// goes on with the chosen PMU.
void Collector::WarnIfMultiplePmus()
{
    std::string stem = pmu_name_;
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9')
        stem.pop_back();
    // A name of digits alone leaves no stem, and an empty stem would match every device.
    if (stem.empty()) return;

    std::vector<std::string> entries;
    if (backend_->ListEvents(kSysfsDevicesBase, &entries) != 0) return;
    std::vector<std::string> matches;
    for (const std::string& entry : entries)
        if (entry.compare(0, stem.size(), stem) == 0) matches.push_back(entry);
    // The chosen PMU is normally among the matches itself, so one match means that there is no
    // other instance.
    if (matches.size() < 2) return;

    std::sort(matches.begin(), matches.end());
    std::string joined;
    for (const std::string& match : matches) {
        if (!joined.empty()) joined += ", ";
        joined += match;
    }
    zur_log_warning("[perf_event] multiple '%s' PMU instances detected (%s); collecting only from '%s' - "
                    "multiple PMUs are not supported yet",
                    stem.c_str(), joined.c_str(), pmu_name_.c_str());
}

// Creates an empty state on first use. Reading, stopping and destroying use find instead, so they
// do not add entries for groups that were never started.
GroupState* Collector::GetGroupState(zur_counter_group_t* group)
{
    return &groups_[group]; // node-based map: the address stays valid until the entry is erased
}

// Opens the counters in order, then resets and enables them together through the leader. Any
// failure on the way closes all descriptors opened so far, so a group is either fully started or
// holds none.
bool Collector::GroupStart(zur_counter_group_t* group)
{
    if (!group || !group->provider || !group->provider->data) return false;
    GroupState* state = GetGroupState(group);
    // A group started again drops its earlier descriptors here; otherwise the new ones would be
    // appended after them and no longer line up with the counter indexes.
    GroupCloseFds(state);

    for (uint32_t i = 0; i < group->num_counters; ++i) {
        // The first counter opens with -1 and becomes the leader, and the rest join it: three
        // counters with leader 7 are opened with -1, 7 and 7.
        const int group_fd = i == 0 ? -1 : state->leader_fd;
        if (!group->counters || !OpenOne(state, group->counters[i], group_fd)) {
            GroupCloseFds(state);
            return false;
        }
    }
    if (state->leader_fd < 0) return false; // a group without counters

    // The attributes do not ask for a disabled start, so counters may already have run while the
    // others were being opened. The reset brings the whole group back to zero before it is
    // enabled.
    if (backend_->Ioctl(state->leader_fd, kIocReset, kIocFlagGroup) != 0) {
        zur_log_error("[perf_event] PERF_EVENT_IOC_RESET failed: %s", strerror(errno));
        GroupCloseFds(state);
        return false;
    }
    if (backend_->Ioctl(state->leader_fd, kIocEnable, kIocFlagGroup) != 0) {
        zur_log_error("[perf_event] PERF_EVENT_IOC_ENABLE failed: %s", strerror(errno));
        GroupCloseFds(state);
        return false;
    }
    state->enabled = true;
    return true;
}

// Opens one counter and records its descriptor. On failure it leaves earlier descriptors alone;
// GroupStart closes them.
bool Collector::OpenOne(GroupState* state, const zur_counter_info_t* counter, int group_fd)
{
    if (!state || !counter) return false;
    if (counter->id >= events_.size()) {
        zur_log_error("[perf_event] invalid counter id %u", counter->id);
        return false;
    }
    const EventDesc& event = events_[counter->id];

    perf_event_attr attr;
    // Fields left unset must be zero, as the kernel rejects reserved bits. A zero read_format also
    // makes each read return a single 8-byte count, which ReadValues relies on.
    memset(&attr, 0, sizeof attr);
    attr.type = pmu_type_;
    attr.size = kPerfAttrSize;
    attr.config = event.config;

    // Pid -1 with a given CPU counts every process on that CPU instead of one task.
    const int fd = backend_->PerfEventOpen(&attr, -1, cpu_, group_fd, 0);
    if (fd < 0) {
        zur_log_error("[perf_event] perf_event_open failed for '%s': %s", event.name.c_str(),
                      strerror(errno));
        return false;
    }
    // Descriptors are added in counter order, so fds[i] belongs to counters[i] of the group;
    // ReadValues depends on that.
    state->fds.push_back(fd);
    if (group_fd < 0) state->leader_fd = fd;
    return true;
}

// Fails for a group that was never started or has been stopped, even though a stopped group still
// has its descriptors open.
bool Collector::GroupRead(zur_counter_group_t* group, zur_counter_value_t* values)
{
    if (!group || !values) return false;
    auto it = groups_.find(group);
    if (it == groups_.end() || !it->second.enabled) return false;
    return ReadValues(group, &it->second, values);
}

// Reads the descriptors one after another, so the values are not taken at a single instant. If a
// read fails, the values before it have already been written, and the caller should discard the
// buffer.
bool Collector::ReadValues(zur_counter_group_t* group, GroupState* state, zur_counter_value_t* values)
{
    for (uint32_t i = 0; i < group->num_counters; ++i) {
        // Catches a group that has gained counters since it was started and so has no descriptor
        // for them.
        if (i >= state->fds.size() || !group->counters || !group->counters[i]) return false;
        uint64_t count = 0;
        const ssize_t got = backend_->ReadFd(state->fds[i], &count, sizeof count);
        if (got != static_cast<ssize_t>(sizeof count)) {
            zur_log_error("[perf_event] read failed for counter index %u: %s", i, strerror(errno));
            return false;
        }
        // The offset counts bytes from the start of the buffer, not array elements: offset 16
        // fills bytes 16 to 23. The buffer must reach 8 bytes past the largest offset.
        memcpy(reinterpret_cast<char*>(values) + group->counters[i]->offset, &count, sizeof count);
    }
    return true;
}

// Stopping an unknown or already stopped group succeeds without a system call. The descriptors
// stay open until the group is started again or destroyed.
bool Collector::GroupStop(zur_counter_group_t* group)
{
    if (!group) return false;
    auto it = groups_.find(group);
    if (it == groups_.end()) return true;
    GroupState& state = it->second;
    bool ok = true;
    if (state.enabled && state.leader_fd >= 0 &&
        backend_->Ioctl(state.leader_fd, kIocDisable, kIocFlagGroup) != 0) {
        zur_log_error("[perf_event] PERF_EVENT_IOC_DISABLE failed: %s", strerror(errno));
        ok = false;
    }
    // Cleared even if the disable failed, so reads are refused from here on and a second stop does
    // not repeat the call.
    state.enabled = false;
    return ok;
}

// The map is keyed by address, so this should run before the group's memory is released; a later
// group at the same address would otherwise find the old state.
void Collector::GroupDestroy(zur_counter_group_t* group)
{
    if (!group) return;
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    GroupCloseFds(&it->second);
    groups_.erase(it);
}

// Leaves the state as new, so calling it again is harmless. A descriptor whose close failed is
// logged and forgotten too, since its number may soon be reused and a retry could close something
// else.
void Collector::GroupCloseFds(GroupState* state)
{
    if (!state) return;
    for (int fd : state->fds) {
        if (fd < 0) continue;
        if (backend_->CloseFd(fd) != 0)
            zur_log_error("[perf_event] failed to close fd %d: %s", fd, strerror(errno));
    }
    state->fds.clear();
    state->leader_fd = -1;
    state->enabled = false;
}

} // namespace zur::perf_event
