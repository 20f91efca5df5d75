// The model table: every model string the library accepts, with what its scanner can do. The profiles
// build a model from it, and hosts read it through the capability export, so that no second copy of
// it exists anywhere.
#pragma once

#include <cstdint>
#include <span>


namespace n40 {

class CScanParams;
class CScanEngine;
class CScanHardware;
struct HostSettings;
struct ScannerParts;

// How a family builds its collaborators: the one descriptor each family's folder defines
// (families/<family>/descriptor.cpp). Each returns null when the object cannot be had.
struct FamilyParts {
    CScanParams* (*params)(const HostSettings& settings);
    CScanEngine* (*engine)(ScannerParts& parts);
    CScanHardware* (*hardware)(ScannerParts& parts);
    bool cardReader;  // the design carries the ID-card reader
};


// Where a design keeps its calibration files.
enum class DataFolderRule : std::uint8_t {
    kCommon,          // "vantro/scanner/RX410U/" in the common application-data folder
    kCommonPellanor,  // "Pellanor/scanner/RX410U/" there
    kInstallation,    // "scanners/" in the registry key's InstallPath, else the common folder
};

// How far a page request's `left` and `top` move a family's window: units of 1/600 inch (sensor
// pixels across, start lines down) per hundredth of an inch, up to 300 dpi and above.
struct PositionFactors {
    int low;
    int high;
};

// The RX410 family's window moves 3 sensor pixels and 3 start lines of 1/600 inch per hundredth of
// `left` and `top`, half the distance asked (hosts rely on that).
inline constexpr PositionFactors kRX410Position{3, 3};
inline constexpr PositionFactors kRX640Position{6, 6};
inline constexpr PositionFactors kRX720PPosition{6, 6};
inline constexpr PositionFactors kNorvex40Position{6, 3};
inline constexpr PositionFactors kPageRiderPosition{12, 12};

// Which sides of a sheet a design scans.
enum class SheetSides : std::uint8_t { kFront, kEither, kBothOnly };

// Image types a design scans, as the page request's imageType bits.
inline constexpr unsigned kGrayBit = 1;
inline constexpr unsigned kLineartBit = 2;
inline constexpr unsigned kColorBit = 4;
inline constexpr unsigned kInfraredBit = 64;

// Where a design's paper path puts the sheet, in thousandths of an inch: the scan line behind the
// leading edge of a sheet at rest against the entry rollers; the paper sensor before the scan line,
// so that this much of a sheet is still to be scanned when the sensor sees its trailing edge; the
// sheet's edge at the guide from the line sensor's first pixel. A design whose sheets go in face
// down has its front's right edge at the guide (the front's left edge lies a sheet's width away).
struct PaperPathFacts {
    int restToScanLine;
    int sensorToScanLine;
    int guide;
    bool frontFaceDown;
};

// What one design can do and how its image blocks arrive.
struct DesignFacts {
    const FamilyParts* parts;
    const char* family;          // the name the device list reports
    const char* simulatorName;   // the simulated scanner's name for the design
    unsigned imageTypes;
    // Every resolution from kMinResolution to `nativeMax` (none when below it), and `doubled`, which
    // the design scans at half the resolution and enlarges (0: none).
    int nativeMax;
    int doubled;
    int defaultResolution;
    // The width across the sheet, from its edge at the guide, that the scanner sees and its shading
    // references cover at every resolution, hundredths of an inch: past it a calibrated scan is black.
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
    int sensorDpi;               // the line sensor's pixels per inch, which the window's start counts
    PositionFactors position;    // how far `left` and `top` move the window (the family's set-up's)
    PaperPathFacts paper;
    // The size of a sheet the design is made for (hundredths of an inch), the sheet a simulation feeds.
    int sheetWidth;
    int sheetLength;
    DataFolderRule dataFolder;
    const char* installationKey; // kInstallation: the registry key holding "InstallPath"
    bool deviceBeforeFolder;     // the device is opened before the data folder is built
    bool feedsBackOnSelect;      // a selection drives a sheet left in the feeder back out
    bool needsReadyChip;         // a chip that did not initialise makes the scanner count as absent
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
