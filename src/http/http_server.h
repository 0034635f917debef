#pragma once

// The registry of the HTTP API service: every handler object it owns is an
// exact route of the Server's Router and a line of the help page at
// "/management/help"; requests that match no route reach the dynamic
// endpoint, where a registered object may create a new handler object.
//
// Any thread may register and unregister, also from inside a request
// function. Objects are shared: a request that runs an object's function
// keeps it alive, so unregistering never frees an object in use.

#include <list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "http/http_request_handler_interface.h"
#include "http/http_server_help.h"
#include "http/server.h"

namespace yrn::http {

class HTTPServer {
public:
    static const std::string management_help_path_;

    explicit HTTPServer(Server& server);
    // Removes the routes of every owned object and releases them.
    ~HTTPServer();

    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Takes ownership when it succeeds; when the object's EndPoint(),
    // Method(), Handler() or Description() throws, the exception passes on,
    // nothing is registered and the caller keeps the object.
    void RegisterOwnedHandler(HTTPRequestHandlerInterface* handler);
    // Removes the object's route and help line and releases it (it is
    // deleted once no request uses it). Unknown objects are ignored.
    void UnregisterOwnedHandler(HTTPRequestHandlerInterface* handler);

    // The dynamic endpoint: serves what no route takes.
    void HandleRequest(const Router::Request& request, std::ostream& body, Parameters& parameters);
    void SetDynamicEndpoint();
    void ShowHelp(std::ostream& out) const;

private:
    struct Owned {
        std::shared_ptr<HTTPRequestHandlerInterface> object;
        std::string endpoint;
        boost::beast::http::verb method;
        std::string option; // the help line's option text
        bool has_route;     // this object's function is the route of endpoint and method
        RouteHandler function;
    };

    bool install_route(const std::shared_ptr<HTTPRequestHandlerInterface>& object,
                       const std::string& endpoint, boost::beast::http::verb method, RouteHandler handler);

    Server& server_;
    std::mutex mutex_;
    std::list<Owned> owned_handlers_;
    std::shared_ptr<HTTPServerHelp> help_;
};

} // namespace yrn::http
