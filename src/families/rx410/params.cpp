// RX410 family parameter values per resolution.
#include "families/rx410/params.h"

namespace n40 {
namespace {

// Holds one constant parameter set per resolution and puts the chosen one in force through
// ApplySet. Both sets are built at compile time, so choosing a resolution computes nothing. A
// value that depends on the resolution belongs to the set selected last.
constexpr ResolutionSet kRx410Set600{
    .resolution = 600,
    .startPixel = 98,
    .shadingPixels = 3360,
    .calibrationLines = 960,
    .startLine = 240,
    .resolutionCode = 6,
    .light = {
        .colourTiming = TimingSet{2.1f, {2.0159998f, 1.7387999f, 1.0962f}},
        .infraredTiming = TimingSet{2.1f, {0.5f, 0.5f, 0.5f}},
        .grayTiming = TimingSet{2.5f, {1.14f, 1.8000001f, 2.1f}},
        .colourOffsets = AllChannels(8),
        .grayOffsets = AllChannels(8),
        .infraredOffsets = AllChannels(94),
        .colourGains = AllChannels(200),
        .grayGains = AllChannels(200),
        .infraredGains = AllChannels(212),
    },
};

// The pixel count, calibration lines and start line are exactly half those at 600 dpi (3360 to
// 1680, 960 to 480, 240 to 120). The start pixel, 44 against 98, is not, so it cannot be had by
// scaling.
constexpr ResolutionSet kRx410Set300{
    .resolution = 300,
    .startPixel = 44,
    .shadingPixels = 1680,
    .calibrationLines = 480,
    .startLine = 120,
    .resolutionCode = 3,
    .light = {
        .colourTiming = TimingSet{2.1f, {2.02f, 1.7f, 1.4f}},
        .infraredTiming = TimingSet{2.5f, {2.0f, 1.36f, 1.8f}},
        .grayTiming = TimingSet{2.5f, {1.16f, 1.76f, 2.04f}},
        .colourOffsets = AllChannels(10),
        .grayOffsets = AllChannels(5),
        .infraredOffsets = AllChannels(0),
        .colourGains = AllChannels(225),
        .grayGains = AllChannels(220),
        .infraredGains = AllChannels(120),
    },
};

}  // namespace

void CParamsRX410::Select600() { ApplySet(kRx410Set600); }
void CParamsRX410::Select300() { ApplySet(kRx410Set300); }

}  // namespace n40
