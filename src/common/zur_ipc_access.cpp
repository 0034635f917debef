#include "common/zur_ipc_access.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_option_lookup.h"

namespace zur::common {

namespace {

std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<IpcAccess>& Current()
{
    static std::optional<IpcAccess> current;
    return current;
}

// A group name, or a number for a group without a name.
std::optional<gid_t> LookUpGroup(const char* text)
{
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(text, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_gid;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' &&
        number < static_cast<unsigned long>(static_cast<gid_t>(-1)))
        return static_cast<gid_t>(number);
    return std::nullopt;
}

} // namespace

IpcAccess ResolveIpcAccess(const zur_custom_options* dict)
{
    IpcAccess access;
    const char* name = zur_get_configuration_option_string(dict, "ipc-group", "");
    if (!name || !*name) return access;
    const std::optional<gid_t> group = LookUpGroup(name);
    if (!group) {
        zur_log_error("[IPC] ipc-group '%s' is not a group of this host; local IPC stays open to every user",
                      name);
        return access;
    }
    access.grouped = true;
    access.group = *group;
    return access;
}

IpcAccess CurrentIpcAccess()
{
    std::lock_guard<std::mutex> lock(Mutex());
    if (!Current()) Current() = ResolveIpcAccess(nullptr);
    return *Current();
}

void SetCurrentIpcAccess(const IpcAccess& access)
{
    std::lock_guard<std::mutex> lock(Mutex());
    Current() = access;
}

bool ApplyIpcAccess(int fd, const IpcAccess& access, const char* what)
{
    if (access.grouped && fchown(fd, static_cast<uid_t>(-1), access.group) != 0) {
        zur_log_warning("[IPC] cannot give %s to group %u: %s", what, static_cast<unsigned>(access.group),
                        strerror(errno));
        return false;
    }
    if (fchmod(fd, access.object_mode()) != 0) {
        zur_log_warning("[IPC] cannot set mode of %s: %s", what, strerror(errno));
        return false;
    }
    return true;
}

bool ApplyIpcAccessToPath(const char* path, const IpcAccess& access)
{
    if (access.grouped && lchown(path, static_cast<uid_t>(-1), access.group) != 0) {
        zur_log_warning("[IPC] chown '%s' failed: %s", path, strerror(errno));
        return false;
    }
    // A socket is no link: chmod reaches the socket itself.
    if (chmod(path, access.object_mode()) != 0) {
        zur_log_warning("[IPC] chmod '%s' failed: %s", path, strerror(errno));
        return false;
    }
    return true;
}

bool PrepareIpcFolder(const char* folder, const IpcAccess& access)
{
    if (mkdir(folder, 0700) == 0) {
        const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = fd >= 0;
        if (ok && access.grouped) ok = fchown(fd, static_cast<uid_t>(-1), access.group) == 0;
        if (ok) ok = fchmod(fd, access.folder_mode()) == 0;
        if (!ok) zur_log_warning("chmod '%s' failed: %s", folder, strerror(errno));
        if (fd >= 0) close(fd);
        return true;
    }
    if (errno != EEXIST) {
        zur_log_error("Cannot create ipc sockets dir '%s'", folder);
        return false;
    }
    struct stat st {};
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        zur_log_warning("[context] IPC sockets dir '%s' is not a directory", folder);
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        zur_log_warning("[context] IPC sockets dir '%s' (mode %04o) is writable by others and not sticky: "
                        "other users can replace its sockets",
                        folder, static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_uid != 0 && st.st_uid != geteuid())
        zur_log_warning("[context] IPC sockets dir '%s' is owned by another user (uid %u)", folder,
                        static_cast<unsigned>(st.st_uid));
    return true;
}

} // namespace zur::common
