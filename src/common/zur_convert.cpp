#include "common/zur_convert.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

#ifndef ZUR_VERSION_MAJOR
#define ZUR_VERSION_MAJOR 1
#endif
#ifndef ZUR_VERSION_MINOR
#define ZUR_VERSION_MINOR 7
#endif
#ifndef ZUR_VERSION_PATCH
#define ZUR_VERSION_PATCH 0
#endif
#ifndef ZUR_BRANCH_REVISION
#define ZUR_BRANCH_REVISION "unknown"
#endif

#define ZUR_STRINGIFY_(x) #x
#define ZUR_STRINGIFY(x) ZUR_STRINGIFY_(x)

namespace {

constexpr int kFormatHexadecimal = 2;
constexpr int kFormatUuid = 3;
constexpr int kFormatBinary = 4;
constexpr uint64_t kRateLimitUsec = 9999999;

static_assert(ZUR_VERSION_MAJOR == 1 && ZUR_VERSION_MINOR >= 7, "data pages carry major 1, minor 7 or above");

uint8_t versionMajor(uint32_t v)
{
    return v & 0xffu;
}
uint8_t versionMinor(uint32_t v)
{
    return (v >> 8) & 0xffu;
}
uint16_t versionPatch(uint32_t v)
{
    return v >> 16;
}

// strtol-family parse of the whole text; false leaves out untouched.
template <typename T, typename Parse>
bool parseWhole(const char* text, T* out, Parse parse, T largest, T smallest)
{
    if (!text || !out) return false;
    errno = 0;
    char* end = nullptr;
    const T value = parse(text, &end, 0);
    const int error = errno;
    if (end == text || *end != '\0') return false;
    if (error == ERANGE && (value == largest || value == smallest)) return false;
    if (error != 0 && value == 0) return false;
    *out = value;
    return true;
}

template <typename T> bool parseUnsignedBounded(const char* text, T* out, unsigned long long limit)
{
    unsigned long long value = 0;
    if (!out || !string_to_unsigned_long_long(text, &value) || value > limit) return false;
    *out = static_cast<T>(value);
    return true;
}

char* binaryText(const uint8_t* bytes, size_t count)
{
    char* text = static_cast<char*>(std::malloc(2 + count * 8 + 1));
    if (!text) return nullptr;
    char* p = text;
    *p++ = '0';
    *p++ = 'b';
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit)
            *p++ = (bytes[i] >> bit) & 1 ? '1' : '0';
    }
    *p = '\0';
    return text;
}

char* binaryText64(uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    return binaryText(bytes, 8);
}

char* hexBytes(const uint8_t* bytes, size_t count, const char* prefix)
{
    static const char kDigits[] = "0123456789abcdef";
    const size_t prefixLength = std::strlen(prefix);
    char* text = static_cast<char*>(std::malloc(prefixLength + count * 2 + 1));
    if (!text) return nullptr;
    std::memcpy(text, prefix, prefixLength);
    char* p = text + prefixLength;
    for (size_t i = 0; i < count; ++i) {
        *p++ = kDigits[bytes[i] >> 4];
        *p++ = kDigits[bytes[i] & 0xf];
    }
    *p = '\0';
    return text;
}

// A lost update between threads only lets one more message through.
bool rateLimitPassed(std::atomic<uint64_t>& last)
{
    const uint64_t now = zur_take_timestamp();
    const uint64_t previous = last.load(std::memory_order_relaxed);
    if (previous != 0 && now - previous <= kRateLimitUsec) return false;
    last.store(now, std::memory_order_relaxed);
    return true;
}

bool isVisibleAscii(char c)
{
    return c >= 0x20 && c <= 0x7e;
}

} // namespace

bool string_to_long(const char* text, long* out)
{
    return parseWhole<long>(text, out, std::strtol, LONG_MAX, LONG_MIN);
}

bool string_to_long_long(const char* text, long long* out)
{
    return parseWhole<long long>(text, out, std::strtoll, LLONG_MAX, LLONG_MIN);
}

bool string_to_unsigned_long(const char* text, unsigned long* out)
{
    return parseWhole<unsigned long>(text, out, std::strtoul, ULONG_MAX, ULONG_MAX);
}

bool string_to_unsigned_long_long(const char* text, unsigned long long* out)
{
    return parseWhole<unsigned long long>(text, out, std::strtoull, ULLONG_MAX, ULLONG_MAX);
}

bool string_to_sizet(const char* text, size_t* out)
{
    return parseUnsignedBounded(text, out, SIZE_MAX);
}

bool string_to_u64(const char* text, uint64_t* out)
{
    return parseUnsignedBounded(text, out, UINT64_MAX);
}

bool string_to_u8(const char* text, uint8_t* out)
{
    return parseUnsignedBounded(text, out, UINT8_MAX);
}

bool string_to_u16(const char* text, uint16_t* out)
{
    return parseUnsignedBounded(text, out, UINT16_MAX);
}

bool string_to_u32(const char* text, uint32_t* out)
{
    return parseUnsignedBounded(text, out, UINT32_MAX);
}

bool bounded_string_to_int(const char* text, size_t length, int* out)
{
    if (!text || !out) return false;
    const size_t n = strnlen(text, length);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return false;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    long value = 0;
    const bool ok = string_to_long(copy, &value) && value >= INT_MIN && value <= INT_MAX;
    std::free(copy);
    if (!ok) return false;
    *out = static_cast<int>(value);
    return true;
}

bool zur_string_to_boolean(const char* text)
{
    return !text || std::strcmp(text, "1") == 0 || std::strcmp(text, "True") == 0 ||
           std::strcmp(text, "true") == 0;
}

const char* boolean_to_string(bool value)
{
    return value ? "true" : "false";
}

int hex_char_to_int(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool string_to_guid(const char* text, uint8_t out[16])
{
    if (!text || !*text || !out) return false;
    uint8_t bytes[16];
    size_t filled = 0;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') continue;
        const int digit = hex_char_to_int(*p);
        if (digit < 0) return false;
        if (high < 0) {
            high = digit;
            continue;
        }
        if (filled == sizeof(bytes)) return false;
        bytes[filled++] = static_cast<uint8_t>(high << 4 | digit);
        high = -1;
    }
    if (filled != sizeof(bytes)) return false;
    std::memcpy(out, bytes, sizeof(bytes));
    return true;
}

char* zur_get_hex_string_from_uint64(uint64_t value)
{
    return zur_expand_string_template("0x%016lx", static_cast<unsigned long>(value));
}

bool zur_string_contains_guid(const char* name)
{
    if (!name) return false;
    const size_t length = std::strlen(name);
    if (length < 4) return false;
    static const char kWord[] = "guid";
    size_t matched = 0;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != kWord[matched]) {
            matched = 0;
            continue;
        }
        if (++matched < 4) continue;
        matched = 0;
        const size_t start = i - 3;
        const bool before = start == 0 || !std::isalpha(static_cast<unsigned char>(name[start - 1]));
        const bool after = i + 1 == length || !std::isalpha(static_cast<unsigned char>(name[i + 1]));
        if (before && after) return true;
    }
    return false;
}

char* zur_format_uint64_string(uint64_t value, int format)
{
    switch (format) {
    case kFormatHexadecimal: return zur_expand_string_template("0x%016lx", static_cast<unsigned long>(value));
    case kFormatBinary: return binaryText64(value);
    case kFormatUuid:
        zur_log_warning("UUID format is only supported for 128-bit types, using DECIMAL for uint64");
        break;
    default: break;
    }
    return zur_expand_string_template("%lu", static_cast<unsigned long>(value));
}

char* zur_format_int64_string(int64_t value, int format)
{
    switch (format) {
    case kFormatHexadecimal: return zur_expand_string_template("0x%016lx", static_cast<unsigned long>(value));
    case kFormatBinary: return binaryText64(static_cast<uint64_t>(value));
    case kFormatUuid:
        zur_log_warning("UUID format is only supported for 128-bit types, using DECIMAL for int64");
        break;
    default: break;
    }
    return zur_expand_string_template("%ld", static_cast<long>(value));
}

char* zur_format_uint128_string(const void* address, int format)
{
    if (!address) return nullptr;
    const auto* b = static_cast<const uint8_t*>(address);
    switch (format) {
    case kFormatUuid:
        return zur_expand_string_template(
            "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
            b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    case kFormatBinary: return binaryText(b, 16);
    case kFormatHexadecimal: return hexBytes(b, 16, "0x");
    default:
        zur_log_warning("Decimal format not fully supported for 128-bit types, using hex representation");
        return hexBytes(b, 16, "");
    }
}

char* zur_format_int128_string(const void* address, int format)
{
    return zur_format_uint128_string(address, format);
}

char* zur_format_f64_string(int format, double value)
{
    if (format == kFormatHexadecimal || format == kFormatBinary) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        return zur_format_uint64_string(bits, format);
    }
    if (format == kFormatUuid) zur_log_warning("UUID format is not supported for FP64 types, using DECIMAL");
    return zur_expand_string_template("%.6f", value);
}

int print_si_prefixed_value(FILE* stream, int width, int64_t value)
{
    if (!stream) return 0;
    if (value >= 1000)
        return std::fprintf(stream, " %*lld k |", width - 2, static_cast<long long>(value / 1000));
    return std::fprintf(stream, " %*lld |", width, static_cast<long long>(value));
}

const char* pair_get_string(const zur_pair_t* table, int32_t number)
{
    if (!table) return nullptr;
    for (const zur_pair_t* p = table; p->text; ++p) {
        if (p->number == number) return p->text;
    }
    return nullptr;
}

int32_t pair_get_number(const zur_pair_t* table, const char* text)
{
    if (!table || !text) return -1;
    for (const zur_pair_t* p = table; p->text; ++p) {
        if (std::strcmp(p->text, text) == 0) return p->number;
    }
    return -1;
}

char* trim_white_space(char* text)
{
    if (!text) return nullptr;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '\0') return text;
    char* end = text + std::strlen(text) - 1;
    while (end > text && std::isspace(static_cast<unsigned char>(*end)))
        --end;
    end[1] = '\0';
    return text;
}

char* zur_vexpand_string_template(const char* format, va_list args)
{
    if (!format) return nullptr;
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        zur_log_error("Failed to calculate length of expanded string template");
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!text) {
        zur_log_error("Failed to allocate buffer for expanded string of size %d: %s", length + 1,
                      std::strerror(errno));
        return nullptr;
    }
    if (std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args) != length) {
        zur_log_error("Failed to expand file string template");
        std::free(text);
        return nullptr;
    }
    return text;
}

char* zur_expand_string_template(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = zur_vexpand_string_template(format, args);
    va_end(args);
    return text;
}

char* string_concat(const char* first, const char* second)
{
    const char* a = first ? first : "";
    const char* b = second ? second : "";
    const size_t la = std::strlen(a);
    const size_t lb = std::strlen(b);
    char* text = static_cast<char*>(std::malloc(la + lb + 1));
    if (!text) {
        zur_log_error("[%s] Failed in malloc", "string_concat");
        return nullptr;
    }
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb + 1);
    return text;
}

char* string_concat_comma_separated_token(const char* old_text, const char* token)
{
    const char* t = token ? token : "";
    const size_t lt = std::strlen(t);
    const size_t lo = old_text ? std::strlen(old_text) : 0;
    char* text = static_cast<char*>(std::malloc(lo + (lo ? 1 : 0) + lt + 1));
    if (!text) {
        zur_log_error("[%s] Failed in malloc", "string_concat_comma_separated_token");
        return nullptr;
    }
    char* p = text;
    if (lo) {
        std::memcpy(p, old_text, lo);
        p += lo;
        *p++ = ',';
    }
    std::memcpy(p, t, lt + 1);
    return text;
}

bool find_ith_substr(const char* text, const char* part, int i, size_t* position)
{
    if (!text || !part || !position) {
        zur_log_error("[%s] invalid input", "find_ith_substr");
        return false;
    }
    const size_t partLength = std::strlen(part);
    int seen = 0;
    for (const char* p = text; *p; ++p) {
        if (std::strncmp(p, part, partLength) != 0) continue;
        if (seen++ == i) {
            *position = static_cast<size_t>(p - text);
            return true;
        }
    }
    return false;
}

char* get_allocated_basename(const char* path)
{
    if (!path || !*path) return nullptr;
    const char* slash = std::strrchr(path + 1, '/');
    if (slash) return strdup(slash + 1);
    return strdup(path[0] == '/' ? path + 1 : path);
}

bool zur_string_ends_with(const char* text, const char* suffix)
{
    if (!text || !suffix) return false;
    const size_t lt = std::strlen(text);
    const size_t ls = std::strlen(suffix);
    return ls <= lt && std::memcmp(text + lt - ls, suffix, ls) == 0;
}

size_t zur_strncpy(char* to, size_t to_size, const char* from, size_t from_length)
{
    if (!to || to_size == 0) return 0;
    const size_t n = from ? (from_length < to_size - 1 ? from_length : to_size - 1) : 0;
    if (n) std::memcpy(to, from, n);
    to[n] = '\0';
    return n;
}

char* strncpy_visible_ascii(char* to, const char* from, size_t size)
{
    static std::atomic<uint64_t> lastNullTarget{0};
    static std::atomic<uint64_t> lastNullSource{0};
    static std::atomic<uint64_t> lastZeroSize{0};
    if (!to) {
        if (rateLimitPassed(lastNullTarget))
            zur_log_error("%s: Destination buffer is NULL", "strncpy_visible_ascii");
        return to;
    }
    if (!from) {
        if (rateLimitPassed(lastNullSource))
            zur_log_error("%s: Source string is NULL", "strncpy_visible_ascii");
        return to;
    }
    if (size == 0) {
        if (rateLimitPassed(lastZeroSize)) zur_log_error("%s: Length is 0", "strncpy_visible_ascii");
        return to;
    }
    std::memset(to, 0, size);
    if (from[0] != '\0' && !isVisibleAscii(from[0])) {
        // Kept terminated even in targets shorter than the marker.
        static const char kNotAvailable[] = "N/A";
        std::memcpy(to, kNotAvailable, size - 1 < 3 ? size - 1 : 3);
        return to;
    }
    for (size_t i = 0; i + 1 < size && isVisibleAscii(from[i]); ++i)
        to[i] = from[i];
    return to;
}

int safe_buf_write(char* buffer, size_t size, int* position, const char* format, ...)
{
    if (!buffer || !position || size == 0) return -1;
    if (*position < 0) *position = 0;
    const size_t pos = static_cast<size_t>(*position);
    if (pos >= size) {
        *position = static_cast<int>(size - 1);
        buffer[size - 1] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + pos, size - pos, format, args);
    va_end(args);
    if (n < 0) {
        buffer[pos] = '\0';
        return -1;
    }
    if (static_cast<size_t>(n) < size - pos) {
        *position += n;
    } else {
        *position = static_cast<int>(size - 1);
        buffer[size - 1] = '\0';
    }
    return n;
}

uint32_t zur_version(void)
{
    return static_cast<uint32_t>(ZUR_VERSION_MAJOR) | static_cast<uint32_t>(ZUR_VERSION_MINOR) << 8 |
           static_cast<uint32_t>(ZUR_VERSION_PATCH) << 16;
}

const char* zur_version_string(void)
{
    return ZUR_STRINGIFY(ZUR_VERSION_MAJOR) "." ZUR_STRINGIFY(ZUR_VERSION_MINOR) "." ZUR_STRINGIFY(
        ZUR_VERSION_PATCH);
}

const char* zur_branch_revision(void)
{
    return ZUR_BRANCH_REVISION;
}

const char* zur_version_to_string(uint32_t version)
{
    static thread_local char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u", versionMajor(version), versionMinor(version),
                  versionPatch(version));
    return text;
}

uint32_t zur_version_from_string(const char* text)
{
    if (!text) return 0;
    unsigned char major = 0;
    unsigned char minor = 0;
    unsigned short patch = 0;
    if (std::sscanf(text, "%hhu.%hhu .%hu", &major, &minor, &patch) < 2) return 0;
    return static_cast<uint32_t>(major) | static_cast<uint32_t>(minor) << 8 |
           static_cast<uint32_t>(patch) << 16;
}

int zur_version_compare(uint32_t a, uint32_t b)
{
    if (versionMajor(a) != versionMajor(b)) return versionMajor(a) - versionMajor(b);
    return versionMinor(a) - versionMinor(b);
}

bool zur_versions_are_compatible(uint32_t document, uint32_t reader)
{
    return versionMajor(document) == versionMajor(reader) && versionMinor(reader) >= versionMinor(document);
}

bool zur_version_strings_are_compatible(const char* document, const char* reader)
{
    const uint32_t d = zur_version_from_string(document);
    const uint32_t r = zur_version_from_string(reader);
    if (d == 0 || r == 0) return false;
    return zur_versions_are_compatible(d, r);
}

namespace zur::string {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.emplace_back(text, start);
            return pieces;
        }
        pieces.emplace_back(text, start, at - start);
        start = at + 1;
    }
}

} // namespace zur::string
