#include "data/zur_schema_manager.h"
#include "common/zur_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/zur_json_parser.h"
#include "common/zur_json_path.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_writer.h"

namespace zur {

namespace {

using zur::json::Document;

constexpr char kBuiltinSchemaName[] = "<built-in>";
constexpr uint32_t kBuiltinSchemaVersion = 1u | (5u << 8); // 1.5.0
constexpr uint64_t kRateLimitUsec = 9999999;
constexpr char kCountersName[] = "counters";

// Lets a message through when more than ten seconds passed since it last
// went out; each call site keeps its own.
class RateLimiter {
public:
    bool allow()
    {
        const uint64_t now = zur_take_timestamp();
        uint64_t last = last_.load(std::memory_order_relaxed);
        if (emitted_.load(std::memory_order_acquire) && now - last <= kRateLimitUsec) return false;
        last_.store(now, std::memory_order_relaxed);
        emitted_.store(true, std::memory_order_release);
        return true;
    }

private:
    std::atomic<uint64_t> last_{0};
    std::atomic<bool> emitted_{false};
};

#define ZUR_SM_LOG_LIMITED(level, ...)                                                                       \
    do {                                                                                                     \
        static RateLimiter zur_sm_limiter_;                                                                  \
        if (zur_log_enabled(level) && zur_sm_limiter_.allow()) zur_log((level), __VA_ARGS__);                \
    } while (0)

std::string errorText(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof(buffer));
}

// Closes the descriptor of a schema file exactly once, whatever path is
// taken out of the read.
class SchemaFdGuard {
public:
    SchemaFdGuard(int fd, const std::string& path) : fd_(fd), path_(path) {}
    ~SchemaFdGuard()
    {
        if (fd_ >= 0 && ::close(fd_) != 0) {
            ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] cannot close schema file %s: %s",
                               path_.c_str(), errorText(errno).c_str());
        }
    }
    SchemaFdGuard(const SchemaFdGuard&) = delete;
    SchemaFdGuard& operator=(const SchemaFdGuard&) = delete;

private:
    int fd_;
    const std::string& path_;
};

size_t readSizeLimit()
{
    const char* raw = zur_getenv_plain("ZUR_MAX_SCHEMA_FILE_BYTES");
    if (!raw || !*raw) return SchemaManager::kDefaultSizeLimit;
    bool valid = raw[0] >= '1' && raw[0] <= '9';
    for (const char* c = raw; valid && *c; ++c)
        valid = *c >= '0' && *c <= '9';
    unsigned long long value = 0;
    if (valid) {
        errno = 0;
        char* end = nullptr;
        value = std::strtoull(raw, &end, 10);
        valid = errno == 0 && end && *end == '\0' && value <= SIZE_MAX;
    }
    if (!valid) {
        zur_log_warning("[schema manager] ignoring invalid ZUR_MAX_SCHEMA_FILE_BYTES='%s'", raw);
        return SchemaManager::kDefaultSizeLimit;
    }
    return static_cast<size_t>(value);
}

// Adds to `total` an upper bound of the pretty text of `value`; false as
// soon as the total would pass `limit`. `depth` is the nesting depth the
// value has when it is an object or an array (1 for the outermost).
bool addSerializedBound(const Document& value, size_t depth, size_t& total, size_t limit)
{
    auto add = [&](size_t n) { return !__builtin_add_overflow(total, n, &total) && total <= limit; };
    auto addText = [&](size_t length) {
        size_t escaped = 0;
        return !__builtin_mul_overflow(length, size_t{6}, &escaped) && add(escaped) && add(2);
    };
    switch (value.type()) {
    case Document::value_t::string: return addText(value.get_ref<const std::string&>().size());
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned:
    case Document::value_t::number_float: return add(32);
    case Document::value_t::boolean: return add(5);
    case Document::value_t::null: return add(4);
    case Document::value_t::object: {
        if (!add(4)) return false;
        if (value.empty()) return true;
        for (const auto& member : value.items()) {
            if (!add(4 * depth + 4) || !addText(member.key().size()) ||
                !addSerializedBound(member.value(), depth + 1, total, limit))
                return false;
        }
        return add(4 * depth - 4);
    }
    case Document::value_t::array: {
        if (!add(4)) return false;
        if (value.empty()) return true;
        for (const Document& element : value) {
            if (!add(4 * depth + 2) || !addSerializedBound(element, depth + 1, total, limit)) return false;
        }
        return add(4 * depth - 4);
    }
    default: return false; // no JSON text
    }
}

bool md5Equals(const std::string& text, const data::SchemaId& id)
{
    uint8_t digest[ZUR_SCHEMA_ID_SIZE];
    zur_MD5(text.data(), text.size(), digest);
    return zur_compare_schema_id(digest, id.bytes) == 0;
}

// Puts a schema under an id: inserted, or filling a known-absent entry; an
// entry that holds a schema already is kept. True when it was stored.
template <typename Map, typename Pointer> bool putSchema(Map& map, const data::SchemaId& id, Pointer schema)
{
    auto [it, inserted] = map.try_emplace(id, schema);
    if (inserted) return true;
    if (it->second) return false;
    it->second = std::move(schema);
    return true;
}

bool idTextIsSet(const char* text)
{
    for (size_t i = 0; i < ZUR_SCHEMA_ID_STRING_SIZE - 1 && text[i]; ++i) {
        if (text[i] != '0') return true;
    }
    return false;
}

// The id an event schema of a type system is cached under.
data::SchemaId eventSchemaId(const zur_schema_t& schema)
{
    data::SchemaId id;
    if (idTextIsSet(schema.schema_id_str)) {
        char text[ZUR_SCHEMA_ID_STRING_SIZE];
        std::memcpy(text, schema.schema_id_str, sizeof(text) - 1);
        text[sizeof(text) - 1] = '\0';
        if (!zur_schema_from_id_string(text, id.bytes))
            throw std::invalid_argument("Invalid schema ID string");
        return id;
    }
    if (!zur_schema_extract_id(&schema, id.bytes))
        throw std::runtime_error("[schema manager] failed to extract schema identifier");
    return id;
}

void checkFrozenTypeSystem(const zur_type_system_t& ts)
{
    if (zur_schema_id_is_unset(ts.counters_schema->schema_id))
        throw std::runtime_error("[schema manager] frozen type system carries an unset counters schema id");
    for (unsigned i = 1; i <= ts.num_schemas; ++i) {
        const zur_schema_t* schema = ts.schemas[i];
        if (!schema) continue;
        if (!schema->frozen)
            throw std::runtime_error("[schema manager] frozen type system carries an unfrozen event schema");
        const bool unset = zur_schema_id_is_unset(schema->md5_digest);
        if (unset && schema->num_types > 0)
            throw std::runtime_error(
                "[schema manager] frozen type system carries an unset publishable schema id");
        if (unset) continue;
        if (idTextIsSet(schema->schema_id_str)) {
            char printed[ZUR_SCHEMA_ID_STRING_SIZE];
            zur_schema_id_to_schema_string(schema->md5_digest, printed);
            if (std::strncmp(printed, schema->schema_id_str, ZUR_SCHEMA_ID_STRING_SIZE - 1) != 0)
                throw std::runtime_error(
                    "[schema manager] frozen type system schema id_str is inconsistent with its id");
        }
    }
}

} // namespace

size_t SchemaManager::IdHash::operator()(const data::SchemaId& id) const
{
    uint64_t head = 0;
    std::memcpy(&head, id.bytes, sizeof(head));
    return static_cast<size_t>(head);
}

SchemaManager::SchemaManager()
{
    zur_schema_t* builtin = zur_create_schema(kBuiltinSchemaName, kBuiltinSchemaVersion);
    if (!builtin) throw std::runtime_error("[schema manager] failed to create builtin schema");
    builtin_schema_ = std::shared_ptr<zur_schema_t>(builtin, zur_destroy_schema);
    size_limit_ = readSizeLimit();
    if (!zur_schema_register_builtin_types(builtin)) {
        zur_log_error("Failed to register built-in types");
        throw std::runtime_error("[schema manager] failed to register builtin types");
    }
}

SchemaManager::~SchemaManager()
{
    // The caches point into the type systems and the built-in schema.
    counter_schemas_.clear();
    event_schemas_.clear();
    type_systems_.clear();
    builtin_schema_.reset();
}

void SchemaManager::setSchemaDir(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(mutex_);
    schema_dir_ = dir;
}

std::string SchemaManager::getSchemaDir() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return schema_dir_;
}

zur_counters_schema_t* SchemaManager::getCountersSchema(const data::SchemaId& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counter_schemas_.find(id);
    if (it != counter_schemas_.end()) return it->second.get();
    return tryLoadCountersSchema(id);
}

zur_schema_t* SchemaManager::getEventsSchema(const data::SchemaId& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = event_schemas_.find(id);
    if (it != event_schemas_.end()) return it->second.get();
    return tryLoadEventsSchema(id);
}

std::vector<std::pair<data::SchemaId, const zur_counters_schema_t*>>
SchemaManager::getAllLoadedCounterSchemas() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<data::SchemaId, const zur_counters_schema_t*>> out;
    for (const auto& [id, schema] : counter_schemas_) {
        if (schema) out.emplace_back(id, schema.get());
    }
    return out;
}

std::vector<std::pair<data::SchemaId, const zur_schema_t*>> SchemaManager::getAllLoadedEventSchemas() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<data::SchemaId, const zur_schema_t*>> out;
    for (const auto& [id, schema] : event_schemas_) {
        if (schema) out.emplace_back(id, schema.get());
    }
    return out;
}

const char* SchemaManager::getProviderName(const data::SchemaId& id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ProviderNameEntry* entry = nullptr;
    if (const auto it = provider_names_.find(id); it != provider_names_.end()) {
        entry = &it->second;
    } else if (const auto fallback = fallback_provider_names_.find(id);
               fallback != fallback_provider_names_.end()) {
        entry = &fallback->second;
    }
    if (!entry || entry->conflicting) return nullptr;
    if (entry->ambiguous) return entry->counters ? kCountersName : nullptr;
    return entry->name.c_str();
}

void SchemaManager::recordProviderName(const data::SchemaId& id, const std::string& name, bool counters,
                                       bool primary)
{
    if (name.empty()) return;
    if (const auto it = provider_names_.find(id); it != provider_names_.end()) {
        ProviderNameEntry& entry = it->second;
        if (entry.counters != counters) {
            entry.conflicting = true;
        } else if ((primary || !counters) && entry.name != name) {
            entry.ambiguous = true;
        }
        return;
    }
    const auto fallback = fallback_provider_names_.find(id);
    if (!primary) {
        if (fallback == fallback_provider_names_.end()) {
            fallback_provider_names_.emplace(id, ProviderNameEntry{name, counters, false, false});
        } else if (fallback->second.counters != counters) {
            fallback->second.conflicting = true;
        } else if (fallback->second.name != name) {
            fallback->second.ambiguous = true;
        }
        return;
    }
    if (fallback == fallback_provider_names_.end()) {
        provider_names_.emplace(id, ProviderNameEntry{name, counters, false, false});
        return;
    }
    ProviderNameEntry& seen = fallback->second;
    if (seen.conflicting || seen.counters != counters) {
        seen.conflicting = true;
        provider_names_.emplace(id, ProviderNameEntry{name, counters, false, true});
    } else if (seen.ambiguous || seen.name != name) {
        seen.ambiguous = true;
        // For a counters schema the primary name wins.
        provider_names_.emplace(id, ProviderNameEntry{name, counters, !counters, false});
    } else {
        provider_names_.emplace(id, ProviderNameEntry{name, counters, false, false});
    }
}

std::string SchemaManager::schemaFileName(const data::SchemaId& id) const
{
    return schema_dir_ + "/schema_" + id.str() + ".json";
}

std::string SchemaManager::extractSchemaIdFromFileName(const std::string& file_name)
{
    static const std::string kPrefix = "schema_";
    const size_t slash = file_name.rfind('/');
    const std::string last = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    if (last.size() < 44 || last.compare(0, kPrefix.size(), kPrefix) != 0) return std::string();
    return last.substr(kPrefix.size(), 2 * ZUR_SCHEMA_ID_SIZE);
}

SchemaManager::FileRead SchemaManager::readSchemaFileSnapshot(const std::string& path, std::string& out) const
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return FileRead::kAbsent;
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] cannot open schema file %s: %s",
                           path.c_str(), errorText(errno).c_str());
        return FileRead::kFailed;
    }
    SchemaFdGuard guard(fd, path);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] cannot stat schema file %s: %s",
                           path.c_str(), errorText(errno).c_str());
        return FileRead::kFailed;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > size_limit_) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] cannot read schema file %s: implausible size %lld", path.c_str(),
                           static_cast<long long>(st.st_size));
        return FileRead::kFailed;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] cannot read schema file %s: %s",
                               path.c_str(), errorText(errno).c_str());
            out.clear();
            return FileRead::kFailed;
        }
        if (n == 0) break; // the file shrank meanwhile
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return FileRead::kRead;
}

bool SchemaManager::schemaFileHashesToId(const std::string& path, const data::SchemaId& id) const
{
    std::string bytes;
    return readSchemaFileSnapshot(path, bytes) == FileRead::kRead && md5Equals(bytes, id);
}

bool SchemaManager::classifySchemaJson(const Document& value, SchemaJsonKind& kind, const char* label)
{
    if (!value.is_object()) return false;
    if (zur::json::Member(value, "schemas") || zur::json::Member(value, "counters_schema")) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] rejecting schema %s: type-system envelope keys in a bare schema",
                           label);
        return false;
    }
    const bool event = zur::json::Member(value, "provider_version") != nullptr;
    const bool counters = zur::json::Member(value, "counter_groups") != nullptr;
    if (event != counters) {
        kind = event ? kEventSchema : kCountersSchema;
        return true;
    }
    ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] rejecting schema %s: %s kind markers", label,
                       event ? "conflicting" : "no");
    return false;
}

std::optional<Document> SchemaManager::parseSchemaPayload(const char* payload, size_t length,
                                                          const char* label) const
{
    if (!payload || length == 0) return std::nullopt;
    if (length > size_limit_) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] rejecting schema %s: wire size %zu exceeds the %zu byte limit",
                           label, length, size_limit_);
        return std::nullopt;
    }
    if (std::memchr(payload, '\0', length)) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] rejecting schema %s: embedded NUL in JSON", label);
        return std::nullopt;
    }
    std::optional<Document> value;
    try {
        value = zur::json::TryParse(std::string_view(payload, length));
    } catch (const std::exception&) {
        value.reset();
    }
    if (!value) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] rejecting schema %s: malformed JSON",
                           label);
    }
    return value;
}

bool SchemaManager::fitsSerializedSizeLimit(const Document& value) const
{
    size_t total = 0;
    return addSerializedBound(value, 1, total, size_limit_);
}

std::optional<zur::json::Slashes> SchemaManager::matchingForm(const Document& value, const data::SchemaId& id)
{
    try {
        const std::string canonical = zur::json::CanonicalText(value);
        if (md5Equals(canonical, id)) return zur::json::Slashes::kEscaped;
        // "\/" appears in the canonical text exactly when a string holds '/'.
        if (canonical.find("\\/") != std::string::npos &&
            md5Equals(zur::json::PrettyText(value, zur::json::Slashes::kPlain), id))
            return zur::json::Slashes::kPlain;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::shared_ptr<zur_counters_schema_t> SchemaManager::decodeCountersSchema(const Document& value) const
{
    try {
        zur_counters_schema_t* schema = data::CountersSchemaFromJson(value, nullptr);
        if (schema) return std::shared_ptr<zur_counters_schema_t>(schema, zur_destroy_counters_schema);
    } catch (const std::exception& e) {
        zur_log_error("[schema manager] cannot decode counters schema: %s", e.what());
    }
    return nullptr;
}

std::shared_ptr<zur_schema_t> SchemaManager::decodeEventsSchema(const Document& value,
                                                                const data::SchemaId& id) const
{
    zur_schema_t* schema = nullptr;
    try {
        schema = data::SchemaFromJson(value, nullptr, nullptr);
        if (!schema) return nullptr;
        if (!zur_schema_finalize(schema, builtin_schema_.get())) {
            zur_destroy_schema(schema);
            return nullptr;
        }
        std::memcpy(schema->md5_digest, id.bytes, ZUR_SCHEMA_ID_SIZE);
        zur_schema_id_to_schema_string(id.bytes, schema->schema_id_str);
        return std::shared_ptr<zur_schema_t>(schema, zur_destroy_schema);
    } catch (const std::exception& e) {
        zur_log_error("[schema manager] cannot decode event schema: %s", e.what());
        zur_destroy_schema(schema);
        return nullptr;
    }
}

SchemaManager::FileLoad SchemaManager::loadValidatedSchemaFile(const data::SchemaId& id,
                                                               std::optional<Document>& value,
                                                               SchemaJsonKind& kind)
{
    if (schema_dir_.empty()) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_ERROR,
                           "[schema manager] schema path is unset, cannot find schema %s", id.str().c_str());
        return FileLoad::kRejected;
    }
    const std::string path = schemaFileName(id);
    std::string content;
    switch (readSchemaFileSnapshot(path, content)) {
    case FileRead::kAbsent:
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING, "[schema manager] no schema file %s", path.c_str());
        return FileLoad::kAbsent;
    case FileRead::kFailed: return FileLoad::kRejected;
    case FileRead::kRead: break;
    }
    value = parseSchemaPayload(content.data(), content.size(), path.c_str());
    if (!value) return FileLoad::kRejected;
    if (!fitsSerializedSizeLimit(*value)) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] rejecting schema file %s: serialized size exceeds the limit",
                           path.c_str());
        return FileLoad::kRejected;
    }
    if (!matchingForm(*value, id)) {
        ZUR_SM_LOG_LIMITED(ZUR_LOG_LEVEL_WARNING,
                           "[schema manager] rejecting schema file %s: content does not hash to its id",
                           path.c_str());
        return FileLoad::kRejected;
    }
    if (!classifySchemaJson(*value, kind, path.c_str())) return FileLoad::kRejected;
    return FileLoad::kLoaded;
}

bool SchemaManager::cacheDecoded(const data::SchemaId& id, const Document& value, SchemaJsonKind kind)
{
    if (kind == kCountersSchema) {
        std::shared_ptr<zur_counters_schema_t> counters = decodeCountersSchema(value);
        if (!counters) return false;
        if (counters->num_groups > 0)
            recordProviderName(id, zur_counters_schema_resolve_provider_name(counters.get()), true, false);
        putSchema(counter_schemas_, id, std::move(counters));
        return true;
    }
    std::shared_ptr<zur_schema_t> schema = decodeEventsSchema(value, id);
    if (!schema) return false;
    recordProviderName(id, schema->name ? schema->name : "", false, false);
    putSchema(event_schemas_, id, std::move(schema));
    return true;
}

zur_counters_schema_t* SchemaManager::tryLoadCountersSchema(const data::SchemaId& id)
{
    std::optional<Document> value;
    SchemaJsonKind kind = kCountersSchema;
    switch (loadValidatedSchemaFile(id, value, kind)) {
    case FileLoad::kAbsent: counter_schemas_.try_emplace(id, nullptr); return nullptr;
    case FileLoad::kRejected: return nullptr;
    case FileLoad::kLoaded: break;
    }
    if (!cacheDecoded(id, *value, kind)) return nullptr;
    // An event schema file answers this cache too: known absent here.
    return counter_schemas_.try_emplace(id, nullptr).first->second.get();
}

zur_schema_t* SchemaManager::tryLoadEventsSchema(const data::SchemaId& id)
{
    std::optional<Document> value;
    SchemaJsonKind kind = kEventSchema;
    switch (loadValidatedSchemaFile(id, value, kind)) {
    case FileLoad::kAbsent: event_schemas_.try_emplace(id, nullptr); return nullptr;
    case FileLoad::kRejected: return nullptr;
    case FileLoad::kLoaded: break;
    }
    if (!cacheDecoded(id, *value, kind)) return nullptr;
    return event_schemas_.try_emplace(id, nullptr).first->second.get();
}

bool SchemaManager::checkedWrite(const Document& value, zur::json::Slashes form) const
{
    SchemaWriter writer;
    writer.setSchemaPath(schema_dir_);
    return writer.saveSchemaChecked(value, form);
}

bool SchemaManager::saveSchemaToCache(const uint8_t* declared_id, const char* payload, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!declared_id || !payload || length == 0) {
        zur_log_error("[schema manager] Invalid schema parameters");
        return false;
    }
    if (schema_dir_.empty()) {
        zur_log_error("[schema manager] Schema directory not set, cannot save schema");
        return false;
    }
    const data::SchemaId id(declared_id);
    const std::string label = id.str();
    std::optional<Document> value = parseSchemaPayload(payload, length, label.c_str());
    if (!value) return false;
    if (!fitsSerializedSizeLimit(*value)) {
        zur_log_error("[schema manager] rejecting schema %s: serialized size exceeds the %zu byte limit",
                      label.c_str(), size_limit_);
        return false;
    }
    // The file is written in the form that hashes to the declared id, so
    // its name stays the MD5 of its bytes.
    const std::optional<zur::json::Slashes> form = matchingForm(*value, id);
    if (!form) {
        zur_log_warning(
            "[schema manager] rejecting schema payload %s: content does not hash to the declared id",
            label.c_str());
        return false;
    }

    const auto counters = counter_schemas_.find(id);
    const auto events = event_schemas_.find(id);
    const bool counters_cached = counters != counter_schemas_.end() && counters->second;
    const bool events_cached = events != event_schemas_.end() && events->second;
    if (counters_cached || events_cached) {
        if (counters_cached && counters->second->num_groups > 0)
            recordProviderName(id, zur_counters_schema_resolve_provider_name(counters->second.get()), true,
                               false);
        if (events_cached && events->second->name) recordProviderName(id, events->second->name, false, false);
        if (schemaFileHashesToId(schemaFileName(id), id)) {
            zur_log_debug("[schema manager] Schema %s already cached and on disk, skipping save",
                          label.c_str());
            return true;
        }
        if (checkedWrite(*value, *form)) {
            zur_log_info("[schema manager] Schema %s already cached; missing or stale file rewritten",
                         label.c_str());
            return true;
        }
        zur_log_error("[schema manager] Failed to save schema %s (checked write failed)", label.c_str());
        return false;
    }

    SchemaJsonKind kind = kEventSchema;
    if (!classifySchemaJson(*value, kind, label.c_str())) return false;
    std::shared_ptr<zur_counters_schema_t> decoded_counters;
    std::shared_ptr<zur_schema_t> decoded_events;
    if (kind == kCountersSchema) {
        decoded_counters = decodeCountersSchema(*value);
    } else {
        decoded_events = decodeEventsSchema(*value, id);
    }
    if (!decoded_counters && !decoded_events) {
        zur_log_warning(
            "[schema manager] rejecting schema payload %s: classified as %s but could not be decoded",
            label.c_str(), kind == kCountersSchema ? "counters" : "an event schema");
        return false;
    }
    if (!checkedWrite(*value, *form)) {
        zur_log_error("[schema manager] Failed to save schema %s to cache (checked write failed)",
                      label.c_str());
        return false;
    }
    if (decoded_counters) {
        if (decoded_counters->num_groups > 0)
            recordProviderName(id, zur_counters_schema_resolve_provider_name(decoded_counters.get()), true,
                               false);
        putSchema(counter_schemas_, id, std::move(decoded_counters));
        zur_log_debug("[schema manager] Schema %s saved and cached as a counters schema", label.c_str());
    } else {
        recordProviderName(id, decoded_events->name ? decoded_events->name : "", false, false);
        putSchema(event_schemas_, id, std::move(decoded_events));
        zur_log_debug("[schema manager] Schema %s saved and cached as an events schema", label.c_str());
    }
    zur_log_info("[schema manager] Schema %s saved to cache: %s", label.c_str(), schemaFileName(id).c_str());
    return true;
}

void SchemaManager::appendTypeSystem(std::shared_ptr<const zur_type_system_t> type_system)
{
    if (!type_system) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const zur_type_system_t& ts = *type_system;
    const zur_counters_schema_t* counters = ts.counters_schema;
    if (counters && counters->frozen) checkFrozenTypeSystem(ts);

    type_systems_.push_back(type_system);
    bool stored = false;
    try {
        data::SchemaId counters_id;
        if (!counters || !zur_type_system_read_counters_schema_id(&ts, counters_id.bytes))
            throw std::runtime_error("[schema manager] failed to extract counters schema identifier");
        // The entries alias the type system, which stays alive through them
        // and through type_systems_.
        stored = putSchema(counter_schemas_, counters_id,
                           std::shared_ptr<zur_counters_schema_t>(type_system, ts.counters_schema)) ||
                 stored;
        std::vector<std::pair<data::SchemaId, const zur_schema_t*>> named;
        for (unsigned i = 1; i <= ts.num_schemas; ++i) {
            zur_schema_t* schema = ts.schemas[i];
            if (!schema || schema->num_types == 0) continue;
            const data::SchemaId id = eventSchemaId(*schema);
            stored =
                putSchema(event_schemas_, id, std::shared_ptr<zur_schema_t>(type_system, schema)) || stored;
            named.emplace_back(id, schema);
        }
        if (counters->num_groups > 0)
            recordProviderName(counters_id, zur_counters_schema_resolve_provider_name(counters), true, true);
        for (const auto& [id, schema] : named) {
            recordProviderName(id, schema->name ? schema->name : "", false, true);
        }
    } catch (...) {
        if (!stored) type_systems_.pop_back();
        throw;
    }
    if (!stored) type_systems_.pop_back();
}

void SchemaManager::appendTypeSystem(const std::string& text)
{
    std::optional<Document> value;
    try {
        value = zur::json::TryParse(text);
    } catch (const std::exception&) {
        value.reset();
    }
    if (!value) throw std::runtime_error("[schema manager] failed parsing schema string");
    zur_type_system_t* decoded = data::TypeSystemFromJson(*value);
    if (!decoded) throw std::runtime_error("[schema manager] failed decoding type system json");
    value.reset();
    std::shared_ptr<const zur_type_system_t> owned(decoded, [](const zur_type_system_t* ts) {
        zur_destroy_type_system(const_cast<zur_type_system_t*>(ts));
    });
    appendTypeSystem(std::move(owned));
}

} // namespace zur
