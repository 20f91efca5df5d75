// libsane-norvex40: the SANE backend of the Norvex40 scanners. Every entry point is exported twice,
// as sane_norvex40_NAME (what SANE's dispatcher looks up) and as sane_NAME (for a frontend that loads
// the backend directly). The library serves one open scanner at a time, so one handle can be open.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "debug.h"
#include "devices.h"
#include "norvex40.h"
#include "sane_abi.h"
#include "scanner.h"

#ifndef N40_VERSION
// Must stay a string literal: sane_init joins it to its log text by literal concatenation, which a
// variable would not allow.
#define N40_VERSION "unknown"
#endif
#ifndef N40_VERSION_PATCH
// An integer, since it becomes the build part of the version code that sane_init hands out.
#define N40_VERSION_PATCH 0
#endif

namespace n40::sane {
namespace {

// Where both mutexes are needed, `state` is taken before `library`, in sane_open, sane_close and
// sane_exit alike; the reverse order could deadlock against them.
struct Backend {
    // Held around every call into the library, which serves one caller at a time: the reader thread
    // of a page holds it while the page is scanned.
    std::mutex library;
    // The device list handed out and the open handle.
    std::mutex state;
    // Three layers, each pointing into the one above: `entries` holds c_str() pointers into the
    // strings of `devices`, and `list` holds the addresses of `entries`. A change to an upper
    // layer invalidates those below, so sane_get_devices rebuilds both, and the frontend's array
    // lasts until its next call or sane_exit.
    std::vector<ListedDevice> devices;
    std::vector<SANE_Device> entries;
    std::vector<const SANE_Device*> list;
    // Owns the scanner; `handle` repeats its address and is set after it and cleared before it.
    std::unique_ptr<Scanner> open;
    // Read without a lock by sane_cancel, which a signal handler may call.
    std::atomic<Scanner*> handle{nullptr};
};

// Never destroyed: a frontend that exits without sane_exit leaves its scanner as the process ends,
// not through destructors that would call into a library being unloaded.
Backend& TheBackend() {
    static Backend* const backend = new Backend;
    return *backend;
}

// Compares the address without dereferencing it, so a null handle or one already closed yields
// null instead of a read of freed memory.
Scanner* Handle(SANE_Handle h) {
    Scanner* open = TheBackend().handle.load();
    return h && h == open ? open : nullptr;
}

// Runs `body`; an exception (none is expected) becomes a status instead of leaving through C.
template <typename Body>
SANE_Status Guarded(const char* call, Body body) {
    // The body returns a SANE_Status even for the void entry points, which discard it. bad_alloc
    // comes first because it derives from std::exception and would otherwise be reported as an I/O
    // error.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        Debug(1, "%s: out of memory", call);
        return SANE_STATUS_NO_MEM;
    } catch (const std::exception& e) {
        Debug(1, "%s: %s", call, e.what());
        return SANE_STATUS_IO_ERROR;
    }
}

// The caller holds `state`. Does nothing when no scanner is open, so sane_exit can call it
// unconditionally.
void CloseOpen(Backend& b) {
    if (!b.open) return;
    // Cleared before the scanner is destroyed, so that a sane_cancel arriving from now on finds no
    // handle.
    b.handle = nullptr;
    Debug(3, "sane_close: %s", b.open->Name().c_str());
    // The scanner was built with b.library, a mutex that is not recursive, so it is destroyed
    // before this thread locks it: a destructor that needed the lock, or waited for a thread that
    // does, would otherwise hang.
    b.open.reset();
    std::lock_guard<std::mutex> lock(b.library);
    IO_ODAScanner();  // closes the library's scanner
    IO_SelectDevice(-1);
}

}  // namespace
}  // namespace n40::sane

using n40::sane::Debug;
using n40::sane::Guarded;
using n40::sane::Handle;
using n40::sane::TheBackend;

extern "C" {

SANE_EXPORT SANE_Status sane_norvex40_init(SANE_Int* version_code, SANE_Auth_Callback) {
    n40::sane::ReadDebugLevel();
    Debug(3, "sane_init: libsane-norvex40 " N40_VERSION);
    // The code packs major, minor and build into one integer: 1, 0 and 5 give 0x01000005.
    if (version_code) *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, N40_VERSION_PATCH);
    return SANE_STATUS_GOOD;
}

// Closes a scanner the frontend left open and empties the lists. The Backend object itself stays,
// so a later sane_init and sane_open find it usable.
SANE_EXPORT void sane_norvex40_exit(void) {
    Guarded("sane_exit", [] {
        n40::sane::Backend& b = TheBackend();
        std::lock_guard<std::mutex> lock(b.state);
        n40::sane::CloseOpen(b);
        b.list.clear();
        b.entries.clear();
        b.devices.clear();
        return SANE_STATUS_GOOD;
    });
}

SANE_EXPORT SANE_Status sane_norvex40_get_devices(const SANE_Device*** device_list, SANE_Bool) {
    if (!device_list) return SANE_STATUS_INVAL;
    return Guarded("sane_get_devices", [device_list] {
        n40::sane::Backend& b = TheBackend();
        std::lock_guard<std::mutex> lock(b.state);
        // While a page is being scanned the library is the reader's: the list stands as it was.
        std::unique_lock<std::mutex> library(b.library, std::try_to_lock);
        // If the lock is not free, the call does not wait: the arrays below are rebuilt from the
        // previous `devices`, which is empty if nothing was listed before.
        if (library.owns_lock()) {
            b.devices = n40::sane::ListDevices();
            // What follows touches only data guarded by `state`, so the library is released early.
            library.unlock();
            for (n40::sane::ListedDevice& d : b.devices) {
                // The scanner this process holds open is itself listed as in use; its vendor and
                // model are taken from the open Scanner, matched by name.
                if (d.state == N40_SCANNER_IN_USE && b.open && b.open->Name() == d.name) {
                    d.vendor = b.open->Model().vendor;
                    d.model = b.open->Model().name;
                }
                // A denied device is logged but stays in the list.
                if (d.state == N40_SCANNER_DENIED) Debug(1, "%s: %s", d.name.c_str(), d.problem.c_str());
            }
        }
        b.entries.clear();
        for (const n40::sane::ListedDevice& d : b.devices) {
            b.entries.push_back(SANE_Device{d.name.c_str(), d.vendor.c_str(), d.model.c_str(), "sheetfed scanner"});
        }
        b.list.clear();
        // A separate loop, after `entries` is complete: push_back may move the elements, and
        // addresses taken while it grew would dangle.
        for (const SANE_Device& e : b.entries) b.list.push_back(&e);
        // SANE ends the array with a null pointer: two devices make three elements, none makes a
        // single null.
        b.list.push_back(nullptr);
        *device_list = b.list.data();
        Debug(3, "sane_get_devices: %zu", b.entries.size());
        return SANE_STATUS_GOOD;
    });
}

SANE_EXPORT SANE_Status sane_norvex40_open(SANE_String_Const name, SANE_Handle* handle) {
    if (!handle) return SANE_STATUS_INVAL;
    *handle = nullptr;
    return Guarded("sane_open", [name, handle] {
        n40::sane::Backend& b = TheBackend();
        std::lock_guard<std::mutex> lock(b.state);
        // A null name is treated as an empty one, and FindDevice is left to choose.
        const std::string wanted = name ? name : "";
        // Tested before the library lock is taken, so a second open is refused at once instead of
        // waiting for the page being scanned.
        if (b.open) {
            Debug(1, "sane_open %s: %s is open, and the library serves one scanner at a time", wanted.c_str(),
                  b.open->Name().c_str());
            return SANE_STATUS_DEVICE_BUSY;
        }
        std::lock_guard<std::mutex> library(b.library);
        const std::vector<n40::sane::ListedDevice> devices = n40::sane::ListDevices();
        // Points into the local `devices`, which therefore has to live until the end of this body.
        const n40::sane::ListedDevice* device = n40::sane::FindDevice(devices, wanted);
        if (!device) {
            Debug(1, "sane_open: no scanner %s", wanted.empty() ? "that can be opened" : wanted.c_str());
            return SANE_STATUS_INVAL;
        }
        // Tested before `caps`, so a device without permission reports ACCESS_DENIED even if its
        // capabilities are missing too.
        if (device->state == N40_SCANNER_DENIED) {
            Debug(1, "sane_open %s: %s", device->name.c_str(), device->problem.c_str());
            return SANE_STATUS_ACCESS_DENIED;
        }
        if (!device->caps) {
            Debug(1, "sane_open: %s", device->problem.c_str());
            return SANE_STATUS_INVAL;
        }
        // The selection precedes IO_HasScanner, which opens the named model, and is undone with -1
        // if that fails.
        IO_SelectDevice(device->index);
        if (IO_HasScanner(device->caps->name) != 1) {
            Debug(1, "sane_open %s: the %s did not open", device->name.c_str(), device->caps->name);
            IO_SelectDevice(-1);
            return SANE_STATUS_IO_ERROR;
        }
        b.open = std::make_unique<n40::sane::Scanner>(device->name, *device->caps, b.library);
        // Published last, once b.open owns a complete object: from here the other entry points
        // accept the handle.
        b.handle = b.open.get();
        *handle = b.open.get();
        Debug(2, "sane_open: %s, a %s", device->name.c_str(), device->caps->name);
        return SANE_STATUS_GOOD;
    });
}

SANE_EXPORT void sane_norvex40_close(SANE_Handle h) {
    Guarded("sane_close", [h] {
        n40::sane::Backend& b = TheBackend();
        std::lock_guard<std::mutex> lock(b.state);
        // The check is made under `state`, so of two closes racing on one handle the second finds
        // it cleared and does nothing.
        if (Handle(h)) n40::sane::CloseOpen(b);
        return SANE_STATUS_GOOD;
    });
}

SANE_EXPORT const SANE_Option_Descriptor* sane_norvex40_get_option_descriptor(SANE_Handle h, SANE_Int option) {
    n40::sane::Scanner* s = Handle(h);
    return s ? s->Descriptor(option) : nullptr;
}

SANE_EXPORT SANE_Status sane_norvex40_control_option(SANE_Handle h, SANE_Int option, SANE_Action action, void* value,
                                                     SANE_Int* info) {
    n40::sane::Scanner* s = Handle(h);
    if (!s) return SANE_STATUS_INVAL;
    return Guarded("sane_control_option", [=] { return s->Control(option, action, value, info); });
}

SANE_EXPORT SANE_Status sane_norvex40_get_parameters(SANE_Handle h, SANE_Parameters* params) {
    n40::sane::Scanner* s = Handle(h);
    return s ? s->Parameters(params) : SANE_STATUS_INVAL;
}

// Like the other calls on an open handle, this does not take `state`, so sane_get_devices can
// still answer meanwhile.
SANE_EXPORT SANE_Status sane_norvex40_start(SANE_Handle h) {
    n40::sane::Scanner* s = Handle(h);
    if (!s) return SANE_STATUS_INVAL;
    return Guarded("sane_start", [s] { return s->Start(); });
}

SANE_EXPORT SANE_Status sane_norvex40_read(SANE_Handle h, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    n40::sane::Scanner* s = Handle(h);
    // Zeroed before the handle is checked, so a refused call also reports no bytes.
    if (length) *length = 0;
    if (!s) return SANE_STATUS_INVAL;
    return Guarded("sane_read", [=] { return s->Read(data, max_length, length); });
}

// Only atomic loads and stores: a frontend may call it from a signal handler.
SANE_EXPORT void sane_norvex40_cancel(SANE_Handle h) {
    if (n40::sane::Scanner* s = Handle(h)) s->Cancel();
}

SANE_EXPORT SANE_Status sane_norvex40_set_io_mode(SANE_Handle h, SANE_Bool non_blocking) {
    n40::sane::Scanner* s = Handle(h);
    return s ? s->SetIoMode(non_blocking != SANE_FALSE) : SANE_STATUS_INVAL;
}

SANE_EXPORT SANE_Status sane_norvex40_get_select_fd(SANE_Handle h, SANE_Int* fd) {
    n40::sane::Scanner* s = Handle(h);
    return s ? s->SelectFd(fd) : SANE_STATUS_INVAL;
}

SANE_EXPORT SANE_String_Const sane_norvex40_strstatus(SANE_Status status) {
    // Indexed by the numeric status, so the order must follow SANE_Status: SANE_STATUS_NO_MEM is
    // 10 and finds "Out of memory". The texts are static, and the caller does not free them.
    static const char* const kTexts[] = {
        "Success",
        "Operation not supported",
        "Operation was cancelled",
        "Device busy",
        "Invalid argument",
        "End of file reached",
        "Document feeder jammed",
        "Document feeder out of documents",
        "Scanner cover is open",
        "Error during device I/O",
        "Out of memory",
        "Access to resource has been denied",
    };
    // Valid indexes are 0 to 11; 12 or a negative value gets the fallback text.
    return status >= 0 && status < static_cast<SANE_Status>(sizeof kTexts / sizeof kTexts[0]) ? kTexts[status]
                                                                                               : "Unknown SANE status code";
}

// The plain names, for frontends that load the backend itself.
#define N40_SANE_ALIAS(name) __attribute__((alias("sane_norvex40_" #name)))
// An alias is a second symbol for the same function, not a wrapper. Its target must be defined in
// this source file under its unmangled name, which extern "C" provides, and each signature here
// has to match its definition above.
SANE_Status sane_init(SANE_Int*, SANE_Auth_Callback) N40_SANE_ALIAS(init);
void sane_exit(void) N40_SANE_ALIAS(exit);
SANE_Status sane_get_devices(const SANE_Device***, SANE_Bool) N40_SANE_ALIAS(get_devices);
SANE_Status sane_open(SANE_String_Const, SANE_Handle*) N40_SANE_ALIAS(open);
void sane_close(SANE_Handle) N40_SANE_ALIAS(close);
const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle, SANE_Int) N40_SANE_ALIAS(get_option_descriptor);
SANE_Status sane_control_option(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) N40_SANE_ALIAS(control_option);
SANE_Status sane_get_parameters(SANE_Handle, SANE_Parameters*) N40_SANE_ALIAS(get_parameters);
SANE_Status sane_start(SANE_Handle) N40_SANE_ALIAS(start);
SANE_Status sane_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) N40_SANE_ALIAS(read);
void sane_cancel(SANE_Handle) N40_SANE_ALIAS(cancel);
SANE_Status sane_set_io_mode(SANE_Handle, SANE_Bool) N40_SANE_ALIAS(set_io_mode);
SANE_Status sane_get_select_fd(SANE_Handle, SANE_Int*) N40_SANE_ALIAS(get_select_fd);
SANE_String_Const sane_strstatus(SANE_Status) N40_SANE_ALIAS(strstatus);

}  // extern "C"
