#pragma once

// Pages and folders for the data file and data writer tests, and the
// independent Python reader of data files.

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/zur_data_page.h"

namespace zur::test {

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zur_data_file_test_XXXXXX";
        const char* dir = mkdtemp(pattern);
        path_ = dir ? dir : "/tmp";
    }
    ~TempDir()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A heap page in a byte vector: the 720-byte header, then `data_bytes` of
// data from offset 720 beginning with the block magic, the unused tail
// padded with 0x2D as the feed does.
struct TestPage {
    std::vector<uint8_t> bytes;

    TestPage(uint64_t page_size, uint32_t block_size, uint64_t data_bytes, char block_letter = 'D',
             const char* source_id = "host1", const char* source_tag = "")
        : bytes(page_size, 0x2D)
    {
        std::memset(bytes.data(), 0, ZUR_DATA_PAGE_HEADER_SIZE);
        zur_data_page_t* p = page();
        p->version = 1u | (7u << 8);
        p->page_size = page_size;
        p->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE + data_bytes;
        p->block_size = block_size;
        std::strncpy(p->source_id, source_id, sizeof(p->source_id) - 1);
        std::strncpy(p->source_tag, source_tag, sizeof(p->source_tag) - 1);
        uint8_t* data = bytes.data() + ZUR_DATA_PAGE_HEADER_SIZE;
        for (uint64_t i = 0; i < data_bytes; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
        if (page_size >= ZUR_DATA_PAGE_HEADER_SIZE + 4) {
            data[0] = 'Z';
            data[1] = 'U';
            data[2] = 'R';
            data[3] = static_cast<uint8_t>(block_letter);
        }
    }

    zur_data_page_t* page() { return reinterpret_cast<zur_data_page_t*>(bytes.data()); }

    TestPage& times(uint64_t first, uint64_t last)
    {
        page()->first_timestamp = first;
        page()->last_timestamp = last;
        return *this;
    }

    // The bytes a data file must hold for this page: whole chunks from 720.
    std::string fileBytes() const
    {
        const auto* p = reinterpret_cast<const zur_data_page_t*>(bytes.data());
        const uint64_t block = p->block_size ? p->block_size : p->page_size - ZUR_DATA_PAGE_HEADER_SIZE;
        const uint64_t chunks = (p->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE + block - 1) / block;
        return std::string(reinterpret_cast<const char*>(bytes.data()) + ZUR_DATA_PAGE_HEADER_SIZE,
                           block * chunks);
    }
};

// Runs the Python reader over the files; an object keyed by path.
inline nlohmann::json ReadDataFiles(const std::vector<std::string>& paths)
{
    std::string command = "/usr/bin/python3 " ZUR_TEST_SOURCE_DIR "/tests/data/data_file_reader.py";
    for (const auto& path : paths)
        command += " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return nlohmann::json();
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0) return nlohmann::json();
    return nlohmann::json::parse(out, nullptr, false);
}

// Every regular file under the folder, relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace zur::test
