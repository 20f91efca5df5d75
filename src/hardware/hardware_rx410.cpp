// Hardware control of the RX410 models and "Business Card".
#include "hardware/hardware_rx410.h"

#include "asic/chip_init.h"
#include "asic/registers.h"

namespace n40 {

CHardwareRX410::CHardwareRX410() {
    ready_ = 0;
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (ready_) {
        reverse_ = 0;
        AsicWriteRegister(0x34, 0);  // all port 0x31 pins are button inputs
        AsicReadRegister(0x31, &buttonBaseline_);
    }
}

// Brings the chip back to its initial state; no line is scanned here. FeedPage, FeedOn and
// FeedOn_S use it before and after their move. It also clears reverse_, so a reversal requested
// through ReverseMotor does not survive it.
int CHardwareRX410::StartScan() {
    AsicSoftReset();
    if (!AsicInitChip()) return 0;
    reverse_ = 0;
    return 1;
}

}  // namespace n40
