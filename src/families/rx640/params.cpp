// "RX640" parameter values per resolution and its flash-image section table.
//
// Both resolutions share one light set.
#include "families/rx640/params.h"

namespace n40 {
namespace {

constexpr ShadingCounts kN = CParamsRX640::kShadingCounts;

constexpr LightSet kRx640Light{
    .colourTiming = TimingSet{1.5f, {0.8148001f, 0.5661f, 0.451f}},
    .infraredTiming = TimingSet{1.5f, {0.648f, 1.0583999f, 1.26f}},
    .grayTiming = TimingSet{1.5f, {0.43200004f, 0.64680004f, 0.7f}},
    .colourOffsets = AllChannels(100),
    .grayOffsets = AllChannels(108),
    .infraredOffsets = AllChannels(100),
    .colourGains = AllChannels(200),
    .grayGains = AllChannels(190),
    .infraredGains = AllChannels(198),
};

constexpr ResolutionSet kRx640Set600{
    .resolution = 600,
    .startPixel = 72,
    .shadingPixels = kN.n600,
    .calibrationLines = 720,
    .startLine = 4,
    .resolutionCode = 6,
    .light = kRx640Light,
};

constexpr ResolutionSet kRx640Set300{
    .resolution = 300,
    .startPixel = 72,
    .shadingPixels = kN.n300,
    .calibrationLines = 360,
    .startLine = 4,
    .resolutionCode = 3,
    .light = kRx640Light,
};

// Flash image: per resolution gray, colour and infrared, white then dark, 6 N bytes each.
// Columns: resolution, kind, white, two-sided, section, offset factors of N3/N6/N12, size factor.
constexpr SectionEntry kRx640Sections[] = {
    {300, 1, 1, 0, 0, {0, 0, 0}, 6},
    {300, 1, 0, 0, 1, {6, 0, 0}, 6},
    {300, 4, 1, 0, 2, {12, 0, 0}, 6},
    {300, 4, 0, 0, 3, {18, 0, 0}, 6},
    {300, 64, 1, 0, 4, {24, 0, 0}, 6},
    {300, 64, 0, 0, 5, {30, 0, 0}, 6},
    {600, 1, 1, 0, 6, {36, 0, 0}, 6},
    {600, 1, 0, 0, 7, {36, 6, 0}, 6},
    {600, 4, 1, 0, 8, {36, 12, 0}, 6},
    {600, 4, 0, 0, 9, {36, 18, 0}, 6},
    {600, 64, 1, 0, 10, {36, 24, 0}, 6},
    {600, 64, 0, 0, 11, {36, 30, 0}, 6},
};

}  // namespace

void CParamsRX640::Select600() { ApplySet(kRx640Set600); }
void CParamsRX640::Select300() { ApplySet(kRx640Set300); }

void CParamsRX640::FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided)
{
    LookUpSection(kRx640Sections, kShadingCounts, out, kind, resolution, white, twoSided);
}

}  // namespace n40
