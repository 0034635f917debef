// The collector link of an API context (local IPC, shared by a primary and
// its clones) and the process-wide label metadata storage.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/zur_env.h"
#include "common/zur_ipc_access.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "counters/zur_api_context_impl.h"
#include "counters/zur_ipc_provider_client.h"
#include "metadata/zur_metadata_storage.h"

zur_api_metadata_storage_context_t* global_api_metadata_storage = nullptr;

namespace {

constexpr char kDefaultSocketsDir[] = "/tmp/ipc_sockets";
constexpr char kQvnPath[] = "qvnRest/app/fabric_snapshot?output=row&levels=true";

zur_source_t* LinkSource(const zur_api_params_t* params)
{
    if (!params || !params->source_id || !params->source_tag)
        return zur_create_source("default_id", "default_tag");
    return zur_create_source(params->source_id, params->source_tag);
}

void FreeIpcContext(zur_api_ipc_context_t* ipc)
{
    if (!ipc) return;
    zur_destroy_source(ipc->data_source);
    free(ipc);
}

bool EnsureSocketsDir(const char* dir)
{
    // Made as the collector makes it; an existing folder is its owner's.
    if (!zur::common::PrepareIpcFolder(dir, zur::common::CurrentIpcAccess())) return false;
    zur_log_info("ipc_sockets dir is set to '%s'", dir);
    return true;
}

const char* TextOrEmpty(const char* text)
{
    return text && *text ? text : nullptr;
}

zur_api_metadata_storage_context_t* NewStorageContext()
{
    auto* mc = static_cast<zur_api_metadata_storage_context_t*>(
        calloc(1, sizeof(zur_api_metadata_storage_context_t)));
    if (!mc) {
        zur_log_error("[ZUR_API] Failed to create api metadata storage.");
        return nullptr;
    }
    mc->refcount = 1;
    global_api_metadata_storage = mc;
    return mc;
}

} // namespace

namespace zur::api {

zur_api_ipc_context_t* CloneIpcContext(zur_api_ipc_context_t* from, const zur_api_params_t* params)
{
    if (!from || !from->link) return nullptr;
    auto* ipc = static_cast<zur_api_ipc_context_t*>(calloc(1, sizeof(zur_api_ipc_context_t)));
    if (!ipc) return nullptr;
    ipc->data_source = LinkSource(params);
    if (!ipc->data_source) {
        free(ipc);
        return nullptr;
    }
    ipc->link = from->link;
    ipc->link->clone_count++;
    return ipc;
}

void ReleaseIpcContext(zur_api_ipc_context_t* ipc)
{
    if (!ipc) return;
    zur_api_ipc_link_t* link = ipc->link;
    if (link) {
        link->clone_count--;
        zur_log_debug("\t\trest %d refs", link->clone_count);
        if (link->clone_count < 0) {
            if (link->client && !zur_ipc_provider_client_detach(link->client))
                zur_log_error("zur api IPC client cannot detach and be destroyed");
            free(link);
        }
    }
    FreeIpcContext(ipc);
}

} // namespace zur::api

zur_api_ipc_context_t* create_ipc_context(zur_api_context_t* context, zur_api_params_t* params)
{
    static const char kOp[] = "create_ipc_context";
    auto* ipc = static_cast<zur_api_ipc_context_t*>(calloc(1, sizeof(zur_api_ipc_context_t)));
    auto* link = static_cast<zur_api_ipc_link_t*>(calloc(1, sizeof(zur_api_ipc_link_t)));
    if (!ipc || !link || !context || !params) {
        zur_log_error("[%s] Cannot create IPC context for API", kOp);
        free(ipc);
        free(link);
        return nullptr;
    }
    ipc->link = link;
    ipc->data_source = LinkSource(params);
    auto fail = [&]() -> zur_api_ipc_context_t* {
        free(link);
        FreeIpcContext(ipc);
        return nullptr;
    };
    if (!ipc->data_source) return fail();

    if (!params->ipc_sockets_dir) {
        params->ipc_sockets_dir = strdup(kDefaultSocketsDir);
        if (!params->ipc_sockets_dir) return fail();
    }
    const char* dir = params->ipc_sockets_dir;
    if (!EnsureSocketsDir(dir)) return fail();

    char seed[128];
    const int n = snprintf(seed, sizeof(seed), "%d_%p_%lu", static_cast<int>(getpid()),
                           static_cast<void*>(context), (unsigned long)zur_take_timestamp());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(seed)) {
        zur_log_error("Failed to prepare shm_id_string='%d_%p_%lu'", static_cast<int>(getpid()),
                      static_cast<void*>(context), (unsigned long)zur_take_timestamp());
        zur_log_error("Failed to prepare shared memory id string");
        return fail();
    }
    uint8_t digest[16];
    zur_MD5(seed, static_cast<size_t>(n), digest);
    char hash[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(digest, hash);
    zur_log_info("IPC shared memory digest '%s' prepared from '%s'", hash, seed);

    char manager_socket[128];
    char client_socket[128];
    char shm_name[64];
    snprintf(manager_socket, sizeof(manager_socket), "%s/zur_ipc_mngr_sock", dir);
    snprintf(client_socket, sizeof(client_socket), "%s/zur_ipc_cli_%s", dir, hash);
    snprintf(shm_name, sizeof(shm_name), "zur_ipc_%s", hash);

    uint32_t block_size = 0;
    uint64_t page_size = 0;
    zur::api::PageGeometry(params, zur_api_get_counters_schema_size(context), &block_size, &page_size);
    const uint64_t timeout_us = params->ipc_timeout_ms ? uint64_t{params->ipc_timeout_ms} * 1000u : 3000000u;
    const int32_t attempts = params->ipc_reattach_attempts ? params->ipc_reattach_attempts : 10;
    const uint64_t spread_us =
        params->ipc_reattach_time_ms ? uint64_t{params->ipc_reattach_time_ms} * 1000u : 1000000u;
    link->config = zur_ipc_provider_client_create_config(
        manager_socket, client_socket, shm_name, static_cast<uint32_t>(page_size), block_size, 2, timeout_us,
        attempts, spread_us / static_cast<uint64_t>(attempts), ipc->data_source->id, ipc->data_source->tag);
    if (!link->config) {
        zur_log_error("Failed to create IPC config");
        return fail();
    }
    // The client takes the configuration over.
    link->client = zur_ipc_provider_client_create(link->config, context->type_system, context->schema_index);
    if (!link->client) {
        link->config = nullptr;
        zur_log_error("Failed to create IPC context");
        return fail();
    }
    link->ipc_status = zur_ipc_provider_client_attach(link->client) ? 0 : 1;
    zur_log_debug("ipc_status updated: %d for ctx = %p", link->ipc_status, static_cast<void*>(context));
    link->clone_count = 0;
    return ipc;
}

bool zur_api_ipc_connect_if_needed(zur_api_context_t* context)
{
    if (!context || !context->ipc || !context->ipc->link || !context->ipc->link->client) return false;
    zur_api_ipc_link_t* link = context->ipc->link;
    const bool attached = zur_ipc_provider_client_reattach_if_needed(link->client);
    link->ipc_status = attached ? 0 : 1;
    return attached;
}

bool zur_api_register_command_callback(zur_api_context_t* context, zur_api_command_callback_t callback,
                                       void* user_data)
{
    if (!context || !context->ipc || !context->ipc->link || !context->ipc->link->client) {
        zur_log_error("[%s] no IPC client on this context (is IPC enabled?)",
                      "zur_api_register_command_callback");
        return false;
    }
    return zur_ipc_provider_client_set_command_callback(context->ipc->link->client, callback, user_data);
}

void zur_api_poll_commands(zur_api_context_t* context)
{
    if (!context || !context->ipc || !context->ipc->link || !context->ipc->link->client) return;
    zur_ipc_provider_client_poll_commands(context->ipc->link->client);
}

int32_t zur_api_get_ipc_status(const zur_api_context_t* context)
{
    if (!context) return 1;
    if (!context->ipc) return context->params && context->params->ipc_enabled ? 1 : -1;
    return context->ipc->link ? context->ipc->link->ipc_status : 1;
}

void zur_api_metadata_storage_failed(const char* format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    zur_log_error("%s", message);
    zur_api_release_metadata_storage(global_api_metadata_storage);
}

zur_api_metadata_storage_context_t* zur_api_get_metadata_storage(void)
{
    if (global_api_metadata_storage) {
        global_api_metadata_storage->refcount++;
        return global_api_metadata_storage;
    }
    const char* file = TextOrEmpty(zur_getenv_plain("ZUR_METADATA_FILE"));
    const char* address = TextOrEmpty(zur_getenv_plain("ZUR_QVN_ADDR"));
    const char* token = zur_getenv_plain("ZUR_QVN_TOKEN");
    long long from_url = 1;
    if (const char* text = zur_getenv("ZUR_METADATA_FROM_URL_ENABLE"); text && *text) {
        char* end = nullptr;
        errno = 0;
        const long long value = strtoll(text, &end, 10);
        if (errno == 0 && end != text && *end == '\0') from_url = value;
    }
    const bool use_url = address && from_url != 0;
    if (!use_url && !file) {
        zur_log_info(
            "[ZUR_API] label metadata storage is disabled. Neither ZUR_QVN_ADDR nor ZUR_METADATA_FILE are "
            "defined");
        return nullptr;
    }
    if (use_url) {
        const size_t size = strlen(address) + sizeof(kQvnPath);
        char* url = static_cast<char*>(malloc(size));
        if (!url) {
            zur_log_error("[ZUR_API] Failed to allocated %lu bytes for qvn_url.", (unsigned long)size);
            zur_log_error("[ZUR_API] Unable to create QVN URL");
            return nullptr;
        }
        snprintf(url, size, "%s%s", address, kQvnPath);
        zur_api_metadata_storage_context_t* mc = NewStorageContext();
        if (!mc) {
            free(url);
            return nullptr;
        }
        char* full = zur_metadata_append_token(url, token);
        free(url);
        mc->storage = full ? zur_metadata_storage_create(full) : nullptr;
        free(full);
        if (!mc->storage) {
            zur_api_metadata_storage_failed("[ZUR_API] Unable to create metadata storage with url '%s'",
                                            address);
            return nullptr;
        }
        return mc;
    }
    zur_api_metadata_storage_context_t* mc = NewStorageContext();
    if (!mc) return nullptr;
    mc->storage = zur_metadata_storage_create(file);
    if (!mc->storage) {
        zur_api_metadata_storage_failed("[ZUR_API] Unable to create metadata storage with file '%s'", file);
        return nullptr;
    }
    return mc;
}

void zur_api_release_metadata_storage(zur_api_metadata_storage_context_t* storage)
{
    if (!storage) return;
    if (--storage->refcount > 0) return;
    zur_metadata_storage_destroy(storage->storage);
    free(storage);
    if (global_api_metadata_storage == storage) global_api_metadata_storage = nullptr;
}

void zur_api_refresh_metadata_storage(zur_api_metadata_storage_context_t* storage)
{
    if (!storage) return;
    if (!zur_metadata_storage_refresh(storage->storage))
        zur_log_warning("Failed to refresh metadata storage");
}
