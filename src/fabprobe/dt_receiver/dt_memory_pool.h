#pragma once

// Record buffers of one reassembly context: seven bounded pools of fixed
// size classes (1 KiB to 64 KiB) and tracked heap buffers above that, the
// heap bytes bounded by ZUR_DT_MEMPOOL_MAX_LARGE_BYTES.
//
// Ownership: the manager owns all pool memory and the heap buffers; a
// buffer handed out belongs to the caller until releaseBuffer. Destroying
// the manager frees everything at once.
//
// Threads: getBuffer and releaseBuffer may be called from any thread; each
// pool serialises on its own lock, the heap buffers on another.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include <boost/lockfree/queue.hpp>
#include <boost/pool/object_pool.hpp>

#include "fabprobe/dt_receiver/dt_defragmenter.h"

namespace dt {

template <size_t N> struct PoolBlock {
    unsigned char bytes[N];
};
using Buffer1024 = PoolBlock<1024>;
using Buffer2048 = PoolBlock<2048>;
using Buffer4096 = PoolBlock<4096>;
using Buffer8192 = PoolBlock<8192>;
using Buffer16384 = PoolBlock<16384>;
using Buffer32768 = PoolBlock<32768>;
using Buffer65536 = PoolBlock<65536>;
static_assert(sizeof(Buffer65536) == 65536, "pool block size");

// The limit a pool with these bounds takes from its object pool; throws
// std::invalid_argument for an unusable pair.
uint64_t PoolLimit(uint64_t initial_chunk, uint64_t max_buffers);

template <typename T> class BoundedMemoryPool {
public:
    BoundedMemoryPool(uint64_t initial_chunk, uint64_t max_buffers);
    ~BoundedMemoryPool();
    BoundedMemoryPool(const BoundedMemoryPool&) = delete;
    BoundedMemoryPool& operator=(const BoundedMemoryPool&) = delete;

    unsigned char* malloc();
    // True when the buffer is this pool's and was queued for reuse.
    bool free(unsigned char* buffer);
    uint64_t limit() const { return limit_; }

private:
    boost::object_pool<T> pool_;
    boost::lockfree::queue<unsigned char*> reuse_{0};
    uint64_t limit_;
    uint64_t threshold_;
    uint64_t fresh_ = 0;
    bool exhausted_ = false;
    std::mutex mutex_;
};

class Defragmenter::MemoryPoolManager {
public:
    MemoryPoolManager();
    ~MemoryPoolManager();
    MemoryPoolManager(const MemoryPoolManager&) = delete;
    MemoryPoolManager& operator=(const MemoryPoolManager&) = delete;

    // Not cleared; null when the class is exhausted or the heap bound would
    // be passed.
    unsigned char* getBuffer(uint64_t size);
    void releaseBuffer(unsigned char* buffer);

    uint64_t largeBytes();
    size_t largeBuffers();

    static size_t max_pool_size_;
    static size_t initial_chunk_size_;

private:
    BoundedMemoryPool<Buffer1024> pool1024_;
    BoundedMemoryPool<Buffer2048> pool2048_;
    BoundedMemoryPool<Buffer4096> pool4096_;
    BoundedMemoryPool<Buffer8192> pool8192_;
    BoundedMemoryPool<Buffer16384> pool16384_;
    BoundedMemoryPool<Buffer32768> pool32768_;
    BoundedMemoryPool<Buffer65536> pool65536_;
    // Heap buffer address to its size.
    std::map<unsigned char*, uint64_t> large_buffers_;
    uint64_t large_bytes_ = 0;
    uint64_t max_large_bytes_;
    std::mutex large_mutex_;
};

} // namespace dt
