/*
 * Replaces the global operator new and delete with versions over malloc and free, so that heap
 * allocations can be counted. The forms of new defined here meet in Allocate, which raises a
 * running total and, while the switch is on, a second count that Start zeroes and Stop returns.
 * There is one switch for the process, so a nested Start discards the outer count.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Relaxed: the count is read after the counted work has been joined or waited for.
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocations{0};
// Counts every allocation, counting on or off, for the callers that take differences.
std::atomic<std::size_t> g_allThreads{0};

void* Allocate(std::size_t size) {
    // Counted before malloc runs, so a failed request counts too.
    g_allThreads.fetch_add(1, std::memory_order_relaxed);
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace bench {
void StartCountingAllocations() {
    // Zeroed before the switch goes on, or another thread's first counts could be wiped.
    g_allocations.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_seq_cst);
}
std::size_t StopCountingAllocations() {
    g_counting.store(false, std::memory_order_seq_cst);
    return g_allocations.load(std::memory_order_relaxed);
}
std::size_t AllocationsOnAllThreads() {
    return g_allThreads.load(std::memory_order_relaxed);
}
} // namespace bench

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would terminate the process, so failure becomes
    // null.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// free needs no size, so the sized forms ignore it.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
