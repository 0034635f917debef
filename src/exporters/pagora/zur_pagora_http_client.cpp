#include "exporters/pagora/zur_pagora_http_client.h"

#include "http/http_client.h"

namespace zur::exporter {

PagoraClientFactory ShippedClientFactory()
{
    return [] {
        zur::http::Client::WarnNothingIsSent("page forwarding over HTTP", "http-exporter-endpoint");
        return std::make_unique<PagoraClientAdapter<zur::http::Client>>();
    };
}

} // namespace zur::exporter
