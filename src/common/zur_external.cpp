#include "common/zur_external.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/zur_external_command.h"
#include "common/zur_log.h"

namespace fs = std::filesystem;

namespace zur::external {
namespace {

// gzip and tar read a lone "-" as standard input or output even after "--".
std::string operand(const char* path)
{
    return strcmp(path, "-") == 0 ? std::string("./-") : std::string(path);
}

// The prefix goes into a sed replacement: '\', '&' and the delimiter would
// otherwise change the expression. The folder member "." itself becomes the
// top folder too, so that no entry lies beside it.
std::string transform_option(const std::string& prefix)
{
    std::string escaped;
    for (char c : prefix) {
        if (c == '\\' || c == '&' || c == ',') escaped += '\\';
        escaped += c;
    }
    return "--transform=s,^\\.\\(/\\|$\\)," + escaped + "/,";
}

bool has_prefix(const char* prefix)
{
    return prefix && *prefix;
}

// Removes the temporary folder of a multi-file archive on every path out.
class TempFolder {
public:
    explicit TempFolder(std::string path) : path_(std::move(path)) {}
    ~TempFolder()
    {
        std::error_code ignored;
        if (fs::exists(path_, ignored)) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Archiver {
public:
    explicit Archiver(CommandRunner& runner) : runner_(runner) {}

    bool gzip(const char* source, const char* destination, bool decompress)
    {
        const char* verb = decompress ? "decompress" : "compress";
        try {
            if (!source) throw std::invalid_argument("source path is not provided");
            if (!destination) throw std::invalid_argument("destination path is not provided");
            std::vector<std::string> argv{"gzip"};
            if (decompress) argv.emplace_back("-d");
            argv.insert(argv.end(), {"-c", "--", operand(source)});
            const std::string out(destination);
            const int status = runner_.run(argv, &out);
            if (status == 0) {
                zur_log_debug("[gzip] %s file: %s -> %s", decompress ? "Decompressed" : "Compressed", source,
                              destination);
                return true;
            }
            zur_log_error("[gzip] Failed to %s file: %s with code: %d", verb, source, status);
        } catch (const std::exception& e) {
            zur_log_error("[gzip] Failed to %s file: %s", verb, e.what());
        }
        return false;
    }

    bool pack_files(const char* const* files, size_t count, const char* output, const char* prefix,
                    const char* base)
    {
        if (count == 0) {
            zur_log_error("[gzip] No files to compress");
            return false;
        }
        if (!files) {
            zur_log_error("[gzip] Input files are not provided");
            return false;
        }
        if (!output) {
            zur_log_error("[gzip] Output file is not provided");
            return false;
        }
        const std::string temp_path = "/tmp/zur_gzip_compress_" + std::to_string(getpid());
        std::error_code ec;
        fs::create_directories(fs::path(temp_path).parent_path(), ec);
        // A folder of that name left behind, or a second archive under way,
        // must not be reused (nor touched).
        if (mkdir(temp_path.c_str(), 0700) != 0) {
            zur_log_error("[gzip] Failed to create temporary directory: %s", temp_path.c_str());
            return false;
        }
        TempFolder temp(temp_path);
        // The archive's top entry is a folder inside the private one, so that
        // it can carry the base folder's mode (as a folder archive's top entry
        // does) while the staged copies stay private.
        const std::string top = temp_path + "/top";
        if (mkdir(top.c_str(), 0700) != 0) {
            zur_log_error("[gzip] Failed to create temporary directory: %s", top.c_str());
            return false;
        }
        try {
            for (size_t i = 0; i < count; ++i) {
                if (!files[i] || !*files[i]) {
                    zur_log_warning("[gzip] Skipping input file %zu as it is empty", i);
                    continue;
                }
                stage(files[i], base, top);
            }
            struct stat base_info;
            if (base && stat(base, &base_info) == 0 && chmod(top.c_str(), base_info.st_mode & 07777) != 0)
                throw std::runtime_error("Failed to set the mode of " + top + ": " + strerror(errno));
            std::vector<std::string> argv{"tar", "--force-local", "-czf", operand(output), "-C", top};
            if (has_prefix(prefix)) argv.push_back(transform_option(prefix));
            argv.emplace_back(".");
            const std::string command = CommandRunner::join(argv);
            zur_log_debug("[gzip] Executing tar command: %s", command.c_str());
            const int status = runner_.run(argv);
            if (status == 0) {
                zur_log_debug("[gzip] Compressed %zu files to archive: %s", count, output);
                return true;
            }
            zur_log_error("[gzip] Failed to create compressed archive with code: %d (%s). Output: %s", status,
                          command.c_str(), "");
        } catch (const std::exception& e) {
            zur_log_error("[gzip] Failed to compress files: %s", e.what());
        }
        return false;
    }

    bool pack_folder(const char* folder, const char* output, const char* prefix)
    {
        struct stat st;
        if (!folder || stat(folder, &st) != 0) {
            zur_log_error("[gzip] Input folder does not exist: %s", folder ? folder : "(null)");
            return false;
        }
        try {
            if (!output) throw std::invalid_argument("output path is not provided");
            const fs::path parent = fs::path(output).parent_path();
            if (!parent.empty()) fs::create_directories(parent);

            // "dir/" must give "dir.tar" beside the folder, not "dir/.tar" inside it.
            std::string folder_path(folder);
            while (folder_path.size() > 1 && folder_path.back() == '/')
                folder_path.pop_back();
            const std::string tar_path = folder_path + ".tar";
            std::vector<std::string> argv{"tar", "--force-local", "-cf", tar_path, "-C", folder};
            if (has_prefix(prefix)) argv.push_back(transform_option(prefix));
            argv.emplace_back(".");
            const int status = runner_.run(argv);
            if (status != 0) {
                zur_log_error("[gzip] Failed to create tar archive with code: %d. Output: %s", status, "");
                return false;
            }
            const bool compressed = gzip(tar_path.c_str(), output, false);
            if (unlink(tar_path.c_str()) != 0) zur_log_warning("[gzip] Could not remove tar archive");
            if (compressed) {
                zur_log_debug("[gzip] Compressed folder: %s -> %s", folder, output);
                return true;
            }
            zur_log_error("[gzip] Failed to compress folder: %s", folder);
        } catch (const std::exception& e) {
            zur_log_error("[gzip] Failed to compress folder: %s", e.what());
        }
        return false;
    }

private:
    // Copies one file into the temporary folder under its member name.
    static void stage(const std::string& path, const char* base, const std::string& temp)
    {
        std::string relative;
        if (base) {
            const size_t base_length = strlen(base);
            if (path.size() < base_length)
                throw std::runtime_error("File path is shorter than the base folder: " + path);
            const std::string rest = path.substr(base_length);
            // Built by appends: GCC 12 misreports insert()/operator+ here (-Wrestrict).
            if (!rest.empty() && rest[0] != '/') relative.push_back('/');
            relative.append(rest);
        } else {
            relative.push_back('/');
            relative.append(fs::path(path).filename().string());
        }
        // A member name must not lead the copy out of the temporary folder.
        for (const auto& part : fs::path(relative))
            if (part == "..") throw std::runtime_error("File path leaves the base folder: " + path);
        const fs::path target(temp + relative);
        const fs::path parent = target.parent_path();
        std::error_code ec;
        if (!fs::exists(parent, ec)) {
            fs::create_directories(parent, ec);
            if (ec) throw std::runtime_error("Failed to create directory: " + parent.string());
        }
        fs::copy_file(path, target);
    }

    CommandRunner& runner_;
};

CommandRunner& default_runner()
{
    static CommandRunner runner;
    return runner;
}

} // namespace
} // namespace zur::external

using zur::external::Archiver;
using zur::external::default_runner;

bool zur_gzip_compress_file(const char* source, const char* destination)
{
    return Archiver(default_runner()).gzip(source, destination, false);
}

bool zur_gzip_decompress_file(const char* source, const char* destination)
{
    return Archiver(default_runner()).gzip(source, destination, true);
}

bool zur_gzip_compress_files(const char* const* files, size_t count, const char* output, const char* prefix,
                             const char* base)
{
    return Archiver(default_runner()).pack_files(files, count, output, prefix, base);
}

bool zur_gzip_compress_folder(const char* folder, const char* output, const char* prefix)
{
    return Archiver(default_runner()).pack_folder(folder, output, prefix);
}
