// The restart file: its presence asks the process to end so that the host
// starts it again.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/qvn/fabprobe_qvn.h"

// Finding the file also consumes it: with act false the caller gets true once, and the next call
// gives false unless the file was made again. With act true a deleted file leads to exit, so true
// is not returned.
bool export_api_check_restart_file(bool act)
{
    // Looked up on the first call and kept, so a later change of the variable has no effect.
    static const char* const path = [] {
        const char* value = zur_getenv_plain("ZUR_RESTART_FILE");
        return value ? strdup(value) : nullptr;
    }();
    if (!path) return false;
    struct stat info;
    if (stat(path, &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) {
        fabprobe::Print(
            "[ExportAPI] Warning: restart will not be performed, because restart file %s is not a regular "
            "file",
            path);
        return false;
    }
    // Deleted before anything is shut down: a file left in place would make the restarted process
    // end again.
    if (unlink(path) != 0) {
        fabprobe::Print(
            "[ExportAPI] Error: restart will not be performed, because file %s cannot be deleted: %s", path,
            strerror(errno));
        return false;
    }
    if (!act) return true;
    zur_log_info("[ExportAPI] Initiating graceful restart, detected: %s", path);
    export_api_context_t* ctx = global_context_api_export;
    if (ctx && ctx->api_context) {
        static const int grace = fabprobe::HostInt("ZUR_RESTART_GRACE_PERIOD_SEC", 3);
        zur_log_info("[ExportAPI] Allowing %d sec grace period for scrapers to connect", grace);
        // Zero or a negative value skips the wait; cast to unsigned, a negative one would become a
        // huge sleep.
        if (grace > 0) sleep(static_cast<unsigned>(grace));
        if (!internal_zur_api_stop_prometheus_exporter(ctx->api_context))
            zur_log_info("[ExportAPI] Failed to stop prometheus exporter");
    } else {
        zur_log_info("[ExportAPI] API context is NULL, skipping graceful shutdown");
    }
    zur::fabprobe::qvn::destroy_generic_qvn_collection_plugin();
    zur_log_info("[ExportAPI] Restart file handled, exiting process");
    fflush(stdout);
    exit(0);
}
