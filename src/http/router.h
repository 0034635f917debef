#pragma once

// Decides which function serves each parsed request and builds the response.
// Exact routes (path and verb) are found by two hash lookups; prefix
// patterns ending in "/*" are scanned in registration order only when the
// exact lookup misses; `unknown_target_handler` serves what nothing else
// takes.
//
// Threads: handle() runs concurrently on every thread of the server's
// io_context and takes no lock: it reads a snapshot of the route table.
// Registrations may come from any thread, also while requests are served
// and from inside a request function; each publishes a new table. Set
// `unknown_target_handler` before the server starts.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/http/verb.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/buffers_generator.h"
#include "http/http_error.h"
#include "http/http_handler.h"
#include "http/http_parameter.h"
#include "http/request_cancellation.h"
#include "http/trusted_proxies.h"

namespace yrn::http {

// One request as request functions see it; lives for one call of
// Router::handle.
struct RouterRequest {
    std::string path;      // the target before its first '?', not decoded
    std::string client_id; // see Router::getClientId
    std::string method;    // standard verb name, else the text received
    const std::string& body;
    Parameters parameters; // the query, in target order
    Parameters headers;    // every header field, in received order
    int version = 11;      // 10 * major + minor
    bool keep_alive = true;
    RawWriter writer;
    std::shared_ptr<RequestCancellation> cancellation;
};

// Writes the body into the stream and response directives into the list;
// the Router builds the response.
using RouteHandler = std::function<void(const RouterRequest&, std::ostream&, Parameters&)>;
// Builds its own response.
using StreamingRouteHandler = std::function<BuffersGenerator(const RouterRequest&)>;

// The product name and release of the Server header, such as "Telvane/1.7.0".
const std::string& ServerHeaderValue();

// The error response of `error` for a request of `version` (10 * major +
// minor) and keep-alive state; no body, Content-Type or Content-Length for a
// 204.
BuffersGenerator makeErrorResponse(unsigned version, bool keep_alive, const GenericError& error);

class Router : public Handler<boost::asio::local::stream_protocol>, public Handler<boost::asio::ip::tcp> {
public:
    using Request = RouterRequest;
    using verb = boost::beast::http::verb;
    using VerbMap = std::unordered_map<verb, StreamingRouteHandler>;

    struct PatternHandler {
        std::string pattern;
        VerbMap handlers;
    };

    // How a path and verb would be routed, apart from the unknown-target
    // function.
    enum class Match { kFound, kMethodNotAllowed, kNotFound };

    // Reads the trusted-proxy setting (see TrustedProxies).
    Router();
    explicit Router(TrustedProxies trusted_proxies);
    ~Router() override = default;

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Adds an exact route unless the path already has one for the verb (the
    // first registration wins). True when this call added it.
    bool registerHandler(const std::string& path, verb method, RouteHandler handler);
    // Removes the exact route of the path and verb; true when there was one.
    bool unregisterHandler(const std::string& path, verb method);

    void registerPatternHandler(const std::string& pattern, const std::vector<verb>& methods,
                                RouteHandler handler);
    void registerPatternHandler(const std::string& pattern, verb method, RouteHandler handler);
    void registerPatternHandler(const std::string& pattern, verb method, StreamingRouteHandler handler);

    StreamingRouteHandler wrapRequestHandler(RouteHandler handler) const;

    BuffersGenerator handle(const RequestMessage& request, const boost::asio::ip::tcp::endpoint& peer,
                            RawWriter writer, std::shared_ptr<RequestCancellation> cancellation) override;
    BuffersGenerator handle(const RequestMessage& request,
                            const boost::asio::local::stream_protocol::endpoint& peer, RawWriter writer,
                            std::shared_ptr<RequestCancellation> cancellation) override;

    bool matchesPattern(const std::string& pattern, const std::string& target) const;
    Match match(const std::string& path, verb method) const;

    // The "X-Forwarded-For" identity (first address, ':', "X-Forwarded-Port")
    // when the request has a non-empty one, else `peer`. handle() asks it
    // only for trusted peers.
    static std::string getClientId(const RequestMessage& request, const std::string& peer);

    BuffersGenerator executeHandlerAndBuildResponse(const Request& request,
                                                    const RouteHandler& handler) const;
    BuffersGenerator createErrorResponse(const Request& request, const GenericError& error) const;

    // Serves what no route takes; empty: 404 and 405 error responses.
    StreamingRouteHandler unknown_target_handler;

private:
    struct RouteTable {
        std::unordered_map<std::string, VerbMap> routes_;
        std::vector<PatternHandler> pattern_handlers_;
    };

    // Copies the table, lets `change` edit the copy and publishes it; true
    // when `change` says it changed something.
    template <class Change> bool update(Change&& change);

    BuffersGenerator route(const RequestMessage& message, std::string client_id, RawWriter writer,
                           std::shared_ptr<RequestCancellation> cancellation);

    std::atomic<std::shared_ptr<const RouteTable>> table_;
    std::mutex write_mutex_; // serializes writers only
    TrustedProxies trusted_proxies_;
};

} // namespace yrn::http
