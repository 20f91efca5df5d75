// The scan engine interface: calibration, gamma tables of the chip, the calibration key.
#pragma once

#include <cstdint>

#include "engine/gamma.h"

namespace n40 {

// Virtual operations in slot order; operations that nothing calls keep their places.
class CScanEngine {
public:
    CScanEngine() = default;
    CScanEngine(const CScanEngine&) = delete;
    CScanEngine& operator=(const CScanEngine&) = delete;

    virtual int Calibrate() { return 0; }
    virtual ~CScanEngine() = default;
    virtual int PrepareDevice() { return 0; }
    virtual int Analysis1() { return 0; }
    virtual int Analysis2() { return 0; }
    virtual int Analysis3() { return 0; }
    virtual int Unused6() { return 0; }
    virtual int CalibrateColourWhite() { return 0; }
    virtual int Unused8() { return 0; }
    virtual int Unused9() { return 0; }
    virtual int Unused10() { return 0; }
    virtual int Unused11() { return 0; }
    virtual int LoadGammaTables(int, float, float, float) { return 0; }
    virtual void Unused13(int, int, int, int) {}
    // Has no effect in any engine.
    virtual int FindFirstLine() { return 0; }
    virtual void Unused15() {}
    virtual void Unused16() {}
    virtual void Unused17() {}
    virtual void Unused18() {}
    virtual int GetCalibrationKey(char*, char*) { return 0; }
    // The reference file whose presence tells that the scanner has been calibrated.
    virtual const char* CalibrationMarkerFile() const { return "PixOff3.dat"; }

    const ToneTable& Tone(int channel) const { return toneTables_[channel]; }

protected:
    // Rebuilds the three (identical) tone tables from the current page request's highlight and shadow.
    void BuildToneTables();
    // LoadGammaTables of every engine: tone tables, then the variant's gamma tables to the chip.
    int LoadGamma(GammaVariant variant, float gamma);

    ToneTable toneTables_[3] = {};
};

}  // namespace n40
