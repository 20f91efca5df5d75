// The top of every exported entry point that reaches code below the exports.
//
// A host calls in through a C interface and cannot catch a C++ exception; one that left an entry point
// would unwind through the host's frames (a block callback's caller, a window procedure) or end the
// process. Anything below may throw: allocation (strings, vectors, the simulator's trace), and the
// standard library's own errors. So the body runs here and whatever it throws becomes the entry
// point's failure result. Nothing is logged: the failure result is the report, and the reason kept
// for IO_LastErrorText says why. Every call through here is an operation of its own: it starts with
// no reason of an earlier one.
#pragma once

#include <new>

#include "engine/failure_reason.h"

namespace n40::api {

// Runs `body` and returns its result, or `failure` when it throws; `noMemory` when what it threw is
// an allocation failure and the entry point has a result of its own for that.
template <class R, class Body>
R Guarded(R failure, R noMemory, Body&& body) noexcept {
    ClearFailureReason();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportFailure("the library ran out of memory");
        return noMemory;
    } catch (...) {
        ReportFailure("the library met an internal error");
        return failure;
    }
}

template <class R, class Body>
R Guarded(R failure, Body&& body) noexcept {
    return Guarded(failure, failure, static_cast<Body&&>(body));
}

// For entry points with no result: what was thrown ends the call, nothing more.
template <class Body>
void GuardedVoid(Body&& body) noexcept {
    ClearFailureReason();
    try {
        body();
    } catch (...) {
        ReportFailure("the library met an internal error");
    }
}

}  // namespace n40::api
