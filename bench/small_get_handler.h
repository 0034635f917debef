#pragma once

// The small GET of the HTTP wrk benchmarks: a fixed 16-byte JSON body, the
// reference rate other request paths are compared against.

#include "http/http_request_handler_interface.h"

namespace zur::bench {

class SmallGet : public yrn::http::HTTPRequestHandlerInterface {
public:
    SmallGet() : HTTPRequestHandlerInterface("/bench", boost::beast::http::verb::get) {}
    yrn::http::RouteHandler Handler() override
    {
        return [](const yrn::http::Router::Request&, std::ostream& out, yrn::http::Parameters&) {
            out << "{\"status\": \"ok\"}";
        };
    }
};

} // namespace zur::bench
