#include "common/zur_log.h"

#include <ctype.h>
#include <syslog.h>
#include <time.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/zur_env.h"

int32_t zur_log_level = -1;
bool is_registered = false;

namespace {

zur_log_facility_t g_facility = ZUR_LOG_FACILITY_STDERR;
FILE* g_stream = nullptr;
zur_log_func_t g_func = nullptr;
pthread_mutex_t* g_mutex = nullptr;
pthread_mutex_t g_own_mutex;
bool g_exit_handler_registered = false;
bool g_syslog_open = false;

// Makes first use and mutex creation once-only across threads. Recursive
// because the init functions call each other.
std::recursive_mutex& initLock()
{
    static std::recursive_mutex lock;
    return lock;
}

bool isStreamFacility(zur_log_facility_t f)
{
    return f == ZUR_LOG_FACILITY_STDERR || f == ZUR_LOG_FACILITY_FILE ||
           f == ZUR_LOG_FACILITY_SYSLOG_AND_STREAM;
}

// Set while this thread creates the logger's mutex: records it writes then
// go straight to standard error instead of initialising again.
thread_local bool t_initializing = false;

void initMutexOrSay()
{
    struct Flag {
        Flag() { t_initializing = true; }
        ~Flag() { t_initializing = false; }
    } flag;
    if (!_zur_init_logger_mutex())
        zur_log_debug("[logger] [%s] Initialized logger without thread-safety", "_zur_init_logger_mutex");
}

// The stream is published only after the mutex exists, so a thread that
// sees a stream also sees the mutex that guards it.
void publishStream(FILE* stream)
{
    __atomic_store_n(&g_stream, stream, __ATOMIC_RELEASE);
}

void writeStreamRecord(int level, const char* format, va_list args)
{
    FILE* stream = __atomic_load_n(&g_stream, __ATOMIC_ACQUIRE);
    if (!stream && !t_initializing) {
        std::lock_guard<std::recursive_mutex> guard(initLock());
        if (!g_stream) zur_init_stderr_logger(ZUR_LOG_LEVEL_NOW());
        stream = __atomic_load_n(&g_stream, __ATOMIC_ACQUIRE);
    }
    if (!stream) stream = stderr;
    pthread_mutex_t* mutex = __atomic_load_n(&g_mutex, __ATOMIC_ACQUIRE);
    if (mutex) pthread_mutex_lock(mutex);
    zur_dump_timestamp_logger(stream);
    fputs(zur_priority_level_string_logger(level), stream);
    vfprintf(stream, format, args);
    fputc('\n', stream);
    fflush(stream);
    if (mutex) pthread_mutex_unlock(mutex);
}

void closeStreamUnlessStderr()
{
    if (g_stream && g_stream != stderr) fclose(g_stream);
    g_stream = nullptr;
}

} // namespace

int zur_set_log_level(int level)
{
    const int previous = ZUR_LOG_LEVEL_NOW();
    __atomic_store_n(&zur_log_level, level, __ATOMIC_RELAXED);
    return previous;
}

void zur_set_log_func(zur_log_func_t func, int level)
{
    g_func = func;
    g_facility = ZUR_LOG_FACILITY_FUNCTION;
    __atomic_store_n(&zur_log_level, level, __ATOMIC_RELAXED);
}

zur_log_func_t zur_get_log_func(void)
{
    return g_func;
}

zur_logger_ctx_t* zur_get_logger_ctx(void)
{
    auto* ctx = static_cast<zur_logger_ctx_t*>(calloc(1, sizeof(zur_logger_ctx_t)));
    if (!ctx) return nullptr;
    ctx->facility = g_facility;
    if (isStreamFacility(g_facility)) ctx->stream = g_stream;
    if (g_facility == ZUR_LOG_FACILITY_FUNCTION) ctx->log_func = g_func;
    ctx->level = ZUR_LOG_LEVEL_NOW();
    ctx->mutex = g_mutex;
    return ctx;
}

void zur_destroy_logger_ctx(zur_logger_ctx_t* ctx)
{
    free(ctx);
}

bool _zur_register_logger(zur_logger_ctx_t* ctx)
{
    if (!ctx) return false;
    // Compared with the snapshot this image would hand out itself, so an
    // image given its own state does not become registered.
    const zur_log_func_t own_func = g_facility == ZUR_LOG_FACILITY_FUNCTION ? g_func : nullptr;
    FILE* own_stream = isStreamFacility(g_facility) ? g_stream : nullptr;
    if (ctx->facility == g_facility && ctx->level == ZUR_LOG_LEVEL_NOW() && ctx->mutex == g_mutex &&
        ctx->log_func == own_func && ctx->stream == own_stream)
        return true;
    g_mutex = ctx->mutex;
    is_registered = true;
    __atomic_store_n(&zur_log_level, ctx->level, __ATOMIC_RELAXED);
    g_facility = ctx->facility;
    if (ctx->facility == ZUR_LOG_FACILITY_FUNCTION)
        g_func = ctx->log_func;
    else if (isStreamFacility(ctx->facility))
        g_stream = ctx->stream;
    return true;
}

void _zur_log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    switch (g_facility) {
    case ZUR_LOG_FACILITY_SYSLOG: vsyslog(level, format, args); break;
    case ZUR_LOG_FACILITY_SYSLOG_AND_STREAM: {
        va_list copy;
        va_copy(copy, args);
        vsyslog(level, format, copy);
        va_end(copy);
        writeStreamRecord(level, format, args);
        break;
    }
    case ZUR_LOG_FACILITY_STDERR:
    case ZUR_LOG_FACILITY_FILE: writeStreamRecord(level, format, args); break;
    default: break;
    }
    va_end(args);
}

void zur_dump_timestamp_logger(FILE* stream)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    int millis = static_cast<int>(now.tv_nsec / 1000000);
    if (millis > 999) {
        ++seconds;
        millis -= 1000;
    }
    struct tm local;
    localtime_r(&seconds, &local);
    char buffer[26];
    strftime(buffer, sizeof(buffer), "[%Y-%m-%d %H:%M:%S", &local);
    fprintf(stream, "%s.%03d] ", buffer, millis);
}

const char* zur_priority_level_string_logger(int level)
{
    switch (level) {
    case ZUR_LOG_LEVEL_ERROR: return "[error] ";
    case ZUR_LOG_LEVEL_WARNING: return "[warning] ";
    case ZUR_LOG_LEVEL_INFO: return "[info] ";
    case ZUR_LOG_LEVEL_DEBUG: return "[debug] ";
    default: return "";
    }
}

void __zur_init_logger_default(void)
{
    std::lock_guard<std::recursive_mutex> guard(initLock());
    if (ZUR_LOG_LEVEL_NOW() != -1) return;
    int level = 0;
    const char* text = zur_getenv("ZUR_API_LOG_LEVEL");
    if (!text || sscanf(text, "%d", &level) != 1) level = 0;
    zur_init_stderr_logger(level);
}

bool _zur_init_logger_mutex(void)
{
    std::lock_guard<std::recursive_mutex> guard(initLock());
    const char* safe = zur_getenv("ZUR_LOG_THREAD_SAFE");
    if (safe && *safe) {
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(safe[0])));
        if (c != '1' && c != 't' && c != 'y') {
            zur_log_debug(
                "[logger] [%s] Thread safety is disabled by environment variable ZUR_LOG_THREAD_SAFE",
                "_zur_init_logger_mutex");
            return false;
        }
    }
    if (is_registered) return true;
    if (g_mutex) return true;
    if (pthread_mutex_init(&g_own_mutex, nullptr) != 0) {
        zur_log_error("[logger] [%s] failed to initialize logger mutex", "_zur_init_logger_mutex");
        return false;
    }
    __atomic_store_n(&g_mutex, &g_own_mutex, __ATOMIC_RELEASE);
    if (!g_exit_handler_registered) {
        g_exit_handler_registered = true;
        atexit(zur_logger_cleanup_mutex_exit_handler);
    }
    return true;
}

bool zur_init_stderr_logger(int level)
{
    if (is_registered) {
        zur_log_debug("[logger] [%s] registered logger cannot initialize logger", "zur_init_stderr_logger");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(initLock());
    g_facility = ZUR_LOG_FACILITY_STDERR;
    __atomic_store_n(&zur_log_level, level, __ATOMIC_RELAXED);
    initMutexOrSay();
    publishStream(stderr);
    return true;
}

bool zur_init_syslog_logger(const char* ident, int level)
{
    if (is_registered) {
        zur_log_debug("[logger] [%s] registered logger cannot initialize logger", "zur_init_syslog_logger");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(initLock());
    openlog(ident, LOG_CONS | LOG_PID, LOG_DAEMON);
    g_syslog_open = true;
    g_facility = ZUR_LOG_FACILITY_SYSLOG;
    __atomic_store_n(&zur_log_level, level, __ATOMIC_RELAXED);
    initMutexOrSay();
    return true;
}

bool zur_init_file_logger(const char* path, int level)
{
    if (is_registered) {
        zur_log_debug("[logger] [%s] registered logger cannot initialize logger", "zur_init_file_logger");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(initLock());
    zur_close_logger();
    FILE* file = path ? fopen(path, "w") : nullptr;
    if (!file) {
        zur_init_stderr_logger(level);
        return false;
    }
    g_facility = ZUR_LOG_FACILITY_FILE;
    __atomic_store_n(&zur_log_level, level, __ATOMIC_RELAXED);
    initMutexOrSay();
    publishStream(file);
    return true;
}

bool zur_enable_syslog_and_stream(const char* ident)
{
    if (is_registered) {
        zur_log_debug("[logger] [%s] registered logger cannot enable syslog-and-stream",
                      "zur_enable_syslog_and_stream");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(initLock());
    if (g_facility == ZUR_LOG_FACILITY_SYSLOG || g_facility == ZUR_LOG_FACILITY_SYSLOG_AND_STREAM)
        return true;
    if (g_facility == ZUR_LOG_FACILITY_FUNCTION) {
        zur_log_debug("[logger] [%s] syslog-and-stream not supported for FUNCTION facility",
                      "zur_enable_syslog_and_stream");
        return false;
    }
    openlog(ident ? ident : "zur", LOG_CONS | LOG_PID, LOG_DAEMON);
    g_syslog_open = true;
    if (!g_stream) g_stream = stderr;
    g_facility = ZUR_LOG_FACILITY_SYSLOG_AND_STREAM;
    return true;
}

void zur_close_logger(void)
{
    if (is_registered) {
        zur_log_debug("[logger] [%s] tried closing a registered logger, skipping closure",
                      "zur_close_logger");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(initLock());
    switch (g_facility) {
    case ZUR_LOG_FACILITY_SYSLOG:
        closelog();
        g_syslog_open = false;
        break;
    case ZUR_LOG_FACILITY_SYSLOG_AND_STREAM:
        closelog();
        g_syslog_open = false;
        closeStreamUnlessStderr();
        break;
    case ZUR_LOG_FACILITY_FILE: closeStreamUnlessStderr(); break;
    default: break;
    }
    zur_init_stderr_logger(ZUR_LOG_LEVEL_NOW());
}

void zur_logger_cleanup_mutex_exit_handler(void)
{
    if (is_registered) return;
    if (g_mutex) {
        pthread_mutex_destroy(g_mutex);
        g_mutex = nullptr;
    }
}

namespace {

constexpr size_t kHexWidth = 50;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Formats one line of up to 16 bytes: the hex part padded to 50 characters
// and the printable column (unpadded).
void formatHexLine(const unsigned char* bytes, size_t count, char* hex, char* column)
{
    size_t h = 0;
    for (size_t i = 0; i < count; ++i) {
        hex[h++] = kHexDigits[bytes[i] >> 4];
        hex[h++] = kHexDigits[bytes[i] & 0x0F];
        hex[h++] = ' ';
        if (i == 7 || i == 15) hex[h++] = ' ';
        column[i] = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    }
    while (h < kHexWidth)
        hex[h++] = ' ';
    hex[h] = '\0';
    column[count] = '\0';
}

} // namespace

void log_hex(const void* bytes, size_t length)
{
    if (length == 0 || !bytes) return;
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t off = 0; off < length; off += 16) {
        const size_t n = length - off < 16 ? length - off : 16;
        char hex[kHexWidth + 1];
        char column[17];
        formatHexLine(p + off, n, hex, column);
        char line[kHexWidth + 3 + 16 + 2];
        snprintf(line, sizeof(line), "%s|  %s ", hex, column);
        zur_log_debug("%s", line);
    }
}

void zur_dump_hex(const void* bytes, size_t length, FILE* stream)
{
    if (length == 0 || !bytes || !stream) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t off = 0; off < length; off += 16) {
        const size_t n = length - off < 16 ? length - off : 16;
        char hex[kHexWidth + 1];
        char column[17];
        formatHexLine(p + off, n, hex, column);
        fprintf(stream, "%s|  %-16s \n", hex, column);
    }
}
