#include "common/zur_file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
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

constexpr int kCheckedNameTries = 32;
constexpr size_t kCheckedRandomBytes = 8;

bool kernelRandomBytes(uint8_t* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool syncAll(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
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

CheckedReplaceResult FileReplacer::replaceChecked(const std::string& path, std::string_view content,
                                                  std::string_view temporary_prefix,
                                                  const RandomBytesSource& random)
{
    CheckedReplaceResult result;
    int fd = -1;
    bool created = false;
    auto fail = [&](const std::string& what, int error) { result.error = what + ": " + errorText(error); };

    // Only a regular file (or nothing) may be replaced: a link would be
    // swapped for a file, a folder cannot be.
    mode_t mode = 0666;
    bool restore_mode = false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) fail("cannot inspect " + path, errno);
    } else if (!S_ISREG(st.st_mode)) {
        result.error = path + " exists and is not a regular file";
    } else {
        mode = st.st_mode & 0777;
        restore_mode = true;
    }

    const std::string folder = folderOf(path);
    if (result.error.empty()) {
        uint8_t bytes[kCheckedRandomBytes];
        for (int attempt = 0; attempt < kCheckedNameTries; ++attempt) {
            const bool drawn =
                random ? random(bytes, sizeof(bytes)) : kernelRandomBytes(bytes, sizeof(bytes));
            if (!drawn) {
                fail("cannot draw random bytes", errno);
                break;
            }
            char hex[2 * kCheckedRandomBytes + 1];
            for (size_t i = 0; i < kCheckedRandomBytes; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
            std::string name = folder + "/";
            name.append(temporary_prefix);
            name.append(hex);
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                result.temporary = std::move(name);
                created = true;
                break;
            }
            if (errno != EEXIST) {
                fail("cannot create " + name, errno);
                break;
            }
        }
        if (!created && result.error.empty()) result.error = "no free temporary name beside " + path;
    }

    if (created) {
        if (restore_mode && ::fchmod(fd, mode) != 0) {
            fail("cannot set the mode of " + result.temporary, errno);
        } else if (!writeAll(fd, content)) {
            fail("cannot write " + result.temporary, errno);
        } else if (!syncAll(fd)) {
            fail("cannot fsync " + result.temporary, errno);
        } else {
            const int descriptor = fd;
            fd = -1; // closed here whatever close reports
            if (::close(descriptor) != 0) {
                fail("cannot close " + result.temporary, errno);
            } else if (::rename(result.temporary.c_str(), path.c_str()) != 0) {
                fail("cannot rename " + result.temporary + " to " + path, errno);
            } else {
                result.committed = true;
            }
        }
    }

    if (result.committed) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        result.folder_synced = dir >= 0 && syncAll(dir);
        if (dir >= 0) ::close(dir);
    }
    if (fd >= 0 && ::close(fd) != 0) result.close_error = errno;
    if (created && !result.committed && ::unlink(result.temporary.c_str()) != 0 && errno != ENOENT)
        result.unlink_error = errno;
    return result;
}

} // namespace zur::common
