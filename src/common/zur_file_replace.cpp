#include "common/zur_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/zur_log.h"

namespace zur::common {

namespace {

constexpr int kMaxLinks = 40;
constexpr int kNameTries = 100;

std::string errorText(int error)
{
    char buffer[128];
    return strerror_r(error, buffer, sizeof(buffer));
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Creates a new file beside `target` with the process's usual creation mode.
int createTemporary(const std::string& target, std::string& temporary)
{
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const std::string stem = folderOf(target) + "/." + baseOf(target) + ".";
    for (int i = 0; i < kNameTries; ++i) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), "%d.%u.%08x.tmp", static_cast<int>(getpid()), counter++,
                      seed());
        temporary = stem + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

ReplaceStatus writeInPlace(const std::string& target, std::string_view content, std::string* error)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + target + ": " + errorText(errno);
        return ReplaceStatus::kCannotOpen;
    }
    const bool written = writeAll(fd, content);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        *error = "cannot write " + target + ": " + errorText(written ? errno : saved);
        return ReplaceStatus::kCannotWrite;
    }
    return ReplaceStatus::kOk;
}

} // namespace

std::string FileReplacer::resolveTarget(const std::string& path, std::string* error)
{
    std::string target = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) return target;
        link.resize(static_cast<size_t>(n));
        target = (!link.empty() && link[0] == '/') ? link : folderOf(target) + "/" + link;
    }
    if (error) *error = "too many levels of symbolic links: " + path;
    return std::string();
}

ReplaceStatus FileReplacer::replace(const std::string& path, std::string_view content, std::string* error)
{
    std::string ignored;
    if (!error) error = &ignored;
    const std::string target = resolveTarget(path, error);
    if (target.empty()) return ReplaceStatus::kCannotOpen;

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            *error = target + " is a directory";
            return ReplaceStatus::kCannotOpen;
        }
        return writeInPlace(target, content, error);
    }

    std::string temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + target + ": " + errorText(errno);
        return ReplaceStatus::kCannotOpen;
    }
    auto fail = [&](const char* what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        *error = std::string(what) + " " + temporary + ": " + errorText(saved);
        return ReplaceStatus::kCannotWrite;
    };
    if (exists) {
        if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("cannot set the mode of");
        // Only a privileged process may hand the file to another owner;
        // otherwise it keeps ours, as any rewrite by us would.
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
            ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            zur_log_debug("[file] cannot keep the owner of %s: %s", target.c_str(), errorText(errno).c_str());
        }
    }
    if (!writeAll(fd, content)) return fail("cannot write");
    if (::fsync(fd) != 0) return fail("cannot fsync");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        *error = "cannot close " + temporary + ": " + errorText(saved);
        return ReplaceStatus::kCannotWrite;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        *error = "cannot rename " + temporary + " to " + target + ": " + errorText(saved);
        return ReplaceStatus::kCannotWrite;
    }
    // The new content is in place; a folder that cannot be synced only
    // weakens durability across a crash.
    const std::string folder = folderOf(target);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        zur_log_warning("[file] cannot fsync folder %s: %s", folder.c_str(), errorText(errno).c_str());
    }
    if (dir >= 0) ::close(dir);
    return ReplaceStatus::kOk;
}

} // namespace zur::common
