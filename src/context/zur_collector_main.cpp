// The collector program: resolves the options, applies the process-wide
// settings the library leaves to its host (log sink, verbosity, daemon
// mode, monotonic timestamps, open-files limit), then builds and runs the
// collector context until a signal or the context ends it.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/zur_export.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_options_api.h"

namespace {

// Written by zur_app_set_context alone and null until then. It is a borrowed pointer: main
// destroys its context through its own local variable and does not clear this one.
zur_context_t* g_context = nullptr;

void OnSignal(int)
{
    // Only the flag: the next tick ends the loop on its own thread.
    zur_request_shutdown();
}

void InstallSignals()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool SetUpLogging(const zur_options_t* options)
{
    // The first match wins: a log file, then syslog for a daemon, then stderr. syslog_and_stream
    // is therefore looked at in the stderr case alone.
    const int level = static_cast<int>(options->verbosity);
    if (options->log_file) return zur_init_file_logger(options->log_file, level);
    if (options->daemon_mode) return zur_init_syslog_logger(options->program_name, level);
    bool ok = zur_init_stderr_logger(level);
    if (ok && options->syslog_and_stream) ok = zur_enable_syslog_and_stream(options->program_name);
    return ok;
}

void ApplyOpenFilesLimit(int64_t limit)
{
    // Zero or a negative number keeps the limits the process was started with.
    if (limit <= 0) return;
    struct rlimit value {};
    value.rlim_cur = static_cast<rlim_t>(limit);
    value.rlim_max = static_cast<rlim_t>(limit);
    struct rlimit current {};
    // A process that is not root may not raise its hard limit. Asking for 100000 under a hard
    // limit of 4096 therefore sets both values to 4096 instead of failing.
    if (getrlimit(RLIMIT_NOFILE, &current) == 0 && current.rlim_max != RLIM_INFINITY &&
        value.rlim_cur > current.rlim_max && geteuid() != 0)
        value.rlim_max = value.rlim_cur = current.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &value) != 0)
        zur_log_warning("Unable to set the open-files limit to %lld: %s", static_cast<long long>(limit),
                        strerror(errno));
}

} // namespace

extern "C" {

ZUR_EXPORT zur_context_t* zur_app_get_context(void)
{
    return g_context;
}

ZUR_EXPORT void zur_app_set_context(zur_context_t* context)
{
    g_context = context;
}

} // extern "C"

int main(int argc, char** argv)
{
    zur_options_t* options = zur_get_options(argc, argv);
    if (!options) return 1;
    if (!SetUpLogging(options)) fprintf(stderr, "Unable to set up logging\n");
    // This forks, and just the calling thread lives on in the child, so it has to come before the
    // context is created and starts any threads.
    if (options->daemon_mode && daemon(0, 0) != 0) {
        zur_log_error("Unable to run as a daemon: %s", strerror(errno));
        zur_release_options(options);
        return 1;
    }
    zur_timestamp_set_monotonic_timestamps_enabled(options->enable_monotonic_timestamps);
    ApplyOpenFilesLimit(options->nofile_limit);
    InstallSignals();

    bool exit_requested = false;
    zur_context_t* context = zur_create_context(options, &exit_requested);
    int status = 0;
    // A null context is a failure unless exit_requested was set; in that case the program ends
    // with status 0.
    if (context) {
        zur_context_start(context);
        zur_destroy_context(context);
    } else if (!exit_requested) {
        zur_log_error("Failed to create the collector context");
        status = 1;
    }
    zur_release_options(options);
    zur_close_logger();
    return status;
}
