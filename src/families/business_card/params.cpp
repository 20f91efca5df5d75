// "Business Card" parameter values. The card scanner has one set, used for every scan.
#include "families/business_card/params.h"

namespace n40 {
namespace {

constexpr ResolutionSet kBusinessCardSet600{
    .resolution = 600,
    .startPixel = 70,
    .shadingPixels = 1536,
    .calibrationLines = 384,
    .startLine = 80,
    .resolutionCode = 6,
    .light = {
        .colourTiming = TimingSet{2.1f, {0.905f, 0.745f, 0.502f}},
        .infraredTiming = TimingSet{2.5f, {1.0f, 0.68f, 0.9f}},
        .grayTiming = TimingSet{2.0f, {0.905f, 0.745f, 0.502f}},
        .colourOffsets = AllChannels(80),
        .grayOffsets = AllChannels(108),
        .infraredOffsets = AllChannels(92),
        .colourGains = AllChannels(196),
        .grayGains = AllChannels(200),
        .infraredGains = AllChannels(176),
    },
};

}  // namespace

void CParamsBusinessCard::Select600() { ApplySet(kBusinessCardSet600); }

}  // namespace n40
