/*
 * Wraps HTTPServerContext in plain functions that catch standard exceptions, log them and return
 * null or false instead. A handle is a released HTTPServerContext pointer: it comes from one of
 * the two create functions, serves the register and unregister calls, and ends with a successful
 * zur_destroy_http_api, after which it must not be used.
 */
#include "http/zur_http_api.h"

#include <exception>
#include <memory>
#include <string>

#include "common/zur_log.h"
#include "http/http_server_context.h"

namespace {

using yrn::http::HTTPRequestHandlerInterface;
using yrn::http::HTTPServerContext;

// A null `threads` means that no count was given, and WithNumberOfThreads is then not called; a
// given count is set before Start.
void* CreateService(const char* address, const size_t* threads)
{
    std::unique_ptr<HTTPServerContext> context;
    try {
        if (!address) throw std::invalid_argument("no address");
        context = std::make_unique<HTTPServerContext>(address);
        if (threads) context->WithNumberOfThreads(*threads);
        context->Start();
        return context.release();
    } catch (const std::exception& error) {
        zur_log_error("[zur HTTP API] failed to create service: %s", error.what());
    }
    // Non-null here means that construction succeeded and a later step threw, so the service is
    // stopped before the unique_ptr frees it on return.
    if (context) {
        try {
            context->Stop();
        } catch (const std::exception& error) {
            zur_log_error("[zur HTTP API] failed to stop service: %s", error.what());
            context.release(); // threads may still use it
        }
    }
    return nullptr;
}

} // namespace

void* zur_create_http_api(const char* address)
{
    return CreateService(address, nullptr);
}

void* zur_create_http_api_with_threads(const char* address, size_t threads)
{
    return CreateService(address, &threads);
}

bool zur_destroy_http_api(void* handle)
{
    if (!handle) {
        zur_log_error("[zur HTTP API] failed to stop service: %s", "null handle");
        return false;
    }
    auto* context = static_cast<HTTPServerContext*>(handle);
    try {
        context->Stop();
    } catch (const std::exception& error) {
        zur_log_error("[zur HTTP API] failed to stop service: %s", error.what());
        return false;
    }
    // Reached only when Stop returned normally; after a failure the object stays allocated and the
    // caller still holds it.
    delete context;
    return true;
}

bool zur_http_api_register_owned_handler(void* handle, void* handler)
{
    try {
        // Thrown, so that a null handle shares the logging and the false result of a failure in
        // the server.
        if (!handle) throw std::invalid_argument("null handle");
        static_cast<HTTPServerContext*>(handle)->http_server().RegisterOwnedHandler(
            static_cast<HTTPRequestHandlerInterface*>(handler));
        return true;
    } catch (const std::exception& error) {
        zur_log_error("[zur HTTP API] failed to register handler: %s", error.what());
    }
    return false;
}

bool zur_http_api_unregister_owned_handler(void* handle, void* handler)
{
    try {
        if (!handle) throw std::invalid_argument("null handle");
        static_cast<HTTPServerContext*>(handle)->http_server().UnregisterOwnedHandler(
            static_cast<HTTPRequestHandlerInterface*>(handler));
        return true;
    } catch (const std::exception& error) {
        zur_log_error("[zur HTTP API] failed to unregister handler: %s", error.what());
    }
    return false;
}
