// The serial flash of the RX640, reached through vendor requests 0x8B (write) and 0x8A (read).
#pragma once

namespace n40 {

class CFlashMemory {
public:
    ~CFlashMemory() = default;
    // Configures the flash interface and leaves writing disabled; 0 when a request fails.
    int InterfaceSetup();
    void WriteEnable();
    void WriteDisable();
};

}  // namespace n40
