// The process-wide slots of the current scanner and the values that the exports set.
//
// Every object reaches the others only through these slots, never by holding pointers. Whoever
// empties a slot deletes its object first. Tests reset everything with ResetProcessState().
#pragma once

#include <cstdint>

namespace n40 {

class CScanner;
class CModelProfile;
class CScanDevice;
class CScanEngine;
class CScanArea;
class CScanParams;
class CScanHardware;
class CIdCardReader;

struct GlobalSlots {
    CScanner* front = nullptr;
    CModelProfile* profile = nullptr;
    CScanDevice* device = nullptr;
    CScanEngine* engine = nullptr;
    CScanArea* scanArea = nullptr;
    CScanParams* params = nullptr;
    CScanHardware* hardware = nullptr;
    CIdCardReader* cardReader = nullptr;
};

// Values the host sets through exports and that the layers below read.
struct ProcessValues {
    int colour[3] = {0, 0, 0};           // IO_SetColor; read by nothing
    float gammaOffsets[3] = {0, 0, 0};   // IO_SetGamma; the page set-ups read and reset them
    int cancelFlag = 0;                  // IO_CancelScan; read by nothing
    std::int16_t dualScan = 0;           // 1 = the next scan is two-sided
    int exposureVariant = 0;             // RX720P port-B bit 5, read by the RX720P parameter set
};

extern GlobalSlots g_slots;
extern ProcessValues g_values;

// Deletes nothing: for tests that have already torn the objects down, or never built any.
void ResetProcessValues();

}  // namespace n40
