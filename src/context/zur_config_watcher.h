#pragma once

// Watches the configuration file and the level-labels file with inotify and
// breaks every run of the event loop when either changes, so that the
// collector program can start again from the new files. At set-up it also
// ends the process at once when the configuration file no longer has the
// MD5 taken when the options were read.
//
// Owned by the collector context; made, run and destroyed on the loop
// thread.

#include <ev.h>

#include <memory>
#include <string>

#include "common/zur_options.h"

namespace zur::context {

class ConfigWatcher {
public:
    // Null when nothing is watched (no file, NFS, inotify failure; logged).
    static std::unique_ptr<ConfigWatcher> Create(const zur_options_t* options, struct ev_loop* loop);
    ~ConfigWatcher();

    ConfigWatcher(const ConfigWatcher&) = delete;
    ConfigWatcher& operator=(const ConfigWatcher&) = delete;

private:
    ConfigWatcher(int fd, struct ev_loop* loop);
    void AddWatch(const std::string& path, int index);
    static void OnReadable(struct ev_loop* loop, ev_io* watcher, int events);
    void HandleEvents();

    ev_io io_{};
    int fd_;
    struct ev_loop* loop_;
    int watches_[2] = {-1, -1};
    std::string paths_[2];
};

} // namespace zur::context
