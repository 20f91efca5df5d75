// "PageRider e3300" parameter values per resolution and its merged-file section table.
#include "families/pagerider/params.h"

namespace n40 {
namespace {

constexpr ShadingCounts kN = CParamsPageRider::kShadingCounts;

// The infrared timing and triples are never written: this model has no infrared scan.
constexpr LightSet PageRiderLight(TimingSet colour, TimingSet gray)
{
    return {
        .colourTiming = colour,
        .grayTiming = gray,
        .colourOffsets = AllChannels(148),
        .grayOffsets = AllChannels(152),
        .colourGains = AllChannels(218),
        .grayGains = AllChannels(198),
    };
}

constexpr ResolutionSet kPageRiderSet1200{
    .resolution = 1200,
    .startPixel = 128,
    .shadingPixels = kN.n1200,
    .calibrationLines = 960,
    .startLine = 120,
    .resolutionCode = 12,
    .light = PageRiderLight(TimingSet{3.0f, {2.448f, 1.7423999f, 0.84959996f}},
                            TimingSet{3.0f, {1.0835999f, 1.7639999f, 2.0952f}}),
};

constexpr ResolutionSet kPageRiderSet600{
    .resolution = 600,
    .startPixel = 128,
    .shadingPixels = kN.n600,
    .calibrationLines = 480,
    .startLine = 48,
    .resolutionCode = 6,
    .light = PageRiderLight(TimingSet{1.5f, {1.292f, 0.9196f, 0.4484f}},
                            TimingSet{1.5f, {0.5719f, 0.931f, 1.1058f}}),
};

constexpr ResolutionSet kPageRiderSet300{
    .resolution = 300,
    .startPixel = 256,
    .shadingPixels = kN.n300,
    .calibrationLines = 240,
    .startLine = 60,
    .resolutionCode = 3,
    .light = PageRiderLight(TimingSet{0.75f, {0.68f, 0.484f, 0.236f}},
                            TimingSet{1.68f, {0.301f, 0.49f, 0.582f}}),
};

// Merged file: per resolution gray white, gray dark, colour white, colour dark, 6 N bytes each.
// Columns: resolution, kind, white, two-sided, section, offset factors of N3/N6/N12, size factor.
constexpr SectionEntry kPageRiderSections[] = {
    {300, 1, 1, 0, 0, {0, 0, 0}, 6},
    {300, 1, 0, 0, 1, {6, 0, 0}, 6},
    {300, 4, 1, 0, 2, {12, 0, 0}, 6},
    {300, 4, 0, 0, 3, {18, 0, 0}, 6},
    {600, 1, 1, 0, 4, {24, 0, 0}, 6},
    {600, 1, 0, 0, 5, {24, 6, 0}, 6},
    {600, 4, 1, 0, 6, {24, 12, 0}, 6},
    {600, 4, 0, 0, 7, {24, 18, 0}, 6},
    {1200, 1, 1, 0, 8, {24, 24, 0}, 6},
    {1200, 1, 0, 0, 9, {24, 24, 6}, 6},
    {1200, 4, 1, 0, 10, {24, 24, 12}, 6},
    {1200, 4, 0, 0, 11, {24, 24, 18}, 6},
};

}  // namespace

void CParamsPageRider::Select600() { ApplySet(kPageRiderSet600); }
void CParamsPageRider::Select300() { ApplySet(kPageRiderSet300); }
void CParamsPageRider::Select1200() { ApplySet(kPageRiderSet1200); }

void CParamsPageRider::FindSection(CalibrationSection& out, int kind, int resolution, int white, int twoSided)
{
    LookUpSection(kPageRiderSections, kShadingCounts, out, kind, resolution, white, twoSided);
}

}  // namespace n40
