// "RX720P" parameter values per resolution and side mode, and its merged-file section table.
#include "families/rx720p/params.h"


namespace n40 {
namespace {

// Supplies the scan values for 300 and 600 dpi and locates each calibration section in the merged
// file. A selection applies the values common to its resolution, then the light set for one or two
// sides as the dual-scan flag says, and at 300 dpi the exposure variant may still change the gray
// line time. The shading pixel counts used here also scale the section table, so the pixels a page
// expects and the sizes in the file change together.
constexpr ShadingCounts kN = CParamsRX720P::kShadingCounts;

struct Rx720pSelection {
    ResolutionSet common;
    LightSet twoSided;  // dual-scan flag 1
    LightSet oneSided;  // any other flag value
};

// Gray timing is common to both side modes here. LoadShading multiplies the resolution code by 100
// to search the section table, so 6 must lead to its 600 rows.
constexpr Rx720pSelection kRx720pSet600{
    .common = {
        .resolution = 600,
        .startPixel = 70,
        .shadingPixels = kN.n600,
        .calibrationLines = 280,
        .startLine = 0,
        .resolutionCode = 6,
        .light = {
            .colourTiming = TimingSet{1.45f, {0.87912f, 1.00584f, 0.53064f}},
            .grayTiming = TimingSet{1.5f, {0.51479995f, 0.83159995f, 0.9108f}},
        },
    },
    .twoSided = {
        .colourOffsets = AllChannels(77),
        .grayOffsets = AllChannels(76),
        .colourGains = AllChannels(204),
        .grayGains = AllChannels(200),
    },
    .oneSided = {
        .colourOffsets = AllChannels(60),
        .grayOffsets = AllChannels(60),
        .colourGains = AllChannels(200),
        .grayGains = AllChannels(200),
    },
};

// Gray line time at 300 dpi: 1.5 ms, but 1.2 ms with exposure variant 1.
constexpr float kRx720pGrayLineTime300 = 1.5f;
constexpr float kRx720pGrayLineTime300Variant = 1.2f;

constexpr Rx720pSelection kRx720pSet300{
    .common = {
        .resolution = 300,
        .startPixel = 140,
        .shadingPixels = kN.n300,
        .calibrationLines = 140,
        .startLine = 0,
        .resolutionCode = 3,
        .light = {
            .colourTiming = TimingSet{0.7f, {0.51060003f, 0.5842f, 0.3082f}},
        },
    },
    .twoSided = {
        .grayTiming = TimingSet{kRx720pGrayLineTime300, {0.299f, 0.48299998f, 0.529f}},
        .colourOffsets = AllChannels(60),
        .grayOffsets = AllChannels(66),
        .colourGains = AllChannels(202),
        .grayGains = AllChannels(200),
    },
    .oneSided = {
        .grayTiming = TimingSet{kRx720pGrayLineTime300, {0.31394997f, 0.50714993f, 0.55544996f}},
        .colourOffsets = AllChannels(50),
        .grayOffsets = AllChannels(60),
        .colourGains = AllChannels(206),
        .grayGains = AllChannels(194),
    },
};

// Merged file, per resolution: gray one side (white, dark), gray two-sided, colour one side,
// colour two-sided; the 600-dpi group starts at 56 N3.
// Columns: resolution, kind, white, two-sided, section, offset factors of N3/N6/N12, size factor.
constexpr SectionEntry kRx720pSections[] = {
    {300, 1, 1, 0, 0, {0, 0, 0}, 6},
    {300, 1, 0, 0, 1, {6, 0, 0}, 6},
    {300, 1, 1, 1, 2, {12, 0, 0}, 4},
    {300, 1, 0, 1, 3, {16, 0, 0}, 4},
    {300, 4, 1, 0, 4, {20, 0, 0}, 6},
    {300, 4, 0, 0, 5, {26, 0, 0}, 6},
    {300, 4, 1, 1, 6, {32, 0, 0}, 12},
    {300, 4, 0, 1, 7, {44, 0, 0}, 12},
    {600, 1, 1, 0, 8, {56, 0, 0}, 6},
    {600, 1, 0, 0, 9, {56, 6, 0}, 6},
    {600, 1, 1, 1, 10, {56, 12, 0}, 4},
    {600, 1, 0, 1, 11, {56, 16, 0}, 4},
    {600, 4, 1, 0, 12, {56, 20, 0}, 6},
    {600, 4, 0, 0, 13, {56, 26, 0}, 6},
    {600, 4, 1, 1, 14, {56, 32, 0}, 12},
    {600, 4, 0, 1, 15, {56, 44, 0}, 12},
};

}  // namespace

void CParamsRX720P::Select600()
{
    ApplySet(kRx720pSet600.common);
    // Only the value 1 means two-sided, the same test LoadCalibration makes, so front-end values
    // and shading sections agree. The flag is read at each selection; a later change needs a new
    // one.
    ApplyLight(settings_.dualScan == 1 ? kRx720pSet600.twoSided : kRx720pSet600.oneSided);
}

void CParamsRX720P::Select300()
{
    ApplySet(kRx720pSet300.common);
    ApplyLight(settings_.dualScan == 1 ? kRx720pSet300.twoSided : kRx720pSet300.oneSided);
    // Comes after the light set, which carries the 1.5 ms line time and would otherwise replace
    // the variant's value.
    if (exposureVariant_ == 1)
        SetGrayLineTime(kRx720pGrayLineTime300Variant);
}

// Offsets add up each factor times its pixel count. The dark two-sided colour section at 600 dpi
// starts at 56 x 2628 + 44 x 5252 = 378256 and takes 12 x 5252 = 63024 bytes, ending at 441280,
// exactly the file size the hardware code demands.
void CParamsRX720P::FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided)
{
    LookUpSection(kRx720pSections, kShadingCounts, out, kind, resolution, white, twoSided);
}

}  // namespace n40
