// The exported flash access, image utilities, buffer and file scans, and movable-block helpers.
//
// Exports check their arguments and the open scanner, then forward; nothing else. Whatever reaches code
// below runs through Guarded, so no exception leaves here.
#include <cstdlib>

#include "api/guarded.h"
#include "api/library_state.h"
#include "families/scan_hardware.h"
#include "imaging/image_transforms.h"
#include "norvex40.h"
#include "platform/movable_memory.h"

using n40::api::Guarded;

// --- device flash ---------------------------------------------------------------------------------

N40_API int N40_CDECL IO_ReadFlash(uint8_t* buffer, int address, int length) {
    return Guarded(0, [=] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        // Parts() is null while no profile is built, so it has to be tested before the hardware
        // pointer is read through it. A null buffer is refused even for length 0, while length 0
        // with a buffer still goes down to the hardware.
        if (!parts || !parts->hardware || !buffer || length < 0) return 0;
        return parts->hardware->ReadFlash(buffer, address, length);
    });
}

N40_API int N40_CDECL IO_WriteFlash(const uint8_t* data, int address, int length) {
    return Guarded(0, [=] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        // The same conditions as for reading; a refused call returns 0 before anything reaches the
        // device.
        if (!parts || !parts->hardware || !data || length < 0) return 0;
        return parts->hardware->WriteFlash(data, address, length);
    });
}

// --- image utilities ------------------------------------------------------------------------------
// Their only result is 0, so a transform that threw part-way also gives 0.

N40_API int N40_CDECL IO_rotateImg180(uint8_t* image, int width, int height, int bitsPerPixel) {
    // The image is the only buffer handed over, so the turned picture replaces the original. After
    // an exception, the reason recorded by Guarded is the only sign of it.
    return Guarded(0, [=] {
        n40::RotateImage180(image, width, height, bitsPerPixel);
        return 0;
    });
}

N40_API int N40_CDECL IO_rotateImgMirrorH(uint8_t* image, int width, int height, int bitsPerPixel) {
    return Guarded(0, [=] {
        n40::MirrorColumns(image, width, height, bitsPerPixel);
        return 0;
    });
}

N40_API int N40_CDECL IO_rotateImgMirrorV(uint8_t* image, int width, int height, int bitsPerPixel) {
    return Guarded(0, [=] {
        n40::MirrorRows(image, width, height, bitsPerPixel);
        return 0;
    });
}

N40_API int N40_CDECL IO_ImageCutBlack(const uint8_t* source, int width, int height, int bitsPerPixel,
                                       uint8_t* destination, int* newWidth, int* newHeight) {
    return Guarded(0, [=] {
        // The source is const and the result goes to a buffer of its own; the host learns its
        // dimensions from newWidth and newHeight, since the return value says nothing about them.
        n40::CutDarkBorders(source, width, height, bitsPerPixel, destination, newWidth, newHeight);
        return 0;
    });
}

// --- buffer and file scans ------------------------------------------------------------------------

N40_API int N40_CDECL IO_ScanImgBuf(uint8_t**, int*, int*, uint8_t**, int*, int*, uint8_t**, int*, int*,
                                    PageRequest*) {
    return -1;
}

N40_API int N40_CDECL IO_ScanImgFile(const char*, int*, int*, const char*, int*, int*, const char*, int*, int*,
                                     PageRequest* request) {
    // The pointers must start as null: the buffer scan returns -1 without writing to its
    // arguments, and IO_FreeImgBuf below would otherwise pass indeterminate values to free.
    uint8_t* buffers[3] = {nullptr, nullptr, nullptr};
    int widths[3] = {0, 0, 0};
    int heights[3] = {0, 0, 0};
    const int result = IO_ScanImgBuf(&buffers[0], &widths[0], &heights[0], &buffers[1], &widths[1], &heights[1],
                                     &buffers[2], &widths[2], &heights[2], request);
    IO_FreeImgBuf(&buffers[0], &buffers[1], &buffers[2]);
    return result;
}

// Blocks are released with std::free, so they must come from malloc or its relatives. Each pointer
// is set to null afterwards, so a second call, or the same pointer variable passed twice, frees
// nothing again.
N40_API void N40_CDECL IO_FreeImgBuf(uint8_t** buffer1, uint8_t** buffer2, uint8_t** buffer3) {
    for (uint8_t** buffer : {buffer1, buffer2, buffer3}) {
        // Either level may be null: a host can leave out an argument or pass a pointer that holds
        // no block.
        if (buffer && *buffer) {
            std::free(*buffer);
            *buffer = nullptr;
        }
    }
}

// --- movable blocks of the block callback ---------------------------------------------------------

N40_API void* N40_CDECL IO_GlobalLock(void* block) {
    // The result type is spelled out because nullptr alone would deduce std::nullptr_t, to which
    // the body's void* cannot convert. No library state is used, so this works without an open
    // scanner.
    return Guarded<void*>(nullptr, [block] { return n40::platform::LockMovable(block); });
}

N40_API int N40_CDECL IO_GlobalUnlock(void* block) {
    return Guarded(0, [block] { return n40::platform::UnlockMovable(block); });
}
