/*
 * Keeps three things in step: the list of owned handler objects, their routes in the Router and
 * their lines on the help page. Registering reads an object's properties first and then, under
 * mutex_, installs the route and records the object; unregistering undoes this and may pass the
 * route to another object. An unmatched request arrives through unknown_target_handler in
 * HandleRequest, which lets the objects create a new one, registers it and runs its
 * UnknownHandler(). The objects' virtual functions are called without mutex_, since they may call
 * back in here.
 */
#include "http/http_server.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "common/zur_log.h"

namespace yrn::http {

namespace {

namespace bhttp = boost::beast::http;

// Gives for example "- GET /management/help". The text is also the key of the help line, so
// objects with equal method and path share one line.
std::string OptionText(bhttp::verb method, const std::string& endpoint)
{
    const auto name = bhttp::to_string(method);
    return "- " + std::string(name.data(), name.size()) + " " + endpoint;
}

} // namespace

const std::string HTTPServer::management_help_path_ = "/management/help";

HTTPServer::HTTPServer(Server& server)
    : server_(server),
      help_(std::make_shared<HTTPServerHelp>("zur HTTP server", "zur HTTP API Available endpoints:"))
{
    help_->addOption(OptionText(bhttp::verb::get, management_help_path_), "This help page");
    // The route captures its own share of the help object, not this, so it stays usable
    // independently of the registry's lifetime.
    server_.router.registerHandler(
        management_help_path_, bhttp::verb::get,
        [help = help_](const Router::Request&, std::ostream& body, Parameters&) { help->printHelp(body); });
    SetDynamicEndpoint();
}

HTTPServer::~HTTPServer()
{
    // Declared outside the locked scope so that the objects are destroyed after mutex_ is
    // released; a destructor that called back in under the lock would deadlock.
    std::vector<std::shared_ptr<HTTPRequestHandlerInterface>> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& owned : owned_handlers_) {
            // An object without has_route must not unregister, or it would take away a route that
            // is not its own. The object is still held by the list here, so dropping the route's
            // share cannot delete it under the lock.
            if (owned.has_route) server_.router.unregisterHandler(owned.endpoint, owned.method);
            released.push_back(std::move(owned.object));
        }
        owned_handlers_.clear();
    }
    // The server is stopped by now; the dynamic endpoint must not outlive us.
    server_.router.unknown_target_handler = nullptr;
}

bool HTTPServer::install_route(const std::shared_ptr<HTTPRequestHandlerInterface>& object,
                               const std::string& endpoint, bhttp::verb method, RouteHandler handler)
{
    // The route holds the object: a request running it keeps it alive after
    // it was unregistered.
    return server_.router.registerHandler(
        endpoint, method,
        [object, handler = std::move(handler)](const Router::Request& request, std::ostream& body,
                                               Parameters& parameters) {
            handler(request, body, parameters);
        });
}

void HTTPServer::RegisterOwnedHandler(HTTPRequestHandlerInterface* handler)
{
    if (!handler) throw std::invalid_argument("null handler object");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& owned : owned_handlers_)
            if (owned.object.get() == handler) return;
    }
    // Asked before anything changes, and without our lock (the object may
    // call back into the service): a throw leaves the object to the caller.
    std::string endpoint = handler->EndPoint();
    const bhttp::verb method = handler->Method();
    RouteHandler function = handler->Handler();
    const std::string description = handler->Description();

    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because another thread may have registered the object while the lock was open.
    // A second shared_ptr made from the same raw pointer would delete the object twice.
    for (const auto& owned : owned_handlers_)
        if (owned.object.get() == handler) return;
    std::shared_ptr<HTTPRequestHandlerInterface> object(handler);
    // A false result does not end the registration: the object stays listed with its help line and
    // can inherit the route later. The function is passed as a copy because the list entry keeps
    // the original for that case.
    const bool has_route = install_route(object, endpoint, method, function);
    std::string option = OptionText(method, endpoint);
    help_->addOption(option, description);
    owned_handlers_.push_back(Owned{std::move(object), std::move(endpoint), method, std::move(option),
                                    has_route, std::move(function)});
}

void HTTPServer::UnregisterOwnedHandler(HTTPRequestHandlerInterface* handler)
{
    std::vector<std::shared_ptr<HTTPRequestHandlerInterface>> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = owned_handlers_.begin(); it != owned_handlers_.end();) {
            if (it->object.get() != handler) {
                ++it;
                continue;
            }
            // Moved out and erased before the searches below, so the leaving object is not found
            // as its own successor.
            Owned gone = std::move(*it);
            it = owned_handlers_.erase(it);
            // With two objects for GET on "/a", removing the first keeps the shared line "- GET
            // /a"; removing the second drops it.
            bool option_in_use = false;
            for (const auto& other : owned_handlers_)
                if (other.option == gone.option) option_in_use = true;
            if (!option_in_use) help_->removeOption(gone.option);
            if (gone.has_route) {
                // The old route goes first, so that path and method are free when install_route is
                // called for the successor.
                server_.router.unregisterHandler(gone.endpoint, gone.method);
                // Another object registered for the same path and method
                // takes the route over, so its help line keeps serving.
                for (auto& other : owned_handlers_) {
                    if (other.endpoint == gone.endpoint && other.method == gone.method) {
                        // Uses the function saved at registration, so Handler() is not called
                        // under the lock. The first match in registration order is the one tried.
                        other.has_route =
                            install_route(other.object, other.endpoint, other.method, other.function);
                        break;
                    }
                }
            }
            released.push_back(std::move(gone.object));
        }
    }
    // Deleted here, outside the lock, unless a running request still holds it.
}

void HTTPServer::HandleRequest(const Router::Request& request, std::ostream& body, Parameters& parameters)
{
    // A method name Beast does not know becomes verb::unknown, so the comparison below is made on
    // the text of the method instead.
    const bhttp::verb method = bhttp::string_to_verb(request.method);
    std::vector<std::shared_ptr<HTTPRequestHandlerInterface>> objects;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        objects.reserve(owned_handlers_.size());
        for (const auto& owned : owned_handlers_) {
            // An object already registered for this very path and method is not asked to create
            // another. The rest are copied as shared pointers, which keeps them alive once the
            // lock is gone.
            if (owned.endpoint == request.path && bhttp::to_string(owned.method) == request.method) {
                zur_log_debug("[zur HTTP server] http request handler from %s to target: %s\nmethod: %s\n "
                              "request:%.16s has been already registered",
                              request.client_id.c_str(), request.path.c_str(), request.method.c_str(),
                              request.body.c_str());
                continue;
            }
            objects.push_back(owned.object);
        }
    }
    // Asked without our lock: an object may register from inside.
    std::unique_ptr<HTTPRequestHandlerInterface> created;
    // Objects are asked in registration order and the first non-null answer wins; the unique_ptr
    // owns it until registration succeeds.
    for (const auto& object : objects) {
        created.reset(object->CreateHandlerForUnknownRequest(request.path, request.path, method));
        if (created) break;
    }
    if (!created) {
        // Nothing serves this request: answer as a bare Router would.
        if (server_.router.match(request.path, method) == Router::Match::kMethodNotAllowed)
            throw ErrorMethodNotAllowed("Unsupported API method");
        throw ErrorNotFound("Unsupported API end point");
    }
    // Release comes after registration: if this throws, created still owns the new object and
    // deletes it.
    RegisterOwnedHandler(created.get());
    HTTPRequestHandlerInterface* raw = created.release();
    // The raw pointer is only compared, not dereferenced, since another thread may already have
    // unregistered and deleted the object. Once found, keep holds it until the request has ended.
    std::shared_ptr<HTTPRequestHandlerInterface> keep;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& owned : owned_handlers_)
            if (owned.object.get() == raw) keep = owned.object;
    }
    if (!keep) throw ErrorNotFound("Unsupported API end point"); // unregistered meanwhile
    // This serves the creating request alone; once the route is installed, later requests run the
    // function from Handler(). Being declared after keep, it is destroyed before the object it may
    // capture.
    RouteHandler function = keep->UnknownHandler();
    function(request, body, parameters); // empty: std::bad_function_call, a 500
}

void HTTPServer::SetDynamicEndpoint()
{
    // The lambda holds a bare this, which is why the destructor has to clear
    // unknown_target_handler.
    server_.router.unknown_target_handler = server_.router.wrapRequestHandler(
        [this](const Router::Request& request, std::ostream& body, Parameters& parameters) {
            zur_log_debug("[zur HTTP server] HandleRequest from %s to target: %s\nmethod: %s\n request:%.16s",
                          request.client_id.c_str(), request.path.c_str(), request.method.c_str(),
                          request.body.c_str());
            HandleRequest(request, body, parameters);
        });
}

void HTTPServer::ShowHelp(std::ostream& out) const
{
    help_->printHelp(out);
}

} // namespace yrn::http
