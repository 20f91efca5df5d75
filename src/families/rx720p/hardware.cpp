// Hardware control of the "RX720P".
#include "families/rx720p/hardware.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "chip/chip.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/register_map.h"
#include "chip/registers.h"
#include "engine/calibration_folder.h"
#include "engine/scanner_parts.h"
#include "families/dual_block.h"
#include "families/eeprom_block.h"
#include "families/image_block.h"
#include "families/merged_calibration.h"
#include "families/motor_ramps.h"
#include "families/rx720p/params.h"
#include "families/rx720p/pins.h"
#include "families/scan_params.h"
#include "families/two_sided_lines.h"
#include "families/two_sided_paper.h"

namespace n40 {

namespace {

constexpr int kHalvedResolution = 1200;
constexpr int kFeedPolls = 60;
constexpr std::uint32_t kFeedPollMs = 300;
constexpr std::uint32_t kSheetLeftMs = 1000;
constexpr std::uint32_t kBeepMs = 200;
// 56 x (N3 + N6) bytes: the whole merged file of this model.
constexpr std::size_t kMergedFileBytes =
    56 * (static_cast<std::size_t>(CParamsRX720P::kShadingCounts.n300) + CParamsRX720P::kShadingCounts.n600);

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }

// Polls the paper sensor until the sheet has left (then lets it clear the rollers) or the polls run out.
template <class PaperOn>
void WaitSheetOut(PaperOn paperOn, int polls, std::uint32_t leftMs) {
    for (int i = 0; i < polls; ++i) {
        if (!paperOn()) {
            Sleep(leftMs);
            return;
        }
        Sleep(kFeedPollMs);
    }
}

}  // namespace

namespace {

// The family's data of the shared page set-up.
// RX720P: one or two sides up to 600 dpi, a 1200-dpi request scanned at 600.
constexpr PageSetupFamily kPageSetupRX720P{
    .name = "RX720P",
    .usesDualScan = true,
    .wideShadingAbove = 0x7FFF,
    .select = ResolutionSelect::k300Or600,
    .position = kRX720PPosition,
    .startPixelOnPages = true,
    .startPixelOnStrips = true,
    .startLineOnPages = false,
    .halves1200 = true,
    .sixteenBitOutput = false,
    .lineArtAsGrayTwoSided = true,
    .gray = {300, 300},
    .grayExposureVariant = {300, 250},
    .colour = {250, 250},
    .infrared = {300, 300},
    .averaging = {2, 1, 1},
    .monoChannelSelects = false,
    .adjustment = Adjustment::kThirds,
    .gammaOffsets = GammaOffsets::kClearedForPages,
    .gammaVariant = GammaVariant::k3,
    .grayMixNeedsMonoChannel0 = false,
    .maxXResolution = 600,
    .sides = SideRegisters::kBySideMode,
    .lineArtThresholdOneSided = true,
};

}  // namespace

CHardwareRX720P::CHardwareRX720P(ScannerParts& parts) : CPageSetupHardware(kPageSetupRX720P, parts) {
    ready_ = 0;
    reverse_ = 0;
    // The mutex only marks, system-wide, that an RX720P control exists; nothing waits on it.
    lightPipeMutex_.reset(platform::CreateNamedMutex("LightPipeMutex"));
    if (lightPipeMutex_) StartScan();
}

CHardwareRX720P::~CHardwareRX720P() = default;

int CHardwareRX720P::StartScan() {
    parts_.chip.SoftReset();
    ready_ = parts_.chip.InitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    std::uint8_t level = 0;
    // Both buttons become inputs; each port is read once.
    for (const ButtonPin& button : kRX720PPins.buttons) {
        SetPinDirection(parts_.chip, button.pin, PinDirection::kInput);
        parts_.chip.ReadRegister(button.pin.port, &level);
    }
    return 1;
}

int CHardwareRX720P::MoveMotor(int direction, int steps, int fast, float speed) {
    return MoveMotorWithRamp(kLongRamp, kLongRampStepType, direction, steps, fast, speed);
}

int CHardwareRX720P::IsPaperOn() {
    int noPaper = 1;
    if (!parts_.chip.ReadPaperSensor(&noPaper)) return 0;
    return noPaper == 0 ? 1 : 0;
}

std::int16_t CHardwareRX720P::IsButtonDown() {
    for (const ButtonPin& button : kRX720PPins.buttons) {
        std::uint8_t level = 0;
        if (parts_.chip.ReadRegister(button.pin.port, &level) && PinActive(button.pin, level)) return button.code;
    }
    return 0;
}

int CHardwareRX720P::FeedPage() {
    MoveMotor(1, 100000, 1, 600.0f);
    WaitSheetOut([this] { return IsPaperOn(); }, kFeedPolls, kSheetLeftMs);
    return StopFeed();
}

int CHardwareRX720P::FeedBack() {
    parts_.chip.SetSheetMove(1);
    MoveMotor(0, 100000, 1, 300.0f);
    WaitSheetOut([this] { return IsPaperOn(); }, kFeedPolls, kSheetLeftMs);
    const int stopped = StopFeed();
    parts_.chip.SetSheetMove(0);
    return stopped;
}

int CHardwareRX720P::Beeps() {
    const int on = WritePin(parts_.chip, kRX720PPins.beeper, 1);
    Sleep(kBeepMs);
    const int off = WritePin(parts_.chip, kRX720PPins.beeper, 0);
    return on && off ? 1 : 0;
}

int CHardwareRX720P::StopFeed() { return StopFeedTwoSided(parts_.chip); }

int CHardwareRX720P::FeedOn() {
    if (!MoveMotorWithRamp(kFeedInRamp, kFeedInRampStepType, 1, 240, 1, 180.0f)) return 0;
    return parts_.chip.WaitMotorStop();
}

int CHardwareRX720P::FeedOn_S(int ms) { return TimedFeedTwoSided(parts_.chip, *this, 1, ms); }

int CHardwareRX720P::FeedBack_S(int ms) { return TimedFeedTwoSided(parts_.chip, *this, 0, ms); }

int CHardwareRX720P::Clean() { return CleanTwoSided(*this, 600); }

int CHardwareRX720P::EndScan() { return parts_.chip.SetLamp(0, 0); }

int CHardwareRX720P::EndScanPage() {
    parts_.chip.EndScan();
    const int stopped = parts_.chip.WaitMotorStop();
    IndicatorOff(0);
    return stopped;
}

int CHardwareRX720P::IndicatorOn(int which) {
    if (which != 0 && which != 1) return which - 1;
    return DrivePin(parts_.chip, kRX720PPins.indicators[static_cast<std::size_t>(which)], 1);
}

int CHardwareRX720P::IndicatorOff(int which) {
    if (which != 0 && which != 1) return which - 1;
    return DrivePin(parts_.chip, kRX720PPins.indicators[static_cast<std::size_t>(which)], 0);
}

// The light pipe is lit while its pin floats low (an input with data 0), dark while driven high.
int CHardwareRX720P::LightPipeOn() {
    const int direction = SetPinDirection(parts_.chip, kRX720PPins.lightPipe, PinDirection::kInput);
    const int data = WritePin(parts_.chip, kRX720PPins.lightPipe, 0);
    return direction && data ? 1 : 0;
}

int CHardwareRX720P::LightPipeOff() { return DrivePin(parts_.chip, kRX720PPins.lightPipe, 1); }

std::int16_t CHardwareRX720P::GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) {
    const int type = page.imageType;
    if (type != kImageGray && type != kImageLineArt && type != kImageColour && type != kImageInfrared &&
        type != kImageType65) {
        return -5;
    }
    if (!buffer) return 0;
    const bool doubled = page.resolution == kHalvedResolution;
    if (doubled) {
        lines >>= 1;
        pixels >>= 1;
    }
    const std::uint64_t rowBytes = BlockRowBytes(type, pixels);
    const std::uint64_t rows = doubled ? 2ull * static_cast<std::uint64_t>(lines) : static_cast<std::uint64_t>(lines);
    if (lines <= 0 || rowBytes == 0 || rows > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max())) return 0;
    // The chip delivers lines of the width it was set up for; the caller's row must fit in them.
    const std::uint64_t stride = parts_.chip.DeliveredLineBytes();
    const std::uint64_t readBytes = stride * static_cast<std::uint64_t>(lines);
    if (stride < rowBytes || readBytes > std::numeric_limits<std::uint32_t>::max()) return 0;
    std::uint8_t* work = work_.Get(static_cast<std::size_t>(readBytes));
    if (!work) return -2;
    if (!parts_.chip.ReadLines(work, static_cast<std::size_t>(readBytes), static_cast<std::uint32_t>(lines))) return -6;
    if (type == kImageType65) return -5;

    // The sensor sees the sheet from below: every row is mirrored back.
    const int bytesPerPixel = type == kImageColour ? 3 : type == kImageLineArt ? 0 : 1;
    const std::size_t row = static_cast<std::size_t>(rowBytes);
    std::vector<std::uint8_t> wide(doubled ? 2 * row : 0);
    for (int i = 0; i < lines; ++i) {
        std::uint8_t* line = work + static_cast<std::size_t>(i) * stride;
        MirrorRow(line, row, bytesPerPixel);
        if (!doubled) {
            std::memcpy(buffer + static_cast<std::size_t>(i) * row, line, row);
            continue;
        }
        DoubleRow(line, row, bytesPerPixel, wide.data());
        std::uint8_t* out = buffer + static_cast<std::size_t>(2 * i) * 2 * row;
        std::memcpy(out, wide.data(), 2 * row);
        std::memcpy(out + 2 * row, wide.data(), 2 * row);
    }
    return static_cast<std::int16_t>(rows);
}

std::int16_t CHardwareRX720P::GetImageBlockDual(std::uint8_t* first, std::uint8_t* second, int lines,
                                                const PageRequest& page, int pixels) {
    const std::uint64_t bytes = DualBlockWorkBytes(parts_.chip, lines, page, pixels);
    if (bytes == 0) return 0;
    const auto size = static_cast<std::size_t>(bytes);
    return ReadDualBlock(parts_.chip, first, second, lines, page, pixels, kDualStyle, work_.Get(size), size);
}

bool CHardwareRX720P::LoadCalibration(int imageType) {
    // Read while no other process puts a calibration into the data folder.
    const DataFolderHold hold(parts_.folder, kDataFolderWaitMs, "page set-up");
    return hold.Held() && UseShading(LoadShading(imageType, parts_.settings.dualScan == 1));
}

CHardwareRX720P::ShadingLoad CHardwareRX720P::LoadShading(int imageType, bool twoSided) {
    CScanParams* params = parts_.params;
    if (!params) return ShadingLoad::kNotThere;
    const std::size_t n = static_cast<std::size_t>(params->GetShadingPixels() > 0 ? params->GetShadingPixels() : 0);
    if (n == 0 || n > kShadingWorkEntries / 3) return ShadingLoad::kNotThere;

    char path[kMaxPath];
    // A key that cannot be read is a device error: the page must not pass for a calibrated one.
    const int key = MergedCalibrationFileName(parts_, path);
    if (key < 0) return ShadingLoad::kUploadFailed;
    if (key == 0) return ShadingLoad::kNotThere;
    std::vector<std::uint8_t> file;
    if (!ReadMergedFile(path, kMergedFileBytes, &file)) return ShadingLoad::kNotThere;

    const int kind = imageType == kImageColour ? kSectionColour : kSectionGray;
    const int resolution = params->GetResolutionCode() * 100;
    CalibrationSection white{};
    CalibrationSection dark{};
    params->FindSection(white, kind, resolution, 1, twoSided ? 1 : 0);
    params->FindSection(dark, kind, resolution, 0, twoSided ? 1 : 0);

    // Dark 0..2, then white 0..2; 2N values each (one side uses the first N).
    std::vector<std::uint16_t> v(12 * n);
    std::uint16_t* arrays[6];
    for (int i = 0; i < 6; ++i) arrays[i] = v.data() + static_cast<std::size_t>(i) * 2 * n;
    // Every array must come whole from its section, and the section whole from the file; otherwise
    // the page is scanned without shading rather than with part of it.
    const auto load = [&](const CalibrationSection& s, std::uint16_t* const* out) {
        if (!twoSided) {
            if (s.size < 6 * n) return false;
            for (int c = 0; c < 3; ++c) {
                if (!ReadSectionValues(file, std::uint64_t{s.offset} + 2ull * n * static_cast<unsigned>(c), n, out[c])) return false;
            }
            return true;
        }
        const bool oneArray = imageType == kImageGray || imageType == kImageLineArt;
        const std::size_t expected = oneArray ? 4 * n : 12 * n;
        if (s.size != expected) return false;
        for (int c = 0; c < 3; ++c) {
            const std::uint64_t at = std::uint64_t{s.offset} + (oneArray ? 0 : 4ull * n * static_cast<unsigned>(c));
            if (!ReadSectionValues(file, at, 2 * n, out[c])) return false;
        }
        return true;
    };
    if (!load(dark, arrays) || !load(white, arrays + 3)) return ShadingLoad::kNotThere;
    const auto count = static_cast<std::uint32_t>(n);
    const int uploaded =
        twoSided ? parts_.chip.UploadShadingPlanar(arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5], count,
                                           params->GetStartPixel(), imageType)
                 : parts_.chip.UploadShading(arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5], count);
    return uploaded ? ShadingLoad::kLoaded : ShadingLoad::kUploadFailed;
}

// --- the page set-up's steps ----------------------------------------------------------------------

// The exposure variant the board's pin tells chooses the gray line times.
void CHardwareRX720P::BeginSetUp() {
    std::uint8_t port = 0;
    if (parts_.chip.ReadRegister(kRX720PPins.exposureVariant.port, &port)) {
        exposureVariant_ = PinActive(kRX720PPins.exposureVariant, port) ? 1 : 0;
    }
}

int CHardwareRX720P::AfterScanSetup() {
    LightPipeOff();
    IndicatorOn(0);
    return 1;
}

// The sensor's resolution pin: 0 up to 300 dpi, 1 above.
int CHardwareRX720P::BoardRegisters(int xResolution) {
    return OutputLevel(parts_.chip, kRX720PPins.resolutionSelect, xResolution <= 300 ? 0 : 1);
}

// The lamp is on for every pass, the dark ones too.
int CHardwareRX720P::SwitchLight(int, int, int, int) { return parts_.chip.SetLamp(0, 1); }

int CHardwareRX720P::AfterMotorDirection() {
    return OutputLevel(parts_.chip, kRX720PPins.scanStart, 0);
}

}  // namespace n40
