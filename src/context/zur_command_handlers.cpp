// The collector's HTTP management handlers. They run on the HTTP API's
// threads; whatever drives the providers or re-arms loop jobs (string
// commands, the collector's own settings, the plug-in dispatch) is posted to
// the event loop through the context's loop caller, since the tick drives
// the same providers and only the loop thread may touch its watchers.

#include "context/zur_command_handlers.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/zur_command_json.h"
#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_provider_manager.h"
#include "context/zur_message_handler.h"
#include "context/zur_runtime_configuration_api.h"
#include "context/zur_string_commands.h"
#include "counters/zur_plugin_manager_state.h"
#include "counters/zur_plugin_runner_registry_api.h"
#include "http/http_error.h"
#include "http/http_request_handler_interface.h"
#include "http/router.h"
#include "http/zur_http_api.h"

namespace {

using boost::beast::http::verb;
using yrn::http::Parameters;
using yrn::http::RouteHandler;
using yrn::http::RouterRequest;
using Document = zur::json::Document;

constexpr const char* kTag = "[zur command http request handler]";

zur_context_t* ContextOf(zur_plugin_manager_t* manager)
{
    return manager ? manager->context : nullptr;
}

// Null while there is no manager, no context or no IPC manager yet. Callers treat that as a normal
// state: a submit answers error, a poll answers unknown and the client list is empty.
zur_ipc_provider_manager_t* IpcOf(zur_plugin_manager_t* manager)
{
    zur_context_t* context = ContextOf(manager);
    // Set during context creation while the API already serves.
    return context ? __atomic_load_n(&context->ipc_manager, __ATOMIC_ACQUIRE) : nullptr;
}

// Runs `work` on the context's loop thread (inline before the loop exists).
void OnLoop(zur_context_t* context, const std::function<void()>& work)
{
    // Callers capture their locals by reference and read the results on the next line, so Call
    // must not return before the work has run.
    if (context && context->loop_caller)
        context->loop_caller->Call(work);
    else
        work();
}

void AddHeader(Parameters& headers, const char* name, const char* value)
{
    headers.push_back({name, value});
}

std::string Compact(const Document& document)
{
    zur::json::WriteOptions options;
    options.pretty = false;
    return zur::json::Serialize(document, options);
}

std::string Pretty(const Document& document)
{
    zur::json::WriteOptions options;
    return zur::json::Serialize(document, options);
}

// Quotes a field when it holds a comma, a double quote or a line break, and doubles the quotes
// inside it: a"b becomes "a""b". Other text is returned unchanged.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

const char* StateName(int32_t state)
{
    return state == 1 ? "pending" : state == 2 ? "in_flight" : "idle";
}

// Returns a pointer into the given object, or null when the member is absent. It is good for as
// long as that object lives unchanged, and callers check that they have an object first.
const Document* Member(const Document& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Takes three kinds of command on one path: a JSON string names a string command, an object with
// an ipc_command object is passed to an attached client, and any other object is treated as
// configuration.
class ZurCommandRequestHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    explicit ZurCommandRequestHandler(zur_plugin_manager_t* manager)
        : HTTPRequestHandlerInterface("/management/cmd", verb::post), manager_(manager)
    {
    }
    RouteHandler Handler() override
    {
        return [this](const RouterRequest& request, std::ostream& body, Parameters&) {
            // Nothing is written to the body until the whole response is ready, so an exception
            // caught here leaves the body empty instead of half written.
            try {
                Serve(request.body, body);
            } catch (...) {
                zur_log_error("%s unhandled exception", kTag);
            }
        };
    }

private:
    void Serve(const std::string& text, std::ostream& body)
    {
        std::optional<Document> command = zur::json::TryParse(text);
        // Text that is not JSON gets an empty body. So does a number, an array or another value
        // that is neither string nor object, though that case is logged below.
        if (!command) return;
        Document response = Document::object();
        if (command->is_string()) {
            RunString(command->get_ref<const std::string&>(), response);
        } else if (!command->is_object()) {
            zur_log_error("%s failed to get JSON object from the json configuration value", kTag);
            // An ipc_command object takes the whole request: other members beside it are not
            // applied. An ipc_command of another type falls through to the configuration branch.
            return;
        } else if (const Document* ipc = Member(*command, "ipc_command"); ipc && ipc->is_object()) {
            response["ipc_command"] = SubmitIpc(*ipc);
        } else {
            Configure(*command, response);
        }
        const std::string out = Pretty(response);
        zur_log_debug("%s json configuration response %s", kTag, out.c_str());
        body << out;
    }

    void RunString(const std::string& text, Document& response)
    {
        // Shared with Configure, so this handler runs one string or configuration command at a
        // time. IPC submits do not take it, and a long wait for a client therefore does not hold
        // up the others.
        std::lock_guard<std::mutex> lock(mutex_);
        zur_context_t* context = ContextOf(manager_);
        bool handled = false;
        // The response is filled on the loop thread while this thread waits, so the two do not
        // touch it at the same time.
        OnLoop(context, [&] {
            command_response_t view{zur::json::ObjectHandle(response)};
            handled = context && zur_context_run_string_command(context, text.c_str(), &view);
        });
        // Also reached without a context. The answer uses the command text as its key: an unknown
        // "foo" gives {"foo": "unable to execute command"}.
        if (!handled) {
            zur_log_error("%s unknown or unhandled string command '%s'", kTag, text.c_str());
            command_response_t view{zur::json::ObjectHandle(response)};
            cmd_set_string_by_key(&view, text.c_str(), "unable to execute command");
        }
    }

    // Offers the same request to the runner registry, the collector's settings and the plug-ins in
    // turn. All of them add to one response, and each part is skipped when its manager or context
    // is missing.
    void Configure(const Document& command, Document& response)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        zur_context_t* context = ContextOf(manager_);
        command_request_t request{zur::json::ObjectHandle(command)};
        command_response_t view{zur::json::ObjectHandle(response)};
        // The runner registry has a lock of its own: it stays on this thread.
        if (manager_) plugin_runner_registry_command(manager_->runner_registry, &request, &view);
        // Settings and plug-in dispatch share one loop call, so no other loop work comes between
        // them.
        OnLoop(context, [&] {
            if (context) handle_zur_message(context, &request, &view);
            if (manager_) zur_plugin_manager_dispatch_command(manager_, &request, &view);
        });
        // Saved after the loop call so that the file can include what this command changed, and
        // still under the lock so that two requests do not save at once.
        if (context) zur_save_json_configuration_in_file(context);
    }

    // Submits a command for one or more clients and, unless told otherwise, waits briefly for the
    // result. The answer holds either a result or an id, which the GET handler on the same path
    // accepts for polling.
    Document SubmitIpc(const Document& ipc)
    {
        zur_ipc_provider_manager_t* m = IpcOf(manager_);
        const Document* command = Member(ipc, "command");
        const Document* tag = Member(ipc, "target_tag");
        const Document* pid_value = Member(ipc, "target_pid");
        const Document* wait_value = Member(ipc, "wait_ms");
        const std::string target_tag = tag && tag->is_string() ? tag->get<std::string>() : std::string();
        // A target_pid that is missing or not a number becomes 0. A missing tag is passed on as
        // null, which keeps it distinct from an empty tag given by the sender.
        const int32_t pid =
            pid_value && pid_value->is_number() ? static_cast<int32_t>(pid_value->get<double>()) : 0;
        // The default wait is 200 ms. Fractions are cut off, so 0.5 becomes 0 and means no wait at
        // all.
        const int32_t wait_ms =
            wait_value && wait_value->is_number() ? static_cast<int32_t>(wait_value->get<double>()) : 200;
        uint64_t id = 0;
        // Without an IPC manager or a command member nothing is submitted and id stays 0, the same
        // value that marks a refused submit, so one error branch covers all three cases.
        if (m && command) {
            // The command may be any JSON value; its compact text is what gets submitted.
            const std::string text = Compact(*command);
            id = zur_ipc_provider_manager_submit_command(
                m, tag && tag->is_string() ? target_tag.c_str() : nullptr, pid, text.c_str());
        }
        Document answer = Document::object();
        if (id == 0) {
            zur_log_error("%s ipc_command submit failed (mgr=%p, tag='%s', pid=%d)", kTag,
                          static_cast<void*>(m), target_tag.c_str(), pid);
            answer["status"] = "error";
            return answer;
        }
        answer["id"] = static_cast<double>(id);
        // The caller asked not to wait, so the id is returned at once for later polling. Negative
        // waits end here too.
        if (wait_ms < 1) {
            answer["status"] = "accepted";
            zur_log_info("%s ipc_command id=%lu tag='%s' pid=%d wait_ms=0 -> accepted", kTag,
                         static_cast<unsigned long>(id), target_tag.c_str(), pid);
            return answer;
        }
        int32_t status = 0;
        char* result = nullptr;
        // A wait that runs out is not an error: the answer is pending and carries the id, with
        // which the client can ask again.
        if (zur_ipc_provider_manager_wait_result(m, id, wait_ms, &status, &result)) {
            ipc_command_result_to_json(answer, status, result);
            zur_log_info("%s ipc_command id=%lu tag='%s' pid=%d wait_ms=%d -> completed (result_status=%d)",
                         kTag, static_cast<unsigned long>(id), target_tag.c_str(), pid, wait_ms, status);
            // The result text belongs to this side once the wait succeeds, and must be released
            // with free, not delete.
            std::free(result);
        } else {
            answer["status"] = "pending";
            zur_log_info("%s ipc_command id=%lu tag='%s' pid=%d wait_ms=%d -> pending", kTag,
                         static_cast<unsigned long>(id), target_tag.c_str(), pid, wait_ms);
        }
        return answer;
    }

    // Borrowed, not deleted here, and possibly null: the helpers and methods above test it before
    // use.
    zur_plugin_manager_t* manager_;
};

// The polling half of the IPC commands: takes the id that a POST to the same path returned and
// reports unknown, pending or the result. It builds results with the same helper as the POST
// handler, so both have the same form.
class ZurCommandResultHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    explicit ZurCommandResultHandler(zur_plugin_manager_t* manager)
        : HTTPRequestHandlerInterface("/management/cmd", verb::get), manager_(manager)
    {
    }
    std::string Description() const override { return "Get result of a submitted IPC command by ?id=<id>"; }
    RouteHandler Handler() override
    {
        return [this](const RouterRequest& request, std::ostream& body, Parameters& headers) {
            AddHeader(headers, "Content-Type", "application/json");
            uint64_t id = 0;
            for (const auto& p : request.parameters) {
                if (p.name != "id") continue;
                char* end = nullptr;
                const unsigned long long value =
                    p.value.empty() ? 0 : std::strtoull(p.value.c_str(), &end, 10);
                // The whole value must be a number: 12 is accepted, 12x stops at the x and gives
                // 0. An empty value leaves end null and gives 0 as well. The minus sign is tested
                // because strtoull would accept -5 and wrap it to a huge number.
                id = end && *end == '\0' && p.value[0] != '-' ? value : 0;
                // The first id parameter decides, even when it is malformed and a later one is
                // not.
                break;
            }
            Document answer = Document::object();
            zur_ipc_provider_manager_t* m = IpcOf(manager_);
            bool pending = false;
            int32_t status = 0;
            char* result = nullptr;
            // An id of 0 stands for missing or malformed and is not looked up. It gets the same
            // unknown answer as an id the manager does not have.
            if (!m || id == 0 || !zur_ipc_provider_manager_take_result(m, id, &pending, &status, &result)) {
                answer["status"] = "unknown";
                zur_log_info("%s ipc_command id=%lu poll -> unknown", kTag, static_cast<unsigned long>(id));
            } else if (pending) {
                answer["status"] = "pending";
                zur_log_info("%s ipc_command id=%lu poll -> pending", kTag, static_cast<unsigned long>(id));
            } else {
                ipc_command_result_to_json(answer, status, result);
                // As with a waited result, the text is owned here after it has been handed over.
                std::free(result);
                if (status == ZUR_IPC_RESULT_NO_MATCHING_CLIENT)
                    zur_log_info("%s ipc_command id=%lu poll -> no_matching_client", kTag,
                                 static_cast<unsigned long>(id));
                else if (status == ZUR_IPC_RESULT_BUSY)
                    zur_log_info("%s ipc_command id=%lu poll -> busy", kTag, static_cast<unsigned long>(id));
                else
                    zur_log_info("%s ipc_command id=%lu poll -> completed (result_status=%d)", kTag,
                                 static_cast<unsigned long>(id), status);
            }
            body << Compact(answer);
        };
    }

private:
    zur_plugin_manager_t* manager_;
};

class IpcClientsListHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    explicit IpcClientsListHandler(zur_plugin_manager_t* manager)
        : HTTPRequestHandlerInterface("/management/ipc/clients", verb::get), manager_(manager)
    {
    }
    std::string Description() const override
    {
        return "List attached IPC clients; use ?format=json|csv (default json)";
    }
    RouteHandler Handler() override
    {
        return [this](const RouterRequest& request, std::ostream& body, Parameters& headers) {
            std::string format = "json";
            // With several format parameters the last one that is not empty counts; empty ones
            // leave the default in place.
            for (const auto& p : request.parameters)
                if (p.name == "format" && !p.value.empty()) format = p.value;
            if (format != "json" && format != "csv")
                throw yrn::http::ErrorBadRequest("format must be 'json' or 'csv'");
            // Taken once before any output, so a failure here throws while the body is still
            // empty.
            const std::vector<zur_ipc_client_snapshot_t> clients = Snapshot();
            if (format == "csv") {
                AddHeader(headers, "Content-Type", "text/csv; charset=utf-8");
                // The column order must match the fields written in the loop below. Only the two
                // text fields go through CsvField, since the others are numbers or fixed words
                // without commas.
                body << "pid,source_id,source_tag,last_seen_usec,idle_ms,command_state\n";
                for (const auto& c : clients)
                    body << c.pid << ',' << CsvField(c.source_id) << ',' << CsvField(c.source_tag) << ','
                         << c.last_seen_usec << ',' << c.idle_ms << ',' << StateName(c.command_state) << '\n';
                return;
            }
            AddHeader(headers, "Content-Type", "application/json");
            Document root = Document::object();
            Document list = Document::array();
            for (const auto& c : clients) {
                Document entry = Document::object();
                entry["pid"] = static_cast<double>(c.pid);
                entry["source_id"] = c.source_id;
                entry["source_tag"] = c.source_tag;
                entry["last_seen_usec"] = static_cast<double>(c.last_seen_usec);
                entry["idle_ms"] = static_cast<double>(c.idle_ms);
                entry["command_state"] = StateName(c.command_state);
                list.push_back(std::move(entry));
            }
            root["clients"] = std::move(list);
            body << Compact(root);
        };
    }

private:
    // Copies the list of clients in two steps, asking for the count and then filling a buffer of
    // that size, and repeats when the list grew in between.
    std::vector<zur_ipc_client_snapshot_t> Snapshot()
    {
        std::vector<zur_ipc_client_snapshot_t> clients;
        zur_ipc_provider_manager_t* m = IpcOf(manager_);
        if (!m) return clients;
        // A null buffer asks for the count alone.
        int32_t count = zur_ipc_provider_manager_list_clients(m, nullptr, 0);
        for (;;) {
            if (count < 0) throw yrn::http::ErrorInternalFailure("failed to snapshot IPC clients");
            clients.assign(static_cast<size_t>(count), zur_ipc_client_snapshot_t{});
            // Leaves before the fill call, as an empty vector has no buffer to offer.
            if (count == 0) return clients;
            const int32_t now = zur_ipc_provider_manager_list_clients(m, clients.data(), clients.size());
            // Clients may come or go between the two calls. If 3 were counted and 5 are reported
            // now, the loop goes round with room for 5; if 2 are reported, the spare entry is cut
            // off.
            if (now >= 0 && static_cast<size_t>(now) <= clients.size()) {
                clients.resize(static_cast<size_t>(now));
                for (auto& c : clients) {
                    // The names are fixed-size arrays that are later read as C strings, so each
                    // gets a terminator in its last byte.
                    c.source_id[sizeof(c.source_id) - 1] = '\0';
                    c.source_tag[sizeof(c.source_tag) - 1] = '\0';
                }
                return clients;
            }
            // A negative value is carried round as well and raises the error at the top of the
            // loop.
            count = now;
        }
    }

    zur_plugin_manager_t* manager_;
};

class VersionRequestHandler : public yrn::http::HTTPRequestHandlerInterface {
public:
    VersionRequestHandler() : HTTPRequestHandlerInterface("/management/version", verb::get) {}
    std::string Description() const override { return "Get version of the application"; }
    RouteHandler Handler() override
    {
        return [](const RouterRequest&, std::ostream& body, Parameters& headers) {
            AddHeader(headers, "Content-Type", "application/json");
            Document root = Document::object();
            root["version"] = zur_version_string();
            body << Compact(root);
        };
    }
};

} // namespace

// Registers the four management handlers on the HTTP API. False means that at least one is
// missing, but those registered before the failure stay in place.
ZUR_EXTERN_C bool zur_command_initialize_core_services(zur_plugin_manager_t* manager,
                                                       zur_core_services_t* catalog)
{
    void* api = zur_core_services_discover(catalog, "http");
    if (!api) return false;
    try {
        std::vector<yrn::http::HTTPRequestHandlerInterface*> handlers = {
            new ZurCommandRequestHandler(manager), new ZurCommandResultHandler(manager),
            new IpcClientsListHandler(manager), new VersionRequestHandler()};
        bool ok = true;
        for (size_t i = 0; i < handlers.size(); ++i) {
            // After a refusal the remaining handlers were not offered to the service, so they are
            // still owned here and deleted. If the second is refused, the first keeps serving and
            // the third and fourth are freed.
            if (!ok) {
                delete handlers[i];
                continue;
            }
            // The refused handler itself is not deleted, since the service may already have taken
            // ownership of it.
            ok = zur_http_api_register_owned_handler(api, handlers[i]);
        }
        return ok;
    } catch (const std::exception& e) {
        zur_log_error("%s %s", kTag, e.what());
        return false;
    }
}
