// CScanParams base: field storage, applying a selection, section lookup and the front-end clamps.
#include "families/scan_params.h"


namespace n40 {

CScanParams::~CScanParams() = default;


// The six geometry values are overwritten every time, so one that a set leaves at its default
// becomes 0. Only the members of the light set can be absent and keep the earlier value.
void CScanParams::ApplySet(const ResolutionSet& set)
{
    resolution_ = set.resolution;
    startPixel_ = set.startPixel;
    shadingPixels_ = set.shadingPixels;
    // This also replaces a count stored earlier through SetCalibrationLines.
    calibrationLines_ = set.calibrationLines;
    startLine_ = set.startLine;
    resolutionCode_ = set.resolutionCode;
    ApplyLight(set.light);
}

void CScanParams::ApplyLight(const LightSet& light)
{
    // A timing set is replaced as a whole, line time and all three exposures together.
    if (light.colourTiming)
        colourTiming_ = *light.colourTiming;
    if (light.infraredTiming)
        infraredTiming_ = *light.infraredTiming;
    if (light.grayTiming)
        grayTiming_ = *light.grayTiming;
    if (light.colourOffsets)
        offsets_.colour = *light.colourOffsets;
    if (light.grayOffsets)
        offsets_.gray = *light.grayOffsets;
    if (light.infraredOffsets)
        offsets_.infrared = *light.infraredOffsets;
    if (light.colourGains)
        gains_.colour = *light.colourGains;
    if (light.grayGains)
        gains_.gray = *light.grayGains;
    if (light.infraredGains)
        gains_.infrared = *light.infraredGains;
}

// Scans the table from the front and takes the first row whose four keys all match, so a later
// duplicate row has no effect.
bool CScanParams::LookUpSection(std::span<const SectionEntry> table, const ShadingCounts& counts,
                                CalibrationSection& out, int kind, int resolution, int white,
                                int twoSided)
{
    // The table holds 0 or 1, so any non-zero flag is reduced to 1 before the comparison.
    const int w = white != 0 ? 1 : 0;
    const int t = twoSided != 0 ? 1 : 0;
    for (const SectionEntry& e : table) {
        if (e.resolution != resolution || e.kind != kind || e.white != w || e.twoSided != t)
            continue;
        // A matching row with any resolution other than 300 or 600 uses the 1200 dpi count.
        const std::int64_t n = resolution == 300 ? counts.n300
                             : resolution == 600 ? counts.n600
                                                 : counts.n1200;
        // Summed in 64 bits so that the products cannot overflow before the result is narrowed.
        // With counts of 2500, 5000 and 10000, factors {1, 2, 0} give offset 12500, and a size
        // factor of 3 at 600 dpi gives 15000 bytes.
        const std::int64_t offset = std::int64_t{e.offset[0]} * counts.n300 +
                                    std::int64_t{e.offset[1]} * counts.n600 +
                                    std::int64_t{e.offset[2]} * counts.n1200;
        // The record's reserved bytes are not written and keep what the caller had there.
        out.section = e.section;
        out.offset = static_cast<std::uint32_t>(offset);
        out.size = static_cast<std::uint32_t>(e.sizeFactor * n);
        return true;
    }
    return false;
}

std::int16_t ClampGain(std::int16_t value)
{
    if (value > 250)
        return 250;
    if (value < 10)
        return 10;
    return value;
}

std::int16_t ClampOffset(std::int16_t value)
{
    if (value > 250)
        return 250;
    if (value < 0)
        return 0;
    return value;
}

}  // namespace n40
