// The page set-up of the RX640, RX720P, Norvex40 and PageRider families: one script over a family's
// table (in the family's folder) and its board's hooks.
#include "families/page_setup.h"

#include <algorithm>
#include <string>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/failure_reason.h"
#include "engine/scanner_parts.h"
#include "families/image_block.h"
#include "families/scan_area.h"
#include "families/scan_params.h"

namespace n40 {

namespace {

constexpr std::int16_t kLineArtThresholdDefaultHigh = 120;
constexpr std::int16_t kLineArtThresholdDefaultLow = 60;

// Mode 64 scans 30 lines more than asked: the infrared light needs them to settle.
constexpr int kInfraredExtraLines = 30;

int WriteAll(Chip& chip, std::span<const BitsWrite> writes) {
    for (const BitsWrite& w : writes) {
        if (!chip.WriteBits(w.reg, w.shift, w.count, w.value)) return 0;
    }
    return 1;
}

void SelectParameters(const PageSetupFamily& family, CScanParams& params, int r, bool strip) {
    switch (family.select) {
        case ResolutionSelect::kPage600Strip300:
            if (r <= 300 && strip) {
                params.Select300();
            } else {
                params.Select600();
            }
            return;
        case ResolutionSelect::k300Or600:
            if (r <= 300) {
                params.Select300();
            } else {
                params.Select600();
            }
            return;
        case ResolutionSelect::k300Or600Or1200:
            if (r <= 300) {
                params.Select300();
            } else if (r <= 600) {
                params.Select600();
            } else {
                params.Select1200();
            }
            return;
    }
}

float ScaledLineTime(float lineTime, LineTimeScaling scaling, int r) {
    if (r >= scaling.below) return lineTime;
    return static_cast<float>(static_cast<double>(lineTime) * scaling.multiplier / r);
}

// The resolution the chip scans at: a family that halves 1200 dpi scans it at 600 and enlarges it.
int RecordResolution(const PageSetupFamily& f, int r) { return f.halves1200 && r == 1200 ? 600 : r; }

// The chip's scan record of a page or calibration strip: its window, resolution, samples, line time,
// exposures and averaging from the family's table and the selected parameter set.
ScanSetupRecord PageRecord(const PageSetupFamily& f, CScanParams& params, const PageRequest& page, int pixels, int lines,
                           bool strip, bool twoSided, int exposureVariant) {
    const int r = page.resolution;
    const int type = page.imageType;
    ScanSetupRecord record{};
    const int k = r <= 300 ? f.position.low : f.position.high;
    const bool startPixel = strip ? f.startPixelOnStrips : f.startPixelOnPages;
    const bool startLine = !strip && f.startLineOnPages;
    record.startPixel = (startPixel ? params.GetStartPixel() : 0) + k * page.left;
    record.startLine = (startLine ? params.GetStartLine() : 0) + k * page.top;
    record.pixels = pixels;
    record.lines = lines;
    record.xResolution = static_cast<std::uint16_t>(r);
    record.yResolution = static_cast<std::uint16_t>(r);
    const int recordResolution = RecordResolution(f, r);
    if (recordResolution != r) {
        record.xResolution = record.yResolution = static_cast<std::uint16_t>(recordResolution);
        record.pixels >>= 1;
        record.lines >>= 1;
    }

    const bool wide = f.sixteenBitOutput && page.outputMode == 2;
    const TimingSet* timing = nullptr;
    LineTimeScaling scaling{};
    switch (type) {
        case kImageGray:
        case kImageLineArt: {
            const bool lineArt = type == kImageLineArt;
            const bool asGray = lineArt && twoSided && f.lineArtAsGrayTwoSided;
            record.colorMode = lineArt && !asGray ? 2 : 1;
            record.bitsPerSample = lineArt ? (asGray ? 8 : 1) : (wide ? 16 : 8);
            timing = &params.GrayTiming();
            scaling = exposureVariant == 1 ? f.grayExposureVariant : f.gray;
            break;
        }
        case kImageColour:
            record.colorMode = 0;
            record.bitsPerSample = wide ? 16 : 8;
            timing = &params.ColourTiming();
            scaling = f.colour;
            break;
        default:  // kImageInfrared
            record.colorMode = 1;
            record.bitsPerSample = wide ? 16 : 8;
            timing = &params.InfraredTiming();
            scaling = f.infrared;
            record.lines += kInfraredExtraLines;
            break;
    }
    record.lineTime = ScaledLineTime(timing->lineTime, scaling, r);
    for (int c = 0; c < 3; ++c) record.channelExposure[c] = timing->exposure[c];

    record.averaging = r <= 300 ? f.averaging[0] : r <= 600 ? f.averaging[1] : f.averaging[2];

    record.channel = 0;
    if (f.monoChannelSelects) {
        // The sensor's three lights differ in strength; a single channel gets the exposure it needs.
        switch (page.monoChannel) {
            case 1: record.channelExposure[0] *= 3.0f; break;
            case 2:
                record.channel = 1;
                record.channelExposure[1] *= 1.1f;
                break;
            case 3:
                record.channel = 2;
                record.channelExposure[2] *= 0.45f;
                break;
            default: break;
        }
    }
    record.shading = strip ? 0 : 1;
    record.gamma = strip ? 0 : 1;
    return record;
}

struct FrontEndAdjustment {
    int gain = 0;
    int offset = 0;
};

// The front end's gain and offset steps for a page (a strip takes none).
FrontEndAdjustment PageAdjustment(const PageSetupFamily& f, const PageRequest& page, bool strip) {
    FrontEndAdjustment a;
    if (!strip) {
        switch (f.adjustment) {
            case Adjustment::kPageGain3: a.gain = 3; break;
            case Adjustment::kNone: break;
            case Adjustment::kThirds:
                a.gain = page.gainAdjust / 3 + 1;
                a.offset = page.offsetAdjust / 3 - 1;
                break;
            case Adjustment::kDirect:
                a.gain = page.gainAdjust;
                a.offset = page.offsetAdjust;
                break;
        }
    }
    return a;
}

// The side bits the family writes for this side mode (kSideBits); 0 at the first failed write.
int WriteSideBits(Chip& chip, SideRegisters sides, bool twoSided) {
    const bool writeTwoSided = twoSided && sides != SideRegisters::kNone;
    const bool writeOneSided = sides == SideRegisters::kOneSided || (sides == SideRegisters::kBySideMode && !twoSided);
    if (writeTwoSided || writeOneSided) {
        for (const SideBit& b : kSideBits) {
            if (!chip.WriteBits(b.reg, b.bit, 1, writeTwoSided ? b.twoSided : b.oneSided)) return 0;
        }
    }
    return 1;
}

// The one-sided line-art threshold `t` as the chip's two limits (0: the defaults).
int WriteLineArtThreshold(Chip& chip, int t) {
    // Both limits stay inside 1..254, also for a threshold outside 0..255.
    const auto high = static_cast<std::uint8_t>(t == 0 ? kLineArtThresholdDefaultHigh : std::clamp(t + 20, 1, 254));
    const auto low = static_cast<std::uint8_t>(t == 0 ? kLineArtThresholdDefaultLow : std::clamp(t - 26, 1, 254));
    return chip.WriteRegister(kRegLineArtHigh, high) && chip.WriteRegister(kRegLineArtLow, low) ? 1 : 0;
}

}  // namespace

bool CPageSetupHardware::UseShading(ShadingLoad load) {
    if (load == ShadingLoad::kLoaded) return true;
    if (load == ShadingLoad::kUploadFailed) return false;
    return parts_.chip.WriteField(kShadingCorrection, 0) != 0;
}

int CPageSetupHardware::StartScanPage(const PageRequest& page, int* pixels, int* lines, int calibration) {
    const PageSetupFamily& f = family_;
    CScanParams* params = parts_.params;
    if (!pixels || !lines || !params) return 0;
    const bool strip = calibration != 0;
    const int r = page.resolution;
    const int type = page.imageType;
    // Checked before anything is sent: the line-time scaling divides by the resolution, and a
    // window without pixels or lines is nothing to scan.
    if (r <= 0 || *pixels <= 0 || *lines <= 0) return NothingToScan(*pixels, *lines, r);
    if (type != kImageGray && type != kImageLineArt && type != kImageColour && type != kImageInfrared) {
        return Failed("the scanner has no image type " + std::to_string(type));
    }
    if (RecordResolution(f, r) > f.maxXResolution) {
        return Failed("the scanner has no resolution of " + std::to_string(r) + " dpi");
    }

    BeginSetUp();
    if (parts_.scanArea) parts_.scanArea->SetRequest(&page);
    const bool twoSided = f.usesDualScan && parts_.settings.dualScan == 1;
    const bool wideLayout = twoSided || r > f.wideShadingAbove;
    if (!(wideLayout ? parts_.chip.SetShadingLayoutDual() : parts_.chip.SetShadingLayout())) return 0;

    params->SetExposureVariant(exposureVariant_);
    SelectParameters(f, *params, r, strip);

    const ScanSetupRecord record = PageRecord(f, *params, page, *pixels, *lines, strip, twoSided, exposureVariant_);

    // From here on every write the page depends on must reach the chip, or the scan would answer 1
    // with another image: a failed one fails the set-up. Only the indicators, the light pipe and the
    // auxiliary output, which the image does not depend on, are written without looking.
    if (!parts_.chip.SetupScan(&record)) return 0;
    if (!(twoSided ? parts_.chip.SelectFrontEndTimingB() : parts_.chip.SelectFrontEndTimingA())) return 0;
    if (!AfterScanSetup()) return 0;

    const auto [gainAdjust, offsetAdjust] = PageAdjustment(f, page, strip);
    if (f.gammaOffsets == GammaOffsets::kAlwaysCleared || (f.gammaOffsets == GammaOffsets::kClearedForPages && !strip)) {
        for (float& o : parts_.settings.gammaOffsets) o = 0;
    }
    if (!strip) {
        // A failed upload would leave the earlier tables, or part of the new ones, in the chip.
        const float g = static_cast<float>(page.gamma * 0.1);
        const ToneTable tone = BuildToneTable(page.highlight, page.shadow);
        if (!UploadGammaTables(parts_.chip, f.gammaVariant, ComputeGammaTable(f.gammaVariant, g + parts_.settings.gammaOffsets[0],
                                                                 page.highlight, page.shadow, tone))) {
            return 0;
        }
    }

    if (!LoadFrontEnd(parts_.chip, params->ColourGains(), params->ColourOffsets(), gainAdjust, offsetAdjust)) return 0;
    if (record.colorMode == 1 || record.colorMode == 2) {
        if (!LoadFrontEnd(parts_.chip, params->GrayGains(), params->GrayOffsets(), gainAdjust, offsetAdjust)) return 0;
    }
    const bool grayMix = (record.colorMode == 1 || record.colorMode == 2) &&
                         (!f.grayMixNeedsMonoChannel0 || page.monoChannel == 0);
    if (!parts_.chip.WriteField(kGrayDefaultChannel, grayMix ? 1 : 0)) return 0;

    if (!BoardRegisters(record.xResolution)) return 0;
    if (!SwitchLight(type, IsLampOn() == 1 ? 1 : 0, gainAdjust, offsetAdjust)) return 0;
    if (!parts_.chip.SetMotorDirection(reverse_ == 1 ? 0 : 1)) return 0;
    if (!AfterMotorDirection()) return 0;

    if (!WriteSideBits(parts_.chip, f.sides, twoSided)) return 0;

    if (f.lineArtThresholdOneSided && !twoSided && record.colorMode == 2) {
        if (!WriteLineArtThreshold(parts_.chip, page.threshold)) return 0;
    }

    const std::uint32_t s = strip ? 0 : 1;
    const int shadingSwitched = twoSided ? parts_.chip.WriteField(kSecondSideShading, s) && parts_.chip.WriteField(kShadingCorrection, s) &&
                                               parts_.chip.WriteField(kGammaCorrection, s)
                                         : parts_.chip.WriteField(kSecondSideShading, 0) && parts_.chip.WriteField(kShadingCorrection, s);
    if (!shadingSwitched) return 0;

    if (!BeforeLoadingCalibration()) return 0;
    if (!strip && !LoadCalibration(type)) {
        return Failed("the calibration could not be loaded for the page (calibrate again)");
    }
    BeforeStart();
    return parts_.chip.StartScan() ? 1 : 0;
}

int CPageSetupHardware::SwitchLight(int, int lamp, int, int) { return parts_.chip.SetLamp(0, lamp); }

int CPageSetupHardware::WriteBoardList(std::span<const BitsWrite> writes) { return WriteAll(parts_.chip, writes); }

int CPageSetupHardware::InfraredFrontEnd(int gainAdjust, int offsetAdjust) {
    CScanParams& params = *parts_.params;
    return LoadFrontEnd(parts_.chip, params.InfraredGains(), params.InfraredOffsets(), gainAdjust, offsetAdjust);
}

}  // namespace n40
