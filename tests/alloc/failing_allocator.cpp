// The replaceable global operator new and delete, every form, over malloc and free.
#include "alloc/failing_allocator.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace n40::test {
namespace {

// Per thread, so that only the arming thread is counted; plain values, so no thread's start or end
// allocates for them.
thread_local bool t_armed = false;
// Allocations still to be let through before one fails; it stops falling once that failure has
// happened.
thread_local std::int64_t t_remaining = 0;
thread_local std::int64_t t_allocations = 0;
thread_local bool t_failed = false;
thread_local bool t_trace = false;

// Whether this allocation is to fail.
bool FailNow() {
    // Allocations made while unarmed are neither counted nor failed.
    if (!t_armed) return false;
    ++t_allocations;
    // With 2 allowed, the first two calls lower the count to 0 and the third fails. From then on
    // t_failed lets every call through, though each is still counted.
    if (t_failed || t_remaining > 0) {
        if (!t_failed) --t_remaining;
        return false;
    }
    t_failed = true;
    if (t_trace) {
        void* frames[48];
        const int count = backtrace(frames, 48);
        // Writes straight to the descriptor, whereas backtrace_symbols would return its strings in
        // memory from malloc.
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, "----\n", 5);
    }
    return true;
}

// malloc(0) may return null, which the callers would take for a failure, so an empty request gets
// one byte.
void* Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    const std::size_t a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so round up: 20 bytes at
    // alignment 16 give 35, less the remainder 3, so 32.
    const std::size_t rounded = (size ? size : 1) + a - 1;
    return std::aligned_alloc(a, rounded - rounded % a);
}

}  // namespace

FailingAllocation::FailingAllocation(std::int64_t allowed) {
    // To find the code behind a failure point k: NORVEX40_TEST_ALLOC_TRACE=k prints the call stack
    // of that failing allocation (the allocations the printing makes succeed: t_failed is set).
    const char* trace = std::getenv("NORVEX40_TEST_ALLOC_TRACE");
    t_trace = trace && std::strtoll(trace, nullptr, 10) == allowed;
    t_remaining = allowed;
    t_allocations = 0;
    t_failed = false;
    // Armed last, so that nothing the constructor does itself is counted. The state belongs to the
    // thread, not the object: a second countdown on the same thread would overwrite the first.
    t_armed = true;
}

FailingAllocation::~FailingAllocation() { Stop(); }

// Leaves the counters as they are, so results can be read afterwards, and the destructor may call
// it again.
void FailingAllocation::Stop() { t_armed = false; }
bool FailingAllocation::Failed() const { return t_failed; }
std::int64_t FailingAllocation::Allocations() const { return t_allocations; }

}  // namespace n40::test

using n40::test::Allocate;
using n40::test::AllocateAligned;
using n40::test::FailNow;

void* operator new(std::size_t size) {
    void* p = FailNow() ? nullptr : Allocate(size);
    // A real shortage in malloc ends here too, but leaves Failed() false.
    if (!p) throw std::bad_alloc();
    return p;
}
// Forwards without asking FailNow itself, so an array allocation counts once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return FailNow() ? nullptr : Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return FailNow() ? nullptr : Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = FailNow() ? nullptr : AllocateAligned(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return FailNow() ? nullptr : AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return FailNow() ? nullptr : AllocateAligned(size, alignment);
}

// Memory from malloc and from aligned_alloc both goes back through free, so every form below can
// ignore its size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
