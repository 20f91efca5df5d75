// CScanParams: per-resolution geometry, timing and front-end values of one scanner model.
//
// A parameter set holds the values of the resolution selected last (Select600, Select300,
// Select1200). Every field starts at zero; a selection writes only the fields its model defines
// for that resolution, the others keep their earlier values. The virtual operations are declared
// in slot order; do not reorder them.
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

inline constexpr char kShadingName600[] = "Shadding 600";
inline constexpr char kShadingName300[] = "Shadding 300";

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

// What one resolution selection writes. countB and shadingName may be left out (unchanged).
struct ResolutionSet {
    std::int32_t resolution = 0;
    std::int32_t startPixel = 0;
    std::int32_t scanPixels = 0;
    std::int32_t shadingPixels = 0;
    std::int32_t calibrationLines = 0;
    std::int32_t startLine = 0;
    std::int32_t countA = 0;
    std::optional<std::int32_t> countB = std::nullopt;
    std::int32_t resolutionCode = 0;
    const char* shadingName = nullptr;  // nullptr: unchanged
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
    virtual ~CScanParams();                                               // 0

    virtual int GetResolution() { return resolution_; }                  // 1
    virtual int GetReserved1() { return reserved1_; }                    // 2
    virtual int GetStartPixel() { return startPixel_; }                  // 3
    virtual int GetScanPixels() { return scanPixels_; }                  // 4
    virtual void SetScanPixels(int v) { scanPixels_ = v; }               // 5
    virtual int GetShadingPixels() { return shadingPixels_; }            // 6
    virtual int GetStartLine() { return startLine_; }                    // 7

    virtual int GetWorkValue6() { return workValues_[6]; }               // 8
    virtual int GetWorkValue7() { return workValues_[7]; }
    virtual int GetWorkValue8() { return workValues_[8]; }
    virtual int GetWorkValue9() { return workValues_[9]; }
    virtual int GetWorkValue10() { return workValues_[10]; }
    virtual int GetWorkValue11() { return workValues_[11]; }             // 13
    virtual int GetWorkValue14() { return workValues_[14]; }             // 14
    virtual int GetWorkValue15() { return workValues_[15]; }             // 15
    virtual void SetWorkValue6(int v) { workValues_[6] = v; }            // 16
    virtual void SetWorkValue7(int v) { workValues_[7] = v; }
    virtual void SetWorkValue8(int v) { workValues_[8] = v; }
    virtual void SetWorkValue9(int v) { workValues_[9] = v; }
    virtual void SetWorkValue10(int v) { workValues_[10] = v; }
    virtual void SetWorkValue11(int v) { workValues_[11] = v; }          // 21
    virtual void SetWorkValue14(int v) { workValues_[14] = v; }          // 22
    virtual void SetWorkValue15(int v) { workValues_[15] = v; }          // 23
    virtual int GetWorkValue0() { return workValues_[0]; }               // 24
    virtual int GetWorkValue1() { return workValues_[1]; }
    virtual int GetWorkValue2() { return workValues_[2]; }
    virtual int GetWorkValue3() { return workValues_[3]; }
    virtual int GetWorkValue4() { return workValues_[4]; }
    virtual int GetWorkValue5() { return workValues_[5]; }               // 29
    virtual int GetWorkValue12() { return workValues_[12]; }             // 30
    virtual int GetWorkValue13() { return workValues_[13]; }             // 31
    virtual void SetWorkValue0(int v) { workValues_[0] = v; }            // 32
    virtual void SetWorkValue1(int v) { workValues_[1] = v; }
    virtual void SetWorkValue2(int v) { workValues_[2] = v; }
    virtual void SetWorkValue3(int v) { workValues_[3] = v; }
    virtual void SetWorkValue4(int v) { workValues_[4] = v; }
    virtual void SetWorkValue5(int v) { workValues_[5] = v; }            // 37
    virtual void SetWorkValue12(int v) { workValues_[12] = v; }          // 38
    virtual void SetWorkValue13(int v) { workValues_[13] = v; }          // 39

    virtual int GetCountB() { return countB_; }                          // 40
    virtual int GetResolutionCode() { return resolutionCode_; }          // 41
    virtual int GetReserved2() { return reserved2_; }                    // 42
    virtual const char* GetShadingName() { return shadingName_; }        // 43
    virtual void Select600() {}                                          // 44
    virtual void Select300() {}                                          // 45
    virtual void Select1200() {}                                         // 46
    virtual int GetCalibrationLines() { return calibrationLines_; }      // 47
    virtual void SetCalibrationLines(int v) { calibrationLines_ = v; }   // 48
    virtual int GetCountA() { return countA_; }                          // 49
    virtual void SetAuxValue(int v) { auxValue_ = v; }                   // 50
    virtual int GetAuxValue() { return auxValue_; }                      // 51
    // 52-54: fill `out` with the section of a reference (kind 1 gray, 4 colour, 64 infrared;
    // white 1 = white reference, 0 = dark; any non-zero flag counts as 1). A kind or resolution
    // the model has no section for leaves `out` untouched. Base: does nothing.
    virtual void FindSectionPageRider(CalibrationSection& out, int kind, int resolution,
                                      int white);                        // 52
    virtual void FindSectionRX720P(CalibrationSection& out, int kind, int resolution, int white,
                                   int twoSided);                        // 53
    virtual void FindSectionRX640(CalibrationSection& out, int kind, int resolution,
                                  int white);                            // 54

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
    std::int32_t reserved1_ = 0;
    std::int32_t startPixel_ = 0;
    std::int32_t scanPixels_ = 0;
    std::int32_t shadingPixels_ = 0;
    std::int32_t workValues_[16] = {};
    std::int32_t calibrationLines_ = 0;
    std::int32_t countA_ = 0;
    std::int32_t countB_ = 0;
    char shadingName_[256] = {};
    std::int32_t resolutionCode_ = 0;
    std::int32_t reserved2_ = 0;
    std::int32_t startLine_ = 0;
    std::int32_t auxValue_ = 0;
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
