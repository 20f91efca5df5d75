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
constexpr unsigned kAllTypes = kGrayBit | kLineartBit | kColorBit | kInfraredBit;
constexpr unsigned kNoInfrared = kGrayBit | kLineartBit | kColorBit;

constexpr DesignFacts kRX410{
    .parts = &kRX410Parts, .family = "RX410", .simulatorName = "rx410", .imageTypes = kAllTypes,
    .nativeMax = 300, .doubled = 600, .defaultResolution = 300, .scanWidth = 552, .longestSheet = 10400,
    .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false, .rgbPixels = false,
    .programsThreshold = false, .calibrationEjects = false, .returnsSheet = false, .flashCalibration = false,
    .calibrationWindow = false, .calibrationPasses = 12, .simulatedSerial = "SIM0001",
    .dataFolder = DataFolderRule::kCommon, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = true, .needsReadyChip = false};
constexpr DesignFacts kBusinessCard{
    .parts = &kBusinessCardParts, .family = "Business Card", .simulatorName = "business-card",
    .imageTypes = kAllTypes, .nativeMax = 0, .doubled = 600, .defaultResolution = 600, .scanWidth = 244,
    .longestSheet = 10400, .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false,
    .rgbPixels = false, .programsThreshold = false, .calibrationEjects = false, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = false, .calibrationPasses = 4, .simulatedSerial = "SIM0001",
    .dataFolder = DataFolderRule::kCommon, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = false, .needsReadyChip = true};
constexpr DesignFacts kRX720P{
    .parts = &kRX720PParts, .family = "RX720P", .simulatorName = "rx720p", .imageTypes = kNoInfrared,
    .nativeMax = 600, .doubled = 1200, .defaultResolution = 300, .scanWidth = 852, .longestSheet = 10400,
    .sides = SheetSides::kEither, .sixteenBits = false, .rowsTopFirst = true, .rgbPixels = false,
    .programsThreshold = true, .calibrationEjects = false, .returnsSheet = false, .flashCalibration = false,
    .calibrationWindow = true, .calibrationPasses = 16, .simulatedSerial = "SIM0720",
    .dataFolder = DataFolderRule::kInstallation,
    .installationKey = "SoftWare\\Corvalis\\FolioSmith .Doc", .deviceBeforeFolder = false, .feedsBackOnSelect = false,
    .needsReadyChip = false};
constexpr DesignFacts kPageRider{
    .parts = &kPageRiderParts, .family = "PageRider", .simulatorName = "pagerider",
    .imageTypes = kNoInfrared, .nativeMax = 1200, .doubled = 0, .defaultResolution = 300, .scanWidth = 857,
    .longestSheet = 10400, .sides = SheetSides::kFront, .sixteenBits = true, .rowsTopFirst = true,
    .rgbPixels = true, .programsThreshold = true, .calibrationEjects = false, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = true, .calibrationPasses = 12, .simulatedSerial = "SIM3300",
    .dataFolder = DataFolderRule::kInstallation,
    .installationKey = "SoftWare\\Corvalis\\FolioSmith EZ", .deviceBeforeFolder = true, .feedsBackOnSelect = true,
    .needsReadyChip = false};
constexpr DesignFacts kNorvex40{
    .parts = &kNorvex40Parts, .family = "Norvex40", .simulatorName = "norvex40",
    .imageTypes = kNoInfrared, .nativeMax = 600, .doubled = 1200, .defaultResolution = 300, .scanWidth = 216,
    .longestSheet = 10400, .sides = SheetSides::kBothOnly, .sixteenBits = false, .rowsTopFirst = true,
    .rgbPixels = false, .programsThreshold = false, .calibrationEjects = true, .returnsSheet = false,
    .flashCalibration = false, .calibrationWindow = true, .calibrationPasses = 8, .simulatedSerial = "SIM0040",
    .dataFolder = DataFolderRule::kCommonPellanor, .installationKey = nullptr,
    .deviceBeforeFolder = false, .feedsBackOnSelect = true, .needsReadyChip = false};
constexpr DesignFacts kRX640{
    .parts = &kRX640Parts, .family = "RX640", .simulatorName = "rx640", .imageTypes = kAllTypes,
    .nativeMax = 600, .doubled = 0, .defaultResolution = 300, .scanWidth = 528, .longestSheet = 10400,
    .sides = SheetSides::kFront, .sixteenBits = false, .rowsTopFirst = false, .rgbPixels = false,
    .programsThreshold = true, .calibrationEjects = false, .returnsSheet = true, .flashCalibration = true,
    .calibrationWindow = true, .calibrationPasses = 12, .simulatedSerial = "SIM0640",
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
