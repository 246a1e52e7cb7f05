// Counts the bytes of the live heap blocks of a test program by replacing the global operator new
// and delete: each block as the allocator holds it (its usable size plus glibc's header word),
// with the most they reached since the last reset_peak. Include it in exactly one file of a test
// program, and give that program its own executable: every allocation of the process is counted.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvela::test_heap {

inline std::atomic<size_t> g_live_bytes{0};
inline std::atomic<size_t> g_peak_bytes{0};

inline size_t block_bytes(void* p) { return malloc_usable_size(p) + sizeof(size_t); }

inline void* counted_alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const size_t now = g_live_bytes.fetch_add(block_bytes(p), std::memory_order_relaxed) + block_bytes(p);
  size_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !g_peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

inline void counted_free(void* p) {
  if (!p) return;
  g_live_bytes.fetch_sub(block_bytes(p), std::memory_order_relaxed);
  std::free(p);
}

// Bytes of the live blocks now.
inline size_t live_bytes() { return g_live_bytes.load(); }
// Starts a new peak from what is live now; returns that.
inline size_t reset_peak() {
  const size_t now = g_live_bytes.load();
  g_peak_bytes.store(now);
  return now;
}
// The most the live blocks reached since the last reset_peak.
inline size_t peak_bytes() { return g_peak_bytes.load(); }

}  // namespace orvela::test_heap

void* operator new(size_t n) { return orvela::test_heap::counted_alloc(n); }
void* operator new[](size_t n) { return orvela::test_heap::counted_alloc(n); }
void operator delete(void* p) noexcept { orvela::test_heap::counted_free(p); }
void operator delete[](void* p) noexcept { orvela::test_heap::counted_free(p); }
void operator delete(void* p, size_t) noexcept { orvela::test_heap::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { orvela::test_heap::counted_free(p); }
