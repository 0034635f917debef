#pragma once

// The counter registry over the port-counter sections, the typed readers of
// cached records and the text of one cell.
//
// The readers and writers are pure; the registry reads the sections'
// cached statuses, so callers hold zur_api_data_write_lock (every direct
// CSV entry does). Cells append to the caller's row buffer.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

namespace zur::direct_csv {

class CounterRegistry {
public:
    struct CounterInfo {
        const meta_entry_t* meta = nullptr;
        const counter_data* counter = nullptr;
        bool disabled = false;
    };
    using NameVisitor = std::function<void(const std::string&)>;
    using MetaVisitor = std::function<void(const std::string&, const meta_entry_t*, const counter_data*)>;
    using StatusVisitor =
        std::function<void(const std::string&, const meta_entry_t*, const counter_data*, bool disabled)>;

    static int getNumMetaEntries();
    static bool find(const std::string& name, CounterInfo* out, bool resolveAlias);
    static void forEachCounter(const NameVisitor& visit);
    static std::vector<std::string> getAllCounterNames();
    static void forEachCounterWithMetaAndStatus(const StatusVisitor& visit);
    static void forEachCounterWithMeta(const MetaVisitor& visit);
};

const char* resolveCounterAlias(const char* name);
const uint8_t* getStructPointer(const collected_data_ext_t* ext, const meta_entry_t* meta);
uint64_t readCounterValue(const uint8_t* record, const counter_data* counter);
double readDoubleValue(const uint8_t* record, const counter_data* counter);
std::string_view readStringValue(const uint8_t* record, const counter_data* counter);
bool isStringType(const counter_data* counter);
bool isDoubleType(const counter_data* counter);
uint64_t readCableCounterValue(const collected_cable_data_t* cable, const counter_data* counter);
std::string_view readCableStringValue(const collected_cable_data_t* cable, const counter_data* counter);
float readCableFloatValue(const collected_cable_data_t* cable, const counter_data* counter);
bool isMaxSentinelValue(uint64_t value, uint32_t type);
bool isMaxSentinelValuePromoted(uint64_t value, uint32_t type);
bool isDoubleSentinel(double value);
bool isStringSentinel(const char* text, size_t length);
bool shouldFormatAsHex(const std::string& name);
bool isConvertMaxToNAEnabled();
const std::string& getNAIndicatorText();
// Lower-cased copy under the global locale.
std::string lowerCase(std::string text);
bool equalsIgnoreCase(const std::string& a, const char* b);
bool equalsIgnoreCase(const char* a, const char* b);

// One text cell: quoted (RFC 4180) only when it holds ',', '"', CR or LF.
void writeText(std::string& out, std::string_view text);
void writeValue(std::string& out, uint64_t value, bool hex, const counter_data* counter);
void writeDouble(std::string& out, double value);
void writePortCounter(std::string& out, const uint8_t* record, const counter_data* counter, bool hex);
std::string& writeCableCounter(std::string& out, const collected_cable_data_t* cable,
                               const counter_data* counter, bool hex);

// An index over the cable cache for one request; holds the cable mutex
// from construction to destruction when enabled.
class CableDataAccess {
public:
    explicit CableDataAccess(bool enabled);
    CableDataAccess(const CableDataAccess&) = delete;
    CableDataAccess& operator=(const CableDataAccess&) = delete;

    const collected_cable_data_t* find(const counters_src_t* src) const;

private:
    struct Key {
        bool aggregated;
        uint64_t guid;
        uint16_t port;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return static_cast<size_t>(k.guid ^ (static_cast<uint64_t>(k.aggregated) << 17) ^
                                       (static_cast<uint64_t>(k.port) << 1));
        }
    };
    void buildIndex();
    void addFromType(int type);

    std::unordered_map<Key, const collected_cable_data_t*, KeyHash> index_;
    std::unique_lock<std::mutex> lock_;
    bool enabled_;
};

} // namespace zur::direct_csv
