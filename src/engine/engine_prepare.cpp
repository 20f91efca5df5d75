// Device preparation before a reference pass, and the key of the merged calibration file.
#include <cstdio>

#include "chip/chip.h"
#include "chip/registers.h"
#include "engine/calibration_run.h"
#include "engine/engines.h"
#include "hardware/board_pins_rx410.h"
#include "hardware/scan_hardware.h"
#include "session/scanner_parts.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {
constexpr char kChipNotReady[] = "the scanner's chip did not start up before a reference pass";
}  // namespace

int CEngineRX410::PrepareDevice() {
    parts_.chip.SoftReset();
    if (!parts_.chip.InitChip()) return CalibrationFailed(parts_, kChipNotReady);
    parts_.chip.WriteRegister(PortDirectionRegister(kRX410Pins.buttonPort), 0);  // all its pins are button inputs
    std::uint8_t unused = 0;
    parts_.chip.ReadRegister(kRX410Pins.buttonPort, &unused);
    return 1;
}

int CEngineBusinessCard::PrepareDevice() {
    parts_.chip.SoftReset();
    return parts_.chip.InitChip() ? 1 : CalibrationFailed(parts_, kChipNotReady);
}

namespace {

// The RX720P engine's key, read through the hardware control as it is: serial number (at most 14
// characters, no terminator added, not made safe for a file name) and product ID as "%04x". 1
// whatever the read reported, 0 when the scanner is closed. (The merged file's own name comes from
// ReadCalibrationKey, hardware/calibration_key.h, which does make it safe.)
int ReadRawEngineKey(ScannerParts& parts, char* serial, char* productHex) {
    if (!parts.device || !parts.device->IsOpen()) return 0;
    if (!serial || !productHex) return 0;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;
    char textA[47] = {};
    char textB[47] = {};
    if (parts.hardware) parts.hardware->ReadEEPROMInfo(&vendorId, &productId, textA, textB, serial, 1);
    std::snprintf(productHex, 5, "%04x", static_cast<unsigned>(static_cast<std::uint16_t>(productId)));
    return 1;
}

}  // namespace

int CEngineRX720P::GetCalibrationKey(char* serial, char* productHex) {
    return ReadRawEngineKey(parts_, serial, productHex);
}

}  // namespace n40
