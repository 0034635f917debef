#include "exporters/pagora/zur_pagora_http_client.h"

#include "http/http_client.h"

namespace zur::exporter {

PagoraClientFactory ShippedClientFactory()
{
    return [] { return std::make_unique<PagoraClientAdapter<zur::http::Client>>(); };
}

} // namespace zur::exporter
