// Pages per second from the data writer into data files on tmpfs, against
// plain write(2) of the same bytes into files rotated at the same size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/zur_data_page.h"
#include "data/zur_data_writer_api.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileSizeLimit = 128ull << 20;
// Four files of 128 MiB, 512 MiB in all. BM_PlainWrite keeps to the same bound by cycling through
// four file names.
constexpr uint64_t kDataSizeLimit = 4 * kFileSizeLimit; // keeps tmpfs use bounded

// The process id keeps concurrent runs apart, and removing the directory first clears what an
// earlier process with the same id may have left. The caller removes it at the end.
std::string MakeRoot(const char* name)
{
    const std::string root =
        std::string("/dev/shm/zur_data_writer_bench_") + name + "_" + std::to_string(getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// Builds a page in a plain byte buffer: a zeroed header with a few fields set, then the data.
// page_size counts the header as well and must leave at least 4 bytes behind it for the marker.
std::vector<uint8_t> MakePage(uint64_t page_size, uint32_t block_size)
{
    std::vector<uint8_t> bytes(page_size, 0x2D);
    auto* page = reinterpret_cast<zur_data_page_t*>(bytes.data());
    std::memset(page, 0, ZUR_DATA_PAGE_HEADER_SIZE);
    page->version = 1u | (7u << 8);
    page->page_size = page_size;
    page->filled_bytes = page_size;
    page->block_size = block_size;
    std::strcpy(page->source_id, "bench");
    // Just the first block gets a marker; the data after it keeps the 0x2D fill.
    std::memcpy(bytes.data() + ZUR_DATA_PAGE_HEADER_SIZE, "ZURD", 4);
    return bytes;
}

void BM_DataWriter(benchmark::State& state)
{
    const uint32_t block = 4096;
    const uint64_t page_size = ZUR_DATA_PAGE_HEADER_SIZE + static_cast<uint64_t>(state.range(0)) * block;
    std::vector<uint8_t> bytes = MakePage(page_size, block);
    auto* page = reinterpret_cast<zur_data_page_t*>(bytes.data());
    const std::string root = MakeRoot("writer");
    zur_client_id_t id = {};
    std::strcpy(id.host_name, "bench");
    zur_data_writer_t* writer = zur_create_writer(&id);
    zur_data_writer_set_data_root(writer, root.c_str());
    zur_data_writer_set_file_size_limit(writer, kFileSizeLimit);
    zur_data_writer_set_data_size_limit(writer, kDataSizeLimit);
    uint64_t t = 1700000000000000ull;
    for (auto _ : state) {
        // Moves the page's time on by one per write, so no two pages carry the same timestamp
        // although their data is identical.
        page->first_timestamp = ++t;
        page->last_timestamp = t;
        if (!zur_writer_on_data_page(writer, page, nullptr)) state.SkipWithError("write failed");
    }
    // The writer goes before its directory is removed below, so it is not left working on deleted
    // files.
    zur_destroy_writer(writer);
    state.SetItemsProcessed(state.iterations());
    // The page header is left out, which matches the length BM_PlainWrite writes and counts.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * (page_size - ZUR_DATA_PAGE_HEADER_SIZE)));
    fs::remove_all(root);
}

void BM_PlainWrite(benchmark::State& state)
{
    const uint32_t block = 4096;
    const uint64_t page_size = ZUR_DATA_PAGE_HEADER_SIZE + static_cast<uint64_t>(state.range(0)) * block;
    std::vector<uint8_t> bytes = MakePage(page_size, block);
    const size_t length = page_size - ZUR_DATA_PAGE_HEADER_SIZE;
    const std::string root = MakeRoot("plain");
    int fd = -1;
    // Starting at the limit makes the first pass open a file through the same branch that later
    // rotates.
    uint64_t size = kFileSizeLimit;
    unsigned files = 0;
    for (auto _ : state) {
        if (size >= kFileSizeLimit) {
            if (fd >= 0) close(fd);
            // The names run from 0.bin to 3.bin and then start over, so the fifth file truncates
            // the first. With 256 blocks a write is 1 MiB, and a file is changed after 128 writes.
            const std::string path = root + "/" + std::to_string(files++ % 4) + ".bin";
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            size = 0;
        }
        if (write(fd, bytes.data() + ZUR_DATA_PAGE_HEADER_SIZE, length) != static_cast<ssize_t>(length))
            state.SkipWithError("write failed");
        size += length;
    }
    if (fd >= 0) close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    fs::remove_all(root);
}

BENCHMARK(BM_DataWriter)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_PlainWrite)->Arg(1)->Arg(16)->Arg(256);

} // namespace
