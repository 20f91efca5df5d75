// CScanParams: per-resolution geometry, timing and front-end values of one scanner model.
//
// A parameter set holds the values of the resolution selected last (Select600, Select300,
// Select1200). Every field starts at zero; a selection writes only the fields its model defines
// for that resolution, the others keep their earlier values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace n40 {

// Line time and the three channel exposures of one light set, in milliseconds.
struct TimingSet {
    float lineTime = 0;
    float exposure[3] = {0, 0, 0};
};

// Front-end values (offsets or gains) of channels 0, 1 and 2.
using FrontEndTriple = std::array<std::uint8_t, 3>;

constexpr FrontEndTriple AllChannels(std::uint8_t v) { return {v, v, v}; }

// One record of the merged calibration file or flash image: where a reference lies.
struct CalibrationSection {
    std::uint16_t section;  // 0-based
    std::uint8_t reserved[2];
    std::uint32_t offset;   // bytes from the start of the merged data
    std::uint32_t size;     // bytes
};
static_assert(sizeof(CalibrationSection) == 12);

// Reference kinds of the calibration-section lookups.
inline constexpr int kSectionGray = 1;
inline constexpr int kSectionColour = 4;
inline constexpr int kSectionInfrared = 64;

// Light-dependent values of a selection; an absent member leaves the field unchanged.
struct LightSet {
    std::optional<TimingSet> colourTiming = std::nullopt;
    std::optional<TimingSet> infraredTiming = std::nullopt;
    std::optional<TimingSet> grayTiming = std::nullopt;
    std::optional<FrontEndTriple> colourOffsets = std::nullopt;
    std::optional<FrontEndTriple> grayOffsets = std::nullopt;
    std::optional<FrontEndTriple> infraredOffsets = std::nullopt;
    std::optional<FrontEndTriple> colourGains = std::nullopt;
    std::optional<FrontEndTriple> grayGains = std::nullopt;
    std::optional<FrontEndTriple> infraredGains = std::nullopt;
};

// What one resolution selection writes.
struct ResolutionSet {
    std::int32_t resolution = 0;
    std::int32_t startPixel = 0;
    std::int32_t shadingPixels = 0;
    std::int32_t calibrationLines = 0;
    std::int32_t startLine = 0;
    std::int32_t resolutionCode = 0;
    LightSet light = {};
};

// One row of a calibration-section table. The offset is the sum of offset[i] times the shading
// pixel count at 300, 600 and 1200 dpi; the size is sizeFactor times the count at `resolution`.
struct SectionEntry {
    std::int16_t resolution;
    std::int16_t kind;
    std::uint8_t white;     // 1 white (gain) reference, 0 dark (offset) reference
    std::uint8_t twoSided;  // 1 two-sided reference
    std::uint16_t section;
    std::uint8_t offset[3];
    std::uint8_t sizeFactor;
};

// Shading pixel counts N at 300, 600 and 1200 dpi of a model with a merged calibration file.
struct ShadingCounts {
    std::int32_t n300;
    std::int32_t n600;
    std::int32_t n1200;
};

class CScanParams {
public:
    CScanParams() = default;
    virtual ~CScanParams();

    // --- resolution selections: each model loads the sets it defines; the base does nothing, so a
    // resolution a model does not define leaves every field as it was.
    virtual void Select600() {}
    virtual void Select300() {}
    virtual void Select1200() {}
    // A board reading that chooses between value sets (the RX720P's exposure variant); the sets of
    // a model without one do not depend on it.
    virtual void SetExposureVariant(int) {}

    // --- geometry of the last selection
    int GetResolution() const { return resolution_; }          // dpi of the selected set
    int GetResolutionCode() const { return resolutionCode_; }  // 3, 6 or 12: part of the reference file names
    int GetStartPixel() const { return startPixel_; }          // first sensor pixel of the image area
    int GetShadingPixels() const { return shadingPixels_; }    // pixels of the shading data and reference files
    int GetStartLine() const { return startLine_; }            // lines from the feed reference to the image
    // Lines scanned by a calibration pass; a calibration may set its own count.
    int GetCalibrationLines() const { return calibrationLines_; }
    void SetCalibrationLines(int v) { calibrationLines_ = v; }

    // --- where a reference lies in the merged calibration data of the models that keep one: fill
    // `out` with the section of a reference (kind 1 gray, 4 colour, 64 infrared; white 1 = white
    // reference, 0 = dark; any non-zero flag counts as 1). A kind or resolution the model has no
    // section for leaves `out` untouched; `twoSided` 1 for a two-sided reference. A model that keeps
    // no merged data has no sections (out untouched).
    virtual void FindSection(CalibrationSection& /*out*/, int /*kind*/, int /*resolution*/, int /*white*/,
                             int /*twoSided*/) {}

    // Timing sets of the last selection: colour scans, single-channel scans with the infrared
    // lamp set-up (image type 64), gray and line-art scans.
    const TimingSet& ColourTiming() const { return colourTiming_; }
    const TimingSet& InfraredTiming() const { return infraredTiming_; }
    const TimingSet& GrayTiming() const { return grayTiming_; }
    // Front-end offset and gain triples of the last selection, per light set.
    const FrontEndTriple& ColourOffsets() const { return offsets_.colour; }
    const FrontEndTriple& GrayOffsets() const { return offsets_.gray; }
    const FrontEndTriple& InfraredOffsets() const { return offsets_.infrared; }
    const FrontEndTriple& ColourGains() const { return gains_.colour; }
    const FrontEndTriple& GrayGains() const { return gains_.gray; }
    const FrontEndTriple& InfraredGains() const { return gains_.infrared; }

protected:
    // Writes the fields a selection defines; absent optional members are left as they are.
    void ApplySet(const ResolutionSet& set);
    void ApplyLight(const LightSet& light);
    void SetGrayLineTime(float ms) { grayTiming_.lineTime = ms; }

    // Looks up the row of `table` that matches; returns false (out untouched) when none does.
    static bool LookUpSection(std::span<const SectionEntry> table, const ShadingCounts& counts,
                              CalibrationSection& out, int kind, int resolution, int white,
                              int twoSided);

private:
    struct FrontEndSet {
        FrontEndTriple colour{};
        FrontEndTriple gray{};
        FrontEndTriple infrared{};
    };

    std::int32_t resolution_ = 0;
    std::int32_t startPixel_ = 0;
    std::int32_t shadingPixels_ = 0;
    std::int32_t calibrationLines_ = 0;
    std::int32_t resolutionCode_ = 0;
    std::int32_t startLine_ = 0;
    TimingSet colourTiming_;
    TimingSet infraredTiming_;
    TimingSet grayTiming_;
    FrontEndSet offsets_;
    FrontEndSet gains_;
};

// Front-end clamps of the page set-ups: gains to 10..250, offsets to 0..250.
std::int16_t ClampGain(std::int16_t value);
std::int16_t ClampOffset(std::int16_t value);

}  // namespace n40
