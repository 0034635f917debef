/*
 * Turns parsed requests into responses and keeps the table of functions that serve them. Both
 * handle() overloads settle the client id and pass on to route(), which builds the Request, picks
 * a function from one table snapshot and returns what it produces. The table stores a single
 * function type: wrapRequestHandler() adapts a RouteHandler so that its call goes through
 * executeHandlerAndBuildResponse(), which collects body and directives and maps exceptions to
 * error responses. Registrations go through update(), which replaces the whole table. The helpers
 * in the unnamed namespace decode queries, mask secrets for the debug log and start or finish
 * responses.
 */
#include "http/router.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/ostream.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_secret_key.h"
#include "http/dynamic_body_streambuf.h"

#ifndef ZUR_HTTP_RELEASE_VERSION
// Fallback for builds that do not define the macro; the text becomes the part of the Server header
// after the slash.
#define ZUR_HTTP_RELEASE_VERSION "0.0.0"
#endif

namespace yrn::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Response = bhttp::response<bhttp::dynamic_body>;

// Applies to the debug log only and is inclusive: a response body of 1048576 bytes is still
// logged, one of 1048577 is reported by its size alone. It does not limit what is sent.
constexpr std::size_t kMaxLoggedBody = 1048576;

std::string ToLower(std::string_view text)
{
    std::string lowered(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for bytes above 127.
    for (auto& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

std::string TrimBlanks(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    // Text of nothing but blanks has no first character to keep; without this return, substr()
    // would be called with npos and throw.
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// A '%' escape reads two characters as base 16 the way strtol does, so a
// blank or a sign among them is accepted.
std::string DecodeName(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // A plus sign stands for a blank, as in form encoding; "a+b%2Fc" becomes "a b/c".
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size()) {
            const char digits[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            const long value = std::strtol(digits, &end, 16);
            // Both characters must be consumed for the escape to count. "%41" gives 'A' and skips
            // two characters, while "%4z" stops after one digit, so the '%' is kept and "4z"
            // follows as ordinary text.
            if (end == digits + 2) {
                out.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xFF)));
                i += 2;
            } else {
                out.push_back('%');
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits at '&' and then at the first '=' of each piece. Only names are decoded; values are stored
// as received. For "a%20b=1%202&&c" the result is "a b" with value "1%202" and then "c" with an
// empty value. Duplicate names are all kept.
void ParseQuery(std::string_view query, Parameters& parameters)
{
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view piece = query.substr(start, amp - start);
        // When no '&' is left, amp equals the size, so start moves one past it and ends the loop.
        // A query ending in '&' takes one more round with an empty piece, which is skipped.
        start = amp + 1;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        Parameter parameter;
        parameter.name = DecodeName(piece.substr(0, eq));
        if (eq != std::string_view::npos) parameter.value = std::string(piece.substr(eq + 1));
        // The secret check gets the decoded name, so a name written with escapes is masked as
        // well. The stored value is not masked, since request functions need it.
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            if (!parameter.value.empty())
                zur_log_debug("parameter: %s=%s", parameter.name.c_str(),
                              zur::is_secret_parameter_key(parameter.name) ? zur::kSecretMask
                                                                           : parameter.value.c_str());
            else
                zur_log_debug("parameter: %s", parameter.name.c_str());
        }
        parameters.push_back(std::move(parameter));
    }
}

// The target as the debug log shows it: a query parameter whose name is
// secret (as ParseQuery decodes it) shows "****" for its value; every other
// byte stays.
std::string TargetForLog(std::string_view target)
{
    auto question = target.find('?');
    if (question == std::string_view::npos) return std::string(target);
    // The increment moves the position past the '?', so the copied prefix includes it and the
    // query starts right after it.
    std::string out(target.substr(0, ++question));
    std::string_view query = target.substr(question);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        // Masking needs a non-empty value: for a secret name K, "/p?K=x&b=1" is logged as
        // "/p?K=****&b=1", while "K=" and a bare "K" stay as they are.
        if (eq != std::string_view::npos && eq + 1 < piece.size() &&
            zur::is_secret_parameter_key(DecodeName(piece.substr(0, eq)))) {
            out.append(piece.substr(0, eq + 1));
            out += zur::kSecretMask;
        } else {
            out.append(piece);
        }
        if (amp == std::string_view::npos) return out;
        out += '&';
        query.remove_prefix(amp + 1);
    }
}

// ":status" takes decimal digits only, below 2^32 and from 100 to 599.
bool ParseStatus(const std::string& text, unsigned& status)
{
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps the next step, at most 0xFFFFFFFF * 10 + 9, well inside
        // 64 bits, however long the text is.
        if (value > 0xFFFFFFFFull) return false;
    }
    // "404" passes, as does "0404", while "99", "600" and "+200" fail. The output is written only
    // on success, so a caller's value survives a refused text.
    if (value < 100 || value > 599) return false;
    status = static_cast<unsigned>(value);
    return true;
}

// The comparison is exact and the names in the list are lower case, so callers must pass the name
// through ToLower() first. On a miss, field is left unset and must not be read.
bool StandardHeader(const std::string& lowered, bhttp::field& field)
{
    static const std::pair<const char*, bhttp::field> kHeaders[] = {
        {"content-type", bhttp::field::content_type},
        {"content-encoding", bhttp::field::content_encoding},
        {"transfer-encoding", bhttp::field::transfer_encoding},
        {"cache-control", bhttp::field::cache_control},
        {"retry-after", bhttp::field::retry_after},
        {"warning", bhttp::field::warning},
    };
    for (const auto& [name, value] : kHeaders) {
        if (lowered == name) {
            field = value;
            return true;
        }
    }
    return false;
}

// Debug only: the pretty JSON of a text that parses, else nothing. Request
// bodies carry provider options such as tokens: their echo masks secrets.
bool PrettyJson(std::string_view text, std::string& out, bool mask_secrets = false)
{
    auto document = zur::json::TryParse(text);
    if (!document) return false;
    // Masking changes the parsed document before it is printed, so the original text, which the
    // request function receives, is untouched.
    if (mask_secrets) zur::mask_secret_members(*document);
    try {
        out = zur::json::PrettyText(*document, zur::json::Slashes::kPlain);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string BodyText(const Response& response)
{
    // A dynamic body may be stored in several separate buffers; this copies them into one string,
    // which is why it is used for bounded logging only.
    return beast::buffers_to_string(response.body().data());
}

Response StartResponse(bhttp::status status, unsigned version, bool keep_alive)
{
    Response response{status, version};
    response.set(bhttp::field::server, ServerHeaderValue());
    // How keep-alive is expressed depends on the version already set in the constructor: HTTP/1.1
    // keeps the connection by default, whereas HTTP/1.0 needs a Connection header to say so.
    response.keep_alive(keep_alive);
    return response;
}

BuffersGenerator Finish(Response&& response)
{
    return BuffersGenerator::make(bhttp::message_generator(std::move(response)));
}

} // namespace

const std::string& ServerHeaderValue()
{
    // Built on the first call; initialization of a local static is thread-safe, so concurrent
    // requests can share the reference.
    static const std::string kValue = std::string("Telvane/") + ZUR_HTTP_RELEASE_VERSION;
    return kValue;
}

BuffersGenerator makeErrorResponse(unsigned version, bool keep_alive, const GenericError& error)
{
    Response response = StartResponse(error.status(), version, keep_alive);
    if (error.status() != bhttp::status::no_content) {
        response.set(bhttp::field::content_type, "application/json");
        beast::ostream(response.body()) << error.marshallJson();
        // Set after the JSON is written, because the length is the size of the body at this
        // moment.
        response.content_length(response.body().size());
    }
    return Finish(std::move(response));
}

Router::Router() : Router(TrustedProxies::FromSettings()) {}

// Starts with an empty table instead of a null pointer, so readers can dereference table_ without
// a check even before the first registration.
Router::Router(TrustedProxies trusted_proxies)
    : table_(std::make_shared<const RouteTable>()), trusted_proxies_(std::move(trusted_proxies))
{
}

// The lock covers the load as well as the store; otherwise two writers could copy the same table
// and the later store would drop the other's change. When `change` returns false the copy is
// discarded and readers keep the old table. `change` must not register or unregister anything
// itself, since the mutex is not recursive.
template <class Change> bool Router::update(Change&& change)
{
    std::lock_guard<std::mutex> lock(write_mutex_);
    auto copy = std::make_shared<RouteTable>(*table_.load(std::memory_order_acquire));
    if (!change(*copy)) return false;
    table_.store(std::move(copy), std::memory_order_release);
    return true;
}

bool Router::registerHandler(const std::string& path, verb method, RouteHandler handler)
{
    auto wrapped = wrapRequestHandler(std::move(handler));
    // An existing path and verb make emplace() return false, so no new table is published.
    // operator[] leaves no empty entry behind in that case, because the path was there already.
    return update(
        [&](RouteTable& table) { return table.routes_[path].emplace(method, std::move(wrapped)).second; });
}

bool Router::unregisterHandler(const std::string& path, verb method)
{
    return update([&](RouteTable& table) {
        auto it = table.routes_.find(path);
        if (it == table.routes_.end() || it->second.erase(method) == 0) return false;
        // A path without verbs must go: route() stops at any exact path it finds, so an empty
        // entry would answer with an unsupported method and hide patterns that match the same
        // path.
        if (it->second.empty()) table.routes_.erase(it);
        return true;
    });
}

void Router::registerPatternHandler(const std::string& pattern, const std::vector<verb>& methods,
                                    RouteHandler handler)
{
    auto wrapped = wrapRequestHandler(std::move(handler));
    // Patterns are kept once each, so a repeated registration adds its verbs to the existing entry
    // and keeps that entry's place in the scan order. A verb already present keeps its first
    // function, and the caller is not told. Each verb gets its own copy of the wrapped function.
    update([&](RouteTable& table) {
        for (auto& entry : table.pattern_handlers_) {
            if (entry.pattern == pattern) {
                for (const auto method : methods)
                    entry.handlers.emplace(method, wrapped);
                return true;
            }
        }
        PatternHandler entry{pattern, {}};
        for (const auto method : methods)
            entry.handlers.emplace(method, wrapped);
        table.pattern_handlers_.push_back(std::move(entry));
        return true;
    });
}

void Router::registerPatternHandler(const std::string& pattern, verb method, RouteHandler handler)
{
    // wrapRequestHandler() returns exactly a StreamingRouteHandler, so this selects the overload
    // below and does not call itself.
    registerPatternHandler(pattern, method, wrapRequestHandler(std::move(handler)));
}

void Router::registerPatternHandler(const std::string& pattern, verb method, StreamingRouteHandler handler)
{
    update([&](RouteTable& table) {
        for (auto& entry : table.pattern_handlers_) {
            if (entry.pattern == pattern) {
                entry.handlers.emplace(method, std::move(handler));
                return true;
            }
        }
        PatternHandler entry{pattern, {}};
        entry.handlers.emplace(method, std::move(handler));
        table.pattern_handlers_.push_back(std::move(entry));
        return true;
    });
}

StreamingRouteHandler Router::wrapRequestHandler(RouteHandler handler) const
{
    // Captures the Router by plain pointer, so the Router must outlive each copy of the returned
    // function, including copies a caller keeps outside the table.
    return [this, handler = std::move(handler)](const Request& request) {
        return executeHandlerAndBuildResponse(request, handler);
    };
}

bool Router::matchesPattern(const std::string& pattern, const std::string& target) const
{
    if (pattern.size() > 1 && pattern.compare(pattern.size() - 2, 2, "/*") == 0) {
        const std::string_view prefix(pattern.data(), pattern.size() - 2);
        if (target == prefix) return true;
        return target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0 &&
               target[prefix.size()] == '/';
    }
    return pattern == target;
}

// Follows the same order as route() and must be changed along with it. The first matching pattern
// decides: if it lacks the verb, the answer is kMethodNotAllowed even when a later pattern would
// have it.
Router::Match Router::match(const std::string& path, verb method) const
{
    const auto table = table_.load(std::memory_order_acquire);
    if (auto it = table->routes_.find(path); it != table->routes_.end())
        return it->second.count(method) ? Match::kFound : Match::kMethodNotAllowed;
    for (const auto& entry : table->pattern_handlers_)
        if (matchesPattern(entry.pattern, path))
            return entry.handlers.count(method) ? Match::kFound : Match::kMethodNotAllowed;
    return Match::kNotFound;
}

std::string Router::getClientId(const RequestMessage& request, const std::string& peer)
{
    const auto forwarded = request.find("X-Forwarded-For");
    if (forwarded == request.end() || forwarded->value().empty()) return peer;
    const std::string_view value(forwarded->value().data(), forwarded->value().size());
    std::string id(value.substr(0, value.find(',')));
    id += ':';
    const auto port = request.find("X-Forwarded-Port");
    if (port != request.end()) id.append(port->value().data(), port->value().size());
    return id;
}

BuffersGenerator Router::handle(const RequestMessage& request, const boost::asio::ip::tcp::endpoint& peer,
                                RawWriter writer, std::shared_ptr<RequestCancellation> cancellation)
{
    std::string peer_text = peer.address().to_string() + ":" + std::to_string(peer.port());
    // The forwarding headers are set by whoever sends the request, so they are consulted only if
    // the connecting address is a trusted proxy; otherwise the id is the socket's own address and
    // port.
    std::string client_id =
        trusted_proxies_.trusts(peer.address()) ? getClientId(request, peer_text) : std::move(peer_text);
    return route(request, std::move(client_id), std::move(writer), std::move(cancellation));
}

BuffersGenerator Router::handle(const RequestMessage& request,
                                const boost::asio::local::stream_protocol::endpoint&, RawWriter writer,
                                std::shared_ptr<RequestCancellation> cancellation)
{
    // A unix-domain peer has no address to fall back on, so the id is empty unless the setting
    // trusts such peers and the request carries a forwarded address.
    std::string client_id =
        trusted_proxies_.trusts_unix() ? getClientId(request, std::string()) : std::string();
    return route(request, std::move(client_id), std::move(writer), std::move(cancellation));
}

BuffersGenerator Router::route(const RequestMessage& message, std::string client_id, RawWriter writer,
                               std::shared_ptr<RequestCancellation> cancellation)
{
    const std::string_view target(message.target().data(), message.target().size());
    // The values follow the member order of RouterRequest, so reordering that struct means
    // reordering this list. The body is a reference into the message, not a copy. The path starts
    // as the whole target and is shortened below if there is a query.
    Request request{std::string(target),
                    std::move(client_id),
                    std::string(message.method_string()),
                    message.body(),
                    {},
                    {},
                    static_cast<int>(message.version()),
                    message.keep_alive(),
                    std::move(writer),
                    std::move(cancellation)};
    const bool debug = zur_log_enabled(ZUR_LOG_LEVEL_DEBUG);
    const std::string logged_target = debug ? TargetForLog(target) : std::string();
    if (debug)
        zur_log_debug("handling http request from %s %s to %s", request.client_id.c_str(),
                      request.method.c_str(), logged_target.c_str());
    request.headers.reserve(16);
    for (const auto& field : message)
        request.headers.push_back(Parameter{std::string(field.name_string()), TrimBlanks(field.value())});
    // Only the first '?' separates: "/a?x=1?y" gives the path "/a" and the parameter x with the
    // value "1?y".
    if (const auto question = target.find('?'); question != std::string_view::npos) {
        request.path = std::string(target.substr(0, question));
        ParseQuery(target.substr(question + 1), request.parameters);
    }
    if (debug) zur_log_debug("%s->%s", logged_target.c_str(), request.path.c_str());

    const verb method = message.method();
    // Holding the snapshot until the return keeps the chosen function alive while it runs, even if
    // it or another thread unregisters that route meanwhile.
    const auto table = table_.load(std::memory_order_acquire);
    if (auto it = table->routes_.find(request.path); it != table->routes_.end()) {
        if (auto fn = it->second.find(method); fn != it->second.end()) return fn->second(request);
        zur_log_warning("ignoring request to unsupported API method %s", request.method.c_str());
        if (unknown_target_handler) return unknown_target_handler(request);
        return createErrorResponse(request, ErrorMethodNotAllowed("Unsupported API method"));
    }
    for (const auto& entry : table->pattern_handlers_) {
        if (!matchesPattern(entry.pattern, request.path)) continue;
        zur_log_debug("matched pattern %s for target %s", entry.pattern.c_str(), request.path.c_str());
        if (auto fn = entry.handlers.find(method); fn != entry.handlers.end()) return fn->second(request);
        zur_log_warning("pattern matched but method %s not supported for pattern %s", request.method.c_str(),
                        entry.pattern.c_str());
        // When set, unknown_target_handler takes precedence over the 405 here just as it does over
        // the 404 below.
        if (unknown_target_handler) return unknown_target_handler(request);
        return createErrorResponse(request, ErrorMethodNotAllowed("Unsupported API method"));
    }
    zur_log_debug("ignoring request to unsupported API target %s", request.path.c_str());
    if (unknown_target_handler) return unknown_target_handler(request);
    return createErrorResponse(request, ErrorNotFound("Unsupported API end point"));
}

BuffersGenerator Router::executeHandlerAndBuildResponse(const Request& request,
                                                        const RouteHandler& handler) const
{
    const auto version = static_cast<unsigned>(request.version);
    Response response = StartResponse(bhttp::status::ok, version, request.keep_alive);
    response.set(bhttp::field::content_type, "application/json");
    try {
        // The stream buffer refers to the body of `response`, which is therefore declared outside
        // the try and outlives it.
        dynamic_body_streambuf streambuf(&response.body());
        std::ostream body(&streambuf);
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            std::string pretty;
            if (PrettyJson(request.body, pretty, true)) zur_log_debug("<-- %s", pretty.c_str());
        }
        Parameters parameters;
        // An empty function is skipped instead of throwing std::bad_function_call; the result is a
        // 200 with an empty body.
        if (handler) handler(request, body, parameters);
        for (const auto& parameter : parameters) {
            // ":status" is a directive and is never sent as a header. Directives are applied in
            // list order, so the last valid status wins and an invalid one leaves the current
            // status in place.
            if (parameter.name == ":status") {
                unsigned status = 0;
                if (ParseStatus(parameter.value, status))
                    response.result(status);
                else
                    zur_log_warning("[http router] invalid %s value '%s'; keeping default status", ":status",
                                    parameter.value.c_str());
                continue;
            }
            bhttp::field field;
            if (StandardHeader(ToLower(parameter.name), field)) {
                // set() replaces, so a request function can override the default JSON
                // Content-Type, and the last of several values wins.
                response.set(field, parameter.value);
                continue;
            }
            // For other names the first value wins. The lookup ignores case, so "X-A" followed by
            // "x-a" keeps the first, and a "Server" directive cannot replace the header set by
            // StartResponse().
            if (response.find(parameter.name) != response.end()) {
                zur_log_warning("[http router] duplicate header %s ignored", parameter.name.c_str());
                continue;
            }
            response.insert(parameter.name, parameter.value);
            zur_log_debug("[http router] set custom header %s", parameter.name.c_str());
        }
        // Both flushes must precede the first reading of the body size, from which the
        // Content-Length is computed below.
        body.flush();
        streambuf.flush_internal_buffer();
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            const std::size_t size = response.body().size();
            if (size == 0) {
                zur_log_debug("Empty response body");
            } else if (size <= kMaxLoggedBody) {
                const std::string text = BodyText(response);
                std::string pretty;
                if (PrettyJson(text, pretty))
                    zur_log_debug("Response body JSON: %s", pretty.c_str());
                else
                    zur_log_debug("Response body string: %s", text.c_str());
            } else {
                zur_log_debug("Response body size is too large to log: %zu bytes", size);
            }
        }
    } catch (const ErrorAccepted& error) {
        // Starts a new response, so directives and any body text produced before the throw are
        // dropped. This case has its own branch because the headers carried by the error must be
        // copied, which createErrorResponse() does not do.
        Response accepted = StartResponse(error.status(), version, request.keep_alive);
        accepted.set(bhttp::field::content_type, "application/json");
        beast::ostream(accepted.body()) << error.marshallJson();
        for (const auto& [name, value] : error.headers()) {
            if (name == "retry-after")
                accepted.set(bhttp::field::retry_after, value);
            else
                accepted.set(name, value);
        }
        accepted.content_length(accepted.body().size());
        return Finish(std::move(accepted));
    } catch (const GenericError& error) {
        zur_log_debug("handling http request ended up with error response: %s", error.what());
        return createErrorResponse(request, error);
    } catch (const std::invalid_argument& error) {
        // std::invalid_argument is a logic error, not a runtime error, so it needs its own branch
        // to become a bad request. Other standard logic errors, such as std::out_of_range, end up
        // in the last branch with a fixed message.
        zur_log_debug("handling http request ended up with invalid argument: %s", error.what());
        return createErrorResponse(request, ErrorBadRequest(error.what()));
    } catch (const std::runtime_error& error) {
        zur_log_debug("handling http request ended up with runtime error: %s", error.what());
        return createErrorResponse(request, ErrorInternalFailure(error.what()));
    } catch (...) {
        zur_log_debug("handling http request ended up with unknown exception");
        return createErrorResponse(request, ErrorInternalFailure("Unknown exception"));
    }
    const auto status = response.result();
    // Responses with status 204 or 304 carry no body. The check comes after the try, so this
    // exception goes to the caller of the function and is not turned into an error response by the
    // branches above.
    if ((status == bhttp::status::no_content || status == bhttp::status::not_modified) &&
        response.body().size() > 0)
        throw std::invalid_argument("invalid response body");
    response.content_length(response.body().size());
    return Finish(std::move(response));
}

BuffersGenerator Router::createErrorResponse(const Request& request, const GenericError& error) const
{
    // Version and keep-alive state come from the request, so an error alone does not change
    // whether the connection stays open.
    return makeErrorResponse(static_cast<unsigned>(request.version), request.keep_alive, error);
}

} // namespace yrn::http
