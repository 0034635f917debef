#pragma once

// The handler object a user hands to the HTTP API service: it serves one
// exact path with one method, and may offer new handler objects for
// requests that matched no route. Created with `new` by its user; the
// service owns it from registration on and deletes it through the virtual
// destructor, after the last request that uses it has ended.

#include <boost/beast/http/verb.hpp>
#include <mutex>
#include <string>

#include "http/router.h"

namespace yrn::http {

class HTTPRequestHandlerInterface {
public:
    virtual ~HTTPRequestHandlerInterface() = default;

    virtual boost::beast::http::verb Method() const { return method_; }
    virtual std::string EndPoint() const { return endpoint_; }
    // Serves requests to EndPoint() with Method(); may capture the object.
    virtual RouteHandler Handler() = 0;
    // Serves the first request of an object made by
    // CreateHandlerForUnknownRequest.
    virtual RouteHandler UnknownHandler() { return {}; }
    // A new object (owned by the caller) for a request that matched no
    // route, or null.
    virtual HTTPRequestHandlerInterface* CreateHandlerForUnknownRequest(const std::string& endpoint,
                                                                        const std::string& target,
                                                                        boost::beast::http::verb method);
    virtual std::string Description() const { return EndPoint() + " description"; }

protected:
    HTTPRequestHandlerInterface() = default;
    HTTPRequestHandlerInterface(std::string endpoint, boost::beast::http::verb method)
        : endpoint_(std::move(endpoint)), method_(method)
    {
    }

    // For subclasses: their request functions lock it so that one object
    // serves one request at a time. The interface never locks it.
    std::mutex mutex_;
    std::string endpoint_;
    boost::beast::http::verb method_ = boost::beast::http::verb::get;
};

} // namespace yrn::http
