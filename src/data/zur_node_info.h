#pragma once

// The node information file of one data directory: "nodeinfo.json" with
// the adapter names and GUIDs carried in the page headers, written when
// data first lands in the directory and again (under a timestamped name)
// when the adapter records change.
//
// Owned by the data writer, one per directory; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/zur_data_page.h"

namespace zur {

// Writes the bytes to the file (truncating it) in one piece; logs failures.
void writeDataToFile(const std::string& file_name, const char* bytes, size_t length);

class NodeInfoFile {
public:
    NodeInfoFile() = default;
    ~NodeInfoFile();
    NodeInfoFile(const NodeInfoFile&) = delete;
    NodeInfoFile& operator=(const NodeInfoFile&) = delete;

    // `directory` is the folder of the data file the page was just written to.
    void updateHostDataIfNeeded(const std::string& directory, const zur_data_page_t* page);

private:
    void ReleaseText();

    std::string directory_;
    char* text_ = nullptr;
    uint64_t text_length_ = 0;
    uint64_t timestamp_ = 0;
    unsigned char digest_[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};

} // namespace zur
