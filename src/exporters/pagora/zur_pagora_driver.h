#pragma once

// The handle the page-forwarding plug-in hands to the manager: an I/O
// context with its worker threads and the exporter that runs on it. The
// host's thread calls every method; the workers only run the context.

#include <stddef.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>
#include <memory>

#include "exporters/pagora/zur_pagora_exporter.h"

namespace zur::exporter {

class PagoraExporterDriver {
public:
    // Throws when the exporter cannot be built.
    PagoraExporterDriver(const PagoraExporter::Config& config,
                         PagoraClientFactory clients = ShippedClientFactory());
    // Stops and joins first when stop was not called.
    ~PagoraExporterDriver();
    PagoraExporterDriver(const PagoraExporterDriver&) = delete;
    PagoraExporterDriver& operator=(const PagoraExporterDriver&) = delete;

    // Starts the workers, then runs the exporter's start actions once.
    void Start();
    void Stop();

    PagoraExporter& exporter() { return *exporter_; }
    boost::asio::io_context& io() { return *io_; }

private:
    void Run(size_t index);

    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<boost::thread_group> threads_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::shared_ptr<PagoraExporter> exporter_;
    size_t thread_count_;
    bool running_ = false;
};

} // namespace zur::exporter
