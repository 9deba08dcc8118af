// SPDX-License-Identifier: MIT
#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still to go before the one that fails; 0 when none is to.
thread_local long countdown = 0;
// Kept apart from countdown, which reads 0 both when nothing is armed and after the failure.
thread_local bool reachedNth = false;

void* allocate(std::size_t size) noexcept {
  // With a countdown of 3, two allocations leave 2 and 1 and go on to malloc; the third brings it
  // to 0 and fails. Later ones succeed again, since 0 no longer counts down.
  if (countdown > 0 && --countdown == 0) {
    reachedNth = true;
    return nullptr;
  }
  // malloc(0) may return null, which operator new would take for a failure.
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace writer_test {

FailingAllocation::FailingAllocation(long nth) noexcept {
  countdown = nth;
  reachedNth = false;
}

// Disarms, so that an Nth allocation not yet reached cannot fail in later code.
FailingAllocation::~FailingAllocation() { countdown = 0; }

bool FailingAllocation::reached() const noexcept { return reachedNth; }

}  // namespace writer_test

void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

// Every form of new above takes its memory from malloc, so every form of delete must give it to
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
