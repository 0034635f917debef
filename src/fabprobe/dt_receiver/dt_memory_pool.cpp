/*
 * Hands out and takes back the record buffers of one reassembly context. A request up to 64 KiB
 * goes to the smallest fitting class, where a bounded pool serves returned blocks first and makes
 * new ones only while its growth check allows. Larger requests go to the heap under a byte budget
 * that all of them share. A release carries no size, so the pools are asked in turn whether the
 * address is theirs, and the heap map is searched last. Every limit comes from the environment,
 * and an unusable pair of pool bounds makes construction throw.
 */
#include "fabprobe/dt_receiver/dt_memory_pool.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"

namespace dt {
namespace {

constexpr uint64_t kDefaultMaxLargeBytes = 1073741824u;

// floor(log2(value)) truncated to int; negative for 0.
int FloorLog2(uint64_t value)
{
    if (value == 0) return -1;
    // Values near 2^64 round up to 2^64 as a double, so the result can be 64; PoolLimit caps it
    // before shifting.
    return static_cast<int>(std::log2(static_cast<double>(value)));
}

// Falls back to the default for anything but a complete decimal number, so "10k" does not count as
// 10. errno is cleared first because strtoull sets it on overflow but never resets it, and a
// leading minus is refused because strtoull would wrap it to a huge value.
uint64_t ReadUnsignedSetting(const char* name, uint64_t default_value)
{
    const char* text = zur_getenv(name);
    if (!text || !*text) return default_value;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return default_value;
    return value;
}

// The shared maximum is the default for a class without its own setting. The cast through int64_t
// keeps the sign, so -1 becomes 2^64 - 1, which PoolLimit turns into a practically unbounded pool.
uint64_t ClassSetting(const char* name)
{
    return static_cast<uint64_t>(static_cast<int64_t>(
        ReadIntSetting(name, static_cast<int>(Defragmenter::MemoryPoolManager::max_pool_size_))));
}

// One last-log time per pool class, shared by every manager.
template <typename T> zur::common::RateLimit& ExhaustedLog()
{
    static zur::common::RateLimit limit;
    return limit;
}

zur::common::RateLimit get_buffer_log;
zur::common::RateLimit release_log;
zur::common::RateLimit large_bound_log;

} // namespace

// Rounds both bounds down to powers of two and returns their difference. With 32 and 16384 the
// exponents are 5 and 14, giving 16384 - 32 = 16352. Equal exponents throw, so with a chunk of 32
// the smallest usable maximum is 64.
uint64_t PoolLimit(uint64_t initial_chunk, uint64_t max_buffers)
{
    const int c = FloorLog2(initial_chunk);
    int e = FloorLog2(max_buffers);
    if (c < 0 || e < 0 || c >= e)
        throw std::invalid_argument(
            "Receiver memory pool initial chunk size (" + std::to_string(initial_chunk) +
            ") should be positive and less than max buffers (" + std::to_string(max_buffers) + ")");
    if (e > 63) e = 63; // a negative setting sign-extends to 2^64 - 1
    return (uint64_t{1} << e) - (uint64_t{1} << c);
}

template <typename T>
BoundedMemoryPool<T>::BoundedMemoryPool(uint64_t initial_chunk, uint64_t max_buffers)
    : pool_(initial_chunk, max_buffers), limit_(PoolLimit(initial_chunk, max_buffers)),
      threshold_(initial_chunk)
{
}

template <typename T> BoundedMemoryPool<T>::~BoundedMemoryPool()
{
    // The queue holds bare addresses of blocks that pool_ owns, so draining it frees nothing; the
    // blocks go when pool_ is destroyed.
    unsigned char* buffer = nullptr;
    while (reuse_.pop(buffer)) {
    }
}

template <typename T> unsigned char* BoundedMemoryPool<T>::malloc()
{
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned char* buffer = nullptr;
    // A returned block is reused before any limit is looked at, so an exhausted pool keeps serving
    // as long as buffers come back.
    if (reuse_.pop(buffer)) return buffer;
    bool fail = false;
    if (fresh_ >= limit_) {
        exhausted_ = true;
        fail = true;
    } else if (fresh_ == threshold_) {
        // Growth goes in doublings: at 32 blocks the threshold moves to 64, then 128. A step is
        // refused when twice the count would pass the limit; with 16352 that is at 8192 blocks,
        // since 16384 is more.
        if (limit_ >= 2 * fresh_) {
            threshold_ = 2 * fresh_;
        } else {
            exhausted_ = true;
            fail = true;
        }
    }
    // exhausted_ is never cleared and fresh_ never falls, so once a limit is hit this pool makes
    // no further blocks and lives on the reuse queue.
    if (!fail && !exhausted_) {
        T* block = pool_.malloc();
        if (!block) return nullptr;
        ++fresh_;
        return block->bytes;
    }
    if (ExhaustedLog<T>().Pass(ZUR_LOG_LEVEL_ERROR))
        zur_log_error("[defragment] [%s] Cannot allocate - reached max pool size limit (%zu buffers). Some "
                      "configuration changes to address this issue :\n\t1) increase pool size\n\t2) Use more "
                      "QPs\n\t3) Decrease sent data rate",
                      "malloc", static_cast<size_t>(limit_));
    return nullptr;
}

template <typename T> bool BoundedMemoryPool<T>::free(unsigned char* buffer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    T* block = reinterpret_cast<T*>(buffer);
    // False here means "not mine", which is how releaseBuffer moves on to the next pool. Only
    // membership is tested, so callers must release a buffer exactly once.
    if (!pool_.is_from(block)) return false;
    if (reuse_.push(buffer)) return true;
    zur_log_error("[defragment] [%s] failed to add buffer to free queue", "free");
    pool_.free(block);
    return false;
}

// The member functions are defined in this file, so each block size needs its instantiation here
// or its users fail to link.
template class BoundedMemoryPool<Buffer1024>;
template class BoundedMemoryPool<Buffer2048>;
template class BoundedMemoryPool<Buffer4096>;
template class BoundedMemoryPool<Buffer8192>;
template class BoundedMemoryPool<Buffer16384>;
template class BoundedMemoryPool<Buffer32768>;
template class BoundedMemoryPool<Buffer65536>;

// These two are read once at program start, while the per-class settings are read again for each
// manager. This one stands first because ClassSetting uses it as its default.
size_t Defragmenter::MemoryPoolManager::max_pool_size_ =
    static_cast<size_t>(static_cast<int64_t>(ReadIntSetting("ZUR_DT_MEMPOOL_MAX_BUFFERS", 16384)));
size_t Defragmenter::MemoryPoolManager::initial_chunk_size_ =
    static_cast<size_t>(static_cast<int64_t>(ReadIntSetting("ZUR_DT_MEMPOOL_INITIAL_CHUNK_SIZE", 32)));

Defragmenter::MemoryPoolManager::MemoryPoolManager()
    : pool1024_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_1024_MAX_BUFFERS")),
      pool2048_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_2048_MAX_BUFFERS")),
      pool4096_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_4096_MAX_BUFFERS")),
      pool8192_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_8192_MAX_BUFFERS")),
      pool16384_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_16384_MAX_BUFFERS")),
      pool32768_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_32768_MAX_BUFFERS")),
      pool65536_(initial_chunk_size_, ClassSetting("ZUR_DT_MEMPOOL_65536_MAX_BUFFERS")),
      max_large_bytes_(ReadUnsignedSetting("ZUR_DT_MEMPOOL_MAX_LARGE_BYTES", kDefaultMaxLargeBytes))
{
    std::string text = "Generated Memory pool manager\nInitial amount of buffers (on first allocation) = " +
                       std::to_string(initial_chunk_size_) + "\n";
    const std::pair<const char*, uint64_t> limits[] = {
        {"1024", pool1024_.limit()},  {"2048", pool2048_.limit()},   {"4096", pool4096_.limit()},
        {"8192", pool8192_.limit()},  {"16384", pool16384_.limit()}, {"32768", pool32768_.limit()},
        {"65536", pool65536_.limit()}};
    for (const auto& [name, limit] : limits)
        text +=
            std::string("\t mempool_") + name + " maximal buffers number = " + std::to_string(limit) + "\n";
    zur_log_debug("[defragment] [%s] %s", "MemoryPoolManager", text.c_str());
}

// Pool blocks go with their pools; only heap buffers nobody released need freeing here. Pointers
// still held by callers are dangling afterwards.
Defragmenter::MemoryPoolManager::~MemoryPoolManager()
{
    std::lock_guard<std::mutex> lock(large_mutex_);
    if (!large_buffers_.empty()) {
        zur_log_error("[defragment] [MemoryPoolManager destructor] Cleaning up %zu remaining large buffers",
                      large_buffers_.size());
        for (auto& entry : large_buffers_)
            std::free(entry.first);
        large_buffers_.clear();
        large_bytes_ = 0;
    }
}

// An exhausted class returns null instead of borrowing from a larger one. Size 0 gets a 1024-byte
// block, and 65537 is the first size to go to the heap; class_size staying 0 marks that case.
unsigned char* Defragmenter::MemoryPoolManager::getBuffer(uint64_t size)
{
    unsigned char* buffer = nullptr;
    size_t class_size = 0;
    if (size <= 1024) {
        buffer = pool1024_.malloc(), class_size = 1024;
    } else if (size <= 2048) {
        buffer = pool2048_.malloc(), class_size = 2048;
    } else if (size <= 4096) {
        buffer = pool4096_.malloc(), class_size = 4096;
    } else if (size <= 8192) {
        buffer = pool8192_.malloc(), class_size = 8192;
    } else if (size <= 16384) {
        buffer = pool16384_.malloc(), class_size = 16384;
    } else if (size <= 32768) {
        buffer = pool32768_.malloc(), class_size = 32768;
    } else if (size <= 65536) {
        buffer = pool65536_.malloc(), class_size = 65536;
    }
    if (class_size != 0) {
        if (!buffer && get_buffer_log.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error(
                "[defragment] [%s] Failed to malloc. Consider setting ZUR_DT_MEMPOOL_%zu_MAX_BUFFERS to "
                "larger value",
                "getBuffer", class_size);
        return buffer;
    }

    zur_log_debug("[defragment] [%s] Allocating large buffer of %zuB using malloc", "getBuffer",
                  static_cast<size_t>(size));
    // Held from the budget check until the books are updated, so two threads cannot both claim the
    // same remaining room. The check subtracts instead of adding so that it cannot overflow: with
    // a bound of 1000, 700 held and 400 asked, 700 > 600 refuses.
    std::lock_guard<std::mutex> lock(large_mutex_);
    // One context may not hold more heap than the setting allows: each first
    // fragment names its own size, up to 8 GiB.
    if (size > max_large_bytes_ || large_bytes_ > max_large_bytes_ - size) {
        if (large_bound_log.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[defragment] [%s] Large buffers of this receiver would exceed %lu bytes. Consider "
                          "setting ZUR_DT_MEMPOOL_MAX_LARGE_BYTES to larger value",
                          "getBuffer", static_cast<unsigned long>(max_large_bytes_));
        return nullptr;
    }
    buffer = static_cast<unsigned char*>(std::malloc(size));
    if (!buffer) {
        zur_log_error("[defragment] [%s] Failed to allocate %zuB using malloc", "getBuffer",
                      static_cast<size_t>(size));
        return nullptr;
    }
    large_buffers_.emplace(buffer, size);
    large_bytes_ += size;
    zur_log_debug("[defragment] [%s] Allocated large buffer of %zuB at %p (total large buffers: %zu)",
                  "getBuffer", static_cast<size_t>(size), static_cast<void*>(buffer), large_buffers_.size());
    return buffer;
}

void Defragmenter::MemoryPoolManager::releaseBuffer(unsigned char* buffer)
{
    if (pool1024_.free(buffer) || pool2048_.free(buffer) || pool4096_.free(buffer) ||
        pool8192_.free(buffer) || pool16384_.free(buffer) || pool32768_.free(buffer) ||
        pool65536_.free(buffer))
        return;
    std::lock_guard<std::mutex> lock(large_mutex_);
    auto it = large_buffers_.find(buffer);
    // An unknown address is logged and left alone, because passing it to std::free could corrupt
    // the heap.
    if (it == large_buffers_.end()) {
        if (release_log.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[defragment] [%s] Failed to release buffer at %p - not found in any pool or large "
                          "buffers",
                          "releaseBuffer", static_cast<void*>(buffer));
        return;
    }
    zur_log_debug("[defragment] [%s] Freeing large dynamically allocated buffer at %p", "releaseBuffer",
                  static_cast<void*>(buffer));
    // The size is read from the map entry, so this must come before the erase.
    large_bytes_ -= it->second;
    large_buffers_.erase(it);
    std::free(buffer);
}

uint64_t Defragmenter::MemoryPoolManager::largeBytes()
{
    std::lock_guard<std::mutex> lock(large_mutex_);
    return large_bytes_;
}

size_t Defragmenter::MemoryPoolManager::largeBuffers()
{
    std::lock_guard<std::mutex> lock(large_mutex_);
    return large_buffers_.size();
}

} // namespace dt
