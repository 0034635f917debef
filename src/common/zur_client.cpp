#include "common/zur_client.h"
#include "common/zur_env.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"

namespace {

// Start-up thread only, as the callers use it.
char* g_error_message = nullptr;

} // namespace

char* zur_get_hostname(char* buffer, size_t size)
{
    if (!buffer || size == 0) return nullptr;
    // Read under this one name: the host identity must not pick up a bare
    // HOST_NAME of some other program.
    const char* configured = zur_getenv_plain("ZUR_HOST_NAME");
    if (configured) {
        strncpy(buffer, configured, size - 1);
        buffer[size - 1] = '\0';
        return buffer;
    }
    // Read the whole name first: glibc fails, rather than truncates, when
    // the buffer is short, and a long domain must not cost the short name.
    char system_name[256] = {};
    if (gethostname(system_name, sizeof(system_name) - 1) != 0) return nullptr;
    char* dot = strchr(system_name, '.');
    if (dot) *dot = '\0';
    memset(buffer, 0, size);
    strncpy(buffer, system_name, size - 1);
    return buffer;
}

zur_client_id_t* zur_client_id_allocate(void)
{
    zur_client_id_t* id = static_cast<zur_client_id_t*>(calloc(1, sizeof(zur_client_id_t)));
    if (!id) return nullptr;
    if (!zur_get_hostname(id->host_name, sizeof(id->host_name))) {
        free(id);
        return nullptr;
    }
    return id;
}

void zur_client_id_copy(zur_client_id_t* target, const zur_client_id_t* source)
{
    if (!target || !source) return;
    memcpy(target->host_name, source->host_name, sizeof(target->host_name));
    target->port = source->port;
}

void zur_client_id_print(void) {}

void zur_client_id_print_struct_layout(void)
{
    printf("Client identifier zur_client_id_t\n");
    printf("\n");
    printf("Field                 Offset    Size");
    printf(" %-25s  %-8lu  %-lu\n", "host_name",
           static_cast<unsigned long>(offsetof(zur_client_id_t, host_name)),
           static_cast<unsigned long>(sizeof(zur_client_id_t::host_name)));
    printf(" %-25s  %-8lu  %-lu\n", "port", static_cast<unsigned long>(offsetof(zur_client_id_t, port)),
           static_cast<unsigned long>(sizeof(zur_client_id_t::port)));
}

const char* zur_status_string(int status)
{
    switch (status) {
    case ZUR_STATUS_OK: return "Ok";
    case ZUR_STATUS_NO_MEMORY: return "No memory";
    default: return "Unknown status";
    }
}

void zur_set_error_message(const char* format, ...)
{
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(args);
        return;
    }
    char* resized = static_cast<char*>(realloc(g_error_message, static_cast<size_t>(length) + 1));
    if (!resized) {
        free(g_error_message);
        g_error_message = nullptr;
        va_end(args);
        return;
    }
    g_error_message = resized;
    vsnprintf(g_error_message, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
}

const char* zur_get_error_message(void)
{
    return g_error_message ? g_error_message : "No error.";
}

void zur_force_exit(void)
{
    struct rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) zur_log_warning("Failed to disable core dumps");
    zur_log_info("Force exiting process with code (SIGKILL)");
    kill(getpid(), SIGKILL);
    _exit(1);
}
