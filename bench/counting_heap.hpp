// A counting global allocator for the benchmarks that report peak heap.
// Include it from exactly one file of a benchmark program: it replaces the
// program's operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// Heap in use and its peak while g_counting is set.
inline std::atomic<long> g_heap{0}, g_peak{0};
inline bool g_counting = false;

// The counting allocator hands out malloc blocks with a size header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Warray-bounds"
void* operator new(size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = size;
    if (g_counting) {
        long now = g_heap += static_cast<long>(size);
        long peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    if (g_counting) g_heap -= static_cast<long>(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

// The peak heap that `run` takes, counted from zero where it starts.
template <class Run>
long PeakHeap(Run run) {
    g_heap = 0;
    g_peak = 0;
    g_counting = true;
    run();
    g_counting = false;
    return g_peak.load();
}
