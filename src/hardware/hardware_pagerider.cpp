// Hardware control of the "PageRider e3300".
#include "hardware/hardware_pagerider.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "asic/asic_state.h"
#include "asic/chip_init.h"
#include "asic/data_path.h"
#include "asic/motor.h"
#include "asic/registers.h"
#include "asic/shading.h"
#include "hardware/board_pins_pagerider.h"
#include "hardware/calibration_folder.h"
#include "hardware/calibration_key.h"
#include "hardware/eeprom_block.h"
#include "hardware/image_block.h"
#include "params/params_pagerider.h"
#include "params/scan_params.h"
#include "platform/platform.h"
#include "session/slots.h"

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
    if (page.outputMode == 2) {
        if (page.imageType == kImageLineArt) return (p + 7) / 8;
        return p * (page.imageType == kImageColour ? 3 : 1) * 2;
    }
    return BlockRowBytes(page.imageType, pixels);
}

}  // namespace

CHardwarePageRider::CHardwarePageRider() : CPageSetupHardware(kPageSetupPageRider) {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
    DrivePin(kPageRiderPins.pageActive, 1);  // no page is scanned yet
    WritePin(kPageRiderPins.beeperFunction, 0);
    // The buttons become inputs.
    SetPinDirection(kPageRiderPins.buttons[3].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[1].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[2].pin, PinDirection::kInput);
    SetPinDirection(kPageRiderPins.buttons[0].pin, PinDirection::kInput);
    MotorPowerOff();
}

int CHardwarePageRider::StartScan() {
    AsicSoftReset();
    ready_ = AsicInitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    return 1;
}

int CHardwarePageRider::ResetHardware() { return AsicSoftReset(); }

// The motor driver has its own supply: the pin is driven low to switch it on.
int CHardwarePageRider::MotorPowerOn() {
    const int function = WritePin(kPageRiderPins.motorPowerFunction, 0);
    const int direction = SetPinDirection(kPageRiderPins.motorPower, PinDirection::kOutput);
    const int level = WritePin(kPageRiderPins.motorPower, 0);
    return function && direction && level ? 1 : 0;
}

int CHardwarePageRider::MotorPowerOff() {
    const int function = WritePin(kPageRiderPins.motorPowerFunction, 0);
    const int direction = SetPinDirection(kPageRiderPins.motorPower, PinDirection::kInput);
    return function && direction ? 1 : 0;
}

int CHardwarePageRider::MoveMotor(int direction, int steps, int fast, float speed) {
    return CMotorDriver{}.MoveWide(direction, steps, fast, speed);
}

// 1 while paper is at the sensor, as on every other board; a sensor that cannot be read counts as
// paper, so that a feed-out keeps going rather than stopping with the sheet inside.
int CHardwarePageRider::IsPaperOn() {
    int noPaper = 0;
    if (!AsicReadPaperSensor(&noPaper)) return 1;
    return noPaper == 0 ? 1 : 0;
}

std::int16_t CHardwarePageRider::IsButtonDown() {
    std::uint8_t port33 = 0;
    if (!AsicReadRegister(kPort33, &port33)) return 0;
    for (int i = 0; i < 2; ++i) {
        const ButtonPin& b = kPageRiderPins.buttons[static_cast<std::size_t>(i)];
        if (PinActive(b.pin, port33)) return b.code;
    }
    std::uint8_t port32 = 0;
    if (!AsicReadRegister(kPort32, &port32)) return 0;
    if (PinActive(kPageRiderPins.buttons[2].pin, port32)) return kPageRiderPins.buttons[2].code;
    return PinActive(kPageRiderPins.buttons[3].pin, port32) ? kPageRiderPins.buttons[3].code : 0;
}

int CHardwarePageRider::StopFeed() {
    AsicSetMotorEnable(0);
    AsicSetFeedSteps(1);
    return AsicWaitMotorStop();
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
    AsicReadPaperSensor(&noPaper);
    if (noPaper == 1) return 1;
    if (!MotorPowerOn()) return 0;
    AsicSetReg0ABit5(1);
    const int moved = MoveMotor(0, kLongMoveSteps, 1, kMoveSpeed);
    const int out = moved ? AsicWaitPaperOut() : 0;
    StopFeed();
    AsicSetReg0ABit5(0);
    MotorPowerOff();
    return moved && out ? 1 : 0;
}

int CHardwarePageRider::Beeps() {
    const int on = WritePin(kPageRiderPins.beeper, 1);
    Sleep(kBeepMs);
    const int off = WritePin(kPageRiderPins.beeper, 0);
    return on && off ? 1 : 0;
}

int CHardwarePageRider::FeedOn() {
    if (!MotorPowerOn()) return 0;
    const int moved = CMotorDriver{}.Move(1, 240, 1, 300.0f);
    const int stopped = moved ? AsicWaitMotorStop() : 0;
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
    AsicSetReg0ABit5(1);
    const int moved = MoveMotor(0, ms, 1, kMoveSpeed);
    Sleep(AsMs(ms));
    const int stopped = StopFeed();
    AsicSetReg0ABit5(0);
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

int CHardwarePageRider::EndScan() { return AsicSetLamp(0, 0); }

int CHardwarePageRider::EndScanPage() {
    AsicEndScan();
    const int stopped = AsicWaitMotorStop();
    WritePin(kPageRiderPins.scanStartFunction, 0);
    DrivePin(kPageRiderPins.scanStart, 1);
    DrivePin(kPageRiderPins.pageActive, 1);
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
    if (row == 0 || g_asic.scan.bytesPerLine > row) return -6;
    if (!AsicReadLines(buffer, static_cast<std::uint32_t>(lines))) return -6;
    return static_cast<std::int16_t>(lines);
}

int CHardwarePageRider::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                       char* serial, int chipType) {
    return n40::ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

int CHardwarePageRider::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                        const char* serial, int chipType) {
    return n40::WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType);
}

bool CHardwarePageRider::LoadCalibration(int imageType) {
    // Read while no other process puts a calibration into the data folder.
    const DataFolderHold hold(kDataFolderWaitMs, "page set-up");
    if (!hold.Held()) return false;
    CScanParams* params = g_slots.params;
    if (!params) return true;
    const int n = params->GetShadingPixels();
    if (n <= 0 || static_cast<std::size_t>(n) > kShadingWorkEntries) return true;
    char path[kMaxPath];
    const int key = MergedCalibrationFileName(path);
    if (key < 0) return false;
    if (key == 0) return true;
    // Only the file the calibration wrote: a link in its place is not read.
    std::error_code linkError;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, linkError))) return true;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return true;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    // A file of another size was cut short or is not this model's: none of its sections is loaded.
    if (size != kMergedFileBytes) {
        std::fclose(file);
        return size >= 0;
    }
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    const bool read = data && std::fread(data.get(), 1, static_cast<std::size_t>(size), file) ==
                                  static_cast<std::size_t>(size);
    std::fclose(file);
    if (!read) return false;

    const int kind = imageType == kImageColour ? kSectionColour : kSectionGray;
    const std::size_t count = static_cast<std::size_t>(n);
    std::unique_ptr<std::uint16_t[]> levels(new (std::nothrow) std::uint16_t[6 * count]);
    if (!levels) return false;
    // Dark channels 0..2, then white channels 0..2: three arrays of N values per section.
    for (int white = 0; white < 2; ++white) {
        CalibrationSection section{};
        section.size = 0;
        section.offset = 0xFFFFFFFFu;
        params->FindSectionPageRider(section, kind, params->GetResolutionCode() * 100, white);
        // A section that does not lie wholly inside the file is not loaded: a short file leaves
        // the shading memory as it was instead of filling it with what lies beyond.
        const std::uint64_t end = std::uint64_t{section.offset} + 6 * std::uint64_t{count};
        if (section.offset == 0xFFFFFFFFu || end > static_cast<std::uint64_t>(size)) return true;
        const std::uint8_t* at = data.get() + section.offset;
        std::uint16_t* out = levels.get() + static_cast<std::size_t>(white) * 3 * count;
        for (std::size_t i = 0; i < 3 * count; ++i) {
            out[i] = static_cast<std::uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
        }
    }
    const std::uint16_t* l = levels.get();
    return AsicUploadShading(l, l + count, l + 2 * count, l + 3 * count, l + 4 * count, l + 5 * count,
                             static_cast<std::uint32_t>(count)) != 0;
}

}  // namespace n40
