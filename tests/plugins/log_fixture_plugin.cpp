// A plug-in with its own hidden copy of the logger: it adopts the host's
// logger through zur_register_logger and then writes with its own code.
#include "common/zur_log.h"

extern "C" {

__attribute__((visibility("default"))) bool zur_register_logger(zur_logger_ctx_t* ctx)
{
    return _zur_register_logger(ctx);
}

__attribute__((visibility("default"))) void fixture_log(int level, const char* text)
{
    zur_log(level, "[fixture] %s", text);
}

// Addresses of this image's own logger, so a test can tell them from the host's.
__attribute__((visibility("default"))) const void* fixture_log_function_address()
{
    return reinterpret_cast<const void*>(&_zur_log);
}

__attribute__((visibility("default"))) const void* fixture_log_level_address()
{
    return &zur_log_level;
}

__attribute__((visibility("default"))) bool fixture_is_registered()
{
    return is_registered;
}

__attribute__((visibility("default"))) bool fixture_close_logger()
{
    zur_close_logger();
    return zur_init_stderr_logger(7);
}
}
