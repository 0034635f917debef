#include "common/zur_thread_name.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/zur_log.h"

void zur_set_thread_name(const char* format, ...)
{
    char name[16];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(name, sizeof(name), format, args);
    va_end(args);
    if (n < 0) {
        zur_log_warning("zur_set_thread_name: failed to format thread name");
        return;
    }
    if (static_cast<size_t>(n) >= sizeof(name))
        zur_log_warning("zur_set_thread_name: thread name truncated to '%s'", name);
    const int rc = pthread_setname_np(pthread_self(), name);
    if (rc != 0)
        zur_log_warning("zur_set_thread_name: failed to set thread name '%s': %s", name, strerror(rc));
}
