#include "exporters/tarnel/zur_elk_service.h"

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_url_display.h"

namespace zur::exporter {

ElkService::ElkService(const Config& config)
    : writer_(std::make_unique<ElkWriter>(config.node_tag, config.url, config.bulk, config.min_reconnect,
                                          config.max_reconnect))
{
    zur_log_info("[tarnel exporter]   node tag        : %s", config.node_tag.c_str());
    zur_log_info("[tarnel exporter]   elk url         : %s", zur_url_display_form(config.url).c_str());
    zur_log_info("[tarnel exporter]   elk bulk size   : %ld", static_cast<long>(config.bulk));
}

bool ElkService::OnDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system)
{
    return OnDataPage(page, type_system, writer_->node_tag());
}

bool ElkService::OnDataPage(const zur_data_page_t* page, const zur_type_system_t* type_system,
                            const std::string& node_tag)
{
    if (!type_system) {
        zur_log_debug("[tarnel exporter] skipped page export as no schema is available");
        return true;
    }
    writer_->submit(writer_->serialize(page, type_system, node_tag));
    return true;
}

OutboundWorker::OutboundWorker(Sink sink, uint64_t capacity, StartAction on_start)
    : sink_(std::move(sink)), on_start_(std::move(on_start)), capacity_(capacity)
{
    thread_ = std::thread([this] { Run(); });
}

OutboundWorker::~OutboundWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void OutboundWorker::Submit(DocumentBatch batch)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.size() < capacity_) {
        queue_.push_back(std::move(batch));
        lock.unlock();
        cv_.notify_one();
        return;
    }
    const uint64_t before = dropped_++;
    if (before % 1000 == 0) {
        zur_log_warning("[exporter adapter] outbound queue full (%zu); %lu batches dropped",
                        static_cast<size_t>(capacity_), static_cast<unsigned long>(dropped_));
    }
}

uint64_t OutboundWorker::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

size_t OutboundWorker::queued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

bool OutboundWorker::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void OutboundWorker::Run()
{
    static zur::common::RateLimit send_failed;
    static zur::common::RateLimit send_failed_other;
    if (on_start_) {
        try {
            on_start_();
        } catch (const std::exception& e) {
            zur_log_error("[outbound worker] on_start failed: %s", e.what());
        } catch (...) {
            zur_log_error("[outbound worker] on_start failed with a non-standard exception");
        }
    }
    for (;;) {
        DocumentBatch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_) return;
            while (queue_.empty()) {
                cv_.wait(lock);
                if (stop_) return;
            }
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            sink_(std::move(batch));
        } catch (const std::exception& e) {
            if (send_failed.Pass(ZUR_LOG_LEVEL_ERROR))
                zur_log_error("[outbound worker] send failed, batch dropped: %s", e.what());
        } catch (...) {
            if (send_failed_other.Pass(ZUR_LOG_LEVEL_ERROR))
                zur_log_error("[outbound worker] send failed with a non-standard exception, batch dropped");
        }
    }
}

} // namespace zur::exporter
