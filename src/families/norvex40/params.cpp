// "Norvex40" parameter values per resolution.
//
// The scanner only scans two-sided; its light values exist only for that mode, so a selection
// made while the dual-scan flag is not 1 leaves the timing sets and triples as they were.
#include "families/norvex40/params.h"


namespace n40 {
namespace {

struct Norvex40Selection {
    ResolutionSet common;
    LightSet twoSided;
};

constexpr Norvex40Selection kNorvex40Set600{
    .common = {
        .resolution = 600,
        .startPixel = 70,
        .shadingPixels = 1440,
        .calibrationLines = 600,
        .startLine = 0,
        .resolutionCode = 6,
    },
    .twoSided = {
        .colourTiming = TimingSet{1.5f, {1.2474f, 0.71819997f, 0.46799996f}},
        .grayTiming = TimingSet{1.5f, {0.54719996f, 0.88379997f, 0.96839994f}},
        .colourOffsets = AllChannels(96),
        .grayOffsets = AllChannels(96),
        .colourGains = AllChannels(208),
        .grayGains = AllChannels(200),
    },
};

constexpr Norvex40Selection kNorvex40Set300{
    .common = {
        .resolution = 300,
        .startPixel = 140,
        .shadingPixels = 720,
        .calibrationLines = 300,
        .startLine = 0,
        .resolutionCode = 3,
    },
    .twoSided = {
        .colourTiming = TimingSet{0.75f, {0.693f, 0.399f, 0.26f}},
        .grayTiming = TimingSet{1.5f, {0.304f, 0.491f, 0.538f}},
        .colourOffsets = AllChannels(80),
        .grayOffsets = AllChannels(80),
        .colourGains = AllChannels(210),
        .grayGains = AllChannels(200),
    },
};

}  // namespace

void CParamsNorvex40::Select600()
{
    ApplySet(kNorvex40Set600.common);
    if (settings_.dualScan == 1)
        ApplyLight(kNorvex40Set600.twoSided);
}

void CParamsNorvex40::Select300()
{
    ApplySet(kNorvex40Set300.common);
    if (settings_.dualScan == 1)
        ApplyLight(kNorvex40Set300.twoSided);
}

}  // namespace n40
