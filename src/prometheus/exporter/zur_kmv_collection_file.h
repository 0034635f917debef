#pragma once

// One data file of a remote-provider collection: a header followed by
// fixed-size blocks that carry global block numbers across the collection.
// Owned by its KMVCollection; no locking (the exporter's lock covers it).

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

class KMVCollectionFile {
public:
    // Throws std::runtime_error "Cannot stat <path>" when the file's status
    // cannot be read.
    KMVCollectionFile(const std::string& path, uint64_t block_size, uint64_t header_size);

    // Reads the status again; the end block follows from the same first block.
    bool updateFile();
    void updateBlkRange(uint64_t first_block);

    std::pair<uint64_t, uint64_t> getBlockRange() const { return {first_block_, end_block_}; }
    const struct stat& getFileStat() const { return stat_; }
    std::string getPath() const { return path_; }
    uint64_t getBlockSize() const { return block_size_; }

    // Blocks of this file in [from, to); a range is cut at the end of the
    // file that holds its first block.
    uint64_t getNumOfBlocksInRange(uint64_t from, uint64_t to) const;
    // Bytes of that range, the header included when it starts the file.
    uint64_t getBlockRangeSize(uint64_t from, uint64_t to) const;
    bool hasHeader(uint64_t block) const { return block == first_block_ && header_size_ != 0; }
    // The file opened at that block (at the header for the first block), or
    // null. The caller owns the stream.
    std::unique_ptr<std::ifstream> getBlockPointer(uint64_t block) const;

private:
    void computeEndBlock();

    std::string path_;
    uint64_t first_block_ = 0;
    uint64_t end_block_ = 0;
    struct stat stat_ {};
    uint64_t block_size_;
    uint64_t header_size_;
};
