#include "prometheus/exporter/zur_kmv_collection_file.h"

#include <algorithm>
#include <stdexcept>

#include "common/zur_log.h"

KMVCollectionFile::KMVCollectionFile(const std::string& path, uint64_t block_size, uint64_t header_size)
    : path_(path), block_size_(block_size), header_size_(header_size)
{
    if (!updateFile()) throw std::runtime_error("Cannot stat " + path);
}

bool KMVCollectionFile::updateFile()
{
    struct stat status {};
    if (stat(path_.c_str(), &status) != 0) {
        zur_log_error("[%s] Cannot stat %s", "updateFile", path_.c_str());
        return false;
    }
    stat_ = status;
    computeEndBlock();
    return true;
}

void KMVCollectionFile::updateBlkRange(uint64_t first_block)
{
    first_block_ = first_block;
    computeEndBlock();
}

void KMVCollectionFile::computeEndBlock()
{
    const uint64_t size = stat_.st_size > 0 ? static_cast<uint64_t>(stat_.st_size) : 0;
    uint64_t blocks = 0;
    // A block still being written counts as one.
    if (size > header_size_ && block_size_ != 0)
        blocks = (size - header_size_ + block_size_ - 1) / block_size_;
    end_block_ = first_block_ + blocks;
}

uint64_t KMVCollectionFile::getNumOfBlocksInRange(uint64_t from, uint64_t to) const
{
    if (from >= first_block_ && to >= first_block_ && from < end_block_ && from < to)
        return std::min(to, end_block_) - from;
    return 0;
}

uint64_t KMVCollectionFile::getBlockRangeSize(uint64_t from, uint64_t to) const
{
    const uint64_t header = from == first_block_ ? header_size_ : 0;
    return header + getNumOfBlocksInRange(from, to) * block_size_;
}

std::unique_ptr<std::ifstream> KMVCollectionFile::getBlockPointer(uint64_t block) const
{
    auto stream = std::make_unique<std::ifstream>(path_, std::ios::binary);
    if (!stream->is_open()) return nullptr;
    if (block != first_block_) {
        stream->seekg(static_cast<std::streamoff>(getBlockRangeSize(first_block_, block)));
        if (!*stream) return nullptr;
    }
    return stream;
}
