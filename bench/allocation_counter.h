#pragma once

// Counts every heap allocation of the process: a benchmark includes this in
// exactly one file of its program and reads g_allocations around the code it
// measures. malloc, calloc and realloc are replaced by counting wrappers over
// glibc's own entry points (operator new reaches them too). g_heap_bytes and
// g_heap_peak follow the bytes in use (usable sizes); a benchmark sets the
// peak to the current bytes before the code whose peak it reads.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<uint64_t> g_allocations{0};
inline std::atomic<int64_t> g_heap_bytes{0};
inline std::atomic<int64_t> g_heap_peak{0};

inline void* heap_taken(void* block)
{
    if (!block) return block;
    const int64_t now =
        g_heap_bytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed) +
        static_cast<int64_t>(malloc_usable_size(block));
    int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return block;
}

inline void heap_given(void* block)
{
    if (block)
        g_heap_bytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return heap_taken(__libc_malloc(size));
}
void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return heap_taken(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    heap_given(block);
    return heap_taken(__libc_realloc(block, size));
}
void free(void* block)
{
    heap_given(block);
    __libc_free(block);
}
}
