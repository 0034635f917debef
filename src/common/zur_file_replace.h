#pragma once

// Replaces a file's content so that a failure at any point leaves the old
// content whole: a temporary file beside the real target (symbolic links
// are followed, the link itself stays), with the target's mode and owner,
// fsync, rename over the target, fsync of its folder.
//
// Stateless; any thread may call it. Callers that replace the same file
// from several threads serialise themselves.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zur::common {

enum class ReplaceStatus {
    kOk,
    kCannotOpen,  // no file could be created or opened for the content
    kCannotWrite, // writing, syncing or renaming failed; the old content stays
};

// Outcome of FileReplacer::replaceChecked. `committed` alone says whether
// the new content is in place; the other fields let the caller report.
struct CheckedReplaceResult {
    bool committed = false;     // the content is in place under the target's name
    bool folder_synced = false; // and the target's folder was fsynced after the rename
    int close_error = 0;        // errno of a failed clean-up close of the temporary file
    int unlink_error = 0;       // errno of a failed removal of the temporary file
    std::string temporary;      // path of the temporary file, once one was created
    std::string error;          // why the content was not committed
};

// Fills `out` with `size` random bytes; false when it cannot.
using RandomBytesSource = std::function<bool(uint8_t* out, size_t size)>;

class FileReplacer {
public:
    // The file a write to `path` lands in: `path` with every symbolic link
    // of its last component followed (also a dangling one). Empty, with
    // `error` set, for a link loop.
    static std::string resolveTarget(const std::string& path, std::string* error);

    // Writes `content` as the new content of `path`. An existing target that
    // is not a regular file (a device, a pipe) is written in place, since
    // renaming over it would replace the node itself. False with `error`
    // set when the content could not be made the file's content.
    static ReplaceStatus replace(const std::string& path, std::string_view content, std::string* error);

    // The strict form for files that other processes find by name: the
    // target must be absent or a regular file (a symbolic link, a folder or
    // any other node is refused and left untouched). The temporary file is
    // `temporary_prefix` (a name, no folder) plus 16 hex digits of 8 random
    // bytes, made with O_EXCL beside the target (32 names are tried), with
    // the target's permission bits whatever the umask, or 0666 less the
    // umask for a new file. It is written, fsynced, closed and renamed over
    // the target, then the folder is fsynced; on failure it is removed.
    // `random` replaces the kernel's random source (tests).
    static CheckedReplaceResult replaceChecked(const std::string& path, std::string_view content,
                                               std::string_view temporary_prefix,
                                               const RandomBytesSource& random = {});
};

} // namespace zur::common
