// The model table: every model string the library accepts, with what its scanner can do. The profiles
// build a model from it, and hosts read it through the capability export, so that no second copy of
// it exists anywhere.
#pragma once

#include <cstdint>
#include <span>

namespace n40 {

// The scanner designs, one set of collaborators each (the "Business Card" shares the RX410's hardware
// but has parameters and an engine of its own).
enum class ProfileKind { kRX410, kBusinessCard, kRX720P, kPageRider, kNorvex40, kRX640 };

// Which sides of a sheet a design scans.
enum class SheetSides : std::uint8_t { kFront, kEither, kBothOnly };

// Image types a design scans, as the page request's imageType bits.
inline constexpr unsigned kImageGray = 1;
inline constexpr unsigned kImageLineart = 2;
inline constexpr unsigned kImageColor = 4;
inline constexpr unsigned kImageInfrared = 64;

// What one design can do and how its image blocks arrive.
struct DesignFacts {
    ProfileKind kind;
    const char* family;          // the name the device list reports
    const char* simulatorName;   // the simulated scanner's name for the design
    unsigned imageTypes;
    // Every resolution from kMinResolution to `nativeMax` (none when below it), and `doubled`, which
    // the design scans at half the resolution and enlarges (0: none).
    int nativeMax;
    int doubled;
    int defaultResolution;
    // The width its shading references cover from the window's first pixel, hundredths of an inch:
    // past it a calibrated scan is black.
    int scanWidth;
    // The longest sheet its feeder takes, hundredths of an inch.
    int longestSheet;
    SheetSides sides;
    bool sixteenBits;            // delivers 16 bits per sample (outputMode 2), little-endian
    bool rowsTopFirst;           // each block's rows top first (else its last row first)
    bool rgbPixels;              // colour pixels red, green, blue (else blue, green, red)
    bool programsThreshold;      // the page set-up programs the request's line-art threshold
    bool calibrationEjects;      // the calibration ends with the sheet out of the scanner
    bool returnsSheet;           // no forward eject: sheets leave back through the entry
    bool flashCalibration;       // the calibration lives in the scanner's flash memory
    bool calibrationWindow;      // the calibration shows the progress window
    int calibrationPasses;       // reference passes a calibration runs
    const char* simulatedSerial; // the serial a simulation gives this design's EEPROM
};

struct ModelRow {
    const char* name;            // as IO_HasScanner takes it (compared ignoring letter case)
    const DesignFacts* design;
};

inline constexpr int kMinResolution = 50;
// The maker, as the profiles report it and in the short form front ends show.
inline constexpr const char* kManufacturer = "Vantro Technology";
inline constexpr const char* kVendor = "Vantro";

// The table in its lookup order (the first match wins).
std::span<const ModelRow> ModelTable();
// The row of a model string, ignoring letter case; null for an unknown or null string.
const ModelRow* FindModel(const char* name);

}  // namespace n40
