#include "fabprobe/qvn/fabprobe_fabric_tracker.h"

#include <algorithm>
#include <string_view>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "common/zur_json_parser.h"
#include "common/zur_thread_name.h"
#include "common/zur_url_display.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"
#include "fabprobe/qvn/fabprobe_qvn_plain_number.h"

namespace zur::fabprobe::fabric {

fabric_manager_ctx_t* g_fm_ctx = nullptr;

namespace {

const char* const SNAPSHOT_FIELDS_STR[kFieldCount] = {"status",      "node_guid",   "port_id",  "port_lid",
                                                      "device_name", "device_type", "node_desc"};
const char* const NODETYPE_FIELDS_STR[] = {"unknown", "hca", "switch", "router"};
const char* const NODETYPE_DUMP_STR[] = {"IB_UNKNOWN_NODE_TYPE", "IB_CA_NODE", "IB_SW_NODE", "IB_RTR_NODE"};

std::atomic<long> g_period_ms{10'000};

bool DebugOn()
{
    return ::fabprobe::HostBool("ZUR_DYNAMIC_FABRIC_DEBUG", false);
}

// Each operation reads the flag once, as `debug`.
#define FM_DEBUG(...)                                                                                        \
    do {                                                                                                     \
        if (debug) ::fabprobe::Print(__VA_ARGS__);                                                           \
    } while (0)

// A hash field holds at most 41 characters, zero-filled.
void CopyHash(char (&target)[42], const char* source)
{
    ::fabprobe::CopyText(target, sizeof(target), source, sizeof(target) - 1);
}

bool BeginsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

size_t fabric_tracker_write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* buffer = static_cast<MemoryStruct*>(user);
    const size_t bytes = size * count;
    char* grown = static_cast<char*>(std::realloc(buffer->memory, buffer->size + bytes + 1));
    if (!grown) {
        ::fabprobe::Print("[FabricMgr] not enough memory (realloc returned NULL)");
        return 0;
    }
    buffer->memory = grown;
    std::memcpy(buffer->memory + buffer->size, data, bytes);
    buffer->size += bytes;
    buffer->memory[buffer->size] = '\0';
    return bytes;
}

CURLcode SendWithAuthorization(CURL* handle, MemoryStruct* buffer, const std::string& url, const char* secret)
{
    // Built whole: a long token is sent as configured.
    const std::string line = std::string("Authorization: Basic ") + (secret ? secret : "");
    curl_slist* headers = curl_slist_append(nullptr, line.c_str());
    if (!headers) {
        ::fabprobe::Print("[FabricMgr] Failed to add auth to request");
        return static_cast<CURLcode>(2);
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (code != CURLE_OK)
        ::fabprobe::Print("[FabricMgr] Failed to set opt HTTPHEADER %d", code);
    else
        code = send_request(handle, url, buffer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return code;
}

// An address is an authority: shown as a URL would be, user information masked.
std::string DisplayAddress(const char* address)
{
    const std::string shown = zur_url_display_form(std::string("https://") + address);
    return shown.rfind("https://", 0) == 0 ? shown.substr(8) : shown;
}

void DestroyDiffs(fabric_manager_ctx_t* ctx)
{
    for (FabricSnapshot* diff : ctx->retired)
        if (diff != ctx->shared_diff) fabric_snapshot_destroy(diff);
    ctx->retired.clear();
    if (ctx->shared_diff) fabric_snapshot_destroy(ctx->shared_diff);
    ctx->shared_diff = nullptr;
}

// Replaces the shared diff; the old one may still be in the host's hands.
void RetireSharedDiff(fabric_manager_ctx_t* ctx)
{
    if (ctx->shared_diff) ctx->retired.push_back(ctx->shared_diff);
    ctx->shared_diff = nullptr;
}

void FreeContext()
{
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        DestroyDiffs(ctx);
    }
    delete ctx->tracker;
    g_fm_ctx = nullptr;
    delete ctx;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// get_node_type of a column without copying it.
uint32_t NodeType(std::string_view text)
{
    if (text.starts_with("switch")) return 2;
    if (text.starts_with("host") || text.starts_with("submodule")) return 1;
    return 0;
}

// "%lx_%hhu" of a port id; plain digits take the quick way, anything else
// goes through sscanf. Gives how many of the two were read.
int ReadPortId(std::string_view text, unsigned long& port_guid, unsigned char& port_num)
{
    const size_t underscore = text.find('_');
    if (underscore != std::string_view::npos && underscore > 0 && underscore <= 16 &&
        underscore + 1 < text.size() && text.size() - underscore - 1 <= 3) {
        bool plain = true;
        for (size_t i = 0; i < underscore && plain; ++i)
            plain = IsHex(text[i]);
        for (size_t i = underscore + 1; i < text.size() && plain; ++i)
            plain = text[i] >= '0' && text[i] <= '9';
        if (plain) {
            uint64_t guid = 0;
            unsigned number = 0;
            zur::fabprobe::qvn::PlainHex(text.substr(0, underscore), guid);
            zur::fabprobe::qvn::PlainDecimal(text.substr(underscore + 1), number);
            port_guid = guid;
            port_num = static_cast<unsigned char>(number);
            return 2;
        }
    }
    return std::sscanf(std::string(text).c_str(), "%lx_%hhu", &port_guid, &port_num);
}

node_info_t* ParseEntry(std::string_view line, const int* indexes, int columns, bool debug,
                        std::vector<std::string_view>& elements)
{
    auto* node = static_cast<node_info_t*>(std::calloc(1, sizeof(node_info_t)));
    if (!node) {
        ::fabprobe::Print("[FabricMgr] failed to allocate node_info");
        return nullptr;
    }
    if (debug) ::fabprobe::Print("[debug][FabricMgr] entry=%s", std::string(line).c_str());
    elements.clear();
    for (size_t start = 0;;) {
        const size_t end = line.find(',', start);
        if (static_cast<int>(elements.size()) == columns) {
            ::fabprobe::Print("[FabricMgr] unexpected number of elements, expected max %d fields\n", columns);
            break;
        }
        elements.push_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (debug)
        for (size_t i = 0; i < elements.size(); ++i)
            ::fabprobe::Print("[debug][FabricMgr] elem_list[%d]=%s", static_cast<int>(i),
                              std::string(elements[i]).c_str());
    // A short row's missing columns leave their fields 0 or empty.
    auto column = [&](int field) -> const std::string_view* {
        const int index = indexes[field];
        return index >= 0 && index < static_cast<int>(elements.size()) ? &elements[index] : nullptr;
    };
    if (const std::string_view* status = column(kStatus)) {
        node->status = status->empty() ? 0 : (*status)[0];
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] status=%c", indexes[kStatus], node->status);
    }
    if (const std::string_view* guid = column(kNodeGuid)) {
        if (!zur::fabprobe::qvn::PlainHex(*guid, node->node_guid)) {
            const std::string text(*guid);
            char* end = nullptr;
            node->node_guid = std::strtoull(text.c_str(), &end, 16);
            if (end && *end) ::fabprobe::Print("[FabricMgr] node_guid failed '%s'\n", text.c_str());
        }
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] node_guid=%lx", indexes[kNodeGuid],
                 static_cast<unsigned long>(node->node_guid));
    }
    if (const std::string_view* port = column(kPortId)) {
        unsigned long port_guid = 0;
        unsigned char port_num = 0;
        if (ReadPortId(*port, port_guid, port_num) < 2)
            ::fabprobe::Print("[FabricMgr] port_id failed '%s'\n", std::string(*port).c_str());
        node->port_guid = port_guid;
        node->port_num = port_num;
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] %s - port_id= %lx:%u", indexes[kPortId],
                 std::string(*port).c_str(), port_guid, static_cast<unsigned>(port_num));
    }
    if (node->node_guid == 0) node->node_guid = node->port_guid;
    if (const std::string_view* lid = column(kPortLid)) {
        unsigned long value = 0;
        if (!zur::fabprobe::qvn::PlainDecimal(*lid, value))
            value = std::strtoul(std::string(*lid).c_str(), nullptr, 10);
        node->lid = static_cast<uint16_t>(value);
        if (node->lid == 0) ::fabprobe::Print("[FabricMgr] failed lid '%s'\n", std::string(*lid).c_str());
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] %s - lid=%u", indexes[kPortLid],
                 std::string(*lid).c_str(), static_cast<unsigned>(node->lid));
    }
    if (const std::string_view* type = column(kDeviceType)) {
        node->node_type = NodeType(*type);
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] %s - node_type=%s", indexes[kDeviceType],
                 std::string(*type).c_str(), NODETYPE_FIELDS_STR[node->node_type]);
    }
    if (const std::string_view* desc = column(kNodeDesc)) {
        const size_t length = std::min<size_t>(desc->size(), 64);
        std::memcpy(node->node_desc, desc->data(), length);
        node->node_desc[length] = '\0';
        FM_DEBUG("[debug][FabricMgr] elem_resolved[%d] node_desc=%s", indexes[kNodeDesc], node->node_desc);
    }
    return node;
}

} // namespace

CURL* curl_initialize()
{
    zur::fabprobe::qvn::curl_global_acquire();
    CURL* handle = curl_easy_init();
    if (!handle) {
        ::fabprobe::Print("[FabricMgr] failed to curl_easy_init");
        zur::fabprobe::qvn::curl_global_release();
        return nullptr;
    }
    CURLcode code = curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &fabric_tracker_write_callback);
    if (code != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] failed to set WRITEFUNCTION opt with %d", code);
        curl_destroy(handle);
        return nullptr;
    }
    code = curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    if (code != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] failed to set USERAGENT opt with %d", code);
        curl_destroy(handle);
        return nullptr;
    }
    zur::fabprobe::qvn::curl_apply_defaults(handle);
    return handle;
}

void curl_destroy(CURL* handle)
{
    if (!handle) return;
    curl_easy_cleanup(handle);
    zur::fabprobe::qvn::curl_global_release();
}

CURLcode send_request(CURL* handle, const std::string& url, MemoryStruct* buffer)
{
    std::free(buffer->memory);
    buffer->memory = static_cast<char*>(std::calloc(1, 1));
    buffer->size = 0;
    CURLcode code = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    if (code != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] Failed: %s", curl_easy_strerror(code));
        return code;
    }
    code = curl_easy_setopt(handle, CURLOPT_WRITEDATA, buffer);
    if (code != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] failed to set opt WRITEDATA: %d", code);
        return code;
    }
    code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] curl_easy_perform() failed: %s", curl_easy_strerror(code));
        return code;
    }
    // An error page is no snapshot: only 200 and 202 carry an answer.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 202) {
        ::fabprobe::Print("[FabricMgr] Unexpected HTTP status %ld from %s", status,
                          zur_url_display_form(url).c_str());
        return CURLE_HTTP_RETURNED_ERROR;
    }
    return CURLE_OK;
}

CURLcode send_fabric_snapshot_req(CURL* handle, MemoryStruct* buffer, const EndPointInfo* endpoint,
                                  const char* hash)
{
    const bool debug = DebugOn();
    std::string url = std::string("https://") + (endpoint->address ? endpoint->address : "") +
                      "/qvnRestV3/app/fabric_snapshot";
    if (hash) url += std::string("?hash=") + hash;
    FM_DEBUG("[debug][FabricMgr] url=%s", zur_url_display_form(url).c_str());
    return SendWithAuthorization(handle, buffer, url, endpoint->token);
}

CURLcode send_access_token_req(CURL* handle, MemoryStruct* buffer)
{
    return SendWithAuthorization(handle, buffer, "https://localhost/qvnRest/app/tokens",
                                 std::getenv("ZUR_QVN_TOKEN_REQUEST_AUTH"));
}

FabricSnapshot* get_fabric_snapshot(CURL* handle, const EndPointInfo* endpoint, const char* hash)
{
    MemoryStruct buffer{nullptr, 0};
    if (send_fabric_snapshot_req(handle, &buffer, endpoint, hash) != CURLE_OK) {
        ::fabprobe::Print("[FabricMgr] Failed to get Snapshot!");
        std::free(buffer.memory);
        return nullptr;
    }
    const std::string body(buffer.memory ? buffer.memory : "", buffer.size);
    std::free(buffer.memory);
    return parse_fabric_snapshot(body);
}

FabricSnapshot* parse_fabric_snapshot(const std::string& body)
{
    const bool debug = DebugOn();
    auto* snapshot = static_cast<FabricSnapshot*>(std::calloc(1, sizeof(FabricSnapshot)));
    if (!snapshot) {
        ::fabprobe::Print("[FabricMgr] failed to allocate FabricSnapshot");
        return nullptr;
    }
    FM_DEBUG("[debug][FabricMgr] received data=\n%s\n==========", body.c_str());

    const std::string_view text(body);
    size_t start = 0;
    // The next line feed is looked up once, so lines cut at carriage returns
    // do not search the rest of the text again each time.
    size_t newline = 0;
    bool newline_known = false;
    // The next non-empty line, or false at the end.
    auto next_line = [&](std::string_view& line) {
        while (start <= text.size()) {
            if (!newline_known || newline < start) {
                newline = std::min(text.find('\n', start), text.size());
                newline_known = true;
            }
            size_t end = newline;
            const size_t cr = text.substr(start, end - start).find('\r');
            if (cr != std::string_view::npos) end = start + cr;
            line = text.substr(start, end - start);
            start = end + 1;
            if (!line.empty()) return true;
        }
        return false;
    };
    std::string_view line;
    if (!next_line(line)) return snapshot;
    ::fabprobe::CopyText(snapshot->hash, sizeof(snapshot->hash), line.data(),
                         std::min<size_t>(line.size(), 41));
    FM_DEBUG("[debug][FabricMgr] hash=%s", snapshot->hash);
    if (!next_line(line)) return snapshot;
    const std::string header(line);
    int indexes[kFieldCount];
    const int columns = snapshot_parse_header(header, indexes);
    if (columns <= 1) {
        ::fabprobe::Print("[FabricMgr] Invalid header='%s'", header.c_str());
        return snapshot;
    }
    std::vector<std::string_view> fields;
    while (next_line(line)) {
        node_info_t* node = ParseEntry(line, indexes, columns, debug, fields);
        if (!node) continue;
        if (fabric_snapshot_add_entry(snapshot, node) != 0) {
            std::free(node);
            break;
        }
    }
    return snapshot;
}

int snapshot_parse_header(const std::string& line, int* indexes)
{
    const bool debug = DebugOn();
    FM_DEBUG("[debug][FabricMgr] snapshot header='%s'", line.c_str());
    std::fill(indexes, indexes + kFieldCount, -1);
    const std::vector<std::string> columns = Split(line, ',');
    for (size_t c = 0; c < columns.size(); ++c) {
        const std::string& column = columns[c];
        FM_DEBUG("[debug][FabricMgr] header[%d]=%s", static_cast<int>(c), column.c_str());
        int field = -1;
        for (int f = 0; f < kFieldCount && field < 0; ++f)
            if (column.compare(0, std::strlen(SNAPSHOT_FIELDS_STR[f]), SNAPSHOT_FIELDS_STR[f]) == 0)
                field = f;
        if (field < 0) {
            ::fabprobe::Print("[FabricMgr] [WARNING] unexpected header element[%d] = '%s' (len = %d)\n",
                              static_cast<int>(c), column.c_str(), static_cast<int>(column.size()));
            continue;
        }
        indexes[field] = static_cast<int>(c);
    }
    for (int f = 0; f < kFieldCount; ++f)
        if (indexes[f] < 0) {
            ::fabprobe::Print("[error][FabricMgr] Could not find %s in the header", SNAPSHOT_FIELDS_STR[f]);
            return 0;
        }
    return static_cast<int>(columns.size());
}

node_info_t* snapshot_parse_entry(const std::string& line, const int* indexes, int columns)
{
    std::vector<std::string_view> fields;
    return ParseEntry(line, indexes, columns, DebugOn(), fields);
}

uint32_t get_node_type(const char* text)
{
    if (BeginsWith(text, "switch")) return 2;
    if (BeginsWith(text, "host") || BeginsWith(text, "submodule")) return 1;
    return 0;
}

int fabric_snapshot_add_entry(FabricSnapshot* snapshot, node_info_t* node)
{
    // The array's room is the next power of two of the count, so appends
    // stay amortised constant without a capacity field in the record.
    const uint32_t count = static_cast<uint32_t>(snapshot->count);
    if ((count & (count - 1)) == 0) {
        auto** grown = static_cast<node_info_t**>(std::realloc(
            snapshot->nodes, sizeof(node_info_t*) * (count == 0 ? 1 : 2 * static_cast<size_t>(count))));
        if (!grown) {
            ::fabprobe::Print("[FabricMgr] failed to realloc extended_fabric_nodes");
            return 1;
        }
        snapshot->nodes = grown;
    }
    snapshot->nodes[snapshot->count++] = node;
    return 0;
}

void fabric_snapshot_destroy(FabricSnapshot* snapshot)
{
    if (!snapshot) {
        ::fabprobe::Print("[error][FabricMgr] attempt to destroy FabricSnapshot set to NULL");
        return;
    }
    for (int32_t i = 0; i < snapshot->count; ++i)
        std::free(snapshot->nodes[i]);
    std::free(snapshot->nodes);
    std::free(snapshot);
}

char* get_access_token(CURL* handle)
{
    if (!std::getenv("ZUR_QVN_TOKEN_REQUEST_AUTH")) {
        ::fabprobe::Print("[FabricMgr] ZUR_QVN_TOKEN_REQUEST_AUTH is not set, no access token requested");
        return nullptr;
    }
    MemoryStruct buffer{nullptr, 0};
    const CURLcode code = send_access_token_req(handle, &buffer);
    const std::string body(buffer.memory ? buffer.memory : "", buffer.size);
    std::free(buffer.memory);
    if (code != CURLE_OK) return nullptr;
    const auto json = zur::json::TryParse(body);
    if (!json) {
        ::fabprobe::Print("Failed to parse json, size(%zu), content: '%s'\n", body.size(), body.c_str());
        return nullptr;
    }
    if (!json->is_array()) {
        ::fabprobe::Print("Failed to parse as JSONArray");
        // The JSON reader's type codes: null 1, string 2, number 3, object 4, array 5, boolean 6.
        const int type = json->is_null()     ? 1
                         : json->is_string() ? 2
                         : json->is_number() ? 3
                         : json->is_object() ? 4
                                             : 6;
        ::fabprobe::Print("Retrieved wrong json type, expected %d got %d\n", 5, type);
        return nullptr;
    }
    if (json->empty() || !json->back().is_object()) {
        ::fabprobe::Print("Failed to get entry - array size is %zu\n", json->size());
        return nullptr;
    }
    const auto token = json->back().find("access_token");
    if (token == json->back().end() || !token->is_string()) return nullptr;
    return strdup(token->get_ref<const std::string&>().c_str());
}

FabricTracker::~FabricTracker()
{
    if (snapshot_) fabric_snapshot_destroy(snapshot_);
    curl_destroy(curl_);
}

int FabricTracker::Init()
{
    if (initialized_) {
        ::fabprobe::Print("[error][FabricMgr] FabricTracker %p was already initialized",
                          static_cast<void*>(this));
        return 1;
    }
    if (!curl_) curl_ = curl_initialize();
    if (!curl_) return 1;
    endpoint_.address = std::getenv("ZUR_QVN_ADDR");
    endpoint_.token = std::getenv("ZUR_QVN_TOKEN");
    if (!endpoint_.address) {
        ::fabprobe::Print("[FabricMgr] [WARNING] will not use FabricTracker - need %s env var",
                          "ZUR_QVN_ADDR");
        return 1;
    }
    if (!endpoint_.token) {
        ::fabprobe::Print("[FabricMgr] [WARNING] will not use FabricTracker - need %s env var",
                          "ZUR_QVN_TOKEN");
        return 1;
    }
    initialized_ = true;
    ::fabprobe::Print("[FabricMgr] Fabric Tracker Initialized, getting data from %s",
                      DisplayAddress(endpoint_.address).c_str());
    return 0;
}

int FabricTracker::RetrieveFabricSnapshot()
{
    if (!initialized_) return 1;
    FabricSnapshot* fresh = nullptr;
    try {
        fresh = get_fabric_snapshot(curl_, &endpoint_, nullptr);
    } catch (const std::exception&) {
        ::fabprobe::Print("[FabricMgr] FabricSnapshot retrieval failed unexpectedly");
        return 1;
    }
    if (!fresh) return 1;
    if (snapshot_) fabric_snapshot_destroy(snapshot_);
    snapshot_ = fresh;
    return 0;
}

FabricSnapshot* FabricTracker::RetrieveFabricDiff(const char* hash)
{
    if (!initialized_) return nullptr;
    if (!snapshot_) {
        ::fabprobe::Print("[FabricMgr] Failed to RetrieveFabricDiff - will try to RetrieveFabricSnapshot");
        if (RetrieveFabricSnapshot() != 0) ::fabprobe::Print("[FabricMgr] Failed to RetrieveFabricSnapshot");
        return nullptr;
    }
    FabricSnapshot* diff = nullptr;
    try {
        diff = get_fabric_snapshot(curl_, &endpoint_, hash ? hash : snapshot_->hash);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!diff) return nullptr;
    CopyHash(last_hash_, diff->hash);
    CopyHash(snapshot_->hash, diff->hash);
    return diff;
}

void FabricTracker::DumpFabricSnapshot(const FabricSnapshot* snapshot)
{
    const bool given = snapshot != nullptr;
    if (!snapshot) snapshot = snapshot_;
    if (!snapshot) {
        ::fabprobe::Print("[error][FabricMgr] can not DumpFabricSnapshot - fabric is not yet initialized");
        return;
    }
    std::printf("Fabric Snapshot:\nhash=%s\n", snapshot->hash);
    std::printf("number of nodes: %d\n--------------\n", snapshot->count);
    for (int32_t i = 0; i < snapshot->count; ++i) {
        const node_info_t* node = snapshot->nodes[i];
        if (given) std::printf("status: %c\n", node->status);
        std::printf("node_desc: %s\n", node->node_desc);
        std::printf("node_guid: 0x%016lx\n", static_cast<unsigned long>(node->node_guid));
        std::printf("port_guid: 0x%016lx\n", static_cast<unsigned long>(node->port_guid));
        std::printf("port_num: %u\n", static_cast<unsigned>(node->port_num));
        std::printf("lid: %u\n", static_cast<unsigned>(node->lid));
        std::printf("node_type: %s\n", NODETYPE_DUMP_STR[std::min<uint32_t>(node->node_type, 3)]);
        std::printf("==============\n");
    }
    std::fflush(stdout);
}

FabricSnapshot* get_fabric_diff()
{
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    const uint64_t mode = ::get_int_from_env("ZUR_FABPROBE_FABRIC_MGR_MODE", static_cast<uint64_t>(0));
    if (!ctx || !ctx->tracker) return nullptr;
    if (!BeginsWith(ctx->taken_hash, ctx->tracker->last_hash())) {
        if (mode == 1) {
            ::fabprobe::Print("[FabricMgr] Skipping fabric updates retrival, last updates were not taken!");
            return nullptr;
        }
    } else if (ctx->shared_diff) {
        RetireSharedDiff(ctx);
    }
    return ctx->tracker->RetrieveFabricDiff(ctx->taken_hash);
}

void update_shared_fabric_diff(FabricSnapshot* diff)
{
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    if (!ctx || !diff) return;
    if (ctx->shared_diff && BeginsWith(diff->hash, ctx->shared_diff->hash)) {
        fabric_snapshot_destroy(diff);
        return;
    }
    RetireSharedDiff(ctx);
    ctx->shared_diff = diff;
}

void fabric_set_update_period_for_tests(long period_ms)
{
    g_period_ms = period_ms > 0 ? period_ms : 10'000;
}

} // namespace zur::fabprobe::fabric

using namespace zur::fabprobe::fabric;

extern "C" {

int initialize_fabric_manager(void)
{
    try {
        if (!::fabprobe::HostBool("ZUR_DYNAMIC_FABRIC_ENABLED", false)) {
            ::fabprobe::Print("[FabricMgr] Dynamic Fabric is disabled - to enable it, use %s env variable",
                              "ZUR_DYNAMIC_FABRIC_ENABLED");
            return 2;
        }
        FreeContext(); // a second call starts afresh
        g_fm_ctx = new (std::nothrow) fabric_manager_ctx_t();
        if (!g_fm_ctx) {
            ::fabprobe::Print("[FabricMgr] Failed to allocate Fabric Manager");
            return 2;
        }
        FabricTracker* tracker = nullptr;
        try {
            tracker = new FabricTracker();
        } catch (const std::exception& e) {
            ::fabprobe::Print("[FabricMgr] Failed to allocate FabricTracker: %s", e.what());
            FreeContext();
            return 2;
        }
        if (tracker->Init() != 0) {
            ::fabprobe::Print("[FabricMgr] Failed to initialize fabric_tracker!");
            delete tracker;
            FreeContext();
            return 2;
        }
        if (tracker->RetrieveFabricSnapshot() != 0) {
            ::fabprobe::Print("[FabricMgr] Failed to RetrieveFabricSnapshot");
            delete tracker;
            return 1;
        }
        std::lock_guard<std::mutex> lock(g_fm_ctx->mutex);
        delete g_fm_ctx->tracker;
        g_fm_ctx->tracker = tracker;
        return 0;
    } catch (const std::exception&) {
        ::fabprobe::Print("[FabricMgr] Failed to allocate Fabric Manager");
        return 2;
    }
}

FabricSnapshot* read_fabric_diff(void)
{
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    if (!ctx) return nullptr;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (!ctx->tracker) return nullptr;
    FabricSnapshot* diff = nullptr;
    try {
        diff = ctx->tracker->RetrieveFabricDiff(nullptr);
    } catch (const std::exception&) {
        diff = nullptr;
    }
    RetireSharedDiff(ctx);
    ctx->shared_diff = diff;
    return diff;
}

void finished_read_fabric_diff(void)
{
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    if (!ctx) return;
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (ctx->shared_diff) CopyHash(ctx->taken_hash, ctx->shared_diff->hash);
    DestroyDiffs(ctx);
}

void destroy_fabric_manager(void)
{
    FreeContext();
}

void* fabric_update_loop(void*)
{
    zur_set_thread_name("fpb_fabric_upd");
    fabric_manager_ctx_t* ctx = g_fm_ctx;
    if (!ctx) return nullptr;
    ctx->state = 2;
    for (;;) {
        // The period in steps of at most a second, so a stop is seen sooner.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_period_ms.load());
        while (ctx->state != 1) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::seconds(1)));
        }
        if (ctx->state == 1) break;
        std::lock_guard<std::mutex> lock(ctx->mutex);
        try {
            if (FabricSnapshot* diff = get_fabric_diff()) update_shared_fabric_diff(diff);
        } catch (const std::exception&) {
        }
    }
    return nullptr;
}

} // extern "C"
