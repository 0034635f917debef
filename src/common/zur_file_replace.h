#pragma once

// Replaces a file's content so that a failure at any point leaves the old
// content whole: a temporary file beside the real target (symbolic links
// are followed, the link itself stays), with the target's mode and owner,
// fsync, rename over the target, fsync of its folder.
//
// Stateless; any thread may call it. Callers that replace the same file
// from several threads serialise themselves.

#include <string>
#include <string_view>

namespace zur::common {

enum class ReplaceStatus {
    kOk,
    kCannotOpen,  // no file could be created or opened for the content
    kCannotWrite, // writing, syncing or renaming failed; the old content stays
};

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
};

} // namespace zur::common
