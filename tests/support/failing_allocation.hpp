// One allocation of this thread made to fail with std::bad_alloc, as running out of memory would.
// Replaces the global operator new of the test binary: include it in exactly one source file.
#pragma once

#include <cstdlib>
#include <new>

namespace velmora::testing_support {

// Allocations still to pass before the one that fails; negative: none fails.
inline thread_local long allocations_before_failure = -1;

// While alive, the allocation after the first `skip` ones of this thread throws std::bad_alloc
// (that one only). triggered() says whether it came.
class FailOneAllocation {
public:
    explicit FailOneAllocation(long skip) { allocations_before_failure = skip; }
    ~FailOneAllocation() { allocations_before_failure = -1; }
    FailOneAllocation(const FailOneAllocation&) = delete;
    FailOneAllocation& operator=(const FailOneAllocation&) = delete;
    static bool triggered() { return allocations_before_failure < 0; }
};

}  // namespace velmora::testing_support

void* operator new(std::size_t size) {
    using velmora::testing_support::allocations_before_failure;
    if (allocations_before_failure == 0) {
        allocations_before_failure = -1;
        throw std::bad_alloc();
    }
    if (allocations_before_failure > 0) --allocations_before_failure;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would otherwise pair a `new` expression with the free() it sees here.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace velmora::testing_support {

// Runs `op` again and again, the first run's first allocation failing, the next run's second and
// so on, until a run in which no allocation failed. After each run `after(escaped, failed)` checks
// the state (escaped: the std::bad_alloc came out of `op`; failed: an allocation failed); it
// returns false to stop early.
template <class Op, class After>
void fail_each_allocation_in_turn(Op op, After after) {
    for (long skip = 0; skip < 100000; ++skip) {
        bool escaped = false;
        bool failed = false;
        {
            FailOneAllocation fail(skip);
            try {
                op();
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            failed = FailOneAllocation::triggered();
        }
        if (!after(escaped, failed) || !failed) return;
    }
}

}  // namespace velmora::testing_support
