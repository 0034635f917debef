#include "fabprobe/qvn/fabprobe_qvn_power.h"

#include <boost/url/url.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <string_view>
#include <thread>
#include <vector>

#include "common/zur_thread_name.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fabprobe/qvn/fabprobe_qvn_csv.h"
#include "fabprobe/qvn/fabprobe_qvn_plain_number.h"

namespace {

constexpr const char* kTag = "[ExportAPI][QVN_DATA]";
constexpr int kRunning = 1;

using zur::fabprobe::qvn::PlainDecimal;
using zur::fabprobe::qvn::PlainHex;

// The plain reading form: an optional minus, 1 to 9 digits and optionally a
// point and 1 to 9 digits, filling the field. It is in range, and from_chars
// rounds it as strtof does while the locale's decimal point is '.'; anything
// else (blanks, signs, exponents, trailing text) goes through strtof.
bool PlainReading(std::string_view text, float& value)
{
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t int_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    const size_t int_digits = i - int_start;
    if (int_digits == 0 || int_digits > 9) return false;
    if (i < text.size()) {
        if (text[i] != '.') return false;
        const size_t frac_start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i != text.size() || i - frac_start == 0 || i - frac_start > 9) return false;
    }
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value, std::chars_format::fixed);
    return ec == std::errc() && end == last;
}

bool PointIsDot()
{
    const char* point = localeconv()->decimal_point;
    return point && point[0] == '.' && point[1] == '\0';
}

// Reads a hexadecimal GUID; false with the reason when there is none.
bool ParseGuid(const std::string& field, uint64_t& guid, const char*& reason)
{
    if (PlainHex(field, guid)) return true;
    const char* p = field.c_str();
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '-' || *p == '+') {
        reason = strerror(EINVAL);
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(p, &end, 16);
    if (end == p) {
        reason = strerror(EINVAL);
        return false;
    }
    if (errno == ERANGE) {
        reason = strerror(ERANGE);
        return false;
    }
    guid = value;
    return true;
}

// A GUID field as the rows use it; false when the row is to be skipped.
bool RowGuid(const std::string& field, uint64_t& guid)
{
    const char* reason = "";
    if (!ParseGuid(field, guid, reason)) {
        fabprobe::Print("%s Failed to parse node_guid '%s' err: %s\n", kTag, field.c_str(), reason);
        return false;
    }
    if (guid == 0) {
        fabprobe::Print("%s Failed to parse node_guid: %s", kTag, field.c_str());
        return false;
    }
    return true;
}

// A decimal reading at the start of the field; -1 when there is none or
// it does not fit a float.
float Reading(const std::string& field, const char* name, bool debug, bool point_is_dot)
{
    float value = 0.0f;
    if (point_is_dot && PlainReading(field, value)) return value;
    const char* p = field.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtof(p, &end);
    const char* reason = nullptr;
    if (end == p)
        reason = strerror(EINVAL);
    else if (errno == ERANGE || !std::isfinite(value))
        reason = strerror(ERANGE);
    if (!reason) return value;
    if (debug)
        fabprobe::Print("%s [DEBUG] Failed to parse %s '%s' err: %s\n", kTag, name, field.c_str(), reason);
    return -1.0f;
}

// At most 24 characters (up to an embedded NUL), NUL-terminated.
void CopyCut(char (&out)[25], const std::string& text)
{
    const size_t n = strnlen(text.c_str(), sizeof out - 1);
    memcpy(out, text.c_str(), n);
    out[n] = '\0';
}

} // namespace

QVNDataManager::QVNDataManager(int period_seconds, const char* address)
    : period(period_seconds), totalPowerCommunicator(getTotalPowerURL(address ? address : "")),
      sensorPowerCommunicator(getSensorPowerURL(address ? address : ""))
{
    debug = fabprobe::HostBool("QVN_API_DEBUG", false);
}

QVNDataManager::~QVNDataManager()
{
    totalPowerCommunicator.curlDestroy();
    sensorPowerCommunicator.curlDestroy();
}

std::string QVNDataManager::getGenericURL(const std::string& address, const std::string& path)
{
    boost::urls::url url;
    if (QVNCommunicator::isLocalAccess(address)) {
        url.set_scheme("http");
        url.set_host(address);
        url.set_port_number(8000);
        url.set_path(path);
    } else {
        url.set_scheme("https");
        url.set_host(address);
        url.set_path("/qvnRest" + path);
    }
    return std::string(url.buffer());
}

std::string QVNDataManager::getPowerURL(const std::string& address)
{
    std::string url = getGenericURL(address, "/resources/systems/power");
    boost::urls::url parsed(url);
    parsed.params().append({"csv_format", "true"});
    return std::string(parsed.buffer());
}

std::string QVNDataManager::getTotalPowerURL(const std::string& address)
{
    const char* override_url = getenv("QVN_API_POWER_URL");
    return override_url ? std::string(override_url) : getPowerURL(address);
}

std::string QVNDataManager::getSensorPowerURL(const std::string& address)
{
    const char* override_url = getenv("QVN_API_SENSOR_URL");
    if (override_url) return override_url;
    boost::urls::url parsed(getPowerURL(address));
    parsed.params().append({"modules", "true"});
    return std::string(parsed.buffer());
}

int QVNDataManager::initialize()
{
    const int total = totalPowerCommunicator.initialize();
    const int sensor = sensorPowerCommunicator.initialize();
    if (total != 0 || sensor != 0) {
        fabprobe::Print("%s [Error] Failed to initialize qvn communicator", kTag);
        return 1;
    }
    initialized = true;
    return 0;
}

void QVNDataManager::sleepPeriod() const
{
    // Steps of at most a second that re-read the status, so a stop is seen
    // without waiting out the period.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(period > 0 ? period : 0);
    while (get_qvn_data_collection_status() == kRunning) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200)));
    }
}

int QVNDataManager::run()
{
    if (!initialized && initialize() != 0) {
        sleepPeriod();
        return 1;
    }
    QVNPowerData data;
    if (retrieveTotalPowerData(data) != 0)
        fabprobe::Print("%s [Error] Failed to retrieve total power data, will retry on next iteration..",
                        kTag);
    if (retrieveSensorPowerData(data) != 0)
        fabprobe::Print("%s [Error] Failed to retrieve sensor power data, will retry on next iteration..",
                        kTag);
    debugPrintData(data);
    updateSharedDataDst(std::move(data));
    sleepPeriod();
    return 0;
}

// Weak so tests of the switch plug-in can script the readings.
__attribute__((weak)) QVNPowerData QVNDataManager::getData() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return sharedData;
}

void QVNDataManager::updateSharedDataDst(QVNPowerData&& data)
{
    std::lock_guard<std::mutex> lock(dataMutex);
    sharedData = std::move(data);
}

int QVNDataManager::retrieveTotalPowerData(QVNPowerData& data)
{
    const char* text = totalPowerCommunicator.getData();
    return text ? mergeTotalPowerCsv(text, data) : 1;
}

int QVNDataManager::mergeTotalPowerCsv(const char* text, QVNPowerData& data) const
{
    CSVParser parser(text);
    if (parser.parseCSV() != 0) return 1;
    const int guid_idx = parser.getFieldIdx("node_guid");
    const int power_idx = parser.getFieldIdx("total_power");
    if (guid_idx < 0 || power_idx < 0) {
        fabprobe::Print("%s [Error] TotalPower parse: required field is missing [node_guid / total_power]",
                        kTag);
        fabprobe::Print("%s [Error] TotalPower header: %s", kTag, parser.getStrHeader().c_str());
        return 1;
    }
    const size_t needed = static_cast<size_t>(std::max(guid_idx, power_idx)) + 1;
    for (const auto& row : parser.getRows()) {
        if (row.size() < needed) {
            fabprobe::Print("%s [Error] Invalid entry, fields are missing", kTag);
            continue;
        }
        uint64_t guid = 0;
        if (!RowGuid(row[guid_idx], guid)) continue;
        float total = 0.0f;
        if (sscanf(row[power_idx].c_str(), "%f Watts", &total) != 1) {
            fabprobe::Print("%s Failed to parse total_power: %s", kTag, row[power_idx].c_str());
            total = -1.0f;
        }
        qvn_data_t entry;
        entry.node_guid = guid;
        entry.total_power = total;
        data[guid] = std::move(entry);
    }
    return 0;
}

int QVNDataManager::retrieveSensorPowerData(QVNPowerData& data)
{
    const char* text = sensorPowerCommunicator.getData();
    if (!text) return 1;
    if (debug) fabprobe::Print("%s [DEBUG] sensor_power_csv:\n=========\n%s\n=======\n", kTag, text);
    return mergeSensorPowerCsv(text, data);
}

int QVNDataManager::mergeSensorPowerCsv(const char* text, QVNPowerData& data) const
{
    CSVParser parser(text);
    if (parser.parseCSV() != 0) return 1;
    static const char* const kColumns[] = {"node_guid", "module_index",       "power",  "voltage",
                                           "current",   "module_description", "sensor", "status"};
    int idx[8];
    int largest = 0;
    for (int i = 0; i < 8; ++i) {
        idx[i] = parser.getFieldIdx(kColumns[i]);
        if (idx[i] < 0) {
            fabprobe::Print("%s [Error] SensorPower: required field is missing: %s", kTag, kColumns[i]);
            fabprobe::Print("%s [Error] SensorPower header: %s", kTag, parser.getStrHeader().c_str());
            return 1;
        }
        largest = std::max(largest, idx[i]);
    }
    const size_t needed = static_cast<size_t>(largest) + 1;
    const bool point_is_dot = PointIsDot();
    // Rows of one switch usually follow each other: one lookup per switch.
    QVNPowerData::iterator entry = data.end();
    for (const auto& row : parser.getRows()) {
        if (row.size() < needed) {
            fabprobe::Print("%s [Error] Invalid entry, fields are missing, expected %d fields, got %lu", kTag,
                            static_cast<int>(needed), static_cast<unsigned long>(row.size()));
            continue;
        }
        uint64_t guid = 0;
        if (!RowGuid(row[idx[0]], guid)) continue;
        const std::string& index_field = row[idx[1]];
        long index = 0;
        if (!PlainDecimal(index_field, index)) {
            char* end = nullptr;
            errno = 0;
            index = strtol(index_field.c_str(), &end, 10);
            if (end == index_field.c_str() || errno == ERANGE || index < INT_MIN || index > INT_MAX) {
                fabprobe::Print("%s Failed to parse module_index '%s' err: %s\n", kTag, index_field.c_str(),
                                strerror(end == index_field.c_str() ? EINVAL : ERANGE));
                continue;
            }
        }
        const uint8_t module = static_cast<uint8_t>(index & 0xff);
        if (module == 255) {
            fabprobe::Print("%s Failed to parse module_index: %s", kTag, index_field.c_str());
            continue;
        }
        qvn_data_per_sensor_t sensor{};
        sensor.node_guid = guid;
        sensor.module_index = module;
        sensor.power = Reading(row[idx[2]], "power", debug, point_is_dot);
        sensor.voltage = Reading(row[idx[3]], "voltage", debug, point_is_dot);
        sensor.current = Reading(row[idx[4]], "current", debug, point_is_dot);
        CopyCut(sensor.module_description, row[idx[5]]);
        CopyCut(sensor.sensor, row[idx[6]]);
        CopyCut(sensor.status, row[idx[7]]);
        // A new entry keeps GUID 0 and power 0.
        if (entry == data.end() || entry->first != guid) entry = data.try_emplace(guid).first;
        entry->second.sensors.insert_or_assign(module, sensor);
    }
    return 0;
}

void QVNDataManager::debugPrintData(const QVNPowerData& data) const
{
    if (!debug) return;
    for (const auto& [guid, entry] : data) {
        fabprobe::Print("%s [DEBUG] Node GUID: 0x%lx", kTag, static_cast<unsigned long>(guid));
        fabprobe::Print("%s [DEBUG] Total Power: %f", kTag, entry.total_power);
        fabprobe::Print("%s [DEBUG]-------------------", kTag);
        for (const auto& [index, s] : entry.sensors) {
            fabprobe::Print("%s [DEBUG] Module Index: %d", kTag, index);
            fabprobe::Print("%s [DEBUG] Power: %f", kTag, s.power);
            fabprobe::Print("%s [DEBUG] Voltage: %f", kTag, s.voltage);
            fabprobe::Print("%s [DEBUG] Current: %f", kTag, s.current);
            fabprobe::Print("%s [DEBUG] Module Description: %s", kTag, s.module_description);
            fabprobe::Print("%s [DEBUG] Sensor: %s", kTag, s.sensor);
            fabprobe::Print("%s [DEBUG] Status: %s", kTag, s.status);
            fabprobe::Print("%s [DEBUG]-------------------", kTag);
        }
        fabprobe::Print("%s [DEBUG]==================", kTag);
    }
}

void* collect_qvn_data(void* manager)
{
    zur_set_thread_name("fpb_qvn_data");
    while (get_qvn_data_collection_status() == kRunning)
        static_cast<QVNDataManager*>(manager)->run();
    return nullptr;
}

int __main()
{
    try {
        QVNDataManager manager(10, "localhost");
        manager.run();
        manager.totalPowerCommunicator.curlDestroy();
        manager.sensorPowerCommunicator.curlDestroy();
    } catch (const std::exception&) {
        fabprobe::Print("[QVN_DATA] Failed to allocate QVNDataManager");
        return 1;
    }
    return 0;
}
