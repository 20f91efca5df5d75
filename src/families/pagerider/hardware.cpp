// Hardware control of the "PageRider e3300".
#include "families/pagerider/hardware.h"

#include <limits>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "engine/calibration_folder.h"
#include "engine/scanner_parts.h"
#include "families/calibration_key.h"
#include "families/eeprom_block.h"
#include "families/image_block.h"
#include "families/merged_calibration.h"
#include "families/pagerider/params.h"
#include "families/pagerider/pins.h"
#include "families/scan_params.h"
#include "platform/platform.h"

namespace n40 {

namespace {

constexpr std::uint32_t kBeepMs = 200;
constexpr int kEjectPolls = 60;
constexpr std::uint32_t kEjectPollMs = 300;
constexpr std::uint32_t kEjectSettleMs = 1000;
constexpr int kLongMoveSteps = 100000;
constexpr float kMoveSpeed = 600.0f;
constexpr std::uint32_t kCleanPauseMs = 10;
constexpr int kCleanFirstMs = 600;
constexpr int kCleanStrokeMs = 3600;
constexpr int kCleanStrokes = 5;
// The whole merged file, as the calibration writes it: 24 (N3 + N6 + N12) bytes.
constexpr long kMergedFileBytes =
    24 * (static_cast<long>(CParamsPageRider::kShadingCounts.n300) + CParamsPageRider::kShadingCounts.n600 +
          CParamsPageRider::kShadingCounts.n1200);

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }
std::uint32_t AsMs(int ms) { return ms > 0 ? static_cast<std::uint32_t>(ms) : 0; }

// Bytes of one row of `pixels` pixels as this board delivers it for the page.
std::uint64_t RowBytes(const PageRequest& page, int pixels) {
    if (pixels <= 0) return 0;
    const auto p = static_cast<std::uint64_t>(pixels);
    // Line art has one bit a sample in either output mode, and a host's row of it is pixels / 8 bytes.
    if (page.outputMode == 2 && page.imageType != kImageLineArt) {
        return p * (page.imageType == kImageColour ? 3 : 1) * 2;
    }
    return BlockRowBytes(page.imageType, pixels);
}

}  // namespace

namespace {

// The family's data of the shared page set-up.
// PageRider: one side at up to 1200 dpi, 16-bit samples on request, motor power for the scan.
constexpr PageSetupFamily kPageSetupPageRider{
    .name = "PageRider e3300",
    .usesDualScan = false,
    .wideShadingAbove = 600,
    .select = ResolutionSelect::k300Or600Or1200,
    .position = kPageRiderPosition,
    .startPixelOnPages = true,
    .startPixelOnStrips = false,
    .startLineOnPages = true,
    .halves1200 = false,
    .sixteenBitOutput = true,
    .lineArtAsGrayTwoSided = false,
    .gray = {300, 300},
    .grayExposureVariant = {300, 300},
    .colour = {250, 250},
    .infrared = {300, 250},
    .averaging = {4, 2, 1},
    .monoChannelSelects = true,
    .adjustment = Adjustment::kPageGain3,
    .gammaOffsets = GammaOffsets::kAlwaysCleared,
    .gammaVariant = GammaVariant::k1,
    .grayMixNeedsMonoChannel0 = true,
    .maxXResolution = 1200,
    .sides = SideRegisters::kOneSided,
    .lineArtThresholdOneSided = true,
};

}  // namespace

CHardwarePageRider::CHardwarePageRider(ScannerParts& parts) : CPageSetupHardware(kPageSetupPageRider, parts) {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
    DrivePin(parts_.chip, kPageRiderPins.pageActive, 1);  // no page is scanned yet
    WritePin(parts_.chip, kPageRiderPins.beeperFunction, 0);
    // The buttons become inputs.
    SetPinDirection(parts_.chip, kPageRiderPins.buttons[3].pin, PinDirection::kInput);
    SetPinDirection(parts_.chip, kPageRiderPins.buttons[1].pin, PinDirection::kInput);
    SetPinDirection(parts_.chip, kPageRiderPins.buttons[2].pin, PinDirection::kInput);
    SetPinDirection(parts_.chip, kPageRiderPins.buttons[0].pin, PinDirection::kInput);
    MotorPowerOff();
}

int CHardwarePageRider::StartScan() {
    parts_.chip.SoftReset();
    ready_ = parts_.chip.InitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    return 1;
}

// The motor driver has its own supply: the pin is driven low to switch it on.
int CHardwarePageRider::MotorPowerOn() {
    const int function = WritePin(parts_.chip, kPageRiderPins.motorPowerFunction, 0);
    const int direction = SetPinDirection(parts_.chip, kPageRiderPins.motorPower, PinDirection::kOutput);
    const int level = WritePin(parts_.chip, kPageRiderPins.motorPower, 0);
    return function && direction && level ? 1 : 0;
}

int CHardwarePageRider::MotorPowerOff() {
    const int function = WritePin(parts_.chip, kPageRiderPins.motorPowerFunction, 0);
    const int direction = SetPinDirection(parts_.chip, kPageRiderPins.motorPower, PinDirection::kInput);
    return function && direction ? 1 : 0;
}

int CHardwarePageRider::MoveMotor(int direction, int steps, int fast, float speed) {
    return CMotorDriver{parts_.chip}.MoveWide(direction, steps, fast, speed);
}

// 1 while paper is at the sensor, as on every other board; a sensor that cannot be read counts as
// paper, so that a feed-out keeps going rather than stopping with the sheet inside.
int CHardwarePageRider::IsPaperOn() {
    int noPaper = 0;
    if (!parts_.chip.ReadPaperSensor(&noPaper)) return 1;
    return noPaper == 0 ? 1 : 0;
}

std::int16_t CHardwarePageRider::IsButtonDown() {
    std::uint8_t port33 = 0;
    if (!parts_.chip.ReadRegister(kPort33, &port33)) return 0;
    for (int i = 0; i < 2; ++i) {
        const ButtonPin& b = kPageRiderPins.buttons[static_cast<std::size_t>(i)];
        if (PinActive(b.pin, port33)) return b.code;
    }
    std::uint8_t port32 = 0;
    if (!parts_.chip.ReadRegister(kPort32, &port32)) return 0;
    if (PinActive(kPageRiderPins.buttons[2].pin, port32)) return kPageRiderPins.buttons[2].code;
    return PinActive(kPageRiderPins.buttons[3].pin, port32) ? kPageRiderPins.buttons[3].code : 0;
}

int CHardwarePageRider::StopFeed() {
    parts_.chip.SetMotorEnable(0);
    parts_.chip.SetFeedSteps(1);
    return parts_.chip.WaitMotorStop();
}

int CHardwarePageRider::FeedPage() {
    if (!MotorPowerOn()) return 0;
    const int moved = MoveMotor(1, kLongMoveSteps, 1, kMoveSpeed);
    for (int poll = 0; moved && poll < kEjectPolls; ++poll) {
        if (!IsPaperOn()) {
            Sleep(kEjectSettleMs);
            break;
        }
        Sleep(kEjectPollMs);
    }
    const int stopped = StopFeed();
    const int off = MotorPowerOff();
    return moved && stopped && off ? 1 : 0;
}

int CHardwarePageRider::FeedBack() {
    int noPaper = 0;  // a failed read counts as paper present
    parts_.chip.ReadPaperSensor(&noPaper);
    if (noPaper == 1) return 1;
    if (!MotorPowerOn()) return 0;
    parts_.chip.SetSheetMove(1);
    const int moved = MoveMotor(0, kLongMoveSteps, 1, kMoveSpeed);
    const int out = moved ? parts_.chip.WaitPaperOut() : 0;
    StopFeed();
    parts_.chip.SetSheetMove(0);
    MotorPowerOff();
    return moved && out ? 1 : 0;
}

int CHardwarePageRider::Beeps() {
    const int on = WritePin(parts_.chip, kPageRiderPins.beeper, 1);
    Sleep(kBeepMs);
    const int off = WritePin(parts_.chip, kPageRiderPins.beeper, 0);
    return on && off ? 1 : 0;
}

int CHardwarePageRider::FeedOn() {
    if (!MotorPowerOn()) return 0;
    const int moved = CMotorDriver{parts_.chip}.Move(1, 240, 1, 300.0f);
    const int stopped = moved ? parts_.chip.WaitMotorStop() : 0;
    MotorPowerOff();
    return moved && stopped ? 1 : 0;
}

int CHardwarePageRider::FeedOn_S(int ms) {
    if (!MotorPowerOn()) return 0;
    const int moved = MoveMotor(1, ms, 1, kMoveSpeed);
    Sleep(AsMs(ms));
    const int stopped = StopFeed();
    MotorPowerOff();
    return moved && stopped ? 1 : 0;
}

int CHardwarePageRider::FeedBack_S(int ms) {
    if (!MotorPowerOn()) return 0;
    parts_.chip.SetSheetMove(1);
    const int moved = MoveMotor(0, ms, 1, kMoveSpeed);
    Sleep(AsMs(ms));
    const int stopped = StopFeed();
    parts_.chip.SetSheetMove(0);
    MotorPowerOff();
    return moved && stopped ? 1 : 0;
}

int CHardwarePageRider::Clean() {
    int ok = FeedOn_S(kCleanFirstMs);
    Sleep(kCleanPauseMs);
    for (int i = 0; i < kCleanStrokes; ++i) {
        ok = FeedOn_S(kCleanStrokeMs) && ok;
        Sleep(kCleanPauseMs);
        ok = FeedBack_S(kCleanStrokeMs) && ok;
        Sleep(kCleanPauseMs);
    }
    return ok ? 1 : 0;
}

int CHardwarePageRider::EndScan() { return parts_.chip.SetLamp(0, 0); }

int CHardwarePageRider::EndScanPage() {
    parts_.chip.EndScan();
    const int stopped = parts_.chip.WaitMotorStop();
    WritePin(parts_.chip, kPageRiderPins.scanStartFunction, 0);
    DrivePin(parts_.chip, kPageRiderPins.scanStart, 1);
    DrivePin(parts_.chip, kPageRiderPins.pageActive, 1);
    MotorPowerOff();
    return stopped;
}

std::int16_t CHardwarePageRider::GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) {
    const int type = page.imageType;
    if (page.outputMode != 2 && type != kImageGray && type != kImageLineArt && type != kImageColour &&
        type != kImageInfrared) {
        return -5;
    }
    if (!buffer || lines <= 0 || lines > std::numeric_limits<std::int16_t>::max()) return -6;
    // The lines go straight into the host's buffer, which holds `lines` rows of the page's width:
    // a chip line longer than that row is refused rather than written past its end.
    const std::uint64_t row = RowBytes(page, pixels);
    const std::uint64_t capacity = row * static_cast<std::uint64_t>(lines);
    if (row == 0 || parts_.chip.State().scan.bytesPerLine > row || capacity > std::numeric_limits<std::uint32_t>::max()) return -6;
    if (!parts_.chip.ReadLines(buffer, static_cast<std::size_t>(capacity), static_cast<std::uint32_t>(lines))) return -6;
    return static_cast<std::int16_t>(lines);
}

bool CHardwarePageRider::LoadCalibration(int imageType) {
    // Read while no other process puts a calibration into the data folder.
    const DataFolderHold hold(parts_.folder, kDataFolderWaitMs, "page set-up");
    return hold.Held() && UseShading(LoadShading(imageType));
}

CHardwarePageRider::ShadingLoad CHardwarePageRider::LoadShading(int imageType) {
    CScanParams* params = parts_.params;
    if (!params) return ShadingLoad::kNotThere;
    const int n = params->GetShadingPixels();
    if (n <= 0 || static_cast<std::size_t>(n) > kShadingWorkEntries) return ShadingLoad::kNotThere;
    char path[kMaxPath];
    const int key = MergedCalibrationFileName(parts_, path);
    if (key < 0) return ShadingLoad::kUploadFailed;
    if (key == 0) return ShadingLoad::kNotThere;
    // Only the file the calibration wrote, whole: a link in its place, a file cut short or another
    // model's is not read.
    std::vector<std::uint8_t> file;
    if (!ReadMergedFile(path, static_cast<std::size_t>(kMergedFileBytes), &file)) return ShadingLoad::kNotThere;

    const int kind = imageType == kImageColour ? kSectionColour : kSectionGray;
    const std::size_t count = static_cast<std::size_t>(n);
    // Dark channels 0..2, then white channels 0..2: three arrays of N values per section.
    std::vector<std::uint16_t> levels(6 * count);
    for (int white = 0; white < 2; ++white) {
        CalibrationSection section{};
        section.size = 0;
        section.offset = 0xFFFFFFFFu;
        params->FindSection(section, kind, params->GetResolutionCode() * 100, white, 0);
        if (section.offset == 0xFFFFFFFFu) return ShadingLoad::kNotThere;
        // A section that does not lie wholly inside the file is not loaded.
        if (!ReadSectionValues(file, section.offset, 3 * count, levels.data() + static_cast<std::size_t>(white) * 3 * count)) {
            return ShadingLoad::kNotThere;
        }
    }
    const std::uint16_t* l = levels.data();
    return parts_.chip.UploadShading(l, l + count, l + 2 * count, l + 3 * count, l + 4 * count, l + 5 * count,
                             static_cast<std::uint32_t>(count))
               ? ShadingLoad::kLoaded
               : ShadingLoad::kUploadFailed;
}

// --- the page set-up's steps ----------------------------------------------------------------------

namespace {
// Registers this board's set-up writes with no known meaning, before its sensor clock.
constexpr BitsWrite kPageRiderSetupRegisters[] = {
    {0x4F, 3, 1, 1}, {0x36, 1, 1, 1}, {0x1E, 3, 1, 1}, {0x12, 5, 3, 6}, {0x13, 5, 3, 1},
    {0x68, 0, 8, 0}, {0x69, 0, 8, 0}, {0x21, 0, 4, 0}, {0x22, 0, 8, 7},
};
}  // namespace

// The fixed list, the 1200-dpi sensor's clock by the resolution, then the scan-start pin.
int CHardwarePageRider::BoardRegisters(int xResolution) {
    Chip& chip = parts_.chip;
    if (!WriteBoardList(kPageRiderSetupRegisters)) return 0;
    if (!chip.WriteField(kSensorClockDivider, 0) ||
        !chip.WriteField(kSensorClock, xResolution <= 300 ? 4 : xResolution <= 600 ? 6 : 8)) {
        return 0;
    }
    return WritePin(chip, kPageRiderPins.scanStartFunction, 0) && OutputLevel(chip, kPageRiderPins.scanStart, 0);
}

// The page-active output goes low and the motor power comes on for the scan's own move: without it
// the sheet does not move.
int CHardwarePageRider::BeforeLoadingCalibration() {
    Chip& chip = parts_.chip;
    return OutputLevel(chip, kPageRiderPins.pageActive, 0) && WritePin(chip, kPageRiderPins.motorPowerFunction, 0) &&
           OutputLevel(chip, kPageRiderPins.motorPower, 0);
}

}  // namespace n40
