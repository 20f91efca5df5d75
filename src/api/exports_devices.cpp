// The device list and the device pin: a host's way to show its user the connected scanners and to
// open the one chosen.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/guarded.h"
#include "api/library_state.h"
#include "core/device_list.h"
#include "norvex40.h"
#include "usb/usb_channel.h"

namespace {

using n40::api::Guarded;

// Text that does not fit is cut and the result is always terminated: a 20-character string in a
// 16-byte field becomes 15 characters and the zero.
template <std::size_t N>
void CopyText(char (&out)[N], const std::string& text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

int StateCode(n40::ScannerEntry::State state) {
    switch (state) {
        case n40::ScannerEntry::State::kReady: return N40_SCANNER_READY;
        case n40::ScannerEntry::State::kInUse: return N40_SCANNER_IN_USE;
        case n40::ScannerEntry::State::kDenied: return N40_SCANNER_DENIED;
        case n40::ScannerEntry::State::kNoInformation: return N40_SCANNER_NO_INFORMATION;
    }
    // Reached only by a value outside the enumerators, which then reads as no information.
    return N40_SCANNER_NO_INFORMATION;
}

}  // namespace

// The result is the number of scanners found, not of entries written, so a host can pass null and
// 0 to learn the size and then call again. With three scanners and a capacity of 2, two entries
// are filled and 3 is returned.
N40_API int N40_CDECL IO_ListScanners(ScannerInfo* list, int capacity) {
    if (capacity < 0 || (!list && capacity > 0)) return -1;
    return Guarded(-1, [list, capacity] {
        const std::vector<n40::ScannerEntry> entries = n40::ListScanners(n40::api::TheLibrary().channel);
        const std::size_t filled = std::min(entries.size(), static_cast<std::size_t>(capacity));
        for (std::size_t i = 0; i < filled; ++i) {
            const n40::ScannerEntry& e = entries[i];
            // Zeroed so that the bytes behind a short text reach the host as 0.
            ScannerInfo info{};
            info.index = e.index;
            info.state = StateCode(e.state);
            info.vendorId = e.vendorId;
            info.productId = e.productId;
            info.bcdDevice = e.bcdDevice;
            info.bus = e.bus;
            info.address = e.address;
            CopyText(info.manufacturer, e.manufacturer);
            CopyText(info.model, e.model);
            CopyText(info.family, e.family);
            CopyText(info.serial, e.serial);
            list[i] = info;
        }
        return static_cast<int>(entries.size());
    });
}

N40_API int N40_CDECL IO_SelectDevice(int index) {
    return Guarded(0, [index] {
        // A refused index leaves the earlier pin in force; an accepted one is only stored here,
        // and the open scanner is not touched.
        if (!n40::UsablePin(index)) return 0;
        n40::api::TheLibrary().pinned = index;
        return 1;
    });
}
