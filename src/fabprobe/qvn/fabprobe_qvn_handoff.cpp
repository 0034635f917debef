#include "fabprobe/qvn/fabprobe_qvn_handoff.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <system_error>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"

namespace zur::fabprobe::qvn {

namespace {

constexpr unsigned kMaxPort = 65535;

// Each parser message keeps its own time of last emission.
#define QVN_PARSE_ERROR(...)                                                                                 \
    do {                                                                                                     \
        static zur::common::RateLimit qvn_limit_;                                                            \
        if (qvn_limit_.Pass(ZUR_LOG_LEVEL_ERROR)) zur_log_error(__VA_ARGS__);                                \
    } while (0)

bool IsDecimal(const std::string& text, uint64_t& value)
{
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseGuid(const std::string& text, uint64_t& value)
{
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// The port of one element, or false with the element's lines logged.
bool ParsePort(const zur::json::Document& element, size_t index, uint16_t& port)
{
    const auto member = element.find("port_number");
    if (member != element.end() && member->is_number()) {
        const double number = member->get<double>();
        if (std::isfinite(number) && number >= 0 && number <= kMaxPort && std::floor(number) == number) {
            port = static_cast<uint16_t>(number);
            return true;
        }
        QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: numeric port_number %f not in range 0-%u", number,
                        kMaxPort);
        QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: parse port number failure, skipping entry %zu", index);
        return false;
    }
    zur_log_debug("[GENERIC_QVN] ISOLATED_PORT: port_number is not a number, attempting string parse");
    if (member != element.end() && member->is_string()) {
        const std::string& text = member->get_ref<const std::string&>();
        uint64_t value = 0;
        if (!IsDecimal(text, value)) {
            QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: skipping entry with invalid string port_number "
                            "'%s': not a decimal integer",
                            text.c_str());
        } else if (value > kMaxPort) {
            QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: skipping entry with invalid string port_number "
                            "'%s': value %lu exceeds max port %u",
                            text.c_str(), static_cast<unsigned long>(value), kMaxPort);
        } else {
            port = static_cast<uint16_t>(value);
            return true;
        }
    }
    QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: failed to parse as string or number");
    QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: parse port number failure, skipping entry %zu", index);
    return false;
}

const std::string* StringMember(const zur::json::Document& element, const char* name)
{
    const auto member = element.find(name);
    if (member == element.end() || !member->is_string()) return nullptr;
    return &member->get_ref<const std::string&>();
}

} // namespace

bool parse_isolated_port(const zur::json::Document* json, const std::shared_ptr<QVNPortVerdictMap>& map)
{
    if (!json || !map) return false;
    if (!json->is_array()) {
        QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: expected a top-level JSON array");
        return false;
    }
    map->reserve(json->size());
    size_t index = 0;
    for (const auto& element : *json) {
        const size_t i = index++;
        if (!element.is_object()) continue;
        const std::string* action = StringMember(element, "action");
        if (!action || *action != "isolate") continue;
        const std::string* guid_text = StringMember(element, "node_guid");
        if (!guid_text) {
            QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: skipping entry with missing node_guid");
            continue;
        }
        uint16_t port = 0;
        if (!ParsePort(element, i, port)) continue;
        uint64_t guid = 0;
        if (!ParseGuid(*guid_text, guid)) {
            QVN_PARSE_ERROR("[GENERIC_QVN] ISOLATED_PORT: skipping entry with bad node_guid '%s'",
                            guid_text->c_str());
            continue;
        }
        (*map)[guid][port] = qvn_port_data_t{true};
    }
    return true;
}

bool QVNUnhealthyPortsHandoff::acquireData()
{
    if (!handoff_lock.mutex()) throw std::system_error(EPERM, std::generic_category());
    if (handoff_lock.owns_lock()) throw std::system_error(EDEADLK, std::generic_category());
    return handoff_lock.try_lock();
}

bool QVNUnhealthyPortsHandoff::releaseData()
{
    if (!handoff_lock.owns_lock()) {
        zur_log_error("[GENERIC_QVN] Failed to release QVN handoff data: handoff_lock is not owned.");
        return false;
    }
    handoff_lock.unlock();
    return true;
}

bool QVNUnhealthyPortsHandoff::isDataReady() const
{
    return handoff_lock.owns_lock() && is_main_updated_ && !*is_main_updated_ && last_handoff_map_ &&
           *last_handoff_map_;
}

bool QVNUnhealthyPortsHandoff::set_is_main_updated_unhealthy_ports(bool value)
{
    if (!handoff_lock.owns_lock()) {
        zur_log_error(
            "[GENERIC_QVN] Failed to set is_main_updated_unhealthy_ports: handoff_lock is not owned.");
        return false;
    }
    *is_main_updated_ = value;
    return true;
}

void DeleteFalseEntries(QVNPortVerdictMap& handoff_map)
{
    for (auto node = handoff_map.begin(); node != handoff_map.end();) {
        std::erase_if(node->second, [](const auto& entry) { return !entry.second.is_isolated; });
        node = node->second.empty() ? handoff_map.erase(node) : std::next(node);
    }
}

void MergeResponseIntoHandoff(QVNPortVerdictMap& handoff_map, const QVNPortVerdictMap& response)
{
    for (auto& [guid, ports] : handoff_map) {
        const auto listed = response.find(guid);
        for (auto& [port, data] : ports)
            if (listed == response.end() || !listed->second.contains(port)) data = qvn_port_data_cleared();
    }
    for (const auto& [guid, ports] : response) {
        QVNPortMap& target = handoff_map[guid];
        for (const auto& [port, data] : ports)
            target[port] = data;
    }
}

void QVNPortApplyState::ApplyFullPicture(const QVNPortVerdictMap& map, const QVNPortCallback* callbacks,
                                         size_t count) const
{
    for (const auto& [guid, ports] : map)
        for (const auto& [port, data] : ports)
            for (size_t i = 0; i < count; ++i)
                callbacks[i](guid, port, data);
}

QVNPortApplyState* get_qvn_port_apply_state()
{
    static QVNPortApplyState state{};
    return &state;
}

qvn_port_data_t qvn_port_data_cleared()
{
    return qvn_port_data_t{false};
}

QVNPortVerdictMap compute_qvn_port_cache_delta(const QVNPortVerdictMap& old_map,
                                               const QVNPortVerdictMap& new_map)
{
    QVNPortVerdictMap delta;
    for (const auto& [guid, ports] : old_map) {
        const auto now = new_map.find(guid);
        for (const auto& [port, data] : ports) {
            if (now == new_map.end()) {
                delta[guid][port] = qvn_port_data_cleared();
                continue;
            }
            const auto entry = now->second.find(port);
            if (entry == now->second.end())
                delta[guid][port] = qvn_port_data_cleared();
            else if (entry->second.is_isolated != data.is_isolated)
                delta[guid][port] = entry->second;
        }
    }
    for (const auto& [guid, ports] : new_map) {
        const auto before = old_map.find(guid);
        for (const auto& [port, data] : ports)
            if (before == old_map.end() || !before->second.contains(port)) delta[guid][port] = data;
    }
    return delta;
}

} // namespace zur::fabprobe::qvn
