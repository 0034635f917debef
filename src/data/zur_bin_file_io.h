#pragma once

// File access of the offline data-file tools: finding data files (".bin"
// and ".bin.gz") in a folder or a tree, reading a file's header or whole
// (decompressed) content, and writing a buffer plainly or through gzip.
//
// Stateless classes of static functions; any thread, on different files.
// Nothing is thrown: failures are logged and reported by the result.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_data_file_header.h"

namespace zur::data {

// One data file found by BinFileScanner::Scan.
struct BinFileEntry {
    std::string path;          // the scanned folder joined with the part below it
    std::string filename;      // last component of `path`
    std::string relative_path; // `path` below the scanned folder, no leading "/"
    bool is_gz = false;        // the name ends in ".bin.gz"
};

class ZUR_EXPORT BinFileScanner {
public:
    static bool IsBinFile(const std::string& filename, bool& is_gz);
    // Entries in the order the folder iteration yields them (not sorted).
    // A recursive scan does not descend into links to folders; links to
    // regular files are listed.
    static std::vector<BinFileEntry> Scan(const std::string& directory, bool recursive);
};

class ZUR_EXPORT BinFileIO {
public:
    // True when 256 bytes were read and form a valid header.
    static bool ReadHeader(const std::string& path, zur_data_file_header_t* out_header);
    // The whole decompressed content, at least 256 bytes; `out` is empty on
    // every failure.
    static bool ReadFull(const std::string& path, std::vector<uint8_t>& out);
    // Create the missing folders of the path, then write every byte.
    static bool WriteFile(const std::string& path, const void* data, size_t size);
    static bool WriteFileGz(const std::string& path, const void* data, size_t size);
};

} // namespace zur::data
