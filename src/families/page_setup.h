// The page set-up shared by the RX640, RX720P, Norvex40 and PageRider families: one sequence, with
// what differs between the families in one constexpr table per family.
#pragma once

#include <cstdint>
#include <span>

#include "engine/gamma_tables.h"
#include "families/model_table.h"
#include "families/scan_hardware.h"

namespace n40 {

// One bit-field write (Chip::WriteBits) of a family's fixed register list.
struct BitsWrite {
    std::uint16_t reg;
    std::uint8_t shift;
    std::uint8_t count;
    std::uint8_t value;
};

// Which parameter set a resolution selects.
enum class ResolutionSelect : std::uint8_t {
    kPage600Strip300,  // up to 300: the 300 set for a strip, the 600 set for a page; above: 600
    k300Or600,         // up to 300: 300; above: 600
    k300Or600Or1200,   // up to 300, 600 and above
};

// How the host's gain and offset adjustments reach the front end.
enum class Adjustment : std::uint8_t {
    kPageGain3,  // page scans +3 on every gain, no offset change
    kNone,       // nothing
    kThirds,     // page scans: gainAdjust / 3 + 1 and offsetAdjust / 3 - 1
    kDirect,     // page scans: gainAdjust and offsetAdjust as given
};

// What the page set-up does with the gamma offsets of IO_SetGamma before it uses them.
enum class GammaOffsets : std::uint8_t { kAlwaysCleared, kClearedForPages, kKept };

// Which side-register set a family writes.
enum class SideRegisters : std::uint8_t {
    kNone,
    kOneSided,       // always the one-sided set
    kBySideMode,     // two-sided set in two-sided mode, else the one-sided set
    kTwoSidedOnly,   // the two-sided set in two-sided mode, nothing otherwise
};

// Line time stretched by multiplier / r when the resolution r lies below `below`.
struct LineTimeScaling {
    int below;
    int multiplier;
};

struct PageSetupFamily {
    const char* name;
    bool usesDualScan;          // the dual-scan flag selects two-sided scanning
    // Above this resolution the shading line does not fit the one-sided layout's channel streams
    // (three 24 KB streams hold 6144 pixels): the wider layout of two-sided scans is used.
    int wideShadingAbove;
    ResolutionSelect select;
    PositionFactors position;
    bool startPixelOnPages;   // adds GetStartPixel on page scans
    bool startPixelOnStrips;  // adds GetStartPixel on calibration strips
    bool startLineOnPages;    // adds GetStartLine on page scans (never on strips)
    bool halves1200;          // a 1200-dpi request is scanned at 600 with half the pixels and lines
    bool sixteenBitOutput;    // outputMode 2 scans gray, colour and mode 64 at 16 bits
    bool lineArtAsGrayTwoSided;  // line art in two-sided mode is an 8-bit one-channel scan
    LineTimeScaling gray;
    LineTimeScaling grayExposureVariant;  // gray and line art when the exposure variant is 1
    LineTimeScaling colour;
    LineTimeScaling infrared;
    // Averaging up to 300 dpi, up to 600 dpi and above.
    std::uint8_t averaging[3];
    bool monoChannelSelects;  // monoChannel 1..3 picks the channel and scales its exposure
    Adjustment adjustment;
    GammaOffsets gammaOffsets;
    GammaVariant gammaVariant;
    bool grayMixNeedsMonoChannel0;  // 0x60 bit 2 only when no single channel was asked for
    int maxXResolution;         // a record resolution above this fails before anything is sent
    SideRegisters sides;
    bool lineArtThresholdOneSided;  // the line-art threshold registers (one-sided scans)
};


// Base of the four families with the shared page set-up: one script, the same order of steps for
// every family, with what is data in the family's table and what is its board's own in the hooks
// below, each called at its step.
class CPageSetupHardware : public CScanHardware {
public:
    // Programs and starts one page scan (calibration 0) or calibration strip (1). 1 when started.
    int StartScanPage(const PageRequest& page, int* pixels, int* lines, int calibration) override;
    void ReverseMotor(int value) override { reverse_ = value == 0 ? 1 : 0; }

    const PageSetupFamily& SetupFamily() const { return family_; }

    // What a family's loading of its references came to.
    enum class ShadingLoad { kLoaded, kNotThere, kUploadFailed };

protected:
    CPageSetupHardware(const PageSetupFamily& family, ScannerParts& parts) : CScanHardware(parts), family_(family) {}
    // Loads the dark and white references of `imageType` into the shading memory before a page
    // scan starts. A model without references (never calibrated) answers true and the page is
    // scanned with the shading memory as it was; false when references may be there but could not
    // be read or uploaded (a device or file error), which fails the set-up: a page scanned without
    // its calibration must not pass for a calibrated one.
    virtual bool LoadCalibration(int imageType) = 0;

    // The set-up's answer to a family's loading: loaded, true; references that are not there whole
    // are not used at all, shading correction goes off for the page (true when that write succeeded)
    // rather than correcting with whatever the shading memory held; an upload that failed midway left
    // part of them in the chip (or the device could not be asked for them): false, the page does not
    // start.
    bool UseShading(ShadingLoad load);

    // --- the board's steps of the script, in their order; a hook that fails fails the set-up
    // First, before anything is programmed (the RX640 ends the page before; the RX720P reads its
    // exposure variant into exposureVariant_).
    virtual void BeginSetUp() {}
    // Right after the scan record and the front-end timing are programmed.
    virtual int AfterScanSetup() { return 1; }
    // After the front end: the board's own registers for the record's x resolution.
    virtual int BoardRegisters(int /*xResolution*/) { return 1; }
    // The light for `imageType`: the lamp as `lamp` says (1 on, 0 off for dark references).
    // `gainAdjust` and `offsetAdjust` are the page's front-end adjustments, for a board whose
    // infrared light has a front-end set of its own.
    virtual int SwitchLight(int imageType, int lamp, int gainAdjust, int offsetAdjust);
    // After the motor direction (two-sided boards: their scan-start pin; the Norvex40 refuses a
    // one-sided set-up here, once everything else is programmed).
    virtual int AfterMotorDirection() { return 1; }
    // Before the calibration is loaded for a page (the PageRider's motor power).
    virtual int BeforeLoadingCalibration() { return 1; }
    // Right before the scan starts.
    virtual void BeforeStart() {}

    // For the hooks: a fixed list of register writes, in order (0 at the first failure); the
    // infrared light's front-end set with the page's adjustments.
    int WriteBoardList(std::span<const BitsWrite> writes);
    int InfraredFrontEnd(int gainAdjust, int offsetAdjust);

    int reverse_ = 0;  // 1: the next page set-up runs the motor backwards
    // The board's exposure variant (the RX720P's BeginSetUp reads it): 1 chooses the gray line times
    // of grayExposureVariant.
    int exposureVariant_ = 0;

private:
    const PageSetupFamily& family_;
};

}  // namespace n40
