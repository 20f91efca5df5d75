// The ID-card module's USB device, found and restarted through the platform's device installer.
#include "usb/card_module.h"

#include "platform/device_installer.h"
#include "platform/platform.h"

namespace n40 {

int IsCardReaderPresent() { return platform::IsDevicePresent(kCardReaderHardwareId) ? 1 : 0; }

int WaitForCardReader() {
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    int present = 0;
    // Unsigned difference: correct across a wrap of the tick count.
    while (clock.TickCount() - start <= kCardReaderWaitMs) {
        present = IsCardReaderPresent();
        if (present == 1) break;
        clock.Sleep(kCardReaderPollMs);
    }
    return present;
}

void RestartCardReader() { platform::RestartFirstDevice(kCardReaderHardwareId); }

}  // namespace n40
