// The configuration watcher of the collector context.

#include "context/zur_config_watcher.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "common/zur_client.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"

namespace zur::context {

namespace {

constexpr long kNfsMagic = 0x6969;
constexpr size_t kReadSize = 32768;

struct EventName {
    uint32_t mask;
    const char* text;
};

// Tested in this order; other events (open, read, close, attributes) are
// not changes.
constexpr EventName kChanges[] = {
    {IN_MOVE_SELF, "[context] IN_MOVE_SELF"}, {IN_MODIFY, "[context] IN_MODIFY"},
    {IN_CREATE, "[context] IN_CREATE"},       {IN_DELETE_SELF, "[context] IN_DELETE_SELF"},
    {IN_MOVED_TO, "[context] IN_MOVED_TO"},   {IN_MOVED_FROM, "[context] IN_MOVED_FROM"},
};

} // namespace

std::unique_ptr<ConfigWatcher> ConfigWatcher::Create(const zur_options_t* options, struct ev_loop* loop)
{
    const char* path = options ? options->config_file : nullptr;
    if (!path) {
        zur_log_debug("[context] Running without inotify config watcher. No config file is found");
        return nullptr;
    }
    struct statfs fs {};
    if (statfs(path, &fs) == 0 && fs.f_type == kNfsMagic) {
        zur_log_warning(
            "[context] INotify cannot run on NFS file system. %s FILE CHANGES WILL NOT BE TRACKED!", path);
        return nullptr;
    }
    if (options->config_md5[0]) {
        char current[ZUR_OPTIONS_CONFIG_MD5_SIZE] = {};
        if (!zur_compute_file_md5(path, current)) {
            zur_log_warning("[context] Could not verify config file MD5 for %s", path);
        } else if (strncmp(current, options->config_md5, sizeof(current)) != 0) {
            zur_log_warning(
                "[context] Config file '%s' has changed since startup. Original MD5: %s, Current MD5: "
                "%s. Forcing restart to apply new config.",
                path, options->config_md5, current);
            zur_force_exit();
        } else {
            zur_log_info("[context] Config file MD5 verified: %s", current);
        }
    }
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        zur_log_warning("[context] INotify init returned error %d (%s). %s FILE CHANGES WILL NOT BE TRACKED!",
                        error, strerror(error), path);
        return nullptr;
    }
    std::unique_ptr<ConfigWatcher> watcher(new (std::nothrow) ConfigWatcher(fd, loop));
    if (!watcher) {
        close(fd);
        throw std::bad_alloc();
    }
    watcher->AddWatch(path, 0);
    if (options->level_labels_file) watcher->AddWatch(options->level_labels_file, 1);
    zur_log_debug("[%s] starting event loop with fd = %d", "zur_context_initialize_inotify_watcher", fd);
    ev_io_start(loop, &watcher->io_);
    return watcher;
}

ConfigWatcher::ConfigWatcher(int fd, struct ev_loop* loop) : fd_(fd), loop_(loop)
{
    ev_io_init(&io_, OnReadable, fd_, EV_READ);
    io_.data = this;
}

ConfigWatcher::~ConfigWatcher()
{
    ev_io_stop(loop_, &io_);
    for (int watch : watches_)
        if (watch >= 0) inotify_rm_watch(fd_, watch);
    close(fd_);
}

void ConfigWatcher::AddWatch(const std::string& path, int index)
{
    int watch = inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS);
    if (watch < 0) {
        zur_log_warning("[%s] Cannot add inotify watch for %s", "append_inotify_watcher", path.c_str());
        return;
    }
    watches_[index] = watch;
    paths_[index] = path;
}

void ConfigWatcher::OnReadable(struct ev_loop*, ev_io* watcher, int)
{
    static_cast<ConfigWatcher*>(watcher->data)->HandleEvents();
}

void ConfigWatcher::HandleEvents()
{
    alignas(struct inotify_event) char buffer[kReadSize];
    ssize_t length = read(fd_, buffer, sizeof(buffer));
    if (length < 0) {
        if (errno != EAGAIN) zur_log_error("[context] Failed to read inotify event");
        return;
    }
    // Only the first change of one read counts; each record is bounded by
    // what was read.
    size_t offset = 0;
    while (offset + sizeof(struct inotify_event) <= static_cast<size_t>(length)) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        size_t next = offset + sizeof(struct inotify_event) + event->len;
        if (next > static_cast<size_t>(length)) break;
        for (const auto& change : kChanges) {
            if (!(event->mask & change.mask)) continue;
            zur_log_info("%s", change.text);
            if (event->wd == -1) return;
            if (event->wd == watches_[0]) {
                zur_log_info("[context] File %s has changed: restarting", paths_[0].c_str());
                ev_break(loop_, EVBREAK_ALL);
            } else if (event->wd == watches_[1]) {
                zur_log_info("[context] Level labels file %s has changed: restarting", paths_[1].c_str());
                ev_break(loop_, EVBREAK_ALL);
            } else {
                zur_log_info("[context] Unknown inotify event");
            }
            return;
        }
        offset = next;
    }
}

} // namespace zur::context
