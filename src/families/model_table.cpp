// The model table and the facts of each scanner design.
#include "families/model_table.h"

#include <array>

#include "platform/platform.h"

namespace n40 {

// The families' descriptors, each in its folder (the "Business Card" shares the RX410's hardware
// control but has a parameter set and an engine of its own).
extern const FamilyParts kRX410Parts;
extern const FamilyParts kBusinessCardParts;
extern const FamilyParts kRX720PParts;
extern const FamilyParts kPageRiderParts;
extern const FamilyParts kNorvex40Parts;
extern const FamilyParts kRX640Parts;

namespace {

// The RX410 family scans up to 300 dpi and doubles a 600-dpi request; the Business Card has
// parameters for 600 dpi only; the RX720P and the Norvex40 double 1200, the PageRider scans 1200
// itself. The RX410 family and the RX640 hand over each block's last row first and colour as blue,
// green, red; the PageRider rows top first in red, green, blue; the RX720P and the Norvex40 rows top
// first in blue, green, red. Where a design writes fixed threshold registers instead of the
// request's threshold, hosts scan gray and threshold the image themselves.
//
// Paper paths: sheets rest with their leading edge against the entry rollers, 0.15 in before the
// scan line (the PageRider's 0.25 in, beyond the 0.2 in its 1200-dpi settings feed before the first
// line); the paper sensor lies 0.12 in before the scan line (the PageRider's 0.22 in; the RX640's in
// its entry slot at the rollers' nip, 0.15 in). Across, each guide lies at or past the first pixel of
// the design's windows at every resolution, so that every window starts at or before the sheet's
// edge: the RX720P's and the Norvex40's 300-dpi windows start 0.233 in from the sensor's first pixel,
// the PageRider's 0.213 in, the RX640's 0.12 in, the Business Card's 0.117 in. The scan width is
// measured from the sheet's edge at the guide: the RX410 family's references cover 1680 pixels of
// 300 dpi from the sensor's first, 5.5 in past its guide at 0.10 in. Their sheets the
// designs are made for: the RX410 family a 5.5 x 8.5 in statement sheet, the Business Card a card
// fed short edge first, the RX640 a passport's data page, the Norvex40 an ID card fed short edge
// first, the RX720P and the PageRider a Letter sheet.
constexpr unsigned kAllTypes = kGrayBit | kLineartBit | kColorBit | kInfraredBit;
constexpr unsigned kNoInfrared = kGrayBit | kLineartBit | kColorBit;

constexpr DesignFacts kRX410{
    .parts = &kRX410Parts, .family = "RX410", .simulatorName = "rx410", .imageTypes = kAllTypes,
    .nativeMax = 300, .doubled = 600, .defaultResolution = 300, .scanWidth = 550, .longestSheet = 10400,
    .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false, .rgbPixels = false,
    .programsThreshold = false, .calibrationEjects = false, .returnsSheet = false, .flashCalibration = false,
    .calibrationWindow = false, .calibrationPasses = 12, .simulatedSerial = "SIM0001", .sensorDpi = 600, .position = kRX410Position,
    .paper = {.restToScanLine = 150, .sensorToScanLine = 120, .guide = 100, .frontFaceDown = false},
    .sheetWidth = 550, .sheetLength = 850,
    .dataFolder = DataFolderRule::kCommon, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = true, .needsReadyChip = false};
constexpr DesignFacts kBusinessCard{
    .parts = &kBusinessCardParts, .family = "Business Card", .simulatorName = "business-card",
    .imageTypes = kAllTypes, .nativeMax = 0, .doubled = 600, .defaultResolution = 600, .scanWidth = 244,
    .longestSheet = 10400, .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false,
    .rgbPixels = false, .programsThreshold = false, .calibrationEjects = false, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = false, .calibrationPasses = 4, .simulatedSerial = "SIM0001", .sensorDpi = 600, .position = kRX410Position,
    .paper = {.restToScanLine = 150, .sensorToScanLine = 120, .guide = 120, .frontFaceDown = false},
    .sheetWidth = 200, .sheetLength = 350,
    .dataFolder = DataFolderRule::kCommon, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = false, .needsReadyChip = true};
constexpr DesignFacts kRX720P{
    .parts = &kRX720PParts, .family = "RX720P", .simulatorName = "rx720p", .imageTypes = kNoInfrared,
    .nativeMax = 600, .doubled = 1200, .defaultResolution = 300, .scanWidth = 852, .longestSheet = 10400,
    .sides = SheetSides::kEither, .sixteenBits = false, .rowsTopFirst = true, .rgbPixels = false,
    .programsThreshold = true, .calibrationEjects = false, .returnsSheet = false, .flashCalibration = false,
    .calibrationWindow = true, .calibrationPasses = 16, .simulatedSerial = "SIM0720", .sensorDpi = 600, .position = kRX720PPosition,
    .paper = {.restToScanLine = 150, .sensorToScanLine = 120, .guide = 240, .frontFaceDown = true},
    .sheetWidth = 850, .sheetLength = 1100,
    .dataFolder = DataFolderRule::kInstallation,
    .installationKey = "SoftWare\\Corvalis\\FolioSmith .Doc", .deviceBeforeFolder = false, .feedsBackOnSelect = false,
    .needsReadyChip = false};
constexpr DesignFacts kPageRider{
    .parts = &kPageRiderParts, .family = "PageRider", .simulatorName = "pagerider",
    .imageTypes = kNoInfrared, .nativeMax = 1200, .doubled = 0, .defaultResolution = 300, .scanWidth = 857,
    .longestSheet = 10400, .sides = SheetSides::kFront, .sixteenBits = true, .rowsTopFirst = true,
    .rgbPixels = true, .programsThreshold = true, .calibrationEjects = false, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = true, .calibrationPasses = 12, .simulatedSerial = "SIM3300", .sensorDpi = 1200, .position = kPageRiderPosition,
    .paper = {.restToScanLine = 250, .sensorToScanLine = 220, .guide = 220, .frontFaceDown = false},
    .sheetWidth = 850, .sheetLength = 1100,
    .dataFolder = DataFolderRule::kInstallation,
    .installationKey = "SoftWare\\Corvalis\\FolioSmith EZ", .deviceBeforeFolder = true, .feedsBackOnSelect = true,
    .needsReadyChip = false};
constexpr DesignFacts kNorvex40{
    .parts = &kNorvex40Parts, .family = "Norvex40", .simulatorName = "norvex40",
    .imageTypes = kNoInfrared, .nativeMax = 600, .doubled = 1200, .defaultResolution = 300, .scanWidth = 216,
    .longestSheet = 10400, .sides = SheetSides::kBothOnly, .sixteenBits = false, .rowsTopFirst = true,
    .rgbPixels = false, .programsThreshold = false, .calibrationEjects = true, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = true, .calibrationPasses = 8, .simulatedSerial = "SIM0040", .sensorDpi = 600, .position = kNorvex40Position,
    .paper = {.restToScanLine = 150, .sensorToScanLine = 120, .guide = 240, .frontFaceDown = true},
    .sheetWidth = 213, .sheetLength = 337,
    .dataFolder = DataFolderRule::kCommonPellanor, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = true, .needsReadyChip = false};
constexpr DesignFacts kRX640{
    .parts = &kRX640Parts, .family = "RX640", .simulatorName = "rx640", .imageTypes = kAllTypes,
    .nativeMax = 600, .doubled = 0, .defaultResolution = 300, .scanWidth = 528, .longestSheet = 10400,
    .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false, .rgbPixels = false,
    .programsThreshold = true, .calibrationEjects = false, .returnsSheet = true, .flashCalibration = true,
    .calibrationWindow = true, .calibrationPasses = 12, .simulatedSerial = "SIM0640", .sensorDpi = 600, .position = kRX640Position,
    .paper = {.restToScanLine = 150, .sensorToScanLine = 150, .guide = 120, .frontFaceDown = false},
    .sheetWidth = 492, .sheetLength = 346,
    .dataFolder = DataFolderRule::kCommon, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = true, .needsReadyChip = false};

constexpr std::array<ModelRow, 18> kModels = {{
    {"RX410-U", &kRX410},
    {"RX410U", &kRX410},
    {"RX411-U", &kRX410},
    {"RX412-U", &kRX410},
    {"RX413-U", &kRX410},
    {"RX414-U", &kRX410},
    {"RX415-U", &kRX410},
    {"RX416-U", &kRX410},
    {"RX417-U", &kRX410},
    {"LN410U", &kRX410},
    {"PV2200B", &kRX410},
    {"PV2200NB", &kRX410},
    {"Business Card", &kBusinessCard},
    {"Kestrel7 RX410", &kRX410},
    {"RX720P", &kRX720P},
    {"PageRider e3300", &kPageRider},
    {"Norvex40", &kNorvex40},
    {"RX640", &kRX640},
}};

}  // namespace

std::span<const ModelRow> ModelTable() { return kModels; }

const ModelRow* FindModel(const char* name) {
    if (!name) return nullptr;
    for (const ModelRow& row : kModels) {
        if (platform::EqualNoCase(name, row.name)) return &row;
    }
    return nullptr;
}

}  // namespace n40
