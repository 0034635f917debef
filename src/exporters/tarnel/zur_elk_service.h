#pragma once

// The Elasticsearch exporter's service (owns the bulk writer) and its
// outbound worker: a bounded queue of document batches drained by one
// thread into a sink. Submit runs on the page-feeding thread and never
// waits for the network; the sink runs on the worker's thread alone.

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/zur_data_page.h"
#include "data/zur_type_system.h"
#include "exporters/tarnel/zur_elk_writer.h"

namespace zur::exporter {

using DocumentBatch = std::vector<std::string>;

class ElkService {
public:
    struct Config {
        std::string node_tag;
        std::string url;
        int64_t bulk = 300;
        int64_t min_reconnect = 10;
        int64_t max_reconnect = 600;
        bool IsConfigured() const { return !url.empty(); }
    };

    explicit ElkService(const Config& config);

    bool Start() { return writer_->start(); }
    void Stop() { writer_->stop(); }
    void RequestStop() { writer_->request_stop(); }
    bool OnDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system);
    bool OnDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system,
                    const std::string& node_tag);
    void Submit(DocumentBatch batch) { writer_->submit(std::move(batch)); }

    ElkWriter& writer() { return *writer_; }

private:
    std::unique_ptr<ElkWriter> writer_;
};

class OutboundWorker {
public:
    using Sink = std::function<void(DocumentBatch)>;
    using StartAction = std::function<void()>;

    OutboundWorker(Sink sink, uint64_t capacity, StartAction on_start);
    // Stops and joins the thread; batches still queued are not sent.
    ~OutboundWorker();
    OutboundWorker(const OutboundWorker&) = delete;
    OutboundWorker& operator=(const OutboundWorker&) = delete;

    void Submit(DocumentBatch batch);
    uint64_t dropped() const;
    size_t queued() const;
    // True once the destructor has asked the thread to end.
    bool stopping() const;

private:
    void Run();

    Sink sink_;
    StartAction on_start_;
    uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<DocumentBatch> queue_;
    bool stop_ = false;
    uint64_t dropped_ = 0;
    std::thread thread_;
};

} // namespace zur::exporter
