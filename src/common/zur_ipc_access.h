#pragma once

// Who may reach the local IPC of this host: by default every local user
// (folder 01777, sockets and shared objects 0666); with `ipc-group` (option,
// else ZUR_IPC_GROUP) only that group (folder 02770, sockets and objects
// 0660, all of the group). Collector and producers read the same setting.
// The current setting is process-wide; any thread may read it.

#include <sys/types.h>

#include <string>

#include "common/zur_dict.h"

namespace zur::common {

struct IpcAccess {
    bool grouped = false;
    gid_t group = 0;

    mode_t object_mode() const { return grouped ? 0660 : 0666; }
    mode_t folder_mode() const { return grouped ? 02770 : 01777; }
};

// The setting by the option lookup; an unknown group is logged and leaves
// the default.
IpcAccess ResolveIpcAccess(const zur_custom_options* dict);

// The process's setting: the last one made current, else the one the
// environment gives (resolved once).
IpcAccess CurrentIpcAccess();
void SetCurrentIpcAccess(const IpcAccess& access);

// Mode (and group) of an object this process made, by descriptor or, for a
// socket, by path (not following a link). False on failure (logged).
bool ApplyIpcAccess(int fd, const IpcAccess& access, const char* what);
bool ApplyIpcAccessToPath(const char* path, const IpcAccess& access);

// Creates the sockets folder with the access's mode and group, set by
// descriptor opened without following links; an existing folder belongs
// to whoever made it and is only checked (warnings). False when it cannot
// be made.
bool PrepareIpcFolder(const char* folder, const IpcAccess& access);

} // namespace zur::common
