#include "context/zur_context_peer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_command_json.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_thread_name.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_provider_manager.h"
#include "context/zur_message_handler.h"
#include "context/zur_runtime_configuration_api.h"
#include "context/zur_string_commands.h"
#include "counters/zur_plugin_manager_state.h"
#include "transport/zur_communicator.h"

namespace {

// Sends an answer (taken); a message that could not be built is reported.
int SendAnswer(zur_context_t* context, zur_message_t* message)
{
    if (!message) {
        zur_log_error("[context] Failed to allocate command response message: %s", strerror(ENOMEM));
        return 1;
    }
    return zur_communicator_send_message(context->communicator, message);
}

int AnswerText(zur_context_t* context, uint64_t id, const char* text)
{
    return SendAnswer(context, zur_cmd_msg_rsp_str(id, text));
}

int AnswerJson(zur_context_t* context, uint64_t id, zur::json::Document response)
{
    json_value_t* value = nullptr;
    try {
        value = zur::json::NewValue(std::move(response));
    } catch (const std::bad_alloc&) {
        return SendAnswer(context, nullptr);
    }
    zur_message_t* message = zur_cmd_msg_rsp(id, value);
    json_value_free(value);
    return SendAnswer(context, message);
}

void OnCommandDone(struct ev_loop*, ev_async* watcher, int)
{
    auto* context = static_cast<zur_context_t*>(watcher->data);
    std::deque<zur_message_t*> results;
    {
        std::lock_guard<std::mutex> lock(context->cmd_result_mutex);
        results.swap(context->cmd_results);
    }
    for (zur_message_t* message : results) {
        if (!message) {
            zur_log_error("[context] Failed to allocate command response message: %s", strerror(ENOMEM));
        } else if (!context->communicator) {
            zur_log_warning("[context] on_cmd_done: communicator is null; dropping command response message");
            std::free(message);
        } else {
            zur_communicator_send_message(context->communicator, message);
        }
    }
}

// Runs `work` on the loop thread (the providers are driven there) and waits.
void OnLoop(zur_context_t* context, const std::function<void()>& work)
{
    if (context->loop_caller) {
        context->loop_caller->Call(work);
    } else {
        work();
    }
}

} // namespace

ZUR_EXTERN_C int zur_context_on_get_data_schema(const zur_message_t*, void* user)
{
    auto* context = static_cast<zur_context_t*>(user);
    const int status = zur_context_send_data_schema(context, context->type_system);
    zur_ipc_provider_manager_resend_schemas(context->ipc_manager);
    if (context->plugin_manager && context->plugin_manager->runner_registry)
        plugin_runner_registry_resend_schemas(context->plugin_manager->runner_registry);
    return status;
}

ZUR_EXTERN_C int zur_context_on_command(const zur_message_t* message, void* user)
{
    auto* context = static_cast<zur_context_t*>(user);
    zur_log_debug("[context] processing configuration command");
    uint64_t id = 0;
    if (message->length >= 8) std::memcpy(&id, zur_message_payload_const(message), sizeof(id));
    // The text must end with its NUL exactly at the end of the payload.
    const char* text = zur_message_command_text(message, nullptr);
    const size_t expected = text ? 8 + std::strlen(text) + 1 : 0;
    if (!text || expected != message->length) {
        zur_log_error("[context] message payload size %zu mismatches calculated size %zu of command",
                      static_cast<size_t>(message->length), expected);
        return AnswerText(context, id, "internal error");
    }
    try {
        std::optional<zur::json::Document> request = zur::json::TryParse(text);
        if (!request) {
            zur_log_error("[context] unable to decode JSON command payload %.*s",
                          static_cast<int>(expected - 9), text);
            return AnswerText(context, id, "unable to decode JSON command payload");
        }
        zur_log_debug("[context] <-- %s", zur::json::PrettyText(*request).c_str());
        zur::json::Document response = zur::json::Document::object();
        if (request->is_string()) {
            const std::string command = request->get<std::string>();
            command_response_t view{zur::json::ObjectHandle(response)};
            if (!zur_context_run_string_command(context, command.c_str(), &view)) {
                zur_log_error("[context] Unable to handle command '%s'", command.c_str());
                response[command] = "unable to execute command";
            }
            zur_log_debug("[context] --> %s", zur::json::PrettyText(response).c_str());
            return AnswerJson(context, id, std::move(response));
        }
        if (request->is_object()) {
            command_request_t request_view{zur::json::ObjectHandle(*request)};
            command_response_t response_view{zur::json::ObjectHandle(response)};
            handle_zur_message(context, &request_view, &response_view);
            {
                std::lock_guard<std::mutex> lock(context->cmd_queue_mutex);
                context->cmd_queue.push_back(
                    zur_pending_command{std::move(*request), std::move(response), id});
            }
            context->cmd_queue_cond.notify_one();
            return 0;
        }
        zur_log_error("[context] failed to get JSON object from the json_request value");
        return AnswerText(context, id, "request is not JSON object");
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Failed to allocate pending command");
        return AnswerText(context, id, "internal error");
    }
}

ZUR_EXTERN_C void zur_context_on_comm_event(const void*, void* user)
{
    auto* context = static_cast<zur_context_t*>(user);
    const bool attached = zur_context_is_connected_to_yrn(context) || context->data_writer ||
                          context->pt_exporter || context->exporter_manager;
    if ((attached || context->collect_on_idle) && context->plugin_manager)
        zur_plugin_manager_get_more_data(context->plugin_manager, zur_context_feed_consumers, context);
}

ZUR_EXTERN_C void zur_dispatch_command_from_string(zur_context_t* context, const char* text)
{
    if (!context || !text) return;
    try {
        std::optional<zur::json::Document> request = zur::json::TryParse(text);
        if (!request) return;
        if (!request->is_object()) {
            zur_log_error("[context] failed to get JSON object from the json configuration value");
            return;
        }
        zur::json::Document response = zur::json::Document::object();
        command_request_t request_view{zur::json::ObjectHandle(*request)};
        command_response_t response_view{zur::json::ObjectHandle(response)};
        handle_zur_message(context, &request_view, &response_view);
        if (context->plugin_manager)
            zur_plugin_manager_dispatch_command(context->plugin_manager, &request_view, &response_view);
        zur_log_debug("[context] json configuration response %s", zur::json::PrettyText(response).c_str());
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] failed to initialize JSON root object");
    }
}

ZUR_EXTERN_C void zur_context_cmd_worker_main(zur_context_t* context)
{
    zur_set_thread_name("zur_cmd_worker");
    zur_log_debug("[context] command worker thread started");
    for (;;) {
        zur_pending_command command;
        {
            std::unique_lock<std::mutex> lock(context->cmd_queue_mutex);
            context->cmd_queue_cond.wait(
                lock, [&] { return !context->cmd_worker_running.load() || !context->cmd_queue.empty(); });
            if (context->cmd_queue.empty()) break;
            command = std::move(context->cmd_queue.front());
            context->cmd_queue.pop_front();
        }
        zur_message_t* answer = nullptr;
        try {
            if (command.request.is_object() && command.response.is_object()) {
                command_request_t request{zur::json::ObjectHandle(command.request)};
                command_response_t response{zur::json::ObjectHandle(command.response)};
                zur_plugin_manager_t* manager = context->plugin_manager;
                // The runner registry has a lock of its own; the providers the
                // tick drives are reached on the loop thread.
                if (manager) plugin_runner_registry_command(manager->runner_registry, &request, &response);
                OnLoop(context, [&] {
                    if (manager) zur_plugin_manager_dispatch_command(manager, &request, &response);
                    zur_save_json_configuration_in_file(context);
                });
            } else {
                zur_log_error("[context] cmd worker: invalid request/response objects");
            }
            zur_log_debug("[context] cmd worker --> %s", zur::json::PrettyText(command.response).c_str());
            json_value_t* value = zur::json::NewValue(std::move(command.response));
            answer = zur_cmd_msg_rsp(command.id, value);
            json_value_free(value);
            if (!answer)
                zur_log_warning("[context] cmd worker: zur_cmd_msg_rsp failed (in_response_to=%lu)",
                                static_cast<unsigned long>(command.id));
        } catch (const std::bad_alloc&) {
            zur_log_error("[context] cmd worker: failed to allocate result");
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(context->cmd_result_mutex);
            context->cmd_results.push_back(answer);
        }
        ev_async_send(context->loop, &context->cmd_async);
    }
    zur_log_info("[context] command worker thread exiting");
}

namespace zur::context {

bool SetUpCommunicator(zur_context_t* context, const zur_options_t* options)
{
    context->communicator = zur_create_communicator(
        context->client_id, options->port, static_cast<int>(options->run_over_tcp), options->sr_connect_dev,
        options->sr_suffix, context->loop, options->stop_with_yrn);
    if (!context->communicator) return false;
    zur_communicator_set_clock_sync_enabled(context->communicator, options->enable_clock_sync);
    if (options->enable_clock_sync) zur_log_info("[comm] clock-sync enabled (--enable-clock-sync)");
    if (options->ucx_device_scan) {
        if (zur_communicator_set_device_scan(context->communicator, true, options->ucx_device_candidates,
                                             options->ucx_device_probe_timeout_ms,
                                             options->ucx_device_cache_path, options->config_file))
            zur_log_info("[comm] UCX device auto-selection enabled (--ucx-device-scan)");
        else
            zur_log_warning(
                "[comm] UCX device auto-selection requested (--ucx-device-scan) but could not be enabled; "
                "falling back to UCX_NET_DEVICES/default device selection");
    }
    // The aggregator gets every page's key and may command the collector:
    // an operator can name the addresses it may connect from.
    zur_communicator_set_allowed_peers(
        context->communicator,
        zur_get_configuration_option_string(options->custom_options, "peer-allowed-addresses", nullptr));
    return zur_communicator_set_message_handler(context->communicator, ZUR_MESSAGE_GET_DATA_SCHEMA,
                                                zur_context_on_get_data_schema, context) &&
           zur_communicator_set_message_handler(context->communicator, ZUR_MESSAGE_COMMAND,
                                                zur_context_on_command, context) &&
           zur_communicator_set_event_handler(context->communicator, 0, zur_context_on_comm_event, context);
}

bool StartCommandWorker(zur_context_t* context)
{
    ev_async_init(&context->cmd_async, OnCommandDone);
    context->cmd_async.data = context;
    ev_async_start(context->loop, &context->cmd_async);
    context->cmd_async_started = true;
    context->cmd_worker_running.store(true);
    try {
        context->cmd_worker = std::thread(zur_context_cmd_worker_main, context);
    } catch (const std::system_error&) {
        zur_log_error("[context] Failed to create command worker thread");
        context->cmd_worker_running.store(false);
        ev_async_stop(context->loop, &context->cmd_async);
        context->cmd_async_started = false;
        zur_log_error("[context] Failed to initialize async command worker");
        return false;
    }
    return true;
}

void ReleaseLoopCalls(zur_context_t* context)
{
    if (context && context->loop_caller) context->loop_caller->Detach();
}

void StopCommandWorker(zur_context_t* context)
{
    if (!context) return;
    {
        std::lock_guard<std::mutex> lock(context->cmd_queue_mutex);
        context->cmd_worker_running.store(false);
    }
    context->cmd_queue_cond.notify_all();
    // A worker waiting for the loop (which no longer runs) gets its call
    // run here; later calls run on the worker itself.
    ReleaseLoopCalls(context);
    if (context->cmd_worker.joinable()) context->cmd_worker.join();
    context->cmd_queue.clear();
    for (zur_message_t* message : context->cmd_results)
        std::free(message);
    context->cmd_results.clear();
    if (context->cmd_async_started && context->loop) ev_async_stop(context->loop, &context->cmd_async);
    context->cmd_async_started = false;
}

} // namespace zur::context
