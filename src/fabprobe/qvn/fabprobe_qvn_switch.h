#pragma once

// Fabric-manager clients of the switch plug-in: the power data manager and
// the managed-switch client, with the records they hand over. Stand-in
// until their issue lands: the records and the manager's interface are the
// final ones, but nothing contacts the fabric manager yet; both thread
// entries only wait, in short steps, until their status leaves running.
//
// Threads: collect_qvn_data runs on "fpb_qvn_data" with the manager as
// argument, retrieve_managed_switch_data on "fpb_sw_data" with the switch
// plug-in's events context. The switch plug-in starts and joins both.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#pragma pack(push, 1)
typedef struct sw_power_managed {
    char feed[10];
    float voltage;
    float power;
    float current;
    float capacity;
} sw_power_managed_t;

typedef struct sw_fan_managed {
    uint16_t fan1_speed;
    uint16_t fan2_speed;
} sw_fan_managed_t;

// One module of one managed switch, as the managed-switch client parsed it.
typedef struct collected_managed_switch_data {
    uint8_t has_power;
    uint8_t has_fan;
    sw_power_managed_t power;
    sw_fan_managed_t fan;
} collected_managed_switch_data_t;

// Laid out like the switch_total_power_managed event record.
typedef struct sw_total_power {
    uint64_t timestamp;
    uint64_t node_guid;
    float total_power;
} sw_total_power_t;

// Laid out like the switch_power_supplies_managed event record.
typedef struct managed_sw_power_sup {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t module_index;
    float power;
    float voltage;
    float current;
    char module_description[25];
    char sensor[25];
    char status[25];
} managed_sw_power_sup_t;
#pragma pack(pop)

static_assert(sizeof(sw_power_managed_t) == 26 && sizeof(collected_managed_switch_data_t) == 32);
static_assert(offsetof(collected_managed_switch_data_t, fan) == 28);
static_assert(sizeof(sw_total_power_t) == 20 && sizeof(managed_sw_power_sup_t) == 104);
static_assert(offsetof(managed_sw_power_sup_t, module_description) == 29 &&
              offsetof(managed_sw_power_sup_t, status) == 79);

// One switch's power readings.
struct qvn_data_t {
    sw_total_power_t total_power;
    std::map<uint8_t, managed_sw_power_sup_t> sensors;
};
using QVNPowerData = std::map<uint64_t, qvn_data_t>;

// Polls the fabric manager for the power of managed switches. Built on the
// switch plug-in's thread, run on its own thread, read by the switch
// plug-in through getData.
class QVNDataManager {
public:
    // May throw std::system_error.
    QVNDataManager(int period, const char* address);
    ~QVNDataManager();
    QVNDataManager(const QVNDataManager&) = delete;
    QVNDataManager& operator=(const QVNDataManager&) = delete;

    // One pass, then the wait of the period; 0, or 1 when the clients could
    // not be set up.
    int run();
    // A copy of the latest readings, taken under the manager's mutex.
    QVNPowerData getData() const;

private:
    int period_;
    std::string address_;
    mutable std::mutex dataMutex_;
    QVNPowerData sharedData_;
};

void* collect_qvn_data(void* manager);
void* retrieve_managed_switch_data(void* context);
