/*
 * Keeps a periodic command request alive at an HTTP endpoint and turns the posted JSON results
 * into fan and power entries keyed by switch GUID and module number. retrieve_managed_switch_data
 * drives the work: it sends the request until one is accepted, then polls a key-value store and
 * renews the request after a computed number of polls. BuildRequest reads the commands, callback
 * and credentials from the environment anew for each send, while the interval and duration are
 * read once per process. Each stored text passes through _json_parser, which settles the GUID
 * first and then hands every command object to the parser that fits its executed command.
 */
#include "fabprobe/qvn/fabprobe_qvn_managed.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "common/zur_json_parser.h"
#include "common/zur_json_writer.h"
#include "common/zur_thread_name.h"
#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"

namespace {

using Document = zur::json::Document;

constexpr const char* kTag = "[ExportAPI][ManagedSwitch]";
constexpr const char* kDebugTag = "[DEBUG][ExportAPI][ManagedSwitch]";
// Longest callback URL accepted, in characters without the terminator; a text of exactly 119 still
// passes, since the checks use >.
constexpr size_t kMaxCallback = 119;
constexpr int kRunning = 1;

// Indexed by DataKind, so the order here must match kFan and kPower; get_data_type compares these
// texts as prefixes.
const char* const MANAGED_SWITCH_CMDS[] = {"show fan", "show power"};
enum DataKind { kFan = 0, kPower = 1, kUnsupported = 2 };

std::atomic<bool> g_debug{false};

// The do/while makes a call one statement, which the unbraced if/else in parse_fan needs.
// Arguments are evaluated only while debugging is on, so they must not carry side effects the code
// depends on.
#define MS_DEBUG(...)                                                                                        \
    do {                                                                                                     \
        if (g_debug.load()) fabprobe::Print(__VA_ARGS__);                                                    \
    } while (0)

// Sleeps `seconds` in steps that re-read the status, so a stop is seen
// within a step.
void SleepWhileRunning(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
    while (get_managed_switch_status() == kRunning) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200)));
    }
}

// Splits at commas, dropping empty pieces; nothing is trimmed.
std::optional<Document> create_json_array(const std::string& text)
{
    Document array = Document::array();
    size_t start = 0;
    // Clamping a missing comma to the text's size lets the last piece take the same path: "show
    // fan,show power" yields the pieces at 0 to 8 and 9 to 19, then start becomes 20 and the loop
    // ends. An empty text gives an empty array, not nullopt.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) array.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return array;
}

std::optional<Document> get_commands_to_execute()
{
    const char* commands = getenv("ZUR_EXPORT_API_MANAGED_SWITCH_CMDS");
    const bool listed = getenv("ZUR_EXPORT_API_MANAGED_SWITCH_LIST") != nullptr;
    const char* fallback = listed ? "show guid,show fan,show power" : "show fan,show power";
    std::optional<Document> array = create_json_array(commands ? commands : fallback);
    if (!array) fabprobe::Print("%s Failed to create json commands", kTag);
    return array;
}

std::optional<Document> get_target_switches()
{
    const char* list = getenv("ZUR_EXPORT_API_MANAGED_SWITCH_LIST");
    std::optional<Document> array = list ? create_json_array(list) : std::nullopt;
    if (array && array->empty()) array.reset();
    if (!array) fabprobe::Print("%s Failed to create json switches, will run on default switches", kTag);
    return array;
}

// The dedicated variable takes precedence, and an overlong value there ends the search instead of
// falling back to PROMETHEUS_ENDPOINT. The suffix appended to the latter has 21 characters, so its
// own value may have at most 98.
std::optional<std::string> get_callback()
{
    if (const char* endpoint = getenv("ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP")) {
        if (strlen(endpoint) > kMaxCallback) {
            fabprobe::Print("%s Callback endpoint is too long", kTag);
            return std::nullopt;
        }
        return std::string(endpoint);
    }
    if (const char* prometheus = getenv("PROMETHEUS_ENDPOINT")) {
        std::string callback = std::string(prometheus) + "/management/key_value";
        if (callback.size() > kMaxCallback) {
            fabprobe::Print("%s Managed switch callback is too long", kTag);
            return std::nullopt;
        }
        return callback;
    }
    fabprobe::Print("%s Failed to get callback endpoint, it is essential. Please set ENV VAR: %s or %s", kTag,
                    "ZUR_EXPORT_API_MANAGED_SWITCH_CB_EP", "PROMETHEUS_ENDPOINT");
    return std::nullopt;
}

Document get_periodic_run()
{
    Document run = Document::object();
    run["interval"] = static_cast<double>(get_managed_switch_sample_rate());
    run["duration"] = get_managed_switch_duration();
    return run;
}

// The whole line: a long token is sent uncut.
std::optional<std::string> get_qvn_auth()
{
    const char* token = getenv("ZUR_QVN_TOKEN");
    if (!token) return std::nullopt;
    return std::string("Authorization: Basic ") + token;
}

// `ok` stays false until the last step, so a caller must check it: an early return hands back a
// partly filled object. A non-empty command list and a callback are required; credentials and
// switches are optional.
Document BuildRequest(bool& ok)
{
    ok = false;
    Document request = Document::object();
    std::optional<Document> commands = get_commands_to_execute();
    if (!commands || commands->empty()) return request;
    request["commands"] = std::move(*commands);
    std::optional<std::string> callback = get_callback();
    if (!callback) return request;
    request["callback"] = *callback;
    if (const char* user = getenv("MANAGED_SWITCH_USERNAME")) request["username"] = user;
    if (const char* password = getenv("MANAGED_SWITCH_PASSWORD")) request["password"] = password;
    if (getenv("ZUR_EXPORT_API_MANAGED_SWITCH_LIST")) {
        std::optional<Document> switches = get_target_switches();
        if (switches) {
            request["switches"] = std::move(*switches);
            request["ignore_qvn"] = true;
        }
    }
    request["periodic_run"] = get_periodic_run();
    ok = true;
    return request;
}

char* CopyText(const std::string& text)
{
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

bool is_status_ok(const Document& object, const std::string& name)
{
    const auto it = object.is_object() ? object.find("status") : object.end();
    if (!object.is_object() || it == object.end() || !it->is_string()) {
        MS_DEBUG("%s Unable to retrieve %s\n", kDebugTag, name.c_str());
        return false;
    }
    const std::string& status = it->get_ref<const std::string&>();
    // rfind with position 0 can match only at the start, so "OK (cached)" passes while "NOT OK"
    // fails.
    if (status.rfind("OK", 0) == 0) return true;
    MS_DEBUG("%s Bad status: %s\n", kDebugTag, status.c_str());
    return false;
}

bool is_metadata_field(const std::string& name)
{
    return name.rfind("timestamp", 0) == 0 || name.rfind("show guid", 0) == 0;
}

// A member's text, or null when it is missing or not a string.
const std::string* TextMember(const Document& object, const char* name)
{
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A status member of an element ("Status"), successful when it starts with OK.
bool ElementOk(const Document& element)
{
    const std::string* status = TextMember(element, "Status");
    return status && status->rfind("OK", 0) == 0;
}

uint64_t get_guid_from_str(const std::string& text)
{
    unsigned long guid = 0;
    if (sscanf(text.c_str(), "switch_0x%lx", &guid) != 1) return 0;
    return guid;
}

// Fallback for a key that holds no GUID: walks "show guid", "data", "SYSTEM", its first element
// and "GUID", testing the type at each step, and returns 0 at the first mismatch.
uint64_t parse_show_guid(const Document& root, const char* name)
{
    const auto it = root.find("show guid");
    if (it == root.end() || !it->is_object()) {
        fabprobe::Print("%s Failed to get '%s' for %s", kTag, "show guid", name ? name : "<unknown>");
        return 0;
    }
    if (!is_status_ok(*it, "show guid")) {
        fabprobe::Print("%s switch command '%s' failed", kTag, "show guid");
        return 0;
    }
    const auto data = it->find("data");
    if (data == it->end() || !data->is_object()) {
        MS_DEBUG("%s Failed to get '%s' 'data' section for %s", kDebugTag, "show guid", name);
        return 0;
    }
    const auto system = data->find("SYSTEM");
    if (system == data->end() || !system->is_array() || system->empty()) {
        MS_DEBUG("%s Failed to get 'SYSTEM' section for %s", kDebugTag, name);
        return 0;
    }
    const std::string* text = TextMember((*system)[0], "GUID");
    if (!text) {
        MS_DEBUG("%s Failed to get 'GUID' field for %s", kDebugTag, name);
        return 0;
    }
    // Eight colon-separated byte pairs take 8 * 2 + 7 = 23 characters; anything longer is
    // rejected.
    if (text->size() > 23) {
        MS_DEBUG("%s Unexpected value as guid, received: %s", kDebugTag, text->c_str());
        return 0;
    }
    // Dropping the colons gives the form get_guid_from_str reads: "00:00:00:00:00:00:01:0a"
    // becomes "switch_0x000000000000010a", that is 266.
    std::string digits;
    for (char c : *text)
        if (c != ':') digits += c;
    if (digits.size() > 20) {
        MS_DEBUG("%s Not enough space to format guid %s into the buffer of size %lu", kDebugTag,
                 text->c_str(), 30UL);
        digits.resize(20);
    }
    const uint64_t guid = get_guid_from_str("switch_0x" + digits);
    if (guid == 0)
        MS_DEBUG("%s Failed to parse the GUID from '%s', received: %s", kDebugTag, "show guid",
                 text->c_str());
    return guid;
}

// Tries the key first and reads the document only when the key gives 0. parse_json_file passes a
// null key, so a file must carry its own "show guid" section.
uint64_t get_guid(const Document& root, const char* key)
{
    const uint64_t guid = key ? get_guid_from_str(key) : 0;
    if (guid != 0) return guid;
    MS_DEBUG("%s Failed to get the GUID of the data, received: %s", kDebugTag, key ? key : "");
    return parse_show_guid(root, key ? key : "<json-file>");
}

uint64_t get_timestamp(const Document& root)
{
    const auto it = root.find("timestamp");
    if (it == root.end() || !it->is_number()) return 0;
    const double value = it->get<double>();
    if (!(value > 0)) return 0;
    // The constant rounds to 2^64 as a double; converting a value that large to uint64_t would be
    // undefined, so the result saturates instead.
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// The kind comes from the executed command's text, not from the member's name. The prefix match
// lets "show fan detail" count as kFan.
DataKind get_data_type(const Document& command)
{
    const std::string* executed = TextMember(command, "executed_command");
    if (executed) {
        if (executed->rfind(MANAGED_SWITCH_CMDS[kFan], 0) == 0) return kFan;
        if (executed->rfind(MANAGED_SWITCH_CMDS[kPower], 0) == 0) return kPower;
    }
    fabprobe::Print("%s ERROR: unsupported data type: %s\n", kTag, executed ? executed->c_str() : "");
    return kUnsupported;
}

// A decimal integer from a text (0 when not a number) or a number.
long IntegerOf(const Document& value)
{
    if (value.is_number()) return static_cast<long>(value.get<double>());
    return value.is_string() ? strtol(value.get_ref<const std::string&>().c_str(), nullptr, 10) : 0;
}

// Fills one of the two speeds from an element named "F1" or "F2" and leaves the other alone, so
// parse_fan can combine several elements into one record. A missing speed member fails; a speed
// text that is no number is stored as 0.
bool retreive_fan_sensor_fields(const Document& element, sw_fan_managed_t& fan)
{
    const std::string* name = TextMember(element, "Fan");
    int number = 0;
    if (!name || sscanf(name->c_str(), "F%d", &number) != 1 || (number != 1 && number != 2)) return false;
    if (!element.is_object()) return false;
    const auto speed = element.find("Speed (RPM)");
    if (speed == element.end()) return false;
    const uint16_t rpm = static_cast<uint16_t>(IntegerOf(*speed));
    (number == 1 ? fan.fan1_speed : fan.fan2_speed) = rpm;
    return true;
}

// Zero stands for a missing, non-numeric or non-finite reading, and only the missing member is
// logged. strtof takes a leading number, so "12.5 V" gives 12.5, while `end == text` means that
// nothing was read.
float get_float_field(const Document& element, const char* name)
{
    const auto it = element.is_object() ? element.find(name) : element.end();
    if (!element.is_object() || it == element.end()) {
        fabprobe::Print("%s Failed to retrieve %s", kTag, name);
        return 0.0f;
    }
    if (it->is_number()) return static_cast<float>(it->get<double>());
    if (!it->is_string()) return 0.0f;
    const char* text = it->get_ref<const std::string&>().c_str();
    char* end = nullptr;
    const float value = strtof(text, &end);
    return end == text || !std::isfinite(value) ? 0.0f : value;
}

void retreive_power_sensor_fields(const Document& element, sw_power_managed_t& power)
{
    if (const std::string* feed = TextMember(element, "Feed"))
        snprintf(power.feed, sizeof power.feed, "%.9s", feed->c_str());
    power.voltage = get_float_field(element, "Voltage [Volts]");
    power.power = get_float_field(element, "Power [Watts]");
    power.current = get_float_field(element, "Current [Amp]");
    power.capacity = get_float_field(element, "Capacity [Watts]");
}

// Combines one module's elements before touching the map; the caller must hold the managed data
// lock. Example: "FAN3" with F1 at 9000 and F2 at 8800 stores both under map[guid][3]. If only one
// of them has an OK status, the other speed is stored as 0.
void parse_fan(GuidToSensorsMngdData& map, uint64_t guid, const Document& data)
{
    for (const auto& [name, group] : data.items()) {
        int module = 0;
        if (sscanf(name.c_str(), "FAN%d", &module) != 1 || !group.is_array() || group.empty()) continue;
        sw_fan_managed_t fan{};
        bool read = false;
        int position = 0;
        for (const auto& element : group) {
            if (ElementOk(element)) {
                if (retreive_fan_sensor_fields(element, fan))
                    read = true;
                else
                    MS_DEBUG("%s Failed to retrieve fan_speed for 0x%lx:%d:%d", kDebugTag,
                             static_cast<unsigned long>(guid), module, position);
            }
            ++position;
        }
        if (!read) continue;
        // operator[] creates the entry on first use, so reaching it only after a successful read
        // keeps unread modules out of the map. Only the fan half is replaced; power data under the
        // same number stays.
        collected_managed_switch_data_t& entry = map[guid][static_cast<uint8_t>(module)];
        entry.fan = fan;
        entry.has_fan = 1;
    }
}

// Each accepted element is read into a fresh zeroed record, so no value carries over from the one
// before. "PS2" shares its map entry with "FAN2"; has_power and has_fan tell which half is filled.
// The caller must hold the managed data lock.
void parse_power(GuidToSensorsMngdData& map, uint64_t guid, const Document& data)
{
    for (const auto& [name, group] : data.items()) {
        int module = 0;
        if (sscanf(name.c_str(), "PS%d", &module) != 1 || !group.is_array()) continue;
        for (const auto& element : group) {
            if (!ElementOk(element)) continue;
            sw_power_managed_t power{};
            retreive_power_sensor_fields(element, power);
            collected_managed_switch_data_t& entry = map[guid][static_cast<uint8_t>(module)];
            entry.power = power;
            entry.has_power = 1;
        }
    }
}

void _json_cmd_parser(uint64_t guid, const std::string& name, const Document& command)
{
    if (!is_status_ok(command, name)) {
        const std::string* executed = TextMember(command, "executed_command");
        fabprobe::Print("%s switch command '%s' failed", kTag, executed ? executed->c_str() : name.c_str());
        return;
    }
    const DataKind kind = get_data_type(command);
    if (kind == kUnsupported) return;
    static const Document kNoMembers = Document::object();
    const auto data = command.find("data");
    const Document& members = data != command.end() && data->is_object() ? *data : kNoMembers;
    // Status and kind are settled before this point, so a failed or unsupported command never
    // takes the lock. A null result returns without a release; after a non-null one the release
    // below must be reached.
    GuidToSensorsMngdData* map = _acquire_managed_data();
    if (!map) return;
    if (kind == kFan)
        parse_fan(*map, guid, members);
    else
        parse_power(*map, guid, members);
    _release_managed_data();
}

} // namespace

int get_managed_switch_sample_rate()
{
    static const int interval = fabprobe::HostInt("ZUR_EXPORT_API_MANAGED_SWITCH_INTERVAL", 600);
    return interval;
}

// An interval of 600 gives max(1800, 1800), hence "00:30:00"; an interval of 1500 gives 4500,
// hence "01:15:00".
void set_formatted_default_duration(int interval, char* out, size_t size)
{
    const long seconds = std::max<long>(3L * interval, 1800L);
    snprintf(out, size, "%02ld:%02ld:%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

const char* get_managed_switch_duration()
{
    static const std::string duration = [] {
        char fallback[32];
        set_formatted_default_duration(get_managed_switch_sample_rate(), fallback, sizeof fallback);
        char* value = get_str_from_env("ZUR_EXPORT_API_MANAGED_SWITCH_DURATION", fallback);
        std::string text = value ? value : fallback;
        free(value);
        return text;
    }();
    return duration.c_str();
}

// Returns 0 for null, for fewer than three numbers and for a total that is not positive.
// "01:15:00" gives 3600 + 900 = 4500. Parts are not limited to 59, so "0:90:0" counts as 5400.
uint64_t get_managed_switch_duration_sec(const char* duration)
{
    int hours = 0, minutes = 0, seconds = 0;
    if (!duration || sscanf(duration, "%d:%d:%d", &hours, &minutes, &seconds) != 3) return 0;
    const long long total = hours * 3600LL + minutes * 60LL + seconds;
    return total > 0 ? static_cast<uint64_t>(total) : 0;
}

// Counts the polls that fill half the duration, so a renewal falls due while the accepted request
// still has time left: 1800 s at one poll every 5 s gives 360 / 2 = 180 polls, or 900 s of
// waiting. A rate of zero or above the duration gives 0, which makes should_update_request fire on
// every poll.
uint64_t get_update_iteration(uint64_t access_rate, uint64_t duration_sec)
{
    if (access_rate >= 1 && access_rate <= duration_sec) return (duration_sec / access_rate) / 2;
    fabprobe::Print("%s Unexpected values, duration=%lu, rate=%lu\n", kTag,
                    static_cast<unsigned long>(duration_sec), static_cast<unsigned long>(access_rate));
    return 0;
}

uint64_t get_update_iteration(uint64_t access_rate)
{
    return get_update_iteration(access_rate, get_managed_switch_duration_sec(get_managed_switch_duration()));
}

// The increment follows the reset, so the call that fires counts as the first of the next round.
// With a limit of 180 and a counter starting at 0, call 181 fires first, and then every 180th call
// after it.
bool should_update_request(uint64_t& counter, uint64_t limit)
{
    const bool due = counter >= limit;
    if (due) {
        MS_DEBUG("%s Set to update request!", kDebugTag);
        counter = 0;
    }
    MS_DEBUG("%s Update request once reached: %lu/%lu", kDebugTag, static_cast<unsigned long>(counter),
             static_cast<unsigned long>(limit));
    ++counter;
    return due;
}

void update_request()
{
    const bool ok = send_switch_request() == 0;
    char* now = zur_api_get_str_timestamp();
    if (ok)
        fabprobe::Print("%s [%s] Updated request!", kTag, now ? now : "");
    else
        fabprobe::Print("%s [%s] Failed to updated request! will retry on next iteration", kTag,
                        now ? now : "");
    free(now);
}

char* get_switch_request()
{
    bool ok = false;
    const Document request = BuildRequest(ok);
    if (!ok) return nullptr;
    return CopyText(zur::json::CompactText(request));
}

// libcurl hands over size * count bytes without a terminator, so they are copied into a string
// before sscanf reads them. Returning a different count would make libcurl abort the transfer with
// a write error.
size_t send_switch_request_callback(char* data, size_t size, size_t count, void* request_id)
{
    const size_t bytes = size * count;
    const std::string piece(data, bytes);
    unsigned long id = 0;
    // Whitespace in the pattern matches any run of whitespace, even none, so compact and indented
    // answers both parse: {"request_id": "42"} yields 42. A piece that does not match yields 0.
    if (sscanf(piece.c_str(), "{\n\"request_id\": \"%lu\"\n}", &id) != 1) id = 0;
    *static_cast<uint64_t*>(request_id) = id;
    return bytes;
}

// The lambda may return from any step, and the cleanup after it still runs. That is why body,
// headers and request_id live outside it; body and headers must also outlast the transfer, because
// libcurl reads them without taking a copy.
int send_switch_request()
{
    zur::fabprobe::qvn::curl_global_acquire();
    CURL* handle = curl_easy_init();
    if (!handle) {
        fabprobe::Print("%s Failed to curl_easy_init", kTag);
        zur::fabprobe::qvn::curl_global_release();
        return 2;
    }
    curl_slist* headers = nullptr;
    char* body = nullptr;
    uint64_t request_id = 0;
    const int result = [&]() -> int {
        const char* endpoint = getenv("MANAGED_SWITCH_DATA_EP");
        if (!endpoint) {
            fabprobe::Print("%s Failed to get endpoint to retrieve data, please set %s", kTag,
                            "MANAGED_SWITCH_DATA_EP");
            return 2;
        }
        if (curl_easy_setopt(handle, CURLOPT_URL, endpoint) != CURLE_OK ||
            zur::fabprobe::qvn::curl_apply_defaults(handle) != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_setopt url", kTag);
            return 2;
        }
        bool ok = false;
        Document request = BuildRequest(ok);
        if (!ok) {
            fabprobe::Print("%s Failed to get request data", kTag);
            return 2;
        }
        body = CopyText(zur::json::CompactText(request));
        if (!body) {
            fabprobe::Print("%s Failed to get request data", kTag);
            return 2;
        }
        // The body is already serialised, so removing the password here changes only the logged
        // text. Moving this block above the serialisation would send debug-mode requests without
        // the password.
        if (g_debug.load()) {
            request.erase("password");
            fabprobe::Print("%s Request: %s", kDebugTag, zur::json::CompactText(request).c_str());
        }
        if (curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body) != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_setopt postfields", kTag);
            return 2;
        }
        if (std::optional<std::string> auth = get_qvn_auth())
            headers = curl_slist_append(headers, auth->c_str());
        else
            fabprobe::Print("%s INFO: QVN token was not specified, set it with env: %s", kTag,
                            "ZUR_QVN_TOKEN");
        headers = curl_slist_append(headers, "Content-Type: application/json");
        if (!headers || curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_setopt httpheader", kTag);
            return 2;
        }
        if (curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request_id) != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_setopt for CURLOPT_WRITEDATA", kTag);
            return 2;
        }
        if (curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, send_switch_request_callback) != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_setopt for CURLOPT_WRITEFUNCTION", kTag);
            return 2;
        }
        CURLcode rc = curl_easy_perform(handle);
        if (rc != CURLE_OK) {
            fabprobe::Print("%s Failed to curl_easy_perform: %s", kTag, curl_easy_strerror(rc));
            return rc;
        }
        long code = 0;
        rc = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        if (rc != CURLE_OK) {
            fabprobe::Print("%s Failed to get Managed switch request http code, assuming failure..", kTag);
            return rc;
        }
        // Acceptance rests on the HTTP code alone; the id is only logged, so an answer without one
        // still counts as accepted.
        if (code == 200 || code == 202) {
            fabprobe::Print("%s request_id=%lu", kTag, static_cast<unsigned long>(request_id));
            return 0;
        }
        fabprobe::Print("%s Managed switch request received code %ld", kTag, code);
        return 1;
    }();
    curl_slist_free_all(headers);
    free(body);
    curl_easy_cleanup(handle);
    zur::fabprobe::qvn::curl_global_release();
    return result;
}

uint64_t _json_parser(json_t kind, const char* input, const char* key)
{
    std::optional<Document> root;
    if (kind == JSON_FILE)
        root = input ? zur::json::TryParseFile(input) : std::nullopt;
    else if (kind == JSON_STR)
        root = zur::json::TryParse(input ? input : "");
    else {
        fabprobe::Print("%s Failed to parse json, unknown json_type %d", kTag, static_cast<int>(kind));
        return 1;
    }
    if (!root || !root->is_object()) return 1;
    // The GUID is settled before any command is read because it keys every map entry; without one,
    // nothing is stored.
    const uint64_t guid = get_guid(*root, key);
    if (guid == 0) return 1;
    const uint64_t timestamp = get_timestamp(*root);
    MS_DEBUG("%s 0x%016lx: timestamp=%lu", kDebugTag, static_cast<unsigned long>(guid),
             static_cast<unsigned long>(timestamp));
    // Each remaining member is treated as one command result. A failed one only ends its own
    // _json_cmd_parser call, so its neighbours are still stored.
    for (const auto& [name, value] : root->items()) {
        if (is_metadata_field(name)) continue;
        _json_cmd_parser(guid, name, value);
    }
    return timestamp;
}

uint64_t parse_json_str(const char* key, const char* text)
{
    return _json_parser(JSON_STR, text, key);
}

int parse_json_file(const char* path)
{
    const uint64_t result = _json_parser(JSON_FILE, path, nullptr);
    return result > 2147483647ULL ? 1 : static_cast<int>(result);
}

void* retrieve_managed_switch_data(void* context)
{
    zur_set_thread_name("fpb_sw_data");
    g_debug = fabprobe::HostBool("ZUR_EXPORT_API_MANAGED_SWITCH_DEBUG", false);
    const int retry = fabprobe::HostInt("ZUR_EXPORT_API_MANAGED_SWITCH_RETRY_RATE", 30);
    bool accepted = false;
    // Polling starts only after a request has been accepted. A stop during the wait ends this
    // loop, and the polling loop below then does not run.
    while (get_managed_switch_status() == kRunning && !accepted) {
        accepted = send_switch_request() == 0;
        if (accepted) break;
        fabprobe::Print("%s Failed to send managed switch request, will retry in %d sec", kTag, retry);
        SleepWhileRunning(retry);
    }
    const int access_rate = fabprobe::HostInt("ZUR_EXPORT_API_MANAGED_SWITCH_SERVER_ACCESS_RATE", 5);
    const uint64_t limit = get_update_iteration(access_rate > 0 ? static_cast<uint64_t>(access_rate) : 0);
    uint64_t counter = 0;
    uint64_t newest = 0;
    auto* api_context = static_cast<zur_api_context_t*>(context);
    while (get_managed_switch_status() == kRunning) {
        SleepWhileRunning(access_rate);
        // The sleep ends early on a stop, so the status is read again before a renewal is sent or
        // the server is queried.
        if (get_managed_switch_status() != kRunning) break;
        if (should_update_request(counter, limit)) update_request();
        auto* entries = static_cast<std::map<std::string, std::string>*>(
            zur_api_get_key_prefix_value_from_server(api_context, "switch_", newest));
        if (!entries) continue;
        for (const auto& [key, value] : *entries) {
            MS_DEBUG("%s received: %s: %s\n", kDebugTag, key.c_str(), value.c_str());
            // Only a larger timestamp moves `newest`, which goes into the next query. A failed
            // parse gives 1 and so leaves any later timestamp unchanged.
            newest = std::max(newest, parse_json_str(key.c_str(), value.c_str()));
        }
        delete entries;
    }
    return nullptr;
}

int _main()
{
    send_switch_request();
    parse_json_file("switch_ans.json");
    return 0;
}
