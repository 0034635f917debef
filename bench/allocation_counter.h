#pragma once

// Counts every heap allocation of the process: a benchmark includes this in
// exactly one file of its program and reads g_allocations around the code it
// measures. malloc, calloc and realloc are replaced by counting wrappers over
// glibc's own entry points (operator new reaches them too).

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<uint64_t> g_allocations{0};

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
void free(void* block)
{
    __libc_free(block);
}
}
