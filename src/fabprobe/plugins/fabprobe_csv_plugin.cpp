/*
 * Polls CSV documents at configured URLs and publishes their rows as events, working out the event
 * layout from the header and the first data row. Starting the plug-in launches one thread, which
 * makes a CSVtoZUR for each numbered set of environment variables and visits them all in every
 * pass. An instance must first initialize: it fetches the document, derives the fields and creates
 * a context whose provider hook registers the event type. Later passes fetch again, rebuild
 * everything if the hash of the header line changed, and then convert and write row by row.
 * Finalizing wakes the thread and joins it.
 */
#include "fabprobe/plugins/fabprobe_csv_plugin.h"

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/zur_env.h"
#include "common/zur_md5.h"
#include "common/zur_url_display.h"
#include "data/zur_schema.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/export_api/fabprobe_http_client.h"

namespace {

constexpr char kTag[] = "[ExportAPI][CSV]";
// The largest value of the 16-bit array_length, into which string lengths are cast later. A higher
// limit would let lengths wrap around.
constexpr int32_t kMaxLength = 65535;

// State shared between the plug-in's entry points and its thread. The flag is atomic because the
// thread reads it at the top of its loop without holding a lock.
struct csv_context_t {
    std::thread thread;
    std::atomic<int32_t> running{0};
};
csv_context_t global_ctx_csv_data;
// Serializes starting and stopping. It stays held while the thread is joined, so code that runs on
// that thread must not take it.
std::mutex g_plugin_mutex;
// Held while a row is written and while an instance drops its context, so that the two cannot
// overlap.
std::mutex g_csv_data_mutex;
// Cuts the sleep between passes short when the plug-in stops.
std::mutex g_wake_mutex;
// Signalled after the running flag is cleared, and waited on together with g_wake_mutex.
std::condition_variable g_wake;

std::unique_ptr<fabprobe::HttpClient> http_client_;
std::mutex g_fetch_mutex;
// When set, it takes the place of the HTTP client for all fetches. It is guarded by g_fetch_mutex,
// like the creation of the client.
std::function<std::string(const std::string&)> g_test_fetch;

// Chooses the source under the lock but fetches after releasing it, so a slow server does not
// block csv_set_fetch_for_tests(). The function is copied for that reason, and a replacement takes
// effect from the next fetch on. Errors come out as exceptions, which FetchBody() turns into a log
// line.
std::string Fetch(const std::string& url)
{
    std::function<std::string(const std::string&)> fetch;
    fabprobe::HttpClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_fetch_mutex);
        fetch = g_test_fetch;
        // One client for the plug-in's life; only its thread fetches.
        if (!fetch && !http_client_) http_client_ = fabprobe::MakeHttpClient("CSV tables fetched from URLs", "ZUR_CSV_SCHEMA_<n>_DATA_URL");
        client = http_client_.get();
    }
    return fetch ? fetch(url) : client->Get(url);
}

// The document at `url`; false (with the step's lines) when the fetch
// throws or the body is empty.
bool FetchBody(const std::string& url, const char* exception_format, std::string& body)
{
    try {
        body = Fetch(url);
    } catch (const std::exception& e) {
        // The format comes from the caller and must take exactly two strings, the tag and the
        // exception text.
        fabprobe::Print(exception_format, "[ExportAPI][CSV]", e.what());
        return false;
    }
    if (body.empty()) {
        fabprobe::Print("[ExportAPI][CSV] Empty response from URL");
        return false;
    }
    return true;
}

// The form of a URL that goes into log lines in place of the raw one.
std::string Display(const std::string& url)
{
    return zur_url_display_form(url);
}

// Splits at newlines only and keeps a carriage return at the end of a line. Empty lines in the
// middle are kept, but a final newline adds no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& body)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Gives 32 lowercase hex digits, used as a fingerprint that tells whether a header line has
// changed. Each snprintf() writes two digits and a terminator that the next one overwrites; the
// last terminator falls on hex[32].
std::string compute_md5(const std::string& text)
{
    unsigned char digest[16] = {};
    zur_MD5(text.data(), text.size(), digest);
    char hex[33] = {};
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// Maps a type name to the one-letter code that process_field() branches on. An unknown name gives
// '?', for which get_len() returns 0.
uint32_t get_type(const char* type)
{
    if (strcmp(type, "uint64_t") == 0) return 'u';
    if (strcmp(type, "float") == 0) return 'f';
    if (strcmp(type, "double") == 0) return 'd';
    if (strcmp(type, "char") == 0) return 'c';
    if (strcmp(type, "timestamp") == 0) return 't';
    fabprobe::Print("%s CSVtoZUR::get_type(): type: '%s' unsupported.", kTag, type);
    return '?';
}

// Bytes that one field takes in the row. For char this is the array length; the 64-bit types take
// 8, the size process_field() requires of everything that is not text.
int32_t get_len(const zur_api_event_field_info_t& f)
{
    switch (get_type(f.type_name)) {
    case 'u':
    case 'd':
    case 't': return 8;
    case 'f': return 4;
    case 'c': return f.array_length;
    default:
        fabprobe::Print("%s CSVtoZUR::get_len(): type: '%s' unsupported. Returning 0 len", kTag, f.type_name);
        return 0;
    }
}

// Name and length of an HDR_STRING entry; lengths outside 1..65535 are
// invalid and give the default.
void parse_field_name_and_length(const std::string& entry, std::string& name, int32_t& length,
                                 int32_t default_length)
{
    const size_t colon = entry.find(':');
    length = default_length;
    if (colon == std::string::npos) {
        name = entry;
        return;
    }
    // The name is set before the length is checked, so an entry with a bad length still names its
    // column. "host:128" gives host and 128, while "host:0" gives host and the default.
    name = entry.substr(0, colon);
    const std::string rest = entry.substr(colon + 1);
    // strtoll() reports overflow through errno and never clears it, so a value left by an earlier
    // call would make a good length look out of range.
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(rest.c_str(), &end, 10);
    if (end == rest.c_str() || errno == ERANGE || value < 1 || value > kMaxLength) {
        fabprobe::Print("%s Invalid length for field: '%s', using default length: %d", kTag, name.c_str(),
                        default_length);
        return;
    }
    length = static_cast<int32_t>(value);
}

// Nothing is trimmed and empty entries are kept: "a,,b" gives "a", "" and "b". An empty list gives
// no entries at all, not one empty entry.
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> out;
    if (list.empty()) return out;
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// The whole text is a number in strtod's syntax.
bool IsNumber(const std::string& text)
{
    // Decides whether a sample makes its column numeric. The end pointer must reach the end of the
    // text, so "12ms" does not count as a number although strtod() could read its first digits.
    if (text.empty()) return false;
    char* end = nullptr;
    strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
}

// Stores text as a zero-terminated string padded with zeros to the full field. Longer text is cut:
// with a length of 4, "abcdef" is stored as "abc" and a terminator.
void StoreText(uint8_t* at, int32_t len, const std::string& text)
{
    memset(at, 0, static_cast<size_t>(len));
    // With a length of 0, len - 1 would turn into a huge size_t below and the copy would run far
    // past the field.
    if (len <= 0) return;
    const size_t n = text.size() < static_cast<size_t>(len - 1) ? text.size() : static_cast<size_t>(len - 1);
    memcpy(at, text.data(), n);
}

// Readings of a token: plain decimal tokens take the fast path; anything
// else (blanks, signs, hexadecimal, inf, text after the number, out of
// range) goes through stod/stoull, which also give the error texts.
double ReadDouble(const std::string& token)
{
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && (std::isdigit(static_cast<unsigned char>(*first)) || *first == '-') &&
        token.find_first_of("xX") == std::string::npos) {
        double value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        // The fast path counts only if it consumed the whole token. "12abc" therefore falls
        // through to stod(), which reads 12 and ignores the rest, whereas a token without a
        // leading number makes it throw.
        if (ec == std::errc() && end == last) return value;
    }
    return std::stod(token);
}

uint64_t ReadUnsigned(const std::string& token, int base)
{
    // Base 16 skips the fast path, because from_chars() does not accept a 0x prefix and stoull()
    // does. In base 10 a token such as "12.7" stops the fast path at the point, and stoull() then
    // gives 12.
    if (base == 10 && !token.empty() && std::isdigit(static_cast<unsigned char>(token[0]))) {
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec == std::errc() && end == token.data() + token.size()) return value;
    }
    return std::stoull(token, nullptr, base);
}

// The provider's hook is a plain function, so the instance is recovered from provider->data, where
// initialize() stored it. Without a provider or an instance it reports failure.
bool connector_csv_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    fabprobe::Print("%s Entered csv_event_provider_initialize", kTag);
    auto* self = provider ? static_cast<CSVtoZUR*>(provider->data) : nullptr;
    return self && self->csv_event_provider_initialize(context);
}

zur_api_params_t* create_csv_params(const CSVSchemaEnvVars& env, const std::string& tag)
{
    const fabprobe::plugin::ParamSettings settings{
        env.source_id.c_str(), tag.c_str(), "ZUR_CSV_FILE_SIZE_MB",         1, "ZUR_CSV_MAX_FILE_AGE", 30,
        "ZUR_CSV_BUFFER_SIZE", 131072,      "ZUR_SWITCH_DATA_PATH_TEMPLATE"};
    // May give null; the constructor stores that as it is, and initialize() reports it. The age
    // limit set afterwards replaces whatever CreateParams() put there: the default of 30 becomes
    // 43200000000 microseconds, which is 12 hours.
    zur_api_params_t* params = fabprobe::plugin::CreateParams(settings);
    // Age in units of 24 minutes, as this source counts it.
    if (params)
        params->file_time_limit =
            static_cast<uint64_t>(fabprobe::HostInt("ZUR_CSV_MAX_FILE_AGE", 30)) * 1440000000ull;
    return params;
}

} // namespace

// For example, set 0 and DATA_URL give ZUR_CSV_SCHEMA_0_DATA_URL.
std::string CSVSchemaEnvVars::build_env_name(int n, const char* key)
{
    return "ZUR_CSV_SCHEMA_" + std::to_string(n) + "_" + key;
}

// Reads the variables of set n and returns whether its DATA_URL exists. That result also ends the
// count of sets in the main loop, so sets must be numbered from 0 without gaps. A URL that is set
// but empty still counts as a set, and is turned down later when the document is to be read.
bool CSVSchemaEnvVars::load(int n)
{
    schema_index = n;
    auto text = [n](const char* key) -> const char* { return getenv(build_env_name(n, key).c_str()); };
    auto number = [&](const char* key, int32_t fallback) {
        // Text that is not a number reads as 0. For BUFFER_SIZE that makes initialize() refuse the
        // set, and for DEF_STRING_LENGTH the constructor puts 64 in its place.
        const char* value = text(key);
        return value ? static_cast<int32_t>(strtol(value, nullptr, 10)) : fallback;
    };
    buffer_size = number("BUFFER_SIZE", 4096);
    def_string_length = number("DEF_STRING_LENGTH", 64);
    const char* url = text("DATA_URL");
    if (url) data_url = url;
    struct Key {
        const char* suffix;
        std::string* member;
    };
    // Pairs each suffix with the member it fills, so a new text setting needs only one more row.
    const Key keys[] = {{"HDR_TIMESTAMP", &hdr_timestamp},
                        {"HDR_STRING", &hdr_string},
                        {"HDR_GAUGE_DOUBLE", &hdr_gauge_double},
                        {"HDR_GAUGE_UINT64", &hdr_gauge_uint64},
                        {"HDR_COUNTER_DOUBLE", &hdr_counter_double},
                        {"HDR_COUNTER_UINT64", &hdr_counter_uint64},
                        {"SOURCE_ID", &source_id},
                        {"TAG_ID", &tag_id},
                        {"EVENT_NAME", &event_name},
                        {"INDEX_FIELDS", &index_fields}};
    bool others = false;
    for (const Key& k : keys)
        if (const char* value = text(k.suffix)) {
            *k.member = value;
            others = true;
        }
    if (url) return true;
    // Points out a set that would otherwise vanish without a word because only its URL is missing.
    if (others)
        fabprobe::Print(
            "%s ZUR_CSV_SCHEMA_%d_DATA_URL is not set, but other env vars are set and will be ignored", kTag,
            n);
    return false;
}

// Checks the settings and creates the parameters but fetches nothing; the network is first used in
// initialize(), on the plug-in's thread. The string length is corrected first because
// update_field_metadata() later narrows it to 16 bits.
CSVtoZUR::CSVtoZUR(const CSVSchemaEnvVars& env) : url_(env.data_url), env_vars_(env)
{
    if (env_vars_.def_string_length < 1 || env_vars_.def_string_length > kMaxLength) {
        fabprobe::Print("%s Invalid DEF_STRING_LENGTH %d  url=%s, using default length: %d", kTag,
                        env_vars_.def_string_length, display_url().c_str(), 64);
        env_vars_.def_string_length = 64;
    }
    params_ = create_csv_params(env_vars_, get_source_tag());
    buffer_size = env_vars_.buffer_size;
    fabprobe::Print("%s CSVtoZUR constructor: url_ = '%s', buffer_size = %d", kTag, display_url().c_str(),
                    buffer_size);
}

// Destroys the current context and also any older one that reinitialize() set aside, since that
// method can leave one waiting. The provider is released after the current context.
CSVtoZUR::~CSVtoZUR()
{
    fabprobe::Print("%s CSVtoZUR destructor", kTag);
    clear_fields();
    if (params_) zur_api_params_delete(params_);
    if (context_) zur_api_destroy_context(context_);
    release_provider();
    for (zur_api_context_t* old : to_be_destroyed)
        zur_api_destroy_context(old);
    fabprobe::Print("%s CSVtoZUR destructor completed", kTag);
}

void CSVtoZUR::release_provider()
{
    if (!provider_) return;
    // The name comes from strdup() and the provider from calloc(), so both go back through free().
    // Setting the pointer to null afterwards makes a second call harmless.
    free(const_cast<char*>(provider_->name));
    free(provider_);
    provider_ = nullptr;
}

std::string CSVtoZUR::display_url() const
{
    return Display(url_);
}

// The sum of the field lengths, which equals the end of the last field because offsets are
// assigned without padding. A timestamp, a 64-byte string and a double give 8 + 64 + 8 = 80. It is
// 0 when there are no fields.
int32_t CSVtoZUR::record_size() const
{
    int32_t size = 0;
    for (const auto& e : field_extras_)
        size += e.len;
    return size;
}

// Uses TAG_ID if it is set, otherwise the host part of the URL, otherwise a fixed default. The
// host part runs from "://" to the next slash, so a port stays in the tag, and a URL with no slash
// after the host gets the default.
std::string CSVtoZUR::get_source_tag() const
{
    std::string tag = env_vars_.tag_id;
    if (tag.empty() && !url_.empty()) {
        const size_t scheme = url_.find("://");
        if (scheme != std::string::npos) {
            const size_t begin = scheme + 3;
            const size_t slash = url_.find('/', begin);
            if (slash != std::string::npos) {
                tag = url_.substr(begin, slash - begin);
                // Never a login in a tag: it is stored in every page.
                const size_t at = tag.rfind('@');
                // The last '@' is the one that counts, because a password may contain that
                // character itself.
                if (at != std::string::npos) tag = tag.substr(at + 1);
                fabprobe::Print("%s get_source_tag(): source_tag extracted from URL hostname: '%s'", kTag,
                                tag.c_str());
            }
        }
    }
    if (tag.empty()) {
        fabprobe::Print("%s get_source_tag(): source_tag is empty, using default source_tag", kTag);
        tag = "default_source_tag";
    }
    return tag;
}

// EVENT_NAME wins; otherwise the text after the last slash of the URL is used. A URL that ends in
// a slash, or has none, gives a numbered placeholder name.
std::string CSVtoZUR::get_event_name()
{
    if (!env_vars_.event_name.empty()) return env_vars_.event_name;
    const size_t slash = url_.rfind('/');
    if (slash != std::string::npos && slash + 1 < url_.size()) {
        const std::string name = url_.substr(slash + 1);
        fabprobe::Print("%s get_event_name(): event_name extracted from URL: '%s'", kTag, name.c_str());
        return name;
    }
    fabprobe::Print("%s get_event_name(): event_name is empty", kTag);
    return "noname_event_" + std::to_string(noname_count_++);
}

// The three lists are emptied together because they describe the same columns, and field_infos_
// holds pointers into the strings of names_.
void CSVtoZUR::clear_fields()
{
    field_infos_.clear();
    names_.clear();
    field_extras_.clear();
}

// Turns the HDR_ lists into lookups by column name for the type, the counting mode and, for
// strings, the length. Lists are applied in the order shown and later ones overwrite earlier ones,
// so a name in both the uint64 gauge list and the uint64 counter list ends up as a running sum.
void CSVtoZUR::create_field_maps()
{
    struct List {
        const std::string* list;
        const char* type;
        int32_t counting;
    };
    const List lists[] = {{&env_vars_.hdr_timestamp, "timestamp", ZUR_VALUE_RUNNING_SUM},
                          {&env_vars_.hdr_string, "char", ZUR_VALUE_ABSOLUTE},
                          {&env_vars_.hdr_gauge_double, "double", ZUR_VALUE_ABSOLUTE},
                          {&env_vars_.hdr_gauge_uint64, "uint64_t", ZUR_VALUE_ABSOLUTE},
                          {&env_vars_.hdr_counter_double, "double", ZUR_VALUE_RUNNING_SUM},
                          {&env_vars_.hdr_counter_uint64, "uint64_t", ZUR_VALUE_RUNNING_SUM}};
    for (const List& l : lists)
        for (const std::string& entry : SplitList(*l.list)) {
            std::string name;
            int32_t length = 0;
            // Called here only to strip a ":length" suffix from the name, so that the maps use the
            // bare column name as their key. The length itself is taken up in the loop below.
            parse_field_name_and_length(entry, name, length, 0);
            type_map[name] = l.type;
            counting_map[name] = l.counting;
        }
    for (const std::string& entry : SplitList(env_vars_.hdr_string)) {
        fabprobe::Print("%s populate_length_map(): field: '%s', length: %d", kTag, entry.c_str(), 64);
        std::string name;
        int32_t length = 64;
        parse_field_name_and_length(entry, name, length, 64);
        length_map[name] = length;
    }
}

// Lets the environment override what was guessed from the sample. The new type name points into
// type_map, so that map must not be cleared while field_infos_ still refers to it.
void CSVtoZUR::update_field_type_from_env(zur_api_event_field_info_t& field)
{
    if (!field.field_name) return;
    const std::string name = field.field_name;
    if (auto t = type_map.find(name); t != type_map.end() && t->second != field.type_name) {
        fabprobe::Print("%s    updating field type: '%s', %s --> %s ", kTag, name.c_str(), field.type_name,
                        t->second.c_str());
        field.type_name = t->second.c_str();
    }
    if (auto c = counting_map.find(name); c != counting_map.end() && c->second != field.counting_mode) {
        fabprobe::Print("%s    updating field counting mode: '%s', %d --> %d", kTag, name.c_str(),
                        field.counting_mode, c->second);
        field.counting_mode = c->second;
    }
    if (auto l = length_map.find(name); l != length_map.end() && l->second != field.array_length) {
        fabprobe::Print("%s    updating field length: '%s', %d --> %d", kTag, name.c_str(),
                        field.array_length, l->second);
        field.array_length = static_cast<uint16_t>(l->second);
    }
    // Only text has a length. A column sampled as text but declared as a number arrives here with
    // its string length, and must go back to one element.
    if (strcmp(field.type_name, "char") != 0) field.array_length = 1;
}

// Derives one field per header from the first data row and lays the fields out back to back. The
// caller must pass as many samples as headers, since both are read with the same index.
bool CSVtoZUR::update_field_metadata(const std::vector<std::string>& headers,
                                     const std::vector<std::string>& samples)
{
    field_extras_.assign(headers.size(), csv_zur_api_field_info_extra{});
    fabprobe::Print("%s process_header_fields(): num_fields = %zu", kTag, headers.size());
    int32_t offset = 0;
    for (size_t i = 0; i < headers.size(); ++i) {
        std::string header = headers[i];
        if (!header.empty() && header.back() == '\r') header.pop_back();
        const char* name = names_.emplace_back(header).c_str();
        zur_api_event_field_info_t field{name, name, "uint64_t", ZUR_VALUE_ABSOLUTE, 1};
        const std::string& sample = samples[i];
        // A sample "abc" makes the column char, "1.5" makes it double, and "7" or an empty sample
        // leaves it uint64_t. The guess rests on this one row and holds until the layout is
        // rebuilt.
        if (!sample.empty() && !IsNumber(sample)) {
            field.type_name = "char";
            field.array_length = static_cast<uint16_t>(env_vars_.def_string_length);
        } else if (!sample.empty() && sample.find('.') != std::string::npos) {
            field.type_name = "double";
        }
        fabprobe::Print("%s create_field_info_from_csv_column(): adding field: '%s'  type: '%s'", kTag, name,
                        field.type_name);
        csv_zur_api_field_info_extra& extra = field_extras_[i];
        // Recorded before the override is applied: csv_type says how tokens are written in the
        // document and zur_type how they are stored. process_field() needs both to choose the
        // conversion.
        extra.csv_type = static_cast<int32_t>(get_type(field.type_name));
        update_field_type_from_env(field);
        // Offset and length are fixed after the override, because a changed type or string length
        // changes the size. A timestamp, a 64-byte string and a double start at 0, 8 and 72.
        extra.offset = offset;
        extra.len = get_len(field);
        extra.zur_type = static_cast<int32_t>(get_type(field.type_name));
        offset += extra.len;
        fabprobe::Print(
            "%s    field name: '%s', pmd->offset = %d, pmd->len = %d, pmd->zur_type = %c, pmd_csv_type = "
            "%c",
            kTag, name, extra.offset, extra.len, extra.zur_type, extra.csv_type);
        field_infos_.push_back(field);
    }
    return true;
}

size_t CSVtoZUR::add_index_fields(std::vector<std::string>& out, const std::vector<std::string>& headers)
{
    fabprobe::Print("%s add_index_fields() headers: %zu    url=%s", kTag, headers.size(),
                    display_url().c_str());
    out.clear();
    for (const auto& f : field_infos_) {
        const std::string h = f.field_name;
        // The size test comes first so that size() - 6 cannot wrap around for short names.
        if (h.size() > 5 && h.size() >= 6 && h.compare(h.size() - 6, 6, "_index") == 0) {
            fabprobe::Print("%s add_index_fields() adding index field: '%s'", kTag, h.c_str());
            out.push_back(h);
        }
    }
    if (env_vars_.index_fields.empty()) {
        fabprobe::Print("%s No index fields added from env as ZUR_CSV_SCHEMA_{idx}_INDEX_FIELDS= is not set",
                        kTag);
        return out.size();
    }
    fabprobe::Print("%s add_index_fields() CSV index fields from environment: '%s'", kTag,
                    env_vars_.index_fields.c_str());
    // Only names that exactly match a known column are kept; others are dropped. Entries are not
    // trimmed, so a blank after a comma prevents a match.
    std::vector<std::string> kept;
    for (const std::string& entry : SplitList(env_vars_.index_fields))
        for (const auto& f : field_infos_)
            if (entry == f.field_name) {
                fabprobe::Print("%s add_index_fields() adding index field: '%s'", kTag, entry.c_str());
                kept.push_back(entry);
                break;
            }
    if (!kept.empty()) {
        fabprobe::Print("%s add_index_fields() ext_idx_fields: %d", kTag, static_cast<int>(kept.size()));
        // A column can qualify by its suffix and also be listed in the environment, but it must
        // appear once. With columns gpu_index and host and the list "host,gpu_index", the result
        // is gpu_index, then host.
        for (const std::string& k : kept)
            if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    }
    (void)headers;
    return out.size();
}

// Learns the layout from the document: hash of the header, field list and index names. No row is
// published here, not even the one used as a sample. After a failure partway through, initialize()
// clears whatever fields were already made.
bool CSVtoZUR::read_url_and_create_fields()
{
    if (url_.empty()) {
        fabprobe::Print("%s URL is empty.  Ignoring", kTag);
        return false;
    }
    clear_fields();
    fabprobe::Print("%s Loading URL: '%s'", kTag, display_url().c_str());
    std::string body;
    if (!FetchBody(url_, "%s Exception occurred while fetching URL: '%s'", body)) return false;
    // Must come before update_field_metadata(), which looks up each column in these maps, and
    // after clear_fields(), because old fields may point into the map being rewritten.
    create_field_maps();
    const std::vector<std::string> lines = SplitLines(body);
    if (lines.empty()) {
        fabprobe::Print("%s Failed to read header line", kTag);
        return false;
    }
    // The raw line is hashed, including any carriage return. do_iteration() hashes the same
    // stretch of the body, so stripping characters in only one of the two places would make every
    // pass look like a header change.
    header_md5_ = compute_md5(lines[0]);
    fabprobe::Print("%s Header MD5 hash: %s", kTag, header_md5_.c_str());
    // Types are guessed from the first data row, so a document with only a header cannot be used
    // yet; a later pass tries again.
    if (lines.size() < 2) {
        fabprobe::Print("%s Failed to read values line", kTag);
        return false;
    }
    std::vector<std::string> headers, samples;
    to_tokens(lines[0], headers, ',');
    to_tokens(lines[1], samples, ',');
    if (headers.size() != samples.size()) {
        fabprobe::Print("%s Error: Header has %zu fields but values has %zu fields", kTag, headers.size(),
                        samples.size());
        return false;
    }
    if (!update_field_metadata(headers, samples)) {
        fabprobe::Print("%s Failed to process header fields", kTag);
        return false;
    }
    std::vector<std::string> indexes;
    const size_t count = add_index_fields(indexes, headers);
    fabprobe::Print("%s num_index_fields: %d", kTag, static_cast<int>(count));
    index_fields_ = indexes;
    return true;
}

bool CSVtoZUR::set_indexes(zur_api_context_t* context, const std::vector<std::string>& names)
{
    if (names.empty()) {
        fabprobe::Print("%s No index fields provided", kTag);
        return false;
    }
    // Read once per process and true by default, so normally no indexes are set and the lines
    // below only explain what to configure instead.
    static const bool ignore = zur_getenv_bool("ZUR_PROMETHEUS_IGNORE_SCHEMA_INDEXES", true);
    const std::string event = get_event_name();
    if (ignore) {
        fabprobe::Print(
            "%s Warning: PROMETHEUS_IGNORE_SCHEMA_INDEXES is set to true.  need to make sure that", kTag);
        fabprobe::Print("%s      PROMETHEUS_FSET_INDEXES includes: [%s]idx_field1,idx_field2,...", kTag,
                        event.c_str());
        fabprobe::Print(
            "%s      Otherwise only a single value will be presented by the Prometheus HTTP endpoint.  "
            "If only",
            kTag);
        fabprobe::Print("%s      streaming the data then this is not an issue.", kTag);
        return false;
    }
    fabprobe::Print("%s setting field indexes for event: '%s'  type_index: %d", kTag, event.c_str(),
                    type_index);
    // Holds pointers into the caller's strings for the length of the call, and must be rebuilt if
    // the names change.
    std::vector<const char*> array;
    for (size_t i = 0; i < names.size(); ++i) {
        fabprobe::Print("%s     index[%zu] = '%s'", kTag, i, names[i].c_str());
        array.push_back(names[i].c_str());
    }
    if (zur_api_set_field_indexes(context, type_index, array.data(), array.size()) != 0) {
        fabprobe::Print("%s Failed to set field indexes", kTag);
        return false;
    }
    return true;
}

// Registers the fields as one event type on context_ and stores its number in type_index. On
// failure type_index goes back to 255, the value reinitialize() also uses for having no type.
bool CSVtoZUR::create_event_type()
{
    const std::string event = get_event_name();
    const int status = zur_api_add_event_type(context_, event.c_str(), field_infos_.data(),
                                              field_infos_.size(), &type_index);
    if (status != 0) {
        fabprobe::Print("%s create_event_type(): Failed to add event type, error code: %d", kTag, status);
        type_index = 255;
        return false;
    }
    fabprobe::Print("%s Successfully added event type with ID: %d", kTag, type_index);
    // The result is ignored on purpose: set_indexes() returns false in the default configuration,
    // and events can be written without indexes.
    set_indexes(context_, index_fields_);
    return true;
}

bool CSVtoZUR::csv_event_provider_initialize(zur_api_context_t* context)
{
    fabprobe::Print("%s Entered [in_class]_csv_event_provider_initialize", kTag);
    // Stored before create_event_type(), which works on the member and not on the parameter.
    context_ = context;
    fabprobe::Print("%s csv_event_provider_initialize() num_fields: %zu", kTag, field_infos_.size());
    if (!context) {
        fabprobe::Print("%s Failed to initialize provider, ctx is uninitialized!", kTag);
        return false;
    }
    if (!create_event_type()) {
        fabprobe::Print("%s Failed to create event type.", kTag);
        context_ = nullptr;
        return false;
    }
    return true;
}

// Brings an instance from its settings, or from the state reinitialize() leaves, to a connected
// context. The fields must be known before the context is created, because the provider hook
// registers them. Failures return false with initialized_ still unset, so the main loop calls this
// again in its next pass.
bool CSVtoZUR::initialize()
{
    if (initialized_) {
        fabprobe::Print("%s CSVtoZUR already initialized.   This should not happen.", kTag);
        return true;
    }
    // A buffer that is not positive holds no record.
    if (buffer_size <= 0) {
        fabprobe::Print("%s Refusing schema set: url=%s record size %d does not fit buffer size %d", kTag,
                        display_url().c_str(), 0, buffer_size);
        return false;
    }
    buffer_.assign(static_cast<size_t>(buffer_size), 0);
    fabprobe::Print("%s Allocated buffer of size %d", kTag, buffer_size);
    fabprobe::Print("%s URL: '%s'", kTag, display_url().c_str());
    if (!params_) {
        fabprobe::Print("%s Failed to create CSV params", kTag);
        return false;
    }
    // An earlier attempt may have failed after creating its provider, so that one is released
    // before a new one replaces the pointer.
    release_provider();
    fabprobe::Print("%s init_api_provider(): Creating new provider", kTag);
    provider_ = static_cast<zur_api_provider_t*>(calloc(1, sizeof(zur_api_provider_t)));
    if (provider_) provider_->name = strdup("csv_data_provider_from_url");
    if (!provider_ || !provider_->name) {
        fabprobe::Print("%s Failed to allocate csv data provider", kTag);
        // If strdup() failed, the provider exists without a name and only the struct needs
        // freeing; if calloc() failed, free() gets null, which is allowed.
        free(provider_);
        provider_ = nullptr;
        fabprobe::Print("%s Failed to create provider", kTag);
        return false;
    }
    provider_->provider_version = 1;
    // Ties the provider to this object's address, so the object must not move. The main loop holds
    // instances through unique_ptr, which keeps them in place when its vector grows.
    provider_->data = this;
    provider_->initialize = connector_csv_event_provider_initialize;
    fabprobe::Print("%s Provider created successfully", kTag);
    if (!read_url_and_create_fields()) {
        fabprobe::Print("%s Failed to read URL and create fields", kTag);
        clear_fields();
        return false;
    }
    fabprobe::Print("%s Successfully read URL and created fields", kTag);
    // The publisher's header decides the layout: a record that does not fit
    // the row buffer is refused until the next pass.
    if (record_size() > buffer_size) {
        fabprobe::Print("%s Refusing schema set: url=%s record size %d does not fit buffer size %d", kTag,
                        display_url().c_str(), record_size(), buffer_size);
        clear_fields();
        return false;
    }
    zur_api_context_t* context = zur_api_create_context(params_, provider_);
    // The parameters are deleted here and only the constructor creates them, so further attempts
    // by this instance end at the check of params_ above.
    if (!context) {
        fabprobe::Print("%s Failed to create CSV context", kTag);
        zur_api_params_delete(params_);
        params_ = nullptr;
        release_provider();
        context_ = nullptr;
        clear_fields();
        return false;
    }
    context_ = context;
    fabprobe::Print("%s Successfully created CSV context", kTag);
    fabprobe::Print("%s Connecting to IPC if required...", kTag);
    zur_api_ipc_connect_if_needed(context_);
    initialized_ = true;
    return true;
}

void CSVtoZUR::reinitialize()
{
    // Keeps a row from being written while its context is taken away. The lock ends with this
    // method, so the initialize() that follows runs without it.
    std::lock_guard<std::mutex> lock(g_csv_data_mutex);
    initialized_ = false;
    fabprobe::Print("%s Reinitializing", kTag);
    release_provider();
    if (context_) {
        // The old context is set aside, and the one before it is destroyed, so at most one is
        // waiting afterwards. If A is replaced, the list holds A; when B is replaced too, A is
        // destroyed and B stays. The destructor takes care of the last one.
        to_be_destroyed.push_back(context_);
        fabprobe::Print("%s added context %p to to_be_destroyed.  num_old_contexts = %zu", kTag,
                        static_cast<void*>(context_), to_be_destroyed.size());
        if (to_be_destroyed.size() > 1) {
            fabprobe::Print("%s destroying context %p", kTag, static_cast<void*>(to_be_destroyed.front()));
            zur_api_destroy_context(to_be_destroyed.front());
            to_be_destroyed.erase(to_be_destroyed.begin());
        }
    }
    context_ = nullptr;
    type_index = 255;
    // Fields go before the maps, because their type names may point into type_map.
    clear_fields();
    index_fields_.clear();
    type_map.clear();
    counting_map.clear();
    header_md5_.clear();
    buffer_size = env_vars_.buffer_size;
    buffer_.clear();
    fabprobe::Print("%s Reinitialization complete - all resources cleaned up.", kTag);
}

// Splits into the first elements of `tokens`, reusing their storage; the
// number of tokens.
size_t CSVtoZUR::split_into(std::string_view line, std::vector<std::string>& tokens, char delimiter)
{
    size_t count = 0;
    auto add = [&](std::string_view token) {
        if (!token.empty() && token.back() == '\r') token.remove_suffix(1);
        if (!token.empty() && token.back() == '\n') token.remove_suffix(1);
        // The vector only grows, and assign() reuses the storage of earlier rows. Elements past
        // the returned count are leftovers from a longer row, so callers must rely on the count
        // and not on tokens.size().
        if (count == tokens.size()) tokens.emplace_back();
        tokens[count++].assign(token.data(), token.size());
    };
    if (line.empty()) return 0;
    size_t offset = 0;
    while (true) {
        // Every delimiter splits, as quotes have no special meaning; a comma inside quotes starts
        // a new token.
        const size_t at = line.find(delimiter, offset);
        add(line.substr(offset, at == std::string_view::npos ? std::string_view::npos : at - offset));
        if (at == std::string_view::npos) return count;
        // A delimiter at the very end stands for one more, empty, field: "a,b," gives three
        // tokens. Without this the row would seem one column short.
        if (at + 1 == line.size()) {
            add({});
            return count;
        }
        offset = at + 1;
    }
}

void CSVtoZUR::to_tokens(const std::string& line, std::vector<std::string>& tokens, char delimiter)
{
    std::vector<std::string> split;
    const size_t count = split_into(line, split, delimiter);
    // Appends to the caller's list without clearing it, so the list should be empty beforehand.
    tokens.insert(tokens.end(), std::make_move_iterator(split.begin()),
                  std::make_move_iterator(split.begin() + static_cast<std::ptrdiff_t>(count)));
}

uint64_t convert_timestamp(double seconds, uint64_t* out_seconds, uint64_t* out_milliseconds,
                           uint64_t* out_microseconds)
{
    // Rounding hides the error of binary fractions, which plain truncation could turn into a
    // microsecond too few. 1.5 gives 1500000 microseconds, 1500 milliseconds and 1 second.
    const double scaled = std::round(seconds * 1000000.0);
    // Casting a NaN, negative or too large double to uint64_t is undefined, so these are caught
    // first: NaN and values up to 0 give 0, and too large ones the maximum.
    const uint64_t micro = scaled <= 0 || std::isnan(scaled)  ? 0
                           : scaled >= 18446744073709551615.0 ? UINT64_MAX
                                                              : static_cast<uint64_t>(scaled);
    if (out_seconds) *out_seconds = micro / 1000000;
    if (out_milliseconds) *out_milliseconds = micro / 1000;
    if (out_microseconds) *out_microseconds = micro;
    return micro;
}

// Guesses the unit of an integer timestamp from its size and returns microseconds. 1700000000 is
// taken as seconds and 1700000000000 as milliseconds, and both give 1700000000000000. Times before
// the bound in 1973 that are given in a finer unit are read as the next coarser one. Output
// pointers may be null.
uint64_t auto_range_timestamp(uint64_t v, uint64_t* out_seconds, uint64_t* out_milliseconds,
                              uint64_t* out_microseconds, uint64_t* out_nanoseconds)
{
    // Each bound is the same instant of 1973 in the next finer unit.
    uint64_t s = 0, ms = 0, us = 0, ns = 0;
    if (v < 100000000000ull) {
        s = v, ms = v * 1000, us = v * 1000000, ns = v * 1000000000;
    } else if (v < 100000000000000ull) {
        s = v / 1000, ms = v, us = v * 1000, ns = v * 1000000;
    } else if (v < 100000000000000000ull) {
        s = v / 1000000, ms = v / 1000, us = v, ns = v * 1000;
    } else {
        s = v / 1000000000, ms = v / 1000000, us = v / 1000, ns = v;
    }
    if (out_seconds) *out_seconds = s;
    if (out_milliseconds) *out_milliseconds = ms;
    if (out_microseconds) *out_microseconds = us;
    if (out_nanoseconds) *out_nanoseconds = ns;
    return us;
}

// Converts one token from the form seen in the sample to the declared type and writes it at the
// field's offset. It writes at most c.len bytes and returns c.len on every path. Conversion errors
// do not leave this method; they zero the field, and the rest of the row is still published.
int32_t CSVtoZUR::process_field(const csv_zur_api_field_info_extra& c, const std::string& token, uint8_t* row)
{
    uint8_t* at = row + c.offset;
    // The row buffer is reused, so an empty token must overwrite the field or the previous row's
    // value would show through.
    if (token.empty()) {
        memset(at, 0, static_cast<size_t>(c.len));
        return c.len;
    }
    // The numeric branches below copy 8 bytes whatever the length says, so a shorter field would
    // spill into its neighbour.
    if (c.len != 8 && c.zur_type != 'c') {
        fabprobe::Print("%s CSVtoZUR::process_field():  Error:  non-string with len !=8    len=%d", kTag,
                        c.len);
        memset(at, 0, static_cast<size_t>(c.len));
        return c.len;
    }
    try {
        if (c.csv_type == 'c' || c.zur_type == 'c') {
            if (c.csv_type == 'd') {
                fabprobe::Print("%s CSVtoZUR::process_field():  converting double to char[]", kTag);
                char text[64];
                // Prints six decimals, so 1.5 becomes "1.500000" before StoreText() cuts it to the
                // field.
                snprintf(text, sizeof(text), "%lf", ReadDouble(token));
                StoreText(at, c.len, text);
            } else if (c.csv_type == 'u') {
                const bool hex =
                    token.rfind("0x", 0) == 0 || token.find_first_not_of(hex_chars_) == std::string::npos;
                StoreText(at, c.len, std::to_string(ReadUnsigned(token, hex ? 16 : 10)));
            } else {
                StoreText(at, c.len, token);
            }
            return c.len;
        }
        if (c.csv_type == 'd') {
            const double d = ReadDouble(token);
            uint64_t u = 0;
            // The fraction is dropped, so 3.9 gives 3. Values outside the range are clamped first,
            // because the cast would be undefined for them.
            if (c.zur_type == 'u')
                u = d <= 0 || std::isnan(d)       ? 0
                    : d >= 18446744073709551615.0 ? UINT64_MAX
                                                  : static_cast<uint64_t>(d);
            else if (c.zur_type == 'd')
                memcpy(&u, &d, sizeof(d));
            else if (c.zur_type == 't')
                u = convert_timestamp(d, nullptr, nullptr, nullptr);
            // Copied with memcpy() because offsets are packed: after a 10-byte string the next
            // field starts at an address not aligned for a uint64_t.
            memcpy(at, &u, sizeof(u));
            return c.len;
        }
        if (c.csv_type == 'u') {
            const bool hex =
                token.rfind("0x", 0) == 0 || token.find_first_not_of(hex_chars_) == std::string::npos;
            uint64_t u = 0;
            if (c.zur_type == 'd') {
                // An integer-sampled column declared double: read as a double.
                const double d = ReadDouble(token);
                memcpy(&u, &d, sizeof(d));
            } else {
                u = ReadUnsigned(token, hex ? 16 : 10);
                // Whole numbers get their unit guessed from their size, whereas a column sampled
                // with a decimal point is taken as seconds by convert_timestamp().
                if (c.zur_type == 't') u = auto_range_timestamp(u, nullptr, nullptr, nullptr, nullptr);
            }
            memcpy(at, &u, sizeof(u));
            return c.len;
        }
        memset(at, 0, static_cast<size_t>(c.len));
    } catch (const std::exception& e) {
        fabprobe::Print("%s CSVtoZUR::process_field:  Error converting value '%s': %s", kTag, token.c_str(),
                        e.what());
        memset(at, 0, static_cast<size_t>(c.len));
    }
    return c.len;
}

bool CSVtoZUR::convert_csv_to_struct(std::string_view line, uint8_t* row)
{
    if (!row) return false;
    // The row ends at its first zero byte.
    line = line.substr(0, line.find('\0'));
    // tokens_ is a member so that its strings keep their storage from row to row.
    const size_t count = split_into(line, tokens_, ',');
    // A short row is rejected before anything is written. Surplus tokens are ignored, since the
    // loop runs over the known fields only.
    if (count < field_extras_.size()) {
        fabprobe::Print("%s Warning: CSV line has fewer fields (%zu) than expected (%zu)", kTag, count,
                        field_extras_.size());
        return false;
    }
    for (size_t i = 0; i < field_extras_.size(); ++i)
        process_field(field_extras_[i], tokens_[i], row);
    return true;
}

void CSVtoZUR::write_single_csv_line_as_event(uint64_t, const uint8_t* row)
{
    std::lock_guard<std::mutex> lock(g_csv_data_mutex);
    // Here a zero result means failure, unlike zur_api_add_event_type(), where zero means success.
    if (!zur_api_write_event(context_, row, type_index, 1))
        fabprobe::Print("%s Failed to write csv event", kTag);
}

// One pass over the document for an initialized instance. It returns true once the whole body has
// been walked, even if single rows were rejected or could not be written; false means that the
// fetch, a rebuild or an exception ended the pass early.
bool CSVtoZUR::do_iteration()
{
    const uint64_t start = zur_api_get_timestamp();
    fabprobe::Print("%s Loading URL: '%s'", kTag, display_url().c_str());
    try {
        std::string body;
        if (!FetchBody(url_, "%s Exception occurred while fetching URL: %s", body)) return false;
        // Lines are views into body and are not copied, so body must stay unchanged until the loop
        // is done.
        const std::string_view text(body);
        size_t end = text.find('\n');
        const std::string hash = compute_md5(std::string(text.substr(0, end)));
        if (hash != header_md5_) {
            fabprobe::Print("%s Warning: Header hash changed! Expected: %s, Got: %s  url=%s", kTag,
                            header_md5_.c_str(), hash.c_str(), display_url().c_str());
            // A new header means the old offsets and types no longer apply, so the layout is
            // rebuilt before any row is read. initialize() fetches the document again to do this,
            // and the rows of the body already in hand are then written with the new layout. If it
            // fails, the instance stays uninitialized and the main loop tries again next pass.
            reinitialize();
            if (!initialize()) {
                fabprobe::Print("%s Failed to reinitialize", kTag);
                return false;
            }
            fabprobe::Print("%s Reinitialized successfully.  carry on...", kTag);
        }
        // end is the newline before the next row; initially it is the one that closes the header,
        // which is thereby skipped. The loop stops after a last line without a newline, or when
        // the newline is the final character.
        while (end != std::string_view::npos && end + 1 < text.size()) {
            const size_t start = end + 1;
            end = text.find('\n', start);
            const std::string_view line =
                text.substr(start, end == std::string_view::npos ? end : end - start);
            if (line.empty()) continue;
            if (convert_csv_to_struct(line, buffer_.data()))
                write_single_csv_line_as_event(0, buffer_.data());
        }
        // Called once after all rows of the pass, not after each row.
        zur_api_force_write(context_);
        fabprobe::Print("%s Completed processing URL: '%s'   time: %f sec", kTag, display_url().c_str(),
                        static_cast<double>(zur_api_get_timestamp() - start) / 1000000.0);
        return true;
    } catch (const std::exception& e) {
        fabprobe::Print("%s Failed to load URL: '%s'", kTag, e.what());
        return false;
    }
}

// Replaces the HTTP client for later fetches; an empty function brings the client back. If it is
// set before the first fetch, no client is created as long as it stays set.
void csv_set_fetch_for_tests(std::function<std::string(const std::string& url)> fetch)
{
    std::lock_guard<std::mutex> lock(g_fetch_mutex);
    g_test_fetch = std::move(fetch);
}

namespace {

// Body of the plug-in's thread. The sets are counted and loaded once at the start, so changes to
// their variables take effect only after a restart of the plug-in. The running flag is tested
// between passes and not between instances, so a stop waits for the pass in progress, including
// its fetches.
bool run_csv_to_zur_main_loop(csv_context_t* ctx)
{
    fabprobe::Print("%s Getting number of CSV schema sets", kTag);
    int sets = 0;
    {
        CSVSchemaEnvVars probe;
        while (probe.load(sets))
            ++sets;
    }
    fabprobe::Print("%s num_sets: %d", kTag, sets);
    std::vector<std::unique_ptr<CSVtoZUR>> instances;
    CSVSchemaEnvVars env;
    for (int j = 0; j < sets; ++j) {
        fabprobe::Print("%s Processing set %d", kTag, j);
        if (env.load(j)) instances.push_back(std::make_unique<CSVtoZUR>(env));
    }
    const int interval = fabprobe::HostInt("ZUR_CSV_DATA_INTERVAL", 5);
    while (ctx->running) {
        for (auto& instance : instances) {
            // An instance that is not ready uses its turn to initialize and publishes its first
            // rows in the next pass. A failure affects this instance alone and is retried every
            // interval.
            if (!instance->is_initialized()) {
                if (!instance->initialize())
                    fabprobe::Print("%s Failed to initialize instance:  url=%s", kTag,
                                    Display(instance->url()).c_str());
                continue;
            }
            if (!instance->do_iteration()) fabprobe::Print("%s Failed to process CSV line", kTag);
        }
        std::unique_lock<std::mutex> lock(g_wake_mutex);
        // The predicate is tested before sleeping and after each wake-up, so a stop that came
        // during the pass ends the wait at once and a spurious wake-up does not shorten it. A
        // negative interval counts as 0.
        g_wake.wait_for(lock, std::chrono::seconds(interval < 0 ? 0 : interval),
                        [ctx] { return ctx->running == 0; });
    }
    fabprobe::Print("%s Stopping CSV to ZUR thread", kTag);
    // Destroys the instances on this thread, so their contexts are gone by the time
    // stop_csv_receiver() has joined it.
    instances.clear();
    return true;
}

void csv_thread_func(csv_context_t* ctx)
{
    fabprobe::Print("%s csv_thread_func()", kTag);
    // Linux limits thread names to 15 characters and rejects longer ones, so a new name has to
    // stay short.
    pthread_setname_np(pthread_self(), "csv2zur");
    fabprobe::Print("%s Running CSV to ZUR thread...", kTag);
    run_csv_to_zur_main_loop(ctx);
    fabprobe::Print("%s CSV to ZUR thread exiting...", kTag);
}

bool start_csv_receiver()
{
    fabprobe::Print("%s Starting CSV receiver thread...", kTag);
    // Set before the thread exists; otherwise the loop could see 0 on its first test and exit at
    // once.
    global_ctx_csv_data.running = 1;
    try {
        global_ctx_csv_data.thread = std::thread(csv_thread_func, &global_ctx_csv_data);
    } catch (const std::system_error& e) {
        fabprobe::Print("%s [CSV Receiver] failed to start pthread with code %d\n", kTag, e.code().value());
        return false;
    }
    return true;
}

bool stop_csv_receiver()
{
    fabprobe::Print("%s stopping CSV receiver", kTag);
    {
        std::lock_guard<std::mutex> lock(g_wake_mutex);
        // Cleared under the mutex of the wait. Otherwise the change could fall between the
        // thread's test of the flag and its going to sleep; the signal would be lost and the stop
        // would last a whole interval.
        global_ctx_csv_data.running = 0;
    }
    g_wake.notify_all();
    // The test is needed because joining a thread that was never started throws an exception.
    if (global_ctx_csv_data.thread.joinable()) global_ctx_csv_data.thread.join();
    fabprobe::Print(
        "%s in stop_csv_receiver() : joined CSV receiver thread.  CSV receiver thread is now stopped", kTag);
    return true;
}

void destroy_csv_plugin()
{
    if (global_ctx_csv_data.running) {
        fabprobe::Print("%s in destroy_csv_plugin() : stopping CSV receiver thread", kTag);
        stop_csv_receiver();
    }
    global_ctx_csv_data.running = 0;
}

} // namespace

void init_csv_plugin(void)
{
    fabprobe::Print("%s init_csv_plugin", kTag);
    std::lock_guard<std::mutex> lock(g_plugin_mutex);
    // A thread that was started and not yet joined makes a second call do nothing. After
    // finalize_csv_plugin() the thread is joined, so the plug-in can be started again.
    if (global_ctx_csv_data.thread.joinable()) return;
    start_csv_receiver();
}

// Returns only after the thread has ended. Calling it without a running thread, or twice, does no
// harm, because the flag is then 0 and nothing is joined.
void finalize_csv_plugin(void)
{
    std::lock_guard<std::mutex> lock(g_plugin_mutex);
    destroy_csv_plugin();
}

// Only leaves a log line; the thread is stopped by finalize_csv_plugin().
void export_csv_plugin_end(void)
{
    fabprobe::Print("%s entered export_csv_plugin_end()", kTag);
}
