#pragma once

// The power data manager: polls the fabric manager for each managed
// switch's total power and per-module power readings (two CSV replies),
// builds a fresh map per pass and swaps it in for the switch plug-in.
//
// Threads: run() on "fpb_qvn_data" (fetching and parsing on a private map,
// no lock); getData() on the host's thread. dataMutex guards only the swap
// and the copy.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fabprobe/qvn/fabprobe_qvn_communicator.h"

#pragma pack(push, 1)
// One power module; copied field by field into the switch plug-in's
// supply record of the same layout.
typedef struct qvn_data_per_sensor {
    uint64_t timestamp;
    uint64_t node_guid;
    uint8_t module_index;
    float power;
    float voltage;
    float current;
    char module_description[25];
    char sensor[25];
    char status[25];
} qvn_data_per_sensor_t;
#pragma pack(pop)

static_assert(sizeof(qvn_data_per_sensor_t) == 8 + 8 + 1 + 3 * 4 + 3 * 25, "no gaps");
static_assert(offsetof(qvn_data_per_sensor_t, power) == 17 &&
              offsetof(qvn_data_per_sensor_t, module_description) == 29 &&
              offsetof(qvn_data_per_sensor_t, status) == 79);

// One switch's readings.
struct qvn_data_t {
    uint64_t timestamp = 0;
    uint64_t node_guid = 0;
    float total_power = 0.0f;
    std::map<uint8_t, qvn_data_per_sensor_t> sensors;
};
using QVNPowerData = std::map<uint64_t, qvn_data_t>;

class QVNDataManager {
public:
    QVNDataManager(int period, const char* address);
    ~QVNDataManager();
    QVNDataManager(const QVNDataManager&) = delete;
    QVNDataManager& operator=(const QVNDataManager&) = delete;

    int initialize();
    // One pass and the period's wait; 0, or 1 when initialisation failed.
    int run();
    // A deep copy of the last pass's map.
    QVNPowerData getData() const;
    void updateSharedDataDst(QVNPowerData&& data);
    int retrieveTotalPowerData(QVNPowerData& data);
    int retrieveSensorPowerData(QVNPowerData& data);
    // The parse and merge of one fetched reply (0, or 1 when it is refused).
    int mergeTotalPowerCsv(const char* text, QVNPowerData& data) const;
    int mergeSensorPowerCsv(const char* text, QVNPowerData& data) const;
    void debugPrintData(const QVNPowerData& data) const;

    static std::string getGenericURL(const std::string& address, const std::string& path);
    static std::string getPowerURL(const std::string& address);
    static std::string getTotalPowerURL(const std::string& address);
    static std::string getSensorPowerURL(const std::string& address);

    bool initialized = false;
    int period;
    QVNCommunicator totalPowerCommunicator;
    QVNCommunicator sensorPowerCommunicator;

private:
    void sleepPeriod() const;

    mutable std::mutex dataMutex;
    QVNPowerData sharedData;
    bool debug = false;
};

void* collect_qvn_data(void* manager);
// Self-test entry: one pass against the loopback name.
int __main();
