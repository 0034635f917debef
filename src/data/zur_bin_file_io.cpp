#include "data/zur_bin_file_io.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/zur_log.h"

namespace fs = std::filesystem;

namespace zur::data {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kInitialCapacity = 262144;
// One gzwrite takes an unsigned int length; pieces stay well below it.
constexpr size_t kWritePiece = 1u << 30;

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Creates the folder part of `path`; false with `error` set on failure.
bool makeParent(const std::string& path, std::string& error)
{
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    if (!fs::is_directory(parent, ec)) {
        error = std::make_error_code(std::errc::not_a_directory).message();
        return false;
    }
    return true;
}

} // namespace

bool BinFileScanner::IsBinFile(const std::string& filename, bool& is_gz)
{
    is_gz = false;
    if (endsWith(filename, ".bin.gz")) {
        is_gz = true;
        return true;
    }
    return endsWith(filename, ".bin");
}

std::vector<BinFileEntry> BinFileScanner::Scan(const std::string& directory, bool recursive)
{
    std::vector<BinFileEntry> entries;
    std::error_code ec;
    if (!fs::is_directory(directory, ec) || ec) {
        zur_log_error("[bin_file_scanner] Directory does not exist or is not a directory: %s",
                      directory.c_str());
        return entries;
    }
    zur_log_debug("[bin_file_scanner] Scanning %s (recurse=%s)", directory.c_str(),
                  recursive ? "true" : "false");

    auto visit = [&](const fs::directory_entry& entry) {
        std::error_code status_error;
        const fs::file_status status = fs::status(entry.path(), status_error);
        if (status_error || !fs::is_regular_file(status)) return;
        const std::string filename = entry.path().filename().string();
        bool is_gz = false;
        if (!IsBinFile(filename, is_gz)) return;
        BinFileEntry found;
        found.path = entry.path().string();
        found.filename = filename;
        std::string relative =
            found.path.size() >= directory.size() ? found.path.substr(directory.size()) : "";
        if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
        found.relative_path = relative;
        found.is_gz = is_gz;
        zur_log_debug("[bin_file_scanner]   Found: %s", found.path.c_str());
        entries.push_back(std::move(found));
    };

    // An entry that cannot be entered is left out; an iterator that failed
    // to advance ends the scan.
    auto walk = [&](auto it) {
        if (ec) {
            zur_log_error("[bin_file_scanner] Failed to open directory for iteration: %s (%s)",
                          directory.c_str(), ec.message().c_str());
            return false;
        }
        for (const decltype(it) end; it != end;) {
            visit(*it);
            it.increment(ec);
            if (ec) {
                zur_log_warning("[bin_file_scanner] Error during directory iteration: %s",
                                ec.message().c_str());
                break;
            }
        }
        return true;
    };
    const bool opened =
        recursive ? walk(fs::recursive_directory_iterator(directory, fs::directory_options::none, ec))
                  : walk(fs::directory_iterator(directory, ec));
    if (!opened) return {};
    zur_log_debug("[bin_file_scanner] Scan complete: %zu files found", entries.size());
    return entries;
}

bool BinFileIO::ReadHeader(const std::string& path, zur_data_file_header_t* out_header)
{
    if (!out_header) {
        zur_log_error("[bin_file_io] ReadHeader: out_header is NULL");
        return false;
    }
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        zur_log_error("[bin_file_io] ReadHeader: failed to open file %s", path.c_str());
        return false;
    }
    const int n = gzread(file, out_header, sizeof(*out_header));
    gzclose(file);
    if (n < static_cast<int>(sizeof(*out_header))) {
        zur_log_error("[bin_file_io] ReadHeader: incomplete header read (%d/%zu) from %s", n,
                      sizeof(*out_header), path.c_str());
        return false;
    }
    if (!zur_data_file_header_is_valid(out_header)) {
        zur_log_error("[bin_file_io] ReadHeader: invalid header in %s", path.c_str());
        return false;
    }
    zur_log_debug("[bin_file_io] ReadHeader: successfully read header from %s (block_size=%u)", path.c_str(),
                  out_header->block_size);
    return true;
}

bool BinFileIO::ReadFull(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        zur_log_error("[bin_file_io] ReadFull: failed to open file %s", path.c_str());
        return false;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.reserve(kInitialCapacity);
        for (;;) {
            const size_t used = buffer.size();
            buffer.resize(used + kReadChunk);
            const int n = gzread(file, buffer.data() + used, kReadChunk);
            if (n < 0) {
                int code = 0;
                const char* message = gzerror(file, &code);
                zur_log_error("[bin_file_io] ReadFull: gzread error on %s: %s (errnum=%d)", path.c_str(),
                              message && *message ? message : "unknown", code);
                gzclose(file);
                return false;
            }
            buffer.resize(used + static_cast<size_t>(n));
            if (n == 0) break;
        }
    } catch (const std::exception& e) {
        zur_log_error("[bin_file_io] ReadFull: gzread error on %s: %s (errnum=%d)", path.c_str(), e.what(),
                      0);
        gzclose(file);
        return false;
    }
    gzclose(file);
    if (buffer.size() < ZUR_DATA_FILE_HEADER_SIZE) {
        zur_log_error("[bin_file_io] ReadFull: file too small (%zu bytes) for header: %s", buffer.size(),
                      path.c_str());
        return false;
    }
    out.swap(buffer);
    zur_log_debug("[bin_file_io] ReadFull: read %zu bytes from %s", out.size(), path.c_str());
    return true;
}

bool BinFileIO::WriteFile(const std::string& path, const void* data, size_t size)
{
    if (!data || size == 0) {
        zur_log_error("[bin_file_io] WriteFile: invalid data or size");
        return false;
    }
    std::string error;
    if (!makeParent(path, error)) {
        zur_log_error("[bin_file_io] WriteFile: failed to create directories for %s: %s", path.c_str(),
                      error.c_str());
        return false;
    }
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        zur_log_error("[bin_file_io] WriteFile: failed to open %s for writing: %s", path.c_str(),
                      strerror(errno));
        return false;
    }
    const size_t written = fwrite(data, 1, size, file);
    // A failed close (delayed write error) also leaves the file short.
    const bool closed = fclose(file) == 0;
    if (written != size || !closed) {
        zur_log_error("[bin_file_io] WriteFile: incomplete write (%zu/%zu) to %s", closed ? written : 0, size,
                      path.c_str());
        return false;
    }
    zur_log_debug("[bin_file_io] WriteFile: wrote %zu bytes to %s", size, path.c_str());
    return true;
}

bool BinFileIO::WriteFileGz(const std::string& path, const void* data, size_t size)
{
    if (!data || size == 0) {
        zur_log_error("[bin_file_io] WriteFileGz: invalid data or size");
        return false;
    }
    std::string error;
    if (!makeParent(path, error)) {
        zur_log_error("[bin_file_io] WriteFileGz: failed to create directories for %s: %s", path.c_str(),
                      error.c_str());
        return false;
    }
    gzFile file = gzopen(path.c_str(), "wb");
    if (!file) {
        zur_log_error("[bin_file_io] WriteFileGz: failed to open %s for writing: %s", path.c_str(),
                      strerror(errno));
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const size_t piece = std::min(size - done, kWritePiece);
        const int n = gzwrite(file, bytes + done, static_cast<unsigned>(piece));
        if (n <= 0) {
            int code = 0;
            const char* message = gzerror(file, &code);
            zur_log_error("[bin_file_io] WriteFileGz: gzwrite error on %s: %s (errnum=%d)", path.c_str(),
                          message && *message ? message : "unknown", code);
            gzclose(file);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The trailer is written on close; a failure there leaves a broken file.
    if (gzclose(file) != Z_OK) {
        zur_log_error("[bin_file_io] WriteFileGz: gzwrite error on %s: %s (errnum=%d)", path.c_str(),
                      "close failed", Z_ERRNO);
        return false;
    }
    zur_log_debug("[bin_file_io] WriteFileGz: wrote %zu bytes (compressed) to %s", size, path.c_str());
    return true;
}

} // namespace zur::data
