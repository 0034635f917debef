// Stand-in body of the local IPC client until the collector's local IPC is
// built: it keeps its configuration and never attaches, as when no
// collector runs. The definitions are weak so that tests linking this
// folder can put recording fakes in their place.

#include "context/zur_ipc_provider_client.h"

#include <new>
#include <string>

#include "common/zur_log.h"

// Builds and frees the client object while attach, reattach and send all report failure, so a
// caller holds a valid client that has no peer. Ownership runs one way: the config passes into the
// client at creation, and destroying or detaching the client frees both. Polling does nothing, so
// a stored command callback is not invoked from here.
#define ZUR_IPC_PLACEHOLDER __attribute__((weak))

struct zur_ipc_provider_config {
    std::string manager_socket;
    std::string client_socket;
    std::string shm_name;
    int32_t attach_attempts = 1;
};

struct zur_ipc_provider_client {
    zur_ipc_provider_config_t* config = nullptr;
    zur_ipc_command_callback_t callback = nullptr;
    void* user_data = nullptr;
};

ZUR_IPC_PLACEHOLDER zur_ipc_provider_config_t*
zur_ipc_provider_client_create_config(const char* manager_socket, const char* client_socket,
                                      const char* shm_name, uint32_t, uint32_t, int32_t, uint64_t,
                                      int32_t attach_attempts, uint64_t, const char*, const char*)
{
    auto* config = new (std::nothrow) zur_ipc_provider_config();
    if (!config) {
        zur_log_error("[%s] Failed to allocate ipc_provider config", "zur_ipc_provider_client_create_config");
        return nullptr;
    }
    // Assigning a null pointer to a std::string is undefined behaviour, so a null name is replaced
    // first: the sockets get an empty string, the shared memory a fixed name.
    config->manager_socket = manager_socket ? manager_socket : "";
    config->client_socket = client_socket ? client_socket : "";
    config->shm_name = shm_name ? shm_name : "ipc_mem_name";
    // At least one attempt is recorded: 0 or -3 becomes 1, while 5 stays 5.
    config->attach_attempts = attach_attempts < 1 ? 1 : attach_attempts;
    return config;
}

// Takes over config on entry. Even when the client cannot be allocated the config is deleted here,
// so the caller must neither free nor reuse it after a null result.
ZUR_IPC_PLACEHOLDER zur_ipc_provider_client_t*
zur_ipc_provider_client_create(zur_ipc_provider_config_t* config, zur_type_system_t*, uint8_t)
{
    if (!config) return nullptr;
    auto* client = new (std::nothrow) zur_ipc_provider_client();
    if (!client) {
        delete config;
        return nullptr;
    }
    client->config = config;
    return client;
}

ZUR_IPC_PLACEHOLDER void zur_destroy_ipc_provider_client(zur_ipc_provider_client_t* client)
{
    if (!client) return;
    delete client->config;
    delete client;
}

ZUR_IPC_PLACEHOLDER bool zur_ipc_provider_client_attach(zur_ipc_provider_client_t*)
{
    return false;
}

ZUR_IPC_PLACEHOLDER bool zur_ipc_provider_client_reattach_if_needed(zur_ipc_provider_client_t*)
{
    return false;
}

ZUR_IPC_PLACEHOLDER bool zur_ipc_provider_client_send_data_page(zur_ipc_provider_client_t**,
                                                                const zur_data_page_t*)
{
    return false;
}

ZUR_IPC_PLACEHOLDER bool zur_ipc_provider_client_set_command_callback(zur_ipc_provider_client_t* client,
                                                                      zur_ipc_command_callback_t callback,
                                                                      void* user_data)
{
    if (!client) return false;
    client->callback = callback;
    client->user_data = user_data;
    return true;
}

ZUR_IPC_PLACEHOLDER void zur_ipc_provider_client_poll_commands(zur_ipc_provider_client_t*) {}

// Frees the client with its config, so the pointer is dead afterwards and must not also be passed
// to zur_destroy_ipc_provider_client. A null client gives true as well.
ZUR_IPC_PLACEHOLDER bool zur_ipc_provider_client_detach(zur_ipc_provider_client_t* client)
{
    zur_destroy_ipc_provider_client(client);
    return true;
}
