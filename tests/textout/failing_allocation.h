// SPDX-License-Identifier: MIT
// Allocation failures on demand, in the manner of SQLite's malloc tests:
// while one of these lives, the Nth allocation through operator new on this
// thread throws std::bad_alloc (or, for the nothrow forms, returns null).
// The test program's operator new stands in for the standard one to do it.
#pragma once

namespace writer_test {

class FailingAllocation {
 public:
  explicit FailingAllocation(long nth) noexcept;
  ~FailingAllocation();
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;

  // Whether the Nth allocation was asked for (and so failed).
  bool reached() const noexcept;
};

}  // namespace writer_test
