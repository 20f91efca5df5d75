// The page set-up shared by the RX640, RX720P, Norvex40 and PageRider families: one sequence, with
// what differs between the families in one constexpr table per family.
#pragma once

#include <cstdint>
#include <span>

#include "engine/gamma_tables.h"
#include "families/scan_hardware.h"

namespace n40 {

// One AsicWriteBits of a family's fixed register list.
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

enum class LampRule : std::uint8_t {
    kInfraredPortOrLamp,  // mode 64: lamp off, infrared front end, port 0x32 bit 7 by the lamp flag
    kByLampFlag,          // the lamp as the lamp flag says
    kAlwaysOn,
};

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
    bool endScanPageFirst;      // ends the previous page before anything else
    bool readsExposureVariant;  // stores port 0x32 bit 5 as the exposure variant
    // Above this resolution the shading line does not fit the one-sided layout's channel streams
    // (three 24 KB streams hold 6144 pixels): the wider layout of two-sided scans is used.
    int wideShadingAbove;
    ResolutionSelect select;
    // Position factor per hundredth of an inch: `factorLow` up to 300 dpi, `factorHigh` above.
    int factorLow;
    int factorHigh;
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
    std::span<const BitsWrite> afterSetup;  // step after the front-end timing
    bool lightPipeOffAfterSetup;            // then LightPipeOff and IndicatorOn(0)
    Adjustment adjustment;
    GammaOffsets gammaOffsets;
    GammaVariant gammaVariant;
    bool grayMixNeedsMonoChannel0;  // 0x60 bit 2 only when no single channel was asked for
    std::span<const BitsWrite> familyRegisters;
    bool writesSensorSelectByResolution;  // then 0x33 bit 3: 0 up to 300 dpi, 1 above
    int maxXResolution;         // a record resolution above this fails before anything is sent
    bool writesPixelClockByResolution;  // PageRider: 0x1F/0x20 after the list, 0x20 by resolution
    std::span<const BitsWrite> afterFamilyRegisters;
    LampRule lamp;
    std::span<const BitsWrite> afterMotorDirection;
    bool auxOutputAndStartBits;  // Norvex40: AuxOutputOn and its three start bits, two-sided only
    SideRegisters sides;
    bool lineArtThresholdOneSided;  // the line-art threshold registers (one-sided scans)
    std::span<const BitsWrite> beforeCalibration;
    bool indicatorOnBeforeStart;
};

extern const PageSetupFamily kPageSetupRX640;
extern const PageSetupFamily kPageSetupRX720P;
extern const PageSetupFamily kPageSetupNorvex40;
extern const PageSetupFamily kPageSetupPageRider;

// Base of the four families with the shared page set-up. A family supplies its table and the
// loading of its calibration data; the set-up calls the family's EndScanPage, LightPipeOff,
// IndicatorOn and AuxOutputOn where its table says so.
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

    int reverse_ = 0;  // 1: the next page set-up runs the motor backwards
    // The board's exposure variant (port 0x32 bit 5), read by the families whose table says so; it
    // chooses the gray line times.
    int exposureVariant_ = 0;

private:
    const PageSetupFamily& family_;
};

}  // namespace n40
