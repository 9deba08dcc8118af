// SPDX-License-Identifier: MIT
// Counts heap allocations made anywhere in the process, by any thread and
// any library (the toolkit and Mesa included), by standing in for the C
// allocator. operator new reaches it too, since libstdc++'s new calls malloc.
#pragma once

namespace bench {

// Allocations (malloc, calloc, realloc, aligned forms) since start-up, all
// threads together.
long allocationsInProcess();

// Allocations made by the calling thread since it started.
long allocationsOnThisThread();

}  // namespace bench
