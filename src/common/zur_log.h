#pragma once

// The process-wide logger of one image (the library, or a plug-in built with
// its own copy). Records go to standard error, a log file, syslog, or a user
// function. A host hands its logger to each plug-in it loads, so the
// plug-in's copy writes to the same sink under the same mutex.
//
// Threads: any thread may log; the sink functions are meant for start-up.

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef int zur_log_level_t;

enum {
    ZUR_LOG_LEVEL_ERROR = 3,
    ZUR_LOG_LEVEL_WARNING = 4,
    ZUR_LOG_LEVEL_INFO = 6,
    ZUR_LOG_LEVEL_DEBUG = 7,
};

typedef uint32_t zur_log_facility_t;

enum {
    ZUR_LOG_FACILITY_STDERR = 0,
    ZUR_LOG_FACILITY_SYSLOG = 1,
    ZUR_LOG_FACILITY_FILE = 2,
    ZUR_LOG_FACILITY_FUNCTION = 3,
    ZUR_LOG_FACILITY_SYSLOG_AND_STREAM = 4,
};

typedef void (*zur_log_func_t)(int level, const char* format, ...);

// Snapshot a host hands to a plug-in. Shared with separately built files:
// field order and widths are fixed. The stream, function and mutex stay
// owned by the host and must outlive every plug-in that adopted them.
typedef struct zur_logger_ctx {
    zur_log_facility_t facility;
    FILE* stream;
    zur_log_func_t log_func;
    int32_t level;
    pthread_mutex_t* mutex;
} zur_logger_ctx_t;

// -1 until the logger is initialised.
ZUR_EXPORT extern int32_t zur_log_level;
ZUR_EXPORT extern bool is_registered;

ZUR_EXPORT int zur_set_log_level(int level);
ZUR_EXPORT void zur_set_log_func(zur_log_func_t func, int level);
ZUR_EXPORT zur_log_func_t zur_get_log_func(void);
ZUR_EXPORT zur_logger_ctx_t* zur_get_logger_ctx(void);
ZUR_EXPORT void zur_destroy_logger_ctx(zur_logger_ctx_t* ctx);
ZUR_EXPORT bool _zur_register_logger(zur_logger_ctx_t* ctx);
ZUR_EXPORT void _zur_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
ZUR_EXPORT void zur_dump_timestamp_logger(FILE* stream);
ZUR_EXPORT const char* zur_priority_level_string_logger(int level);
ZUR_EXPORT void __zur_init_logger_default(void);
ZUR_EXPORT bool _zur_init_logger_mutex(void);
ZUR_EXPORT bool zur_init_stderr_logger(int level);
ZUR_EXPORT bool zur_init_syslog_logger(const char* ident, int level);
ZUR_EXPORT bool zur_init_file_logger(const char* path, int level);
ZUR_EXPORT bool zur_enable_syslog_and_stream(const char* ident);
ZUR_EXPORT void zur_close_logger(void);
ZUR_EXPORT void zur_logger_cleanup_mutex_exit_handler(void);
ZUR_EXPORT void log_hex(const void* bytes, size_t length);
ZUR_EXPORT void zur_dump_hex(const void* bytes, size_t length, FILE* stream);

ZUR_END_DECLS

// The level is read and written atomically (relaxed): the first record of
// any thread may initialise the default logger while others log.
#define ZUR_LOG_LEVEL_NOW() __atomic_load_n(&zur_log_level, __ATOMIC_RELAXED)

// Call-site rule: a filtered-out record costs one comparison and its
// arguments are never evaluated.
#define zur_log(level, ...)                                                                                  \
    do {                                                                                                     \
        if (ZUR_LOG_LEVEL_NOW() == -1) __zur_init_logger_default();                                          \
        if ((unsigned)ZUR_LOG_LEVEL_NOW() >= (unsigned)(level)) {                                            \
            zur_log_func_t zur_log_fn_ = zur_get_log_func();                                                 \
            if (zur_log_fn_)                                                                                 \
                zur_log_fn_((level), __VA_ARGS__);                                                           \
            else                                                                                             \
                _zur_log((level), __VA_ARGS__);                                                              \
        }                                                                                                    \
    } while (0)

// True when a record of this level would be written (for call sites that
// prepare arguments, or rate-limit, before logging).
#define zur_log_enabled(level)                                                                               \
    ((ZUR_LOG_LEVEL_NOW() == -1 ? (__zur_init_logger_default(), 0) : 0),                                     \
     (unsigned)ZUR_LOG_LEVEL_NOW() >= (unsigned)(level))

#define zur_log_error(...) zur_log(ZUR_LOG_LEVEL_ERROR, __VA_ARGS__)
#define zur_log_warning(...) zur_log(ZUR_LOG_LEVEL_WARNING, __VA_ARGS__)
#define zur_log_info(...) zur_log(ZUR_LOG_LEVEL_INFO, __VA_ARGS__)
#define zur_log_debug(...) zur_log(ZUR_LOG_LEVEL_DEBUG, __VA_ARGS__)
