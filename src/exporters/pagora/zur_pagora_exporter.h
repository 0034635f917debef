#pragma once

// The page-forwarding exporter. The host's thread filters each page, picks
// the schema manager that describes it, copies it and posts the copy to a
// strand of the driver's I/O context; everything after that (the bounded
// intake queue, the stall detector, schema and page requests, UDP
// datagrams, traffic accounting) runs on that strand only, so it takes no
// lock. Start runs the labels/topology step on the host's thread with
// clients of its own. Created as a shared object: posted work holds a
// shared reference, so the exporter outlives every handler still queued.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/zur_dict.h"
#include "data/zur_data_holder.h"
#include "data/zur_data_page.h"
#include "data/zur_data_page_filter.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_schema_manager.h"
#include "device/zur_traffic_monitor.h"
#include "exporters/pagora/zur_pagora_http_client.h"
#include "exporters/pagora/zur_pagora_side_files.h"
#include "exporters/pagora/zur_stall_detector.h"
#include "exporters/pagora/zur_udp_sender.h"

namespace zur::exporter {

class PagoraExporter : public std::enable_shared_from_this<PagoraExporter> {
public:
    struct Config {
        // Reads every key from the options, then the environment ("ZUR_"
        // prefix), then the default.
        explicit Config(const zur_custom_options* options);
        bool IsConfigured() const { return !endpoint.empty(); }

        std::string endpoint;
        uint64_t queue_size = 1024;
        uint64_t threads = 1;
        uint64_t client_buffer_size = 16777216;
        int32_t dump_interval = 10;
        bool pretty_schemas = true;
        bool show_all_entries_on_dump = false;
        std::string allowed_tags, excluded_tags, allowed_scope, excluded_scope, scope_file,
            excluded_scope_file, allowed_types, excluded_types;
        bool enable_type_filter_cache = false;
        std::string labels_file_path;
        std::string ibnetdiscover_file_path;
        bool generate_ibnetdiscover_runtime = false;
        bool use_udp_payload = false;
        std::string udp_host = "127.0.0.1";
        int32_t udp_port = 9999;
        int32_t udp_max_packet_size = 65507;
        int32_t udp_retry_attempts = 3;
        bool udp_enable_fragmentation = false;
    };

    struct ProcessingBundle {
        std::shared_ptr<const zur::data::DataHolder<zur_data_page_t, unsigned char>> page;
        const zur::SchemaManager* schema_manager = nullptr;
    };

    // Seconds given to both client time-outs.
    static constexpr int64_t kRequestTimeoutSeconds = 30;

    // Throws when the UDP sender cannot be built. `clock` drives the
    // 10-second limits of the log lines (real time by default).
    static std::shared_ptr<PagoraExporter>
    Create(boost::asio::io_context& io, const Config& config,
           PagoraClientFactory clients = ShippedClientFactory(),
           zur::data::StallDetector::Clock clock = &zur::data::StallDetector::RealTimeMicros);
    ~PagoraExporter();
    PagoraExporter(const PagoraExporter&) = delete;
    PagoraExporter& operator=(const PagoraExporter&) = delete;

    // Host thread.
    void Start();
    void Stop() {}
    // Throws when the schema append or the post fails; the page is then not
    // queued.
    void OnDataPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* record);

    // Strand only.
    void EnqueueForProcessing(ProcessingBundle bundle);
    void TriggerProgress();
    void ProcessDataPageQueue();
    void ProcessDataPage(const zur_data_page_t* page, const zur::SchemaManager* schema_manager);
    void SendSchemasToBinaryReceiver(const zur::SchemaManager* schema_manager);
    void SendDataPageToBinaryReceiver(const zur_data_page_t* page, const zur::SchemaManager* schema_manager);
    bool SendViaUDP(const zur_data_page_t* page, const std::string& payload, const std::string& source,
                    const std::string& tag, uint32_t page_type);
    std::string CreateBinaryPayloadWithSchemaBlock(const zur_data_page_t* page);

    // Any thread: a fresh client per request; rethrows its failure.
    std::string SendHttpRequest(const std::string& url, std::string_view body,
                                const std::string& content_type,
                                const std::map<std::string, std::string>& headers);

    // The labels/topology step, from Start (host thread) and from a
    // receiver's request (strand). Never throw.
    void SendLabelsFileToBinaryReceiver(const std::string& path);
    void SendIBNetDiscoverFileIfConfigured();

    // For diagnostics and tests (any thread).
    uint64_t BacklogDropped() const { return backlog_dropped_.load(); }
    size_t PendingCopies() const { return pending_.load(); }
    const UdpSender* Udp() const { return udp_.get(); }

private:
    PagoraExporter(boost::asio::io_context& io, const Config& config, PagoraClientFactory clients,
                   zur::data::StallDetector::Clock clock);
    bool Due(std::atomic<uint64_t>& last);
    void HandlePageResponse(const std::string& response);
    void HandleRejectedPage(const std::string& error);
    void ResendSchemas();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::string endpoint_;
    uint64_t client_buffer_size_;
    bool pretty_schemas_;
    int32_t dump_interval_;
    DataPageFilter filter_;
    std::string labels_file_path_;
    std::string ibnetdiscover_file_path_;
    bool generate_ibnetdiscover_runtime_;
    zur::SchemaManager schema_manager_;
    std::unordered_set<const zur_type_system_t*> added_type_systems_;
    std::set<std::string> sent_counter_schemas_;
    std::set<std::string> sent_event_schemas_;
    size_t capacity_;
    std::deque<ProcessingBundle> queue_;
    zur::data::StallDetector stall_detector_;
    TrafficMonitor traffic_;
    std::unique_ptr<UdpSender> udp_;

    PagoraClientFactory clients_;
    zur::data::StallDetector::Clock clock_;
    int resend_count_ = 0;
    // Copies posted by the host and not yet taken into the queue.
    std::atomic<size_t> pending_{0};
    std::atomic<uint64_t> backlog_dropped_{0};
    std::atomic<uint64_t> last_backlog_line_{0};
    // Last emission of each rate-limited line.
    std::atomic<uint64_t> last_post_error_{0};
    std::atomic<uint64_t> last_page_type_line_{0};
    std::atomic<uint64_t> last_counter_id_line_{0};
    std::atomic<uint64_t> last_sending_line_{0};
    std::atomic<uint64_t> last_send_failed_line_{0};
    // Labels and topology files; removes its folder when destroyed.
    std::unique_ptr<PagoraSideFiles> side_files_;
};

} // namespace zur::exporter
