// A replacement of the global allocation functions for this test binary, with a countdown that makes
// the allocation after the next `allowed` ones fail: the throwing forms throw std::bad_alloc, the
// nothrow forms return null. Only that one allocation fails; the ones after it succeed again, so
// that the code that handles the failure runs as it would after a real one.
//
// The countdown counts only allocations made on the thread that armed it, so a thread the library
// starts (the progress window) is never failed under a test that cannot see it.
#pragma once

#include <cstdint>

namespace n40::test {

class FailingAllocation {
public:
    // Allows `allowed` allocations on this thread, fails the next one.
    explicit FailingAllocation(std::int64_t allowed);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Switches the countdown off; after this the object only reports.
    void Stop();
    // Whether the failing allocation was reached.
    bool Failed() const;
    // Allocations made on this thread while the countdown ran (the failed one included).
    std::int64_t Allocations() const;
};

}  // namespace n40::test
