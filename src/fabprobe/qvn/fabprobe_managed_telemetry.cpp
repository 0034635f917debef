#include "fabprobe/qvn/fabprobe_managed_telemetry.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "common/zur_json_parser.h"
#include "common/zur_timestamp.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_http_client.h"

namespace zur::fabprobe::telemetry {

namespace {

constexpr size_t kShardSize = 5000;
constexpr const char* kPrefix = "[error][FabricMgr] [managed telemetry] ";
constexpr const char* kKeyValuePath = "/management/key_value";
constexpr const char* kKeyValueFeature = "the peer key/value client";
constexpr const char* kKeyValueSetting = "the endpoint its host passes to managed_telemetry_*";

bool Succeeded(long status)
{
    return status >= 200 && status <= 299;
}

uint64_t ToU64(const zur::json::Document& value)
{
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (!value.is_number()) return 0;
    const double number = value.get<double>();
    if (!(number > 0)) return 0;
    if (number >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(number);
}

uint64_t Timestamp(const zur::json::Document& answer)
{
    const auto it = answer.find("timestamp");
    return it == answer.end() ? 0 : ToU64(*it);
}

// The answer as an object; anything else reads as empty.
zur::json::Document ParseAnswer(const std::string& body)
{
    auto json = zur::json::TryParse(body);
    if (!json || !json->is_object()) return zur::json::Document::object();
    return std::move(*json);
}

const std::string* StringMember(const zur::json::Document& element, const char* name)
{
    if (!element.is_object()) return nullptr;
    const auto it = element.find(name);
    return it != element.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool ParseNumber(std::string_view text, uint64_t& value, int base)
{
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Hexadecimal with or without "0x"; the whole text, within 64 bits.
bool ParseGuid(const std::string& text, uint64_t& guid)
{
    std::string_view digits(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    return ParseNumber(digits, guid, 16);
}

bool ParsePorts(const std::string& text, std::vector<uint16_t>& ports)
{
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        const std::string_view piece =
            std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t dash = piece.find('-');
        uint64_t first = 0, last = 0;
        if (dash == std::string_view::npos) {
            if (!ParseNumber(piece, first, 10)) return false;
            ports.push_back(static_cast<uint16_t>(first));
        } else {
            if (!ParseNumber(piece.substr(0, dash), first, 10) ||
                !ParseNumber(piece.substr(dash + 1), last, 10))
                return false;
            // The numbers are ports: a range within 16 bits.
            for (uint64_t p = first; p <= last && p <= 0xFFFF; ++p)
                ports.push_back(static_cast<uint16_t>(p));
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

int ReadSampleGuids(const zur::json::Document& answer, guid_ports_map_t& reply, uint64_t* timestamp,
                    bool* paused, bool* full_scope, bool* restarting)
{
    const uint64_t ts = Timestamp(answer);
    if (ts == 0) return 0;
    const auto state = answer.find("state");
    if (state == answer.end()) {
        ::fabprobe::Print("[error][FabricMgr] Missing expected field 'state'");
        return 0;
    }
    const std::string state_text =
        (*state).is_string() ? (*state).get<std::string>() : std::string();
    if (paused) *paused = state_text == "paused";
    if (restarting) *restarting = state_text == "restarting";
    reply.clear();
    if (full_scope) {
        *full_scope = false;
        const auto full = answer.find("full_scope");
        if (full != answer.end() && (*full).is_boolean() && (*full).get<bool>()) {
            *full_scope = true;
            *timestamp = ts;
            return 1;
        }
    }
    const auto scope = answer.find("scope");
    if (scope == answer.end() || !(*scope).is_array()) {
        ::fabprobe::Print("[error][FabricMgr] Missing expected field 'scope'");
        return 0;
    }
    for (const auto& element : (*scope)) {
        const std::string* guid_text = StringMember(element, "guid");
        if (!guid_text) {
            ::fabprobe::Print("[error][FabricMgr] error: cannot parse json, expected 'guid' field");
            return 0;
        }
        const std::string* ports_text = StringMember(element, "ports");
        if (!ports_text) {
            ::fabprobe::Print("[error][FabricMgr] error: cannot parse json, expected 'ports' field");
            return 0;
        }
        uint64_t guid = 0;
        if (!ParseGuid(*guid_text, guid)) {
            ::fabprobe::Print("[error][FabricMgr] error: cannot parse json, bad 'guid' '%s'",
                              guid_text->c_str());
            return 0;
        }
        std::vector<uint16_t> ports;
        if (!ParsePorts(*ports_text, ports)) {
            ::fabprobe::Print("[error][FabricMgr] error: cannot parse json, bad 'ports' '%s'",
                              ports_text->c_str());
            return 0;
        }
        reply[guid] = std::move(ports);
    }
    *timestamp = ts;
    return 1;
}

int ReadFabricChanges(const zur::json::Document& answer, guid_changes_map_t& reply, uint64_t* timestamp)
{
    const uint64_t ts = Timestamp(answer);
    if (ts == 0) return 0;
    const auto changes = answer.find("guid_changes");
    if (changes == answer.end() || !(*changes).is_array()) {
        ::fabprobe::Print("[error][FabricMgr] Missing expected field 'guid_changes'");
        return 0;
    }
    for (const auto& element : (*changes)) {
        const std::string* guid_text = StringMember(element, "guid");
        if (!guid_text) {
            ::fabprobe::Print("[error][FabricMgr] JSON parsing failed: 'guid' should be a string");
            return 0;
        }
        const auto in_service = element.find("in_service");
        if (in_service == element.end() || !in_service->is_boolean()) {
            ::fabprobe::Print("[error][FabricMgr] JSON parsing failed: 'in_service' should be a boolean");
            return 0;
        }
        const auto change_ts = element.find("ts");
        const uint64_t when = change_ts == element.end() ? 0 : ToU64(*change_ts);
        if (when == 0) {
            ::fabprobe::Print("[error][FabricMgr] JSON parsing failed: 'ts' should be a number");
            return 0;
        }
        uint64_t guid = 0;
        if (!ParseGuid(*guid_text, guid)) {
            ::fabprobe::Print("[error][FabricMgr] JSON parsing failed: bad 'guid' '%s'", guid_text->c_str());
            return 0;
        }
        reply[guid] = guid_change_t{in_service->get<bool>(), when};
    }
    *timestamp = ts;
    return 1;
}

void WriteEntry(std::ostringstream& out, uint64_t guid, const std::vector<uint16_t>& ports)
{
    char head[48];
    std::snprintf(head, sizeof head, "{\"guid\":\"0x%016" PRIx64 "\", \"ports\": \"", guid);
    out << head << port_ranges_text(ports) << "\"}";
}

} // namespace

std::string port_ranges_text(const std::vector<uint16_t>& ports)
{
    std::string text;
    size_t i = 0;
    while (i < ports.size()) {
        size_t j = i;
        while (j + 1 < ports.size() && ports[j + 1] == ports[j] + 1)
            ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(ports[i]);
        if (j > i) text += '-' + std::to_string(ports[j]);
        i = j + 1;
    }
    return text;
}

bool _add_shards_info(std::ostringstream& out, size_t shards, size_t shard_index, const std::string& id)
{
    out << "\"shards\":{\"shards_num\":" << shards << ",\"shard_idx\":" << shard_index
        << ",\"first\":" << (shard_index == 0 ? 1 : 0) << ",\"last\":" << (shard_index + 1 == shards ? 1 : 0)
        << ",\"id\":\"" << id << "\"},";
    return true;
}

} // namespace zur::fabprobe::telemetry

using namespace zur::fabprobe::telemetry;

extern "C" {

int managed_telemetry_post(const char* endpoint, const char* path, const char* body, uint64_t timeout_sec)
{
    try {
        if (!endpoint || !path || !body) {
            ::fabprobe::Print("%smethod post %s", kPrefix, "expected non-null endpoint, path and body");
            return 0;
        }
        auto client = ::fabprobe::MakeHttpClient(kKeyValueFeature, kKeyValueSetting);
        client->WithUnixSocket(endpoint)
            .WithConnectTimeout(static_cast<int64_t>(timeout_sec))
            .WithTimeout(static_cast<int64_t>(timeout_sec));
        client->SetHeader("Expect", "");
        client->Post(std::string(endpoint) + path, body, zur::http::Client::kDefaultContentType);
        // A post that reached no one, or was refused, is no success.
        const long status = client->getLastResponseCode();
        if (!Succeeded(status)) {
            ::fabprobe::Print("%smethod post HTTP status %ld", kPrefix, status);
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        ::fabprobe::Print("%smethod post %s", kPrefix, e.what());
    } catch (...) {
        ::fabprobe::Print("%smethod post %s", kPrefix, "unknown error");
    }
    return 0;
}

int managed_telemetry_set_start_ts(const char* endpoint)
{
    try {
        const std::string body = "{\"key\":\"qvnt_start_time\",\"value\": {\"qvnt_timestamp\":" +
                                 std::to_string(zur_take_timestamp()) + "}}";
        return managed_telemetry_post(endpoint, kKeyValuePath, body.c_str(), 5);
    } catch (...) {
        return 0;
    }
}

int managed_telemetry_post_json(const char* endpoint, const char* path, const char* json_data,
                                bool add_timestamp, uint64_t timeout_sec)
{
    try {
        if (!endpoint) {
            ::fabprobe::Print("%s[error] managed_telemetry_post_json expected non-null endpoint_url",
                              kPrefix);
            return 0;
        }
        if (!json_data) {
            ::fabprobe::Print("%s[error] managed_telemetry_post_json expected non-null json_data", kPrefix);
            return 0;
        }
        if (timeout_sec == 0) timeout_sec = 5;
        std::string text = json_data;
        if (add_timestamp) {
            const size_t brace = text.rfind('}');
            if (brace == std::string::npos) {
                ::fabprobe::Print("%s[error] json_data missing closing brace", kPrefix);
                return 0;
            }
            // An empty object takes the member without a comma.
            const size_t before =
                brace == 0 ? std::string::npos : text.find_last_not_of(" \t\r\n", brace - 1);
            const bool empty = before != std::string::npos && text[before] == '{';
            text.insert(brace, std::string(empty ? "" : ",") +
                                   "\"timestamp\": " + std::to_string(zur_take_timestamp()));
        }
        return managed_telemetry_post(endpoint, path, text.c_str(), timeout_sec);
    } catch (...) {
        return 0;
    }
}

int managed_telemetry_delete_endpoint(const char* endpoint, const char* path)
{
    try {
        if (!endpoint || !path) {
            ::fabprobe::Print("%smethod custom %s", kPrefix, "expected non-null endpoint and path");
            return 0;
        }
        auto client = ::fabprobe::MakeHttpClient(kKeyValueFeature, kKeyValueSetting);
        client->WithUnixSocket(endpoint);
        client->Custom("DELETE", std::string(endpoint) + path);
        const long status = client->getLastResponseCode();
        if (!Succeeded(status)) {
            ::fabprobe::Print("%smethod custom HTTP status %ld", kPrefix, status);
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        ::fabprobe::Print("%smethod custom %s", kPrefix, e.what());
    } catch (...) {
        ::fabprobe::Print("%smethod custom %s", kPrefix, "unknown error");
    }
    return 0;
}

int managed_telemetry_post_discovered_scope(const char* endpoint, const guid_ports_map_t* scope)
{
    try {
        if (!scope) {
            ::fabprobe::Print("%s[error] managed_telemetry_post_discovered_scope expected non-null scope",
                              kPrefix);
            return 0;
        }
        const size_t n = scope->size();
        const size_t shards = (n + 4999) / 5000;
        const std::string id = "discovered_" + std::to_string(zur_take_timestamp());
        if (n == 0) return 1;
        auto it = scope->begin();
        for (size_t s = 0; s < shards; ++s) {
            std::ostringstream out;
            out << "{\"key\":\"discovered\",";
            if (n > 5000) _add_shards_info(out, shards, s, id);
            out << "\"value\":{\"scope\":[";
            for (size_t i = 0; i < 5000 && it != scope->end(); ++i, ++it) {
                if (i > 0) out << ',';
                WriteEntry(out, it->first, it->second);
            }
            out << "]}}";
            if (!managed_telemetry_post(endpoint, kKeyValuePath, out.str().c_str(), 5)) return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

int managed_telemetry_get_value_by_key(const char* endpoint, const char* key, void* reply,
                                       uint64_t* timestamp, bool* paused, bool* full_scope, bool* restarting)
{
    try {
        if (!reply) {
            ::fabprobe::Print(
                "[error][FabricMgr] [managed telemetry] 'reply' field points to the empty memory!");
            return 0;
        }
        if (restarting) *restarting = false;
        if (!endpoint || !key || !timestamp) {
            ::fabprobe::Print("%smethod get %s", kPrefix, "expected non-null endpoint, key and timestamp");
            return 0;
        }
        std::string body;
        try {
            auto client = ::fabprobe::MakeHttpClient(kKeyValueFeature, kKeyValueSetting);
            client->WithUnixSocket(endpoint);
            body = client->Get(std::string(endpoint) + kKeyValuePath + "/" + key +
                               "?timestamp=" + std::to_string(*timestamp));
        } catch (const std::exception& e) {
            ::fabprobe::Print("%smethod get %s", kPrefix, e.what());
            return 0;
        }
        const std::string name = key;
        if (name == "sample_guids")
            return ReadSampleGuids(ParseAnswer(body), *static_cast<guid_ports_map_t*>(reply), timestamp,
                                   paused, full_scope, restarting);
        if (name == "fabric_changes_cache") {
            auto& changes = *static_cast<guid_changes_map_t*>(reply);
            changes.clear();
            return ReadFabricChanges(ParseAnswer(body), changes, timestamp);
        }
        return 1;
    } catch (const std::exception& e) {
        ::fabprobe::Print("%smethod get %s", kPrefix, e.what());
    } catch (...) {
    }
    return 0;
}

} // extern "C"
