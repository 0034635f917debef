#pragma once

// Stand-in for the outside diagnostics tool that loads libzur_fabprobe: its
// typed settings lookups, its port handle and records built byte for byte
// from the offsets the library reads, and scripted sweeps through the
// library's entries.
//
// Script lines (one command each, options as key=value):
//   start [cable=1 switch=1 pci=1 ppcc=1 corrid=1]   registry start (again: a second start)
//   iter <timestamp> [scope=<guid>:<port>/<port>,...]  iteration start
//   port guid=<hex> port=<n> [type= ext= ptype= sysimg=<hex> aport= desc= host=]  current port handle
//        [cage=<plane flag> pname=<port name>]
//   rec <callback> <size> [<offset>:<u8|u16|u32|u64|f64|s>=<value> ...]  callback(port, record)
//   krec <callback> <int> <size> [fields]              callback(port, int, record)
//   reg <callback> <size> [fields] | <size> [fields] ...  callback(port, header, pages...); size 0 is null
//   ext <size> flag=<0|1> [fields]                     on_port_counters_extended
//   errdet <rcv|xmit> support=<none|i/j/..> [fields]   error details with a support record
//   extra <a> <b> | ber <normal> <warning> <alarm> [fields] | rpconfig <profile> [fields]
//   vl <attr> <count> <first value> | mad <count> [null=i/j]
//   aggr <guid>:<port> ...                             the current port aggregates these planes
//   general|mgir|mrcs|hier <guid> | temp <guid> <int> | chassis <guid> <text>
//   mvcr <guid> <name> <volts> <amps> | msps <guid> <a> <b> <c> | mtmp <guid> <name> <degrees>
//   msgi <guid> <serial> <part>
//   end [skip=<guid>:<0|1>,...] | finalize | restart_check <0|1>
//   wait <path>                                        prints "[host] waiting for <path>", then
//                                                      waits (at most 120 s) until the path exists
// Values are decimal, or hexadecimal with 0x. Data plug-in records: see
// fabprobe_host_data_plugins.cpp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The host's typed lookups, exported for the library to resolve.
__attribute__((visibility("default"))) bool get_bool_from_env(const char* name, bool default_value);
__attribute__((visibility("default"))) int get_int_from_env(const char* name, int default_value);

namespace fabsweep {

using Scope = std::map<uint64_t, std::vector<uint16_t>>;
using SkipMap = std::map<uint64_t, bool>;

struct PluginsConfig {
    uint8_t reserved = 0;
    uint8_t enable_cable = 0;
    uint8_t enable_switch = 0;
    uint8_t enable_pci = 0;
    uint8_t enable_ppcc = 0;
    uint8_t enable_corrid = 0;
    void* env_flags = nullptr;
};
static_assert(sizeof(PluginsConfig) == 16, "host configuration record");

// A record of the host: bytes at fixed offsets.
class Record {
public:
    explicit Record(size_t size) : bytes_(size, 0) {}
    template <typename T> void Put(size_t offset, T value)
    {
        __builtin_memcpy(bytes_.data() + offset, &value, sizeof(T));
    }
    void PutText(size_t offset, const std::string& text, size_t width);
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// The 259-byte port handle.
Record PortHandle(uint64_t node_guid, uint16_t port_num, uint32_t node_type = 1, uint32_t node_type_ext = 0,
                  uint32_t port_type = 0, const std::string& description = "", const std::string& host = "");

struct TimingRecord {
    int64_t send_sec, send_nsec, recv_sec, recv_nsec;
};

// The library's entries, resolved by name or given directly.
struct Entries {
    void (*telemetry_init_plugins)(PluginsConfig*) = nullptr;
    void (*telemetry_init_iter_plugins)(PluginsConfig*, uint64_t, const Scope&) = nullptr;
    void (*telemetry_export_plugins)(PluginsConfig*, SkipMap&) = nullptr;
    void (*telemetry_finalize_plugins)(PluginsConfig*) = nullptr;
    bool (*export_api_check_restart_file)(bool) = nullptr;
    std::map<std::string, void (*)(const void*, const void*)> record_callbacks;
    std::map<std::string, void (*)(const void*, int, const void*)> kind_callbacks;
    std::map<std::string, std::pair<void*, int>> register_callbacks; // address, page count
    void (*on_port_counters_extended)(const void*, const void*, bool) = nullptr;
    void (*on_port_rcv_error_details)(const void*, const void*, const uint8_t*) = nullptr;
    void (*on_port_xmit_discard_details)(const void*, const void*, const uint8_t*) = nullptr;
    void (*on_port_extended_speeds_extra)(const void*, uint16_t, uint16_t) = nullptr;
    void (*on_phy_ber_params)(const void*, const void*, double, double, double) = nullptr;
    void (*on_port_recovery_policy_config)(const void*, uint8_t, const void*) = nullptr;
    void (*on_port_per_vl_ext)(const void*, const uint64_t*, uint32_t, uint32_t) = nullptr;
    void (*on_mad_stats)(const void*, const std::vector<TimingRecord*>*) = nullptr;
    void (*on_aggregated_port)(const void*, const void*, size_t) = nullptr;
    void (*on_general_info)(uint64_t, const void*) = nullptr;
    void (*on_mgir)(uint64_t, const void*) = nullptr;
    void (*on_mrcs)(const uint64_t*, const void*) = nullptr;
    void (*on_port_temperature)(uint64_t, int) = nullptr;
    void (*on_phy_hierarchy)(uint64_t, const void*) = nullptr;
    void (*on_chassis_info)(uint64_t, const char*) = nullptr;
    void (*on_port_switch_mvcr)(uint64_t, const void*) = nullptr;
    void (*on_port_switch_msps)(uint64_t, const void*) = nullptr;
    void (*on_port_switch_temperature)(uint64_t, const void*) = nullptr;
    void (*on_port_switch_general)(uint64_t, const void*) = nullptr;

    // From a library opened with dlopen; false (with `error`) when an
    // entry is missing.
    bool Resolve(void* handle, std::string* error);
    void* library = nullptr; // as given to Resolve
};

// Runs script lines; false (with `error`) on a line it cannot parse.
bool RunScript(const Entries& entries, const std::vector<std::string>& lines, std::string* error);

// The general-information record the `general` command sends.
Record GeneralInfoRecord();

// Commands kept in files of their own register a handler at load time. A
// handler takes a line it knows (true) and leaves the others (false); on a
// line it takes but cannot run it sets `error`, which stops the script.
using LineHandler = bool (*)(const Entries& entries, const Record& port,
                             const std::vector<std::string>& words, std::string* error);
bool AddLineHandler(LineHandler handler);

// Script helpers: numbers, words, key=value options, and
// "<offset>:<u8|u16|u32|u64|f64|s>=<value>" fields (a float as the u32 of its bits).
uint64_t Number(const std::string& text);
std::vector<std::string> Split(const std::string& text, char separator);
std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t from);
bool PutFields(Record& record, const std::vector<std::string>& words, size_t from, std::string* error);

} // namespace fabsweep
