// Key-value uploads of the managed telemetry endpoint: intake of both
// forms, shard reassembly, the "sample_guids" summary and the listings.

#include "prometheus/exporter/zur_key_value_queue.h"

#include <strings.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_secret_key.h"
#include "common/zur_timestamp.h"

namespace {

constexpr const char* kSampleGuids = "sample_guids";

struct KeyValue {
    std::string key;
    zur::json::Document value;
};

// {"key": "k", "value": v}
std::optional<KeyValue> fullForm(const zur::json::Document& piece)
{
    if (!piece.is_object()) return std::nullopt;
    auto key = piece.find("key");
    auto value = piece.find("value");
    if (key == piece.end() || !key->is_string() || value == piece.end()) return std::nullopt;
    return KeyValue{key->get<std::string>(), *value};
}

// {"k": v}
std::optional<KeyValue> shortForm(const zur::json::Document& piece)
{
    if (!piece.is_object() || piece.empty()) return std::nullopt;
    if (piece.size() > 1) {
        zur_log_error("Expected to get a single key value, got multiple keys");
        return std::nullopt;
    }
    auto member = piece.begin();
    return KeyValue{member.key(), member.value()};
}

managed_qvnt_status_t stateCode(const std::string& text)
{
    static const char* const names[] = {"down", "initializing", "running", "paused", "restarting"};
    for (int i = 0; i < 5; ++i)
        if (strcasecmp(text.c_str(), names[i]) == 0) return static_cast<managed_qvnt_status_t>(i);
    return MANAGED_QVNT_OTHER;
}

// Numbers of a shard object, truncated toward zero; absent or not a number
// reads 0, as do values no 32-bit integer holds.
int32_t shardNumber(const zur::json::Document& shards, const char* name)
{
    auto it = shards.find(name);
    if (it == shards.end() || !it->is_number()) return 0;
    const double v = std::trunc(it->get<double>());
    if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(v);
}

std::string withoutBrackets(const std::string& text)
{
    return text.size() > 2 ? text.substr(1, text.size() - 2) : std::string();
}

// A client's text as logged: its first bytes only, so a huge upload cannot
// flood the log.
std::string excerpt(const std::string& text)
{
    constexpr size_t kLogged = 256;
    if (text.size() <= kLogged) return text;
    return text.substr(0, kLogged) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace

void KeyValueShardSet::MergeShards(std::string& out) const
{
    out = "\"scope\":[";
    bool first = true;
    for (const auto& [index, text] : shards) {
        if (index < 0 || index >= shards_num || text.empty()) continue;
        if (!first) out += ',';
        out += text;
        first = false;
    }
    out += "],\"timestamp\":";
    out += std::to_string(timestamp);
}

KeyValueQueue::Outcome KeyValueQueue::setKeyValueToQueue(const std::string& body)
{
    return store(body, false);
}

KeyValueQueue::Outcome KeyValueQueue::setManagedState(const std::string& body)
{
    return store(body, true);
}

KeyValueQueue::Outcome KeyValueQueue::store(const std::string& body, bool managerState)
{
    uploadStart_ = changes_;
    std::vector<std::function<void()>> undo;
    undo_ = &undo;
    Outcome outcome;
    std::exception_ptr failure;
    try {
        outcome = storePieces(body, managerState);
    } catch (...) {
        failure = std::current_exception();
    }
    undo_ = nullptr;
    const size_t kept = keptBytes();
    if (kept > maxBytes && !managerState) {
        undoAll(undo);
        zur_log_error("[Managed Telemetry Endpoint] key_value upload of %zu bytes refused: the store would "
                      "hold %zu bytes, more than %s=%zu",
                      body.size(), kept, kMaxBytesSetting, maxBytes);
        outcome.status = Outcome::kOverLimit;
        outcome.reason = "The key_value store is limited to " + std::to_string(maxBytes) + " bytes (" +
                         kMaxBytesSetting + "); nothing was stored";
        return outcome;
    }
    // Older sets make way for this upload's; its own must fit by themselves.
    size_t ownSets = 0, ownBytes = 0;
    for (const auto& [id, set] : shardSets) {
        if (set->changed <= uploadStart_) continue;
        ++ownSets;
        ownBytes += shardSetBytes(*set);
    }
    if (ownSets > kMaxShardSets || ownBytes > maxShardSetBytes()) {
        undoAll(undo);
        zur_log_error(
            "[Managed Telemetry Endpoint] key_value upload of %zu bytes refused: its %zu open shard "
            "sets would hold %zu bytes, more than %zu sets or %zu bytes",
            body.size(), ownSets, ownBytes, kMaxShardSets, maxShardSetBytes());
        outcome.status = Outcome::kOverLimit;
        outcome.reason = "Open key_value shard sets are limited to " + std::to_string(kMaxShardSets) +
                         " sets and " + std::to_string(maxShardSetBytes()) + " bytes; nothing was stored";
        return outcome;
    }
    dropOldShardSets();
    // The history holds copies of values; it gives way rather than refuse.
    size_t held = kept + historyBytes();
    while (held > maxBytes && !history.empty()) {
        held -= history.front().first.size() + history.front().second.size() + kHistoryEntryCost;
        history.pop_front();
    }
    if (failure) std::rethrow_exception(failure);
    return outcome;
}

void KeyValueQueue::undoAll(std::vector<std::function<void()>>& undo)
{
    for (auto step = undo.rbegin(); step != undo.rend(); ++step)
        (*step)();
}

void KeyValueQueue::dropOldShardSets()
{
    size_t bytes = shardSetBytes();
    while (shardSets.size() > kMaxShardSets || bytes > maxShardSetBytes()) {
        auto oldest = shardSets.end();
        for (auto it = shardSets.begin(); it != shardSets.end(); ++it)
            if (it->second->changed <= uploadStart_ &&
                (oldest == shardSets.end() || it->second->changed < oldest->second->changed))
                oldest = it;
        if (oldest == shardSets.end()) return; // only the current upload's, which fit
        const KeyValueShardSet& set = *oldest->second;
        zur_log_warning(
            "[Managed Telemetry Endpoint] dropped the unfinished shard set id=%s (%zu of %d shards "
            "arrived): open shard sets are limited to %zu sets and %zu bytes",
            excerpt(set.id).c_str(), set.shards.size(), set.shards_num, kMaxShardSets, maxShardSetBytes());
        bytes -= shardSetBytes(set);
        shardSets.erase(oldest);
    }
}

KeyValueQueue::Outcome KeyValueQueue::storePieces(const std::string& body, bool managerState)
{
    Outcome refused;
    refused.status = Outcome::kRefused;
    for (const std::string& piece : zur::string::split(body, '&')) {
        if (piece.empty()) continue;
        const uint64_t now = zur_take_timestamp();
        std::optional<zur::json::Document> parsed = zur::json::TryParse(piece);
        std::optional<KeyValue> kv;
        if (parsed) kv = fullForm(*parsed);
        if (!kv) {
            zur_log_debug("getKeyValueFromJSON failed, trying simplified format");
            if (parsed) kv = shortForm(*parsed);
        }
        if (!kv) {
            zur_log_error(
                "Expected the following formats:\n\t\t{\"key\": \"key_str\", \"value\" : {value_json} }, "
                "\t\t{\"key\": {value_json} } \nReceived: '%s'",
                excerpt(piece).c_str());
            refused.reason =
                "Expected the following formats: {\"key\": \"key_str\", \"value\" : {value_json} }, "
                "{\"key\": {value_json} }";
            return refused;
        }
        if (kv->value.is_object()) kv->value["timestamp"] = static_cast<double>(now);
        value_with_ts_t entry;
        entry.value = zur::json::CompactText(kv->value);
        entry.timestamp = now;
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[Managed Telemetry Endpoint] Received new key_value:\n\tkey=%s\n\tvalue=%s",
                          excerpt(kv->key).c_str(),
                          excerpt(zur::masked_compact_text(kv->key, kv->value)).c_str());
        std::string key;
        key.reserve(kv->key.size());
        for (char c : kv->key)
            if (c != '"') key += c;
        bool store = true;
        if (key == kSampleGuids) {
            if (_CheckShards(piece, entry, store)) {
                zur_log_debug("[Managed Telemetry Endpoint] received sample_guids data shard");
                if (!store) continue;
            }
            appendHistory(key, entry.value);
            if (!prepareSampleGuidsInfo(entry.value, entry)) {
                zur_log_error("[Managed Telemetry Endpoint] Failed to parse sample_guids");
                refused.reason = "Failed to parse sample_guids";
                return refused;
            }
        } else if (key == "discovered") {
            if (_CheckShards(piece, entry, store))
                zur_log_debug("[Managed Telemetry Endpoint] received discovered data shard");
        }
        if (!store) continue;
        entry.reserved = managerState;
        storeValue(key, std::move(entry));
    }
    return Outcome{};
}

void KeyValueQueue::remember(std::function<void()> undo)
{
    if (undo_) undo_->push_back(std::move(undo));
}

void KeyValueQueue::storeValue(const std::string& key, value_with_ts_t entry)
{
    // Serialising leaves up to twice the text's room; kept values hold
    // only what the bound counts.
    entry.value.shrink_to_fit();
    auto it = values.find(key);
    if (it == values.end()) {
        values.emplace(key, std::move(entry));
        remember([this, key] { values.erase(key); });
        return;
    }
    auto old = std::make_shared<value_with_ts_t>(std::move(it->second));
    it->second = std::move(entry);
    remember([this, key, old] { values[key] = std::move(*old); });
}

void KeyValueQueue::appendHistory(const std::string& key, const std::string& value)
{
    history.emplace_back(key, value);
    remember([this] { history.pop_back(); });
    if (history.size() > kMaxHistory) dropOldestHistory();
}

void KeyValueQueue::dropOldestHistory()
{
    auto old = std::make_shared<std::pair<std::string, std::string>>(std::move(history.front()));
    history.pop_front();
    remember([this, old] { history.push_front(std::move(*old)); });
}

void KeyValueQueue::openShardSet(const std::string& id, std::unique_ptr<KeyValueShardSet> set)
{
    set->changed = ++changes_;
    auto it = shardSets.find(id);
    if (it == shardSets.end()) {
        shardSets.emplace(id, std::move(set));
        remember([this, id] { shardSets.erase(id); });
        return;
    }
    auto old = std::make_shared<std::unique_ptr<KeyValueShardSet>>(std::move(it->second));
    it->second = std::move(set);
    remember([this, id, old] { shardSets[id] = std::move(*old); });
}

// The set object itself outlives every undo step: it is in the map or held
// by the step that puts it back.
void KeyValueQueue::setShard(KeyValueShardSet& set, int32_t index, std::string text)
{
    auto it = set.shards.find(index);
    std::optional<std::string> old;
    if (it != set.shards.end()) old = std::move(it->second);
    set.shards[index] = std::move(text);
    remember([target = &set, index, old = std::move(old), changed = set.changed] {
        target->changed = changed;
        if (old)
            target->shards[index] = *old;
        else
            target->shards.erase(index);
    });
    set.changed = ++changes_;
}

void KeyValueQueue::setShardTimestamp(KeyValueShardSet& set, uint64_t timestamp)
{
    remember([target = &set, old = set.timestamp, changed = set.changed] {
        target->timestamp = old;
        target->changed = changed;
    });
    set.timestamp = timestamp;
    set.changed = ++changes_;
}

void KeyValueQueue::closeShardSet(std::map<std::string, std::unique_ptr<KeyValueShardSet>>::iterator set)
{
    auto old = std::make_shared<std::unique_ptr<KeyValueShardSet>>(std::move(set->second));
    const std::string id = set->first;
    shardSets.erase(set);
    remember([this, id, old] { shardSets[id] = std::move(*old); });
}

size_t KeyValueQueue::keptBytes() const
{
    size_t bytes = 0;
    for (const auto& [key, entry] : values)
        if (!entry.reserved) bytes += key.size() + entry.value.size() + kEntryCost;
    return bytes;
}

size_t KeyValueQueue::historyBytes() const
{
    size_t bytes = 0;
    for (const auto& [key, value] : history)
        bytes += key.size() + value.size() + kHistoryEntryCost;
    return bytes;
}

size_t KeyValueQueue::shardSetBytes(const KeyValueShardSet& set)
{
    size_t bytes = set.id.size() + kShardSetCost;
    for (const auto& [index, text] : set.shards)
        bytes += text.size() + kShardCost;
    return bytes;
}

size_t KeyValueQueue::shardSetBytes() const
{
    size_t bytes = 0;
    for (const auto& [id, set] : shardSets)
        bytes += shardSetBytes(*set);
    return bytes;
}

size_t KeyValueQueue::maxShardSetBytes() const
{
    return maxBytes > SIZE_MAX / 2 ? SIZE_MAX : 2 * maxBytes;
}

bool KeyValueQueue::_CheckShards(const std::string& text, value_with_ts_t& entry, bool& store)
{
    std::optional<zur::json::Document> upload = zur::json::TryParse(text);
    if (!upload || !upload->is_object()) return false;
    std::string merged;
    uint64_t timestamp = 0;
    if (!_ParseShardedScope(*upload, merged, timestamp)) return false;
    store = false;
    if (merged.empty()) return true;
    store = true;
    std::string rest = "{}";
    auto value = upload->find("value");
    if (value != upload->end() && value->is_object()) {
        zur::json::Document others = *value;
        others.erase("scope");
        // The merged text carries the set's own timestamp; a second member
        // of that name would make the value unreadable.
        others.erase("timestamp");
        try {
            rest = zur::json::CompactText(others);
        } catch (const std::exception&) {
            zur_log_error(
                "[Managed Telemetry Endpoint] json_serialize_to_string failed for key-value payload");
            rest = "{}";
        }
    }
    entry.value = "{" + merged;
    if (rest.size() > 2) entry.value += "," + rest.substr(1, rest.size() - 2);
    entry.value += "}";
    entry.timestamp = timestamp;
    return true;
}

bool KeyValueQueue::_ParseShardedScope(const zur::json::Document& upload, std::string& merged,
                                       uint64_t& timestamp)
{
    if (!upload.is_object()) return false;
    auto shardsIt = upload.find("shards");
    if (shardsIt == upload.end() || !shardsIt->is_object()) return false;
    const zur::json::Document& shards = *shardsIt;
    const int32_t shardsNum = shardNumber(shards, "shards_num");
    if (shardsNum <= 1) return false;
    const int32_t shardIdx = shardNumber(shards, "shard_idx");
    auto flag = [&shards](const char* name) {
        auto it = shards.find(name);
        return it != shards.end() && it->is_number() && it->get<double>() != 0;
    };
    const bool first = flag("first");
    const bool last = flag("last");
    auto idIt = shards.find("id");
    if (idIt == shards.end() || !idIt->is_string()) {
        zur_log_error("[Managed Telemetry Endpoint] missing 'id' in shard object");
        return false;
    }
    const std::string id = idIt->get<std::string>();
    zur_log_debug("[Managed Telemetry Endpoint] received scope shard %d of %d. first %d, last %d, id=%s",
                  shardIdx, shardsNum, first ? 1 : 0, last ? 1 : 0, excerpt(id).c_str());
    if (first) {
        zur_log_debug("[Managed Telemetry Endpoint] received first shard %s", excerpt(id).c_str());
        auto set = std::make_unique<KeyValueShardSet>();
        set->id = id;
        set->shards_num = shardsNum;
        openShardSet(id, std::move(set));
    }
    auto value = upload.find("value");
    const zur::json::Document* scope = nullptr;
    if (value != upload.end() && value->is_object()) {
        auto s = value->find("scope");
        if (s != value->end()) scope = &*s;
    }
    if (!scope) {
        zur_log_error("[Managed Telemetry Endpoint] failed to serialize scope shard");
        return false;
    }
    const std::string scopeText = zur::json::CompactText(*scope);
    auto setIt = shardSets.find(id);
    if (setIt == shardSets.end()) {
        // Its first shard never came, or the set was merged already.
        zur_log_debug("[Managed Telemetry Endpoint] dropped scope shard %d of id=%s: no open shard set",
                      shardIdx, excerpt(id).c_str());
        return true;
    }
    KeyValueShardSet& set = *setIt->second;
    if (shardIdx == 0) setShardTimestamp(set, zur_take_timestamp());
    if (shardIdx >= 0 && shardIdx < set.shards_num && scopeText.size() > 2)
        setShard(set, shardIdx, withoutBrackets(scopeText));
    if (last) {
        zur_log_debug("[Managed Telemetry Endpoint] received last shard %s", excerpt(id).c_str());
        set.MergeShards(merged);
        timestamp = set.timestamp;
        closeShardSet(setIt);
    }
    return true;
}

bool KeyValueQueue::prepareSampleGuidsInfo(const std::string& value, value_with_ts_t& entry)
{
    std::optional<zur::json::Document> parsed = zur::json::TryParse(value);
    const zur::json::Document* stateMember = nullptr;
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("state");
        if (it != parsed->end() && it->is_string()) stateMember = &*it;
    }
    if (!stateMember) {
        zur_log_error("Missing expected field 'state'");
        return false;
    }
    const std::string stateText = stateMember->get<std::string>();
    const managed_qvnt_status_t state = stateCode(stateText);
    auto fullIt = parsed->find("full_scope");
    const bool hasFull = fullIt != parsed->end() && fullIt->is_boolean();
    uint64_t ports = 0;
    if (hasFull && fullIt->get<bool>()) {
        zur_log_info("[Managed Telemetry Endpoint] received full scope and state '%s'",
                     excerpt(stateText).c_str());
    } else {
        auto scope = parsed->find("scope");
        if (scope == parsed->end() || !scope->is_array()) return false;
        for (const auto& element : *scope) {
            if (!element.is_object()) continue;
            auto p = element.find("ports");
            if (p != element.end() && p->is_string()) ports += _CountPortsInString(p->get<std::string>());
        }
        zur_log_info("[Managed Telemetry Endpoint] received scope with %lu ports and state '%s'",
                     static_cast<unsigned long>(ports), excerpt(stateText).c_str());
    }
    bool full = !(hasFull && !fullIt->get<bool>());
    auto summary = std::make_unique<SampleGuidsInfo>();
    auto prevIt = values.find(kSampleGuids);
    const SampleGuidsInfo* prev =
        prevIt != values.end() && prevIt->second.summary ? prevIt->second.summary.get() : nullptr;
    if (prev && state == MANAGED_QVNT_PAUSED &&
        (prev->state == MANAGED_QVNT_RUNNING || prev->state == MANAGED_QVNT_PAUSED)) {
        zur_log_debug("[Managed Telemetry Endpoint] copy previous user_data num_ports=%d on pause",
                      static_cast<int>(prev->num_ports));
        ports = prev->num_ports;
        full = prev->full_scope;
    }
    if (prev && state == MANAGED_QVNT_RUNNING && ports == 0) {
        zur_log_debug("[Managed Telemetry Endpoint] copy previous user_data num_ports=%d on resume",
                      static_cast<int>(prev->num_ports));
        *summary = {prev->num_ports, prev->full_scope, MANAGED_QVNT_RUNNING};
    } else {
        *summary = {ports, full, state};
    }
    entry.summary = std::move(summary);
    return true;
}

uint64_t KeyValueQueue::_CountPortsInString(const std::string& text)
{
    uint64_t total = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t dash = item.find('-');
        if (dash == std::string::npos) {
            total += 1;
        } else {
            // Port numbers are 16-bit; std::stoll throws for ends that are
            // not integers, which the owner reports, and a reversed range
            // is as malformed.
            const auto a = static_cast<uint16_t>(std::stoll(item.substr(0, dash)));
            const auto b = static_cast<uint16_t>(std::stoll(item.substr(dash + 1)));
            if (b < a) throw std::invalid_argument("reversed port range '" + excerpt(item) + "'");
            total += static_cast<uint64_t>(b - a) + 1;
        }
        start = end + 1;
    }
    return total;
}

std::ostream& KeyValueQueue::getKeyValuesHistory(std::ostream& out) const
{
    out << '[';
    bool first = true;
    for (const auto& [key, value] : history) {
        if (!first) out << ',';
        out << "{\"key\":\"" << key << "\",\"value\": " << value << '}';
        first = false;
    }
    return out << "]\n";
}

std::ostream& KeyValueQueue::getKeys(std::ostream& out) const
{
    out << '[';
    bool first = true;
    // Keys arrive decoded from JSON texts; escaped again so a backslash or a
    // control byte in one keeps the list readable (plain keys unchanged).
    std::string text;
    for (const auto& entry : values) {
        if (!first) text += ',';
        zur::json::AppendString(text, entry.first, zur::json::Slashes::kPlain);
        first = false;
    }
    out << text;
    return out << "]\n";
}

void KeyValueQueue::clear()
{
    history.clear();
    values.clear();
}
