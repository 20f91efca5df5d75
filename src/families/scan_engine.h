// The scan engine interface: calibration, gamma tables of the chip, the calibration key.
#pragma once

#include <cstdint>

#include "engine/gamma_tables.h"
#include "engine/scanner_parts.h"
#include "norvex40.h"

namespace n40 {

// A model's engine overrides what its calibration needs; the base answers 0 (nothing calibrated,
// nothing prepared, no key).
class CScanEngine {
public:
    // Works with the open scanner's other parts (its chip, hardware control, parameter set, device,
    // data folder and the host's settings), which outlive it.
    explicit CScanEngine(ScannerParts& parts) : parts_(parts) {}
    CScanEngine(const CScanEngine&) = delete;
    CScanEngine& operator=(const CScanEngine&) = delete;
    virtual ~CScanEngine() = default;

    // --- calibration
    // The model's whole calibration sequence; 1 when every reference was measured and written.
    virtual int Calibrate() { return 0; }
    // Brings the chip into a known state before a reference pass; 1 when it is ready.
    virtual int PrepareDevice() { return 0; }
    // The colour white pass at the selected resolution.
    virtual int CalibrateColourWhite() { return 0; }
    // The reference file whose presence tells that the scanner has been calibrated.
    virtual const char* CalibrationMarkerFile() const { return "PixOff3.dat"; }
    // For an engine whose finished calibration is not a reference pair (the RX640's flash image, the
    // merged file of the RX720P and the PageRider): 1 when calibration is needed, 0 when not; -1 (the
    // base) lets the front object look at CalibrationMarkerFile.
    virtual int CalibrationNeeded() { return -1; }
    // The product text and serial number that name the merged calibration file of the models that
    // keep their references in one file.
    virtual int GetCalibrationKey(char*, char*) { return 0; }

    // --- gamma
    // Builds the tone tables from the page's highlight and shadow and loads the gamma tables of
    // `gamma` into the chip (the last two values are not used). 1 when every write succeeded.
    virtual int LoadGammaTables(const PageRequest&, float, float, float) { return 0; }
    // Has no effect in any engine.
    int FindFirstLine() { return 0; }

    const ToneTable& Tone(int channel) const { return toneTables_[channel]; }

protected:
    // Rebuilds the three (identical) tone tables from the page's highlight and shadow.
    void BuildToneTables(const PageRequest& page);
    // LoadGammaTables of every engine: tone tables, then the variant's gamma tables to the chip.
    int LoadGamma(const PageRequest& page, GammaVariant variant, float gamma);

    ScannerParts& parts_;
    ToneTable toneTables_[3] = {};
};

}  // namespace n40
