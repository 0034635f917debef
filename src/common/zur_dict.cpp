#include "common/zur_dict.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"

namespace {

constexpr double kUpperLoad = 0.77;
constexpr uint32_t kMinBuckets = 4;
constexpr uint32_t kMaxBuckets = 0x80000000u;
constexpr uint32_t kNotFound = UINT32_MAX;

// Flag words: two bits per bucket, the higher bit "empty", the lower "deleted".
inline uint32_t flagBits(const uint32_t* flags, uint32_t i)
{
    return (flags[i >> 4] >> ((i & 0xfu) << 1)) & 3u;
}
inline bool isEmpty(const uint32_t* flags, uint32_t i)
{
    return (flagBits(flags, i) & 2u) != 0;
}
inline bool isDeleted(const uint32_t* flags, uint32_t i)
{
    return (flagBits(flags, i) & 1u) != 0;
}
inline bool isEither(const uint32_t* flags, uint32_t i)
{
    return flagBits(flags, i) != 0;
}
inline void setDeleted(uint32_t* flags, uint32_t i)
{
    flags[i >> 4] |= 1u << ((i & 0xfu) << 1);
}
inline void clearEmpty(uint32_t* flags, uint32_t i)
{
    flags[i >> 4] &= ~(2u << ((i & 0xfu) << 1));
}
inline void clearBoth(uint32_t* flags, uint32_t i)
{
    flags[i >> 4] &= ~(3u << ((i & 0xfu) << 1));
}
inline size_t flagWords(uint32_t buckets)
{
    return buckets < 16 ? 1 : buckets >> 4;
}

// Characters count as signed bytes, so keys with bytes from 0x80 hash the
// same on every platform as where the tables were first built.
uint32_t hashKey(const char* key)
{
    uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*key)));
    if (h == 0) return 0;
    for (const char* p = key + 1; *p; ++p) {
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    }
    return h;
}

uint32_t roundUpPowerOfTwo(uint32_t n)
{
    if (n <= 1) return 1;
    --n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

// The hash table behind a dictionary handle. A view: the record itself is
// allocated with the handle so that plug-ins with their own copies of this
// code read it the same way.
class DictTable {
public:
    explicit DictTable(zur_dict_table_t& t) : t_(t) {}

    // Bucket of key, or kNotFound.
    uint32_t find(const char* key) const
    {
        if (t_.n_buckets == 0) return kNotFound;
        const uint32_t mask = t_.n_buckets - 1;
        const uint32_t home = hashKey(key) & mask;
        uint32_t i = home;
        uint32_t step = 0;
        while (!isEmpty(t_.flags, i) && (isDeleted(t_.flags, i) || std::strcmp(t_.keys[i], key) != 0)) {
            i = (i + (++step)) & mask;
            if (i == home) return kNotFound;
        }
        return isEither(t_.flags, i) ? kNotFound : i;
    }

    // Takes ownership of key and value on success only.
    bool put(char* key, char* value)
    {
        if (t_.n_occupied >= t_.upper_bound) {
            const bool ok = t_.n_buckets > 2 * t_.size ? resize(t_.n_buckets - 1) : resize(t_.n_buckets + 1);
            if (!ok) return false;
        }
        const uint32_t mask = t_.n_buckets - 1;
        const uint32_t home = hashKey(key) & mask;
        uint32_t i = home;
        uint32_t step = 0;
        uint32_t firstDeleted = kNotFound;
        uint32_t slot = kNotFound;
        for (;;) {
            if (isEmpty(t_.flags, i)) {
                slot = firstDeleted != kNotFound ? firstDeleted : i;
                break;
            }
            if (isDeleted(t_.flags, i)) {
                if (firstDeleted == kNotFound) firstDeleted = i;
            } else if (std::strcmp(t_.keys[i], key) == 0) {
                std::free(key);
                std::free(t_.vals[i]);
                t_.vals[i] = value;
                return true;
            }
            i = (i + (++step)) & mask;
            if (i == home) {
                slot = firstDeleted;
                break;
            }
        }
        // Cannot happen while the upper bound stays below the bucket count;
        // refuse rather than write outside the table.
        if (slot == kNotFound) return false;
        const bool wasEmpty = isEmpty(t_.flags, slot);
        t_.keys[slot] = key;
        t_.vals[slot] = value;
        clearBoth(t_.flags, slot);
        ++t_.size;
        if (wasEmpty) ++t_.n_occupied;
        return true;
    }

    // Re-places every entry into n buckets; leaves the table as it was on
    // an allocation failure.
    bool resize(uint32_t n)
    {
        if (n > kMaxBuckets) return false;
        n = roundUpPowerOfTwo(n);
        if (n < kMinBuckets) n = kMinBuckets;
        const uint32_t upper = static_cast<uint32_t>(n * kUpperLoad + 0.5);
        if (t_.size >= upper) return true;

        const size_t words = flagWords(n);
        auto* newFlags = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
        if (!newFlags) return false;
        std::memset(newFlags, 0xaa, words * sizeof(uint32_t));
        if (t_.n_buckets < n) {
            auto* keys = static_cast<char**>(std::realloc(t_.keys, n * sizeof(char*)));
            if (!keys) {
                std::free(newFlags);
                return false;
            }
            t_.keys = keys;
            auto* vals = static_cast<char**>(std::realloc(t_.vals, n * sizeof(char*)));
            if (!vals) {
                std::free(newFlags);
                return false;
            }
            t_.vals = vals;
        }

        const uint32_t newMask = n - 1;
        for (uint32_t j = 0; j != t_.n_buckets; ++j) {
            if (isEither(t_.flags, j)) continue;
            char* key = t_.keys[j];
            char* val = t_.vals[j];
            setDeleted(t_.flags, j);
            for (;;) {
                uint32_t i = hashKey(key) & newMask;
                uint32_t step = 0;
                while (!isEmpty(newFlags, i))
                    i = (i + (++step)) & newMask;
                clearEmpty(newFlags, i);
                if (i < t_.n_buckets && !isEither(t_.flags, i)) {
                    std::swap(key, t_.keys[i]);
                    std::swap(val, t_.vals[i]);
                    setDeleted(t_.flags, i);
                } else {
                    t_.keys[i] = key;
                    t_.vals[i] = val;
                    break;
                }
            }
        }
        if (t_.n_buckets > n) {
            // A failed shrink keeps the larger arrays, which stay valid.
            if (auto* keys = static_cast<char**>(std::realloc(t_.keys, n * sizeof(char*)))) t_.keys = keys;
            if (auto* vals = static_cast<char**>(std::realloc(t_.vals, n * sizeof(char*)))) t_.vals = vals;
        }
        std::free(t_.flags);
        t_.flags = newFlags;
        t_.n_buckets = n;
        t_.n_occupied = t_.size;
        t_.upper_bound = upper;
        return true;
    }

    // Visits the entries in bucket order; false when the visitor stopped.
    template <typename F> bool forEach(F&& visit) const
    {
        for (uint32_t i = 0; i < t_.n_buckets; ++i) {
            if (isEither(t_.flags, i)) continue;
            if (!visit(t_.keys[i], t_.vals[i])) return false;
        }
        return true;
    }

    void release()
    {
        for (uint32_t i = 0; i < t_.n_buckets; ++i) {
            if (isEither(t_.flags, i)) continue;
            std::free(t_.keys[i]);
            std::free(t_.vals[i]);
        }
        std::free(t_.flags);
        std::free(t_.keys);
        std::free(t_.vals);
        t_ = zur_dict_table_t{};
    }

private:
    zur_dict_table_t& t_;
};

} // namespace

zur_custom_options* zur_dict_create(void)
{
    auto* dict = static_cast<zur_custom_options*>(std::calloc(1, sizeof(zur_custom_options)));
    if (!dict) return nullptr;
    dict->table = static_cast<zur_dict_table_t*>(std::calloc(1, sizeof(zur_dict_table_t)));
    if (!dict->table) {
        std::free(dict);
        return nullptr;
    }
    return dict;
}

bool zur_dict_add(zur_custom_options* dict, const char* key, const char* value)
{
    if (!dict || !dict->table || !key) return false;
    char* keyCopy = strdup(key);
    char* valueCopy = value ? strdup(value) : nullptr;
    if (!keyCopy || (value && !valueCopy)) {
        std::free(keyCopy);
        std::free(valueCopy);
        return false;
    }
    if (!DictTable(*dict->table).put(keyCopy, valueCopy)) {
        std::free(keyCopy);
        std::free(valueCopy);
        return false;
    }
    return true;
}

const char* zur_dict_get(const zur_custom_options* dict, const char* key)
{
    if (!dict || !dict->table || !key) return nullptr;
    DictTable table(*dict->table);
    const uint32_t i = table.find(key);
    return i == kNotFound ? nullptr : dict->table->vals[i];
}

bool zur_dict_append(zur_custom_options* dict, const char* key, const char* value)
{
    if (!dict || !dict->table || !key || !value) return false;
    const uint32_t i = DictTable(*dict->table).find(key);
    if (i == kNotFound) return zur_dict_add(dict, key, value);
    char* joined = string_concat_comma_separated_token(dict->table->vals[i], value);
    if (!joined) return false;
    const bool ok = zur_dict_add(dict, key, joined);
    std::free(joined);
    return ok;
}

bool zur_dict_enum(const zur_custom_options* dict, zur_dict_visitor_t visitor, void* user_data)
{
    if (!dict || !dict->table) return true;
    if (!visitor) return false;
    return DictTable(*dict->table).forEach([&](const char* key, const char* value) {
        return visitor(key, value, user_data);
    });
}

zur_custom_options* zur_dict_dup(const zur_custom_options* dict)
{
    if (!dict || !dict->table) return nullptr;
    zur_custom_options* copy = zur_dict_create();
    if (!copy) return nullptr;
    const bool ok = DictTable(*dict->table).forEach([&](const char* key, const char* value) {
        return zur_dict_add(copy, key, value);
    });
    if (!ok) {
        zur_dict_delete(copy);
        return nullptr;
    }
    return copy;
}

void zur_dict_dump(const zur_custom_options* dict, const char* title)
{
    if (!dict || !dict->table) return;
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    zur_log_debug("%s map values: ", title ? title : "");
    // Option values may hold keys and passwords: shown masked.
    DictTable(*dict->table).forEach([](const char* key, const char* value) {
        zur_log_debug("key=%s  val=%s", key, zur_setting_display_value(key, value));
        return true;
    });
}

void zur_dict_delete(zur_custom_options* dict)
{
    if (!dict) return;
    if (dict->table) {
        DictTable(*dict->table).release();
        std::free(dict->table);
    }
    std::free(dict);
}
