#include "exporters/pagora/zur_pagora_exporter.h"

#include <string.h>

#include <boost/asio/post.hpp>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "common/zur_url_display.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_json.h"
#include "http/http_error.h"

namespace zur::exporter {

namespace {

const std::string kEnvPrefix = "ZUR_";
constexpr const char* kTag = "[Pagora exporter] ";
constexpr const char* kMissingSchemaText =
    "unable to parse payload as events binary data: Failed to open file";

template <typename T> T Option(const zur_custom_options* options, const char* key, const T& fallback)
{
    return zur::plugin::get_configuration_option<T>(options, key, fallback, kEnvPrefix);
}

// This exporter's switches take only "0" and "1"; words keep the default.
template <> bool Option<bool>(const zur_custom_options* options, const char* key, const bool& fallback)
{
    const std::string unset(1, '\0');
    const std::string text =
        zur::plugin::get_configuration_option<std::string>(options, key, unset, kEnvPrefix);
    if (text == "1") return true;
    if (text == "0") return false;
    return fallback;
}

std::string Bounded(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

std::string SourceOf(const zur_data_page_t* page)
{
    if (page->source_id[0] == '\0') return "default";
    return Bounded(page->source_id, sizeof page->source_id);
}

std::string SchemaText(const uint8_t* id)
{
    return zur::data::SchemaId(id).str();
}

uint32_t PageType(const zur_data_page_t* page)
{
    if (page->filled_bytes < ZUR_DATA_PAGE_HEADER_SIZE + sizeof(zur_data_block_header_t))
        return ZUR_UNKNOWN_BLOCK;
    return static_cast<uint32_t>(
        zur_data_block_get_type(reinterpret_cast<const uint8_t*>(page) + ZUR_DATA_PAGE_HEADER_SIZE));
}

// The schema id the first event block after the schemas block names, when
// everything it needs lies inside the filled part.
bool FirstEventSchemaId(const zur_data_page_t* page, std::string& id)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(page);
    const uint64_t filled = page->filled_bytes;
    const uint64_t start = ZUR_DATA_PAGE_HEADER_SIZE;
    if (filled < start + 8) return false;
    uint16_t block_size = 0, count = 0;
    std::memcpy(&block_size, base + start + 4, 2);
    std::memcpy(&count, base + start + 6, 2);
    const uint64_t next = start + block_size;
    if (next + sizeof(zur_event_header_t) > filled) return false;
    const uint8_t index = base[next + 12];
    if (index >= count) return false;
    const uint64_t at = start + 16u * (static_cast<uint64_t>(index) + 1);
    if (at + ZUR_SCHEMA_ID_SIZE > filled || at + ZUR_SCHEMA_ID_SIZE > next) return false;
    id = SchemaText(base + at);
    return true;
}

// The schema JSON as sent: pretty or compact; empty when it cannot be built.
std::string SchemaJsonText(json_value_t* value, bool pretty, bool* counters_empty)
{
    if (!value) return {};
    std::string text;
    const auto& doc = value->document;
    if (counters_empty) {
        const auto it = doc.find("counter_groups");
        *counters_empty = it != doc.end() && it->is_array() && it->empty();
    }
    text = pretty ? zur::json::PrettyText(doc) : zur::json::CompactText(doc);
    return text;
}

} // namespace

PagoraExporter::Config::Config(const zur_custom_options* options)
{
    endpoint = Option<std::string>(options, "http-exporter-endpoint", endpoint);
    queue_size = Option<unsigned long>(options, "http-exporter-queue-size", queue_size);
    threads = Option<unsigned long>(options, "http-exporter-threads", threads);
    client_buffer_size =
        Option<unsigned long>(options, "http-exporter-client-buffer-size", client_buffer_size);
    dump_interval = Option<int>(options, "http-exporter-dump-interval", dump_interval);
    pretty_schemas = Option<bool>(options, "http-exporter-pretty-schemas", pretty_schemas);
    show_all_entries_on_dump =
        Option<bool>(options, "http-exporter-show-all-entries-on-dump", show_all_entries_on_dump);
    allowed_tags = Option<std::string>(options, "http-exporter-allowed-tags", {});
    excluded_tags = Option<std::string>(options, "http-exporter-excluded-tags", {});
    allowed_scope = Option<std::string>(options, "http-exporter-allowed-scope", {});
    excluded_scope = Option<std::string>(options, "http-exporter-excluded-scope", {});
    scope_file = Option<std::string>(options, "http-exporter-scope-file", {});
    excluded_scope_file = Option<std::string>(options, "http-exporter-excluded-scope-file", {});
    allowed_types = Option<std::string>(options, "http-exporter-allowed-types", {});
    excluded_types = Option<std::string>(options, "http-exporter-excluded-types", {});
    enable_type_filter_cache =
        Option<bool>(options, "http-exporter-enable-type-filter-cache", enable_type_filter_cache);
    labels_file_path = Option<std::string>(options, "http-exporter-labels-file-path", {});
    ibnetdiscover_file_path = Option<std::string>(options, "http-exporter-ibnetdiscover-file-path", {});
    generate_ibnetdiscover_runtime =
        Option<bool>(options, "http-exporter-generate-ibnetdiscover-runtime", generate_ibnetdiscover_runtime);
    use_udp_payload = Option<bool>(options, "http-exporter-use-udp-payload", use_udp_payload);
    udp_host = Option<std::string>(options, "http-exporter-udp-host", udp_host);
    udp_port = Option<int>(options, "http-exporter-udp-port", udp_port);
    udp_max_packet_size = Option<int>(options, "http-exporter-udp-max-packet-size", udp_max_packet_size);
    udp_retry_attempts = Option<int>(options, "http-exporter-udp-retry-attempts", udp_retry_attempts);
    udp_enable_fragmentation =
        Option<bool>(options, "http-exporter-udp-enable-fragmentation", udp_enable_fragmentation);
}

std::shared_ptr<PagoraExporter> PagoraExporter::Create(boost::asio::io_context& io, const Config& config,
                                                       PagoraClientFactory clients,
                                                       zur::data::StallDetector::Clock clock)
{
    return std::shared_ptr<PagoraExporter>(
        new PagoraExporter(io, config, std::move(clients), std::move(clock)));
}

namespace {

size_t CapacityOf(uint64_t configured)
{
    if (configured == 0) {
        zur_log_warning("[Pagora exporter] http-exporter-queue-size 0 is not usable; using 1");
        return 1;
    }
    return static_cast<size_t>(configured);
}

} // namespace

PagoraExporter::PagoraExporter(boost::asio::io_context& io, const Config& config, PagoraClientFactory clients,
                               zur::data::StallDetector::Clock clock)
    : io_(io), strand_(boost::asio::make_strand(io)), work_(boost::asio::make_work_guard(io)),
      endpoint_(config.endpoint), client_buffer_size_(config.client_buffer_size),
      pretty_schemas_(config.pretty_schemas), dump_interval_(config.dump_interval),
      filter_(config.allowed_tags, config.excluded_tags, config.allowed_scope, config.excluded_scope,
              config.scope_file, config.excluded_scope_file, config.allowed_types, config.excluded_types,
              kTag, config.enable_type_filter_cache),
      labels_file_path_(config.labels_file_path), ibnetdiscover_file_path_(config.ibnetdiscover_file_path),
      generate_ibnetdiscover_runtime_(config.generate_ibnetdiscover_runtime),
      capacity_(CapacityOf(config.queue_size)),
      stall_detector_(std::string(kTag) + "intake queue ", capacity_, clock),
      traffic_("PagoraExporter", 5, 0, true), clients_(std::move(clients)), clock_(std::move(clock))
{
    traffic_.tag = "[SEND]";
    traffic_.initialize_overall_traffic();
    traffic_.set_block_size(dump_interval_);
    traffic_.set_threshold_for_logging(1);
    traffic_.set_show_all_entries_on_dump(config.show_all_entries_on_dump);
    if (config.use_udp_payload) {
        UdpSender::Config udp;
        udp.host = config.udp_host;
        udp.port = static_cast<uint16_t>(config.udp_port & 0xffff);
        udp.max_packet_size = static_cast<uint64_t>(static_cast<int64_t>(config.udp_max_packet_size));
        udp.retry_attempts = config.udp_retry_attempts;
        udp.enable_fragmentation = config.udp_enable_fragmentation;
        try {
            udp_ = std::make_unique<UdpSender>(io_, udp);
            zur_log_info("[Pagora exporter] UDP sender initialized for %s:%u", udp.host.c_str(),
                         static_cast<unsigned>(udp.port));
        } catch (const std::exception& e) {
            zur_log_error("[Pagora exporter] Failed to initialize UDP sender: %s", e.what());
            throw;
        }
    }
    side_files_ = std::make_unique<PagoraSideFiles>(
        endpoint_, labels_file_path_, ibnetdiscover_file_path_, generate_ibnetdiscover_runtime_,
        [this](const std::string& url, const std::string& body, const std::string& content_type) {
            return SendHttpRequest(url, body, content_type, {});
        });
}

PagoraExporter::~PagoraExporter()
{
    // The folder of generated topology files goes first.
    side_files_.reset();
}

bool PagoraExporter::Due(std::atomic<uint64_t>& last)
{
    return zur::data::PassOncePerTenSeconds(last, clock_());
}

void PagoraExporter::Start()
{
    zur_log_info("[Pagora exporter] starting pagora exporter, target: %s",
                 zur_url_display_form(endpoint_).c_str());
    filter_.LogConfiguration();
    if (!labels_file_path_.empty()) {
        zur_log_info("[Pagora exporter] Sending labels file to receiver: %s", labels_file_path_.c_str());
        SendLabelsFileToBinaryReceiver(labels_file_path_);
    }
    SendIBNetDiscoverFileIfConfigured();
}

void PagoraExporter::SendLabelsFileToBinaryReceiver(const std::string& path)
{
    side_files_->SendLabelsFileToBinaryReceiver(path);
}

void PagoraExporter::SendIBNetDiscoverFileIfConfigured()
{
    side_files_->SendIBNetDiscoverFileIfConfigured();
}

void PagoraExporter::OnDataPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* record)
{
    if (!page) throw std::invalid_argument("null data page");
    if (page->filled_bytes == ZUR_DATA_PAGE_HEADER_SIZE) {
        zur_log_debug("[Pagora exporter] Received empty data page. Skipping.");
        return;
    }
    if (page->filled_bytes < ZUR_DATA_PAGE_HEADER_SIZE || page->filled_bytes > page->page_size)
        throw std::invalid_argument("data page sizes out of range");
    if (!filter_.ShouldExport(page, record)) return;

    const zur::SchemaManager* manager = &schema_manager_;
    if (record && static_cast<uint8_t>(record->user_data_is_schema_manager) != 0) {
        manager = static_cast<const zur::SchemaManager*>(record->user_data);
    } else if (record && record->user_data) {
        const auto* types = static_cast<const zur_type_system_t*>(record->user_data);
        if (added_type_systems_.find(types) == added_type_systems_.end()) {
            // The host keeps the type system alive while the exporter runs.
            schema_manager_.appendTypeSystem(std::shared_ptr<const zur_type_system_t>(types, [](auto*) {}));
            added_type_systems_.insert(types);
        }
    }

    // Handlers waiting on the strand hold full copies; while a send blocks
    // they would pile up without bound, so stop copying at twice the queue.
    if (pending_.load() >= 2 * capacity_) {
        const uint64_t dropped = backlog_dropped_.fetch_add(1) + 1;
        if (Due(last_backlog_line_))
            zur_log_warning("[Pagora exporter] %zu pages wait for a send in progress; dropping new pages "
                            "(%lu dropped so far)",
                            pending_.load(), static_cast<unsigned long>(dropped));
        return;
    }

    ProcessingBundle bundle;
    bundle.page = std::make_shared<zur::data::DataHolder<zur_data_page_t, unsigned char>>(
        page, static_cast<size_t>(page->page_size));
    bundle.schema_manager = manager;
    auto self = shared_from_this();
    ++pending_;
    try {
        boost::asio::post(strand_, [self, bundle = std::move(bundle)]() mutable {
            self->EnqueueForProcessing(std::move(bundle));
        });
    } catch (...) {
        --pending_;
        throw;
    }
}

void PagoraExporter::EnqueueForProcessing(ProcessingBundle bundle)
{
    --pending_;
    const bool empty = queue_.empty();
    const bool full = queue_.size() >= capacity_;
    stall_detector_.check(full);
    if (full) queue_.pop_front();
    queue_.push_back(std::move(bundle));
    if (empty) TriggerProgress();
}

void PagoraExporter::TriggerProgress()
{
    auto self = shared_from_this();
    boost::asio::post(strand_, [self] { self->ProcessDataPageQueue(); });
}

void PagoraExporter::ProcessDataPageQueue()
{
    if (queue_.empty()) return;
    {
        // Keep the copy alive even if the queue drops the front meanwhile.
        ProcessingBundle front = queue_.front();
        ProcessDataPage(front.page->get(), front.schema_manager);
    }
    queue_.pop_front();
    if (!queue_.empty()) TriggerProgress();
}

void PagoraExporter::ProcessDataPage(const zur_data_page_t* page, const zur::SchemaManager* schema_manager)
{
    SendSchemasToBinaryReceiver(schema_manager);
    SendDataPageToBinaryReceiver(page, schema_manager);
}

std::string PagoraExporter::SendHttpRequest(const std::string& url, std::string_view body,
                                            const std::string& content_type,
                                            const std::map<std::string, std::string>& headers)
{
    try {
        std::unique_ptr<PagoraHttpClient> client = clients_();
        if (!client) throw std::runtime_error("no HTTP client");
        client->WithUnixSocket(endpoint_);
        client->WithConnectTimeout(kRequestTimeoutSeconds);
        client->WithTimeout(kRequestTimeoutSeconds);
        client->SetHeader("Expect", "");
        if (client_buffer_size_ != 0) client->WithBufferSize(static_cast<uint32_t>(client_buffer_size_));
        for (const auto& [name, value] : headers)
            client->SetHeader(name, value);
        return client->Post(url, body, content_type);
    } catch (const std::exception& e) {
        if (Due(last_post_error_)) zur_log_error("[Pagora exporter] method post error: %s", e.what());
        throw;
    }
}

void PagoraExporter::SendSchemasToBinaryReceiver(const zur::SchemaManager* schema_manager)
{
    if (!schema_manager) {
        zur_log_error("[Pagora exporter] schema_manager is null, cannot send schemas to binary receiver");
        return;
    }
    try {
        for (const auto& [id, schema] : schema_manager->getAllLoadedCounterSchemas()) {
            const std::string text = id.str();
            if (sent_counter_schemas_.count(text)) continue;
            json_value_t* value = zur_counters_schema_jsonify(schema);
            if (!value) {
                zur_log_debug("[Pagora exporter] JSON schema is null. Skipping.");
                continue;
            }
            bool empty = false;
            std::string json;
            try {
                json = SchemaJsonText(value, pretty_schemas_, &empty);
            } catch (const std::exception&) {
                json.clear();
            }
            json_value_free(value);
            if (json.empty()) {
                zur_log_error("[Pagora exporter] Failed to serialize JSON schema.");
                continue;
            }
            if (empty) {
                zur_log_debug("[Pagora exporter] Skipping empty counter schema with ID: %s", text.c_str());
                continue;
            }
            try {
                const std::string response =
                    SendHttpRequest(endpoint_ + "/schema/schema_" + text, json, "application/json", {});
                zur_log_debug("[Pagora exporter] DEBUG: Counter schema HTTP response: %s", response.c_str());
                sent_counter_schemas_.insert(text);
            } catch (const std::exception& e) {
                zur_log_error("[Pagora exporter] DEBUG: Failed to send counter schema to binary receiver: %s",
                              e.what());
            }
        }
        for (const auto& [id, schema] : schema_manager->getAllLoadedEventSchemas()) {
            const std::string text = id.str();
            if (sent_event_schemas_.count(text)) continue;
            json_value_t* value = zur_schema_jsonify(schema);
            std::string json;
            try {
                json = SchemaJsonText(value, pretty_schemas_, nullptr);
            } catch (const std::exception&) {
                json.clear();
            }
            json_value_free(value);
            if (json.empty()) continue;
            try {
                const std::string response =
                    SendHttpRequest(endpoint_ + "/schema/schema_" + text, json, "application/json", {});
                zur_log_debug("[Pagora exporter] DEBUG: Event schema HTTP response: %s", response.c_str());
                sent_event_schemas_.insert(text);
            } catch (const std::exception& e) {
                zur_log_error("[Pagora exporter] DEBUG: Failed to send event schema to binary receiver: %s",
                              e.what());
            }
        }
    } catch (const std::exception& e) {
        zur_log_error("[Pagora exporter] Failed to send schemas to binary receiver: %s", e.what());
    }
}

std::string PagoraExporter::CreateBinaryPayloadWithSchemaBlock(const zur_data_page_t* page)
{
    const auto* base = reinterpret_cast<const char*>(page);
    std::string payload(base + ZUR_DATA_PAGE_HEADER_SIZE, base + page->filled_bytes);
    zur_log_debug("[Pagora exporter] Added data page content to payload (size: %zu bytes)", payload.size());
    return payload;
}

bool PagoraExporter::SendViaUDP(const zur_data_page_t* page, const std::string& payload,
                                const std::string& source, const std::string& tag, uint32_t page_type)
{
    if (!udp_) {
        zur_log_error("[Pagora exporter] UDP sender not initialized");
        return false;
    }
    zur_log_debug("[Pagora exporter] Sending data page via UDP: source=%s, tag=%s, size=%zu", source.c_str(),
                  tag.c_str(), payload.size());
    const std::string schema = page_type == ZUR_COUNTERS_BLOCK ? SchemaText(page->schema_id) : std::string();
    if (!udp_->SendDataPage(payload.data(), payload.size(), source, tag, page->first_timestamp,
                            page->last_timestamp, page_type, schema)) {
        zur_log_error("[Pagora exporter] Failed to send data page via UDP");
        return false;
    }
    zur_log_debug("[Pagora exporter] Successfully sent data page via UDP");
    const auto size = static_cast<uint32_t>(payload.size());
    traffic_.add_reading(size);
    traffic_.get_entry(source, tag + "_UDP", std::to_string(payload.size()), dump_interval_)
        ->add_reading(size);
    traffic_.dump_throttled(dump_interval_);
    return true;
}

void PagoraExporter::SendDataPageToBinaryReceiver(const zur_data_page_t* page, const zur::SchemaManager*)
{
    try {
        const std::string source = SourceOf(page);
        const std::string tag = Bounded(page->source_tag, sizeof page->source_tag);
        const uint32_t type = PageType(page);
        const std::string url = endpoint_ + "/data/" + source + "/" + tag;
        const std::string payload = CreateBinaryPayloadWithSchemaBlock(page);
        if (udp_) {
            if (SendViaUDP(page, payload, source, tag, type)) return;
            zur_log_warning("[Pagora exporter] UDP transmission failed, falling back to HTTP");
        }
        std::map<std::string, std::string> headers;
        headers["x-start-timestamp"] = std::to_string(page->first_timestamp);
        headers["x-end-timestamp"] = std::to_string(page->last_timestamp);
        headers["x-page-type"] = std::to_string(type);
        if (Due(last_page_type_line_))
            zur_log_info("[Pagora exporter] Added page type header: x-page-type: %s",
                         headers["x-page-type"].c_str());
        if (type == ZUR_COUNTERS_BLOCK) {
            headers["x-counter-schema-id"] = SchemaText(page->schema_id);
            if (Due(last_counter_id_line_))
                zur_log_info("[Pagora exporter] Added counters schema ID header: x-counter-schema-id: %s",
                             headers["x-counter-schema-id"].c_str());
        } else if (type == ZUR_SCHEMAS_BLOCK) {
            std::string id;
            if (FirstEventSchemaId(page, id)) {
                headers["x-event-schema-id"] = id;
                zur_log_info("[Pagora exporter] Added event schema ID header: x-event-schema-id: %s",
                             id.c_str());
            }
        }
        if (Due(last_sending_line_))
            zur_log_info("[Pagora exporter] Sending data page to binary receiver: %s (size: %zu bytes)",
                         zur_url_display_form(url).c_str(), payload.size());
        try {
            const std::string response = SendHttpRequest(url, payload, "application/octet-stream", headers);
            // Only what a receiver answered with a 2xx counts as sent.
            const auto size = static_cast<uint32_t>(payload.size());
            traffic_.add_reading(size);
            traffic_.get_entry(source, tag, std::to_string(payload.size()), dump_interval_)
                ->add_reading(size);
            traffic_.dump_throttled(dump_interval_);
            resend_count_ = 0;
            HandlePageResponse(response);
        } catch (const yrn::http::ErrorBadRequest& e) {
            HandleRejectedPage(e.what());
        }
    } catch (const std::exception& e) {
        if (Due(last_send_failed_line_))
            zur_log_error("[Pagora exporter] Failed to send binary data to receiver: %s", e.what());
    }
}

void PagoraExporter::ResendSchemas()
{
    sent_counter_schemas_.clear();
    sent_event_schemas_.clear();
    SendSchemasToBinaryReceiver(&schema_manager_);
}

void PagoraExporter::HandlePageResponse(const std::string& response)
{
    if (response.empty()) return;
    auto parsed = zur::json::TryParse(response);
    if (!parsed) {
        zur_log_debug("[Pagora exporter] Response is not JSON (expected): %s", response.c_str());
        return;
    }
    if (!parsed->is_object()) return;
    const auto member = parsed->find("missing_initial_data");
    if (member == parsed->end()) return;
    if (!member->is_array()) throw std::runtime_error("missing_initial_data is not a list of texts");
    std::vector<std::string> items;
    std::string joined;
    for (const auto& item : *member) {
        if (!item.is_string()) throw std::runtime_error("missing_initial_data is not a list of texts");
        items.push_back(item.get<std::string>());
        if (!joined.empty()) joined += ", ";
        joined += items.back();
    }
    zur_log_info("[Pagora exporter] Receiver reported missing initial data: %s", joined.c_str());
    for (const auto& item : items) {
        if (item == "schemas") {
            zur_log_info("[Pagora exporter] Re-sending schemas to receiver");
            ResendSchemas();
        } else if (item == "labels") {
            if (!labels_file_path_.empty()) {
                zur_log_info("[Pagora exporter] Re-sending labels file to receiver: %s",
                             labels_file_path_.c_str());
                SendLabelsFileToBinaryReceiver(labels_file_path_);
            } else {
                zur_log_info(
                    "[Pagora exporter] Labels file not configured in exporter - cannot provide labels");
            }
        } else if (item == "ibnetdiscover") {
            zur_log_info("[Pagora exporter] Re-sending ibnetdiscover file to receiver");
            SendIBNetDiscoverFileIfConfigured();
        }
    }
    zur_log_info("[Pagora exporter] Successfully sent missing initial data to receiver");
}

void PagoraExporter::HandleRejectedPage(const std::string& error)
{
    if (error.find(kMissingSchemaText) == std::string::npos) {
        zur_log_error("[Pagora exporter] Bad request while sending data page: %s", error.c_str());
        return;
    }
    zur_log_info("[Pagora exporter] Could not parse payload due to missing schema (error: '%s')",
                 error.c_str());
    if (resend_count_ > 2) {
        zur_log_error("[Pagora exporter] Too many consecutive schema resends (%d). Skipping schema resend to "
                      "avoid overload.",
                      resend_count_);
        return;
    }
    zur_log_info("[Pagora exporter] Sending schemas again (resend count: %d)", resend_count_ + 1);
    ResendSchemas();
    ++resend_count_;
}

} // namespace zur::exporter
