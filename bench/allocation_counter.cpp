// SPDX-License-Identifier: MIT
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own entry points behind malloc and friends. Calling them directly
// lets this file replace the public names without looking them up through
// dlsym, which itself allocates.
// NOLINTBEGIN(bugprone-reserved-identifier): glibc's names, not ours.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
// Relaxed: the totals are read only after the work being measured is done.
std::atomic<long> processCount{0};
thread_local long threadCount = 0;

void count() {
  processCount.fetch_add(1, std::memory_order_relaxed);
  ++threadCount;
}
}  // namespace

namespace bench {
long allocationsInProcess() { return processCount.load(std::memory_order_relaxed); }
long allocationsOnThisThread() { return threadCount; }
}  // namespace bench

// The executable's definitions come first in symbol lookup, so every shared
// library in the process allocates through these.
extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count_, std::size_t size) {
  count();
  return __libc_calloc(count_, size);
}

void* realloc(void* pointer, std::size_t size) {
  count();
  return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  count();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) {
    return ENOMEM;
  }
  *result = pointer;
  return 0;
}
}
