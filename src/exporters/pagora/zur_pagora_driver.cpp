#include "exporters/pagora/zur_pagora_driver.h"

#include "common/zur_log.h"
#include "common/zur_thread_name.h"

namespace zur::exporter {

namespace {

size_t ThreadCount(uint64_t configured)
{
    if (configured == 0) {
        zur_log_warning("[Pagora exporter] http-exporter-threads 0 would never send; using 1 thread");
        return 1;
    }
    return static_cast<size_t>(configured);
}

} // namespace

PagoraExporterDriver::PagoraExporterDriver(const PagoraExporter::Config& config, PagoraClientFactory clients)
    : io_(std::make_unique<boost::asio::io_context>()), threads_(std::make_unique<boost::thread_group>()),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          boost::asio::make_work_guard(*io_))),
      exporter_(PagoraExporter::Create(*io_, config, std::move(clients))),
      thread_count_(ThreadCount(config.threads))
{
}

PagoraExporterDriver::~PagoraExporterDriver()
{
    if (running_) Stop();
    exporter_.reset();
    work_.reset();
    threads_.reset();
    // Handlers still queued are destroyed unrun, dropping their references,
    // so the exporter is gone once the context is.
    io_.reset();
}

void PagoraExporterDriver::Run(size_t index)
{
    zur_set_thread_name("http_pg_exp_%zu", index);
    try {
        io_->run();
        zur_log_info("[Pagora exporter] service ending a processing thread, reason: normal shutdown");
    } catch (const std::exception& e) {
        zur_log_info("[Pagora exporter] service ending a processing thread, reason: %s", e.what());
    }
}

void PagoraExporterDriver::Start()
{
    running_ = true;
    for (size_t i = 0; i < thread_count_; ++i)
        threads_->create_thread([this, i] { Run(i); });
    exporter_->Start();
}

void PagoraExporterDriver::Stop()
{
    exporter_->Stop();
    io_->stop();
    threads_->join_all();
    running_ = false;
}

} // namespace zur::exporter
