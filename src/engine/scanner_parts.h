// What the host sets for the library, and the collaborators of one open scanner as they are handed
// to each other.
#pragma once

#include <cstdint>

namespace n40 {

class Chip;
class DataFolder;
class CScanDevice;
class CScanParams;
class CScanHardware;
class CScanEngine;
class CScanArea;
class CIdCardReader;
class CalibrationRun;
class CalibrationStaging;
struct DesignFacts;

// Values the host sets through exports; they outlive a scanner selection.
struct HostSettings {
    int colour[3] = {0, 0, 0};           // IO_SetColor; read by nothing
    float gammaOffsets[3] = {0, 0, 0};   // IO_SetGamma; the page set-ups read and reset them
    int cancelFlag = 0;                  // IO_CancelScan; read by nothing
    std::int16_t dualScan = 0;           // 1 = the next scan is two-sided
};

// The collaborators of one open scanner: the model's owner builds them in order (so one built
// earlier is there for the next, the later ones are null until built) and hands this record, by
// reference, to each. It owns nothing.
struct ScannerParts {
    Chip& chip;
    HostSettings& settings;
    const DataFolder& folder;
    // What the model table says of the design (the model's owner sets it first).
    const DesignFacts* design = nullptr;
    CScanDevice* device = nullptr;
    CScanParams* params = nullptr;
    CScanHardware* hardware = nullptr;
    CScanEngine* engine = nullptr;
    CScanArea* scanArea = nullptr;
    CIdCardReader* cardReader = nullptr;
    // The calibration in progress (the front object puts it here around the engine's Calibrate).
    CalibrationRun* calibration = nullptr;
    // The staging of the calibration's reference files (the engine puts it here while it runs).
    CalibrationStaging* staging = nullptr;
};

}  // namespace n40
