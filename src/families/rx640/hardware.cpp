// Hardware control of the "RX640".
#include "families/rx640/hardware.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "engine/scanner_parts.h"
#include "families/image_block.h"
#include "families/rx640/params.h"
#include "families/rx640/pins.h"
#include "families/scan_params.h"
#include "imaging/image_transforms.h"
#include "platform/platform.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

constexpr const RX640Pins& kPins = kRX640Pins;

constexpr std::uint32_t kBeepMs = 200;
constexpr std::uint32_t kPollMs = 10;
constexpr std::uint32_t kSecondSensorTimeoutMs = 10000;
constexpr int kPollStepCount = 30;  // steps counted per 10-ms poll of the short feeds
constexpr float kFeedSpeed = 666.0f;
constexpr int kLongMove = 100000;

// Sensor and buttons become inputs; indicator (off), beeper (silent), infrared light (off), scan
// start (idle) and page pin (off) outputs, each output's function bit cleared first; in this order.
constexpr std::array<PinWrite, 23> kRX640PortSetup = {{
    DirectionOf(kPins.secondSensor, 0),        LevelOf(kPins.secondSensor, 0),
    DirectionOf(kPins.buttons[0].pin, 0),      LevelOf(kPins.buttons[0].pin, 1),
    DirectionOf(kPins.indicator, 1),           LevelOf(kPins.indicator, 1),
    DirectionOf(kPins.buttons[1].pin, 0),      LevelOf(kPins.buttons[1].pin, 1),
    DirectionOf(kPins.buttons[3].pin, 0),      LevelOf(kPins.buttons[3].pin, 1),
    DirectionOf(kPins.beeper, 1),              LevelOf(kPins.beeper, 0),
    LevelOf(kPins.infraredLightFunction, 0),   DirectionOf(kPins.infraredLight, 1),
    LevelOf(kPins.infraredLight, 0),           LevelOf(kPins.scanStartFunction, 0),
    DirectionOf(kPins.scanStart, 1),           LevelOf(kPins.scanStart, 1),
    LevelOf(kPins.pageActiveFunction, 0),      DirectionOf(kPins.pageActive, 1),
    LevelOf(kPins.pageActive, 0),              DirectionOf(kPins.buttons[2].pin, 0),
    LevelOf(kPins.buttons[2].pin, 1),
}};

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }

// The calibration image: per resolution six references of 6 N bytes each.
constexpr std::int64_t kImageBytes =
    36 * (static_cast<std::int64_t>(CParamsRX640::kShadingCounts.n300) + CParamsRX640::kShadingCounts.n600);
static_assert(kCalibrationImageAddress + kImageBytes <= kCalibrationMarkerAddress,
              "the marker lies beyond the image it marks");

// A flash range is usable when it lies inside the flash.
bool InFlash(int address, int length) {
    return address >= 0 && length >= 0 && static_cast<std::int64_t>(address) + length <= kFlashBytes;
}

}  // namespace

namespace {

// The family's data of the shared page set-up.
// RX640: one side, 600-dpi set for pages, infrared through its own port pin, calibration in flash.
constexpr PageSetupFamily kPageSetupRX640{
    .name = "RX640",
    .usesDualScan = false,
    .wideShadingAbove = 0x7FFF,
    .select = ResolutionSelect::kPage600Strip300,
    .position = kRX640Position,
    .startPixelOnPages = true,
    .startPixelOnStrips = false,
    .startLineOnPages = true,
    .halves1200 = false,
    .sixteenBitOutput = false,
    .lineArtAsGrayTwoSided = false,
    .gray = {300, 300},
    .grayExposureVariant = {300, 300},
    .colour = {250, 250},
    .infrared = {300, 300},
    .averaging = {1, 1, 1},
    .monoChannelSelects = true,
    .adjustment = Adjustment::kNone,
    .gammaOffsets = GammaOffsets::kAlwaysCleared,
    .gammaVariant = GammaVariant::k1,
    .grayMixNeedsMonoChannel0 = true,
    .maxXResolution = 0x7FFF,
    .sides = SideRegisters::kNone,
    .lineArtThresholdOneSided = true,
};

}  // namespace

CHardwareRX640::CHardwareRX640(ScannerParts& parts) : CPageSetupHardware(kPageSetupRX640, parts) {
    ready_ = 0;
    reverse_ = 0;
    // The flash companion holds no data; the start-up's interface set-up needs it.
    flash_.reset(new (std::nothrow) CFlashMemory(parts_.chip));
    StartScan();
    eeprom_.reset(new (std::nothrow) CEepromAccess(parts_.chip));
    motor_.reset(new (std::nothrow) CMotorDriver(parts_.chip));
}

int CHardwareRX640::StartScan() {
    parts_.chip.Channel().SendResetRequest(1);
    parts_.chip.SoftReset();
    ready_ = parts_.chip.InitChip();
    if (!ready_) return 0;
    for (const PinWrite& w : kRX640PortSetup) ApplyPinWrite(parts_.chip, w);
    WritePin(parts_.chip, kPins.pageActive, 0);
    WritePin(parts_.chip, kPins.infraredLight, 0);
    IndicatorOff(0);
    reverse_ = 0;
    return flash_ && flash_->InterfaceSetup() == 1 ? 1 : 0;
}

// --- sensors and paper path ----------------------------------------------------------------------

// The status bit is 0 while paper covers the sensor: so the chip's paper-out wait reads it, and so
// does every feed loop of this board (FeedBack and FeedBack_S end on 1). Paper is reported for 0,
// the other way round from a literal reading of the board's description, which would report the
// sheet missing while it lies under the sensor.
int CHardwareRX640::IsPaperOn() {
    int noPaper = 1;
    // A sensor that cannot be read counts as paper present.
    if (!parts_.chip.ReadPaperSensor(&noPaper)) return 1;
    return noPaper == 0 ? 1 : 0;
}

int CHardwareRX640::IsSecondSensorOn() {
    std::uint8_t level = 0;
    if (!parts_.chip.ReadRegister(kPins.secondSensor.port, &level)) return 0;
    return PinActive(kPins.secondSensor, level) ? 1 : 0;
}

int CHardwareRX640::MoveMotor(int direction, int steps, int fast, float speed) {
    return motor_ ? motor_->MoveWide(direction, steps, fast, speed) : 0;
}

int CHardwareRX640::StopFeed() {
    parts_.chip.SetMotorEnable(0);
    parts_.chip.SetFeedSteps(1);
    return parts_.chip.WaitMotorStop();
}

int CHardwareRX640::FeedBack() {
    int noPaper = 0;  // a failed read counts as paper present
    parts_.chip.ReadPaperSensor(&noPaper);
    if (noPaper == 1) return 1;
    parts_.chip.SetSheetMove(1);
    const int moved = MoveMotor(0, kLongMove, 1, kFeedSpeed);
    const int out = parts_.chip.WaitPaperOut();
    StopFeed();
    parts_.chip.SetSheetMove(0);
    return moved && out ? 1 : 0;
}

int CHardwareRX640::FeedOn() {
    if (!motor_ || !motor_->Move(1, 240, 1, 300.0f)) return 0;
    return parts_.chip.WaitMotorStop();
}

int CHardwareRX640::FeedOn_S(int count) {
    if (IsSecondSensorOn() == 1) return 1;
    parts_.chip.SetSheetMove(1);
    const int moved = MoveMotor(1, count, 1, kFeedSpeed);
    for (int k = 0; k <= count && IsSecondSensorOn() != 1; k += kPollStepCount) Sleep(kPollMs);
    StopFeed();
    parts_.chip.SetSheetMove(0);
    return moved;
}

int CHardwareRX640::FeedBack_S(int count) {
    int noPaper = 0;
    parts_.chip.ReadPaperSensor(&noPaper);
    if (noPaper == 1) return 1;
    parts_.chip.SetSheetMove(1);
    const int moved = MoveMotor(0, count, 1, kFeedSpeed);
    for (int k = 0;; k += kPollStepCount) {
        noPaper = 0;
        parts_.chip.ReadPaperSensor(&noPaper);
        if (noPaper == 1 || k > count) break;
        Sleep(kPollMs);
    }
    StopFeed();
    parts_.chip.SetSheetMove(0);
    return moved;
}

void CHardwareRX640::FeedToSecondSensor() {
    if (IsSecondSensorOn() == 1) return;
    parts_.chip.SetSheetMove(1);
    MoveMotor(1, kLongMove, 1, kFeedSpeed);
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    while (IsSecondSensorOn() != 1 && clock.TickCount() - start < kSecondSensorTimeoutMs) Sleep(kPollMs);
    StopFeed();
    parts_.chip.SetSheetMove(0);
}

int CHardwareRX640::Clean() {
    FeedOn_S(600);
    FeedOn_S(6400);
    FeedBack_S(6400);
    FeedBack();
    return 1;
}

void CHardwareRX640::SetReverse(int value, int) { reverse_ = value != 0 ? 1 : 0; }

// --- page ------------------------------------------------------------------------------------------

int CHardwareRX640::EndScanPage() {
    parts_.chip.EndScan();
    const int stopped = parts_.chip.WaitMotorStop();
    WritePin(parts_.chip, kPins.scanStart, 1);
    WritePin(parts_.chip, kPins.pageActive, 0);
    WritePin(parts_.chip, kPins.infraredLight, 0);
    IndicatorOff(0);
    return stopped;
}

int CHardwareRX640::EndScan() {
    const int lampOff = parts_.chip.SetLamp(0, 0);
    const int back = FeedBack();
    return lampOff && back ? 1 : 0;
}

std::int16_t CHardwareRX640::GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) {
    const int type = page.imageType;
    if (!buffer || lines <= 0 || pixels <= 0 || lines > std::numeric_limits<std::int16_t>::max()) return -6;
    const bool asRead = page.outputMode == 2;
    std::uint64_t rowBytes = BlockRowBytes(type, pixels);
    if (!asRead && type != kImageGray && type != kImageInfrared && type != kImageColour && type != kImageLineArt) {
        return -5;
    }
    // The chip delivers lines of the width it was set up for; the caller's rows are cut from them.
    const std::uint64_t stride = parts_.chip.State().scan.bytesPerLine;
    if (asRead || rowBytes == 0) rowBytes = stride;
    const std::uint64_t readBytes = stride * static_cast<std::uint64_t>(lines);
    if (stride == 0 || stride < rowBytes || readBytes > std::numeric_limits<std::uint32_t>::max()) return -6;

    std::uint8_t* work = work_.Get(static_cast<std::size_t>(readBytes));
    if (!work) return -2;
    if (!parts_.chip.ReadLines(work, static_cast<std::size_t>(readBytes), static_cast<std::uint32_t>(lines))) return -6;

    const auto n = static_cast<std::size_t>(lines);
    const auto row = static_cast<std::size_t>(rowBytes);
    if (asRead) {
        std::memcpy(buffer, work, n * row);
        return static_cast<std::int16_t>(lines);
    }
    // Rows reversed, colour pixels with their first and third byte exchanged.
    ConvertImageBlock(work, static_cast<std::size_t>(stride), n, row, type, false, buffer);
    if (reverse_ == 1) {
        const int bits = type == kImageColour ? 24 : type == kImageLineArt ? 1 : 8;
        const int width = type == kImageLineArt ? static_cast<int>(row * 8) : pixels;
        MirrorColumns(buffer, width, lines, bits);
    }
    return static_cast<std::int16_t>(lines);
}

// --- buttons and lights ----------------------------------------------------------------------------

std::int16_t CHardwareRX640::IsButtonDown() {
    std::uint8_t port31 = 0;
    std::uint8_t port33 = 0;
    const bool have31 = parts_.chip.ReadRegister(kPort31, &port31) != 0;
    const bool have33 = parts_.chip.ReadRegister(kPort33, &port33) != 0;
    // In table order; a port that cannot be read shows no button pressed.
    for (const ButtonPin& button : kPins.buttons) {
        const bool readable = button.pin.port == kPort31 ? have31 : have33;
        const std::uint8_t level = button.pin.port == kPort31 ? port31 : port33;
        if (readable && PinActive(button.pin, level)) return button.code;
    }
    return 0;
}

int CHardwareRX640::Beeps() {
    const int on = WritePin(parts_.chip, kPins.beeper, 1);
    Sleep(kBeepMs);
    const int off = WritePin(parts_.chip, kPins.beeper, 0);
    return on && off ? 1 : 0;
}

// The one indicator lights at its active level; the argument is ignored.
int CHardwareRX640::IndicatorOn(int) { return WritePin(parts_.chip, kPins.indicator, kPins.indicator.active); }
int CHardwareRX640::IndicatorOff(int) { return WritePin(parts_.chip, kPins.indicator, !kPins.indicator.active); }

// --- identity block --------------------------------------------------------------------------------

int CHardwareRX640::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                   char* serial, int chipType) {
    return eeprom_ ? eeprom_->ReadEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

int CHardwareRX640::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                    const char* serial, int chipType) {
    return eeprom_ ? eeprom_->WriteEEPROMInfo(vendorId, productId, textA, textB, serial, chipType) : 0;
}

// --- flash -----------------------------------------------------------------------------------------

int CHardwareRX640::ProgramPages(const std::uint8_t* data, std::uint32_t address, std::uint32_t length) {
    // A page program that crosses a page boundary would wrap inside its page on the part.
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t room = kFlashPageBytes - (address + done) % kFlashPageBytes;
        const std::uint32_t piece = length - done < room ? length - done : room;
        if (!flash_->Program(address + done, data + done, piece)) return 0;
        done += piece;
    }
    return 1;
}

int CHardwareRX640::WriteFlash(const std::uint8_t* data, int address, int length) {
    // The erase covers eight sectors from the address: everything written must lie in them, and they
    // in the flash.
    constexpr std::int64_t kErased = kFlashWriteSectors * kFlashSectorBytes;
    if (!flash_ || !data || !InFlash(address, length) || length > kErased ||
        static_cast<std::int64_t>(address) + kErased > kFlashBytes) {
        return 0;
    }
    const auto base = static_cast<std::uint32_t>(address);
    int ok = flash_->WriteEnable();
    for (int k = 0; ok && k < kFlashWriteSectors; ++k) {
        ok = flash_->EraseSector(base + static_cast<std::uint32_t>(k * kFlashSectorBytes));
    }
    // Bits a failed erase left cleared would spoil whatever is programmed over them.
    if (ok) ok = ProgramPages(data, base, static_cast<std::uint32_t>(length));
    const int disabled = flash_->WriteDisable();
    return ok && disabled ? 1 : 0;
}

int CHardwareRX640::ReadFlash(std::uint8_t* buffer, int address, int length) {
    if (!flash_ || !buffer || !InFlash(address, length)) return 0;
    flash_->WriteDisable();
    const auto base = static_cast<std::uint32_t>(address);
    const auto total = static_cast<std::uint32_t>(length);
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t block = total - done < kFlashPageBytes ? total - done : kFlashPageBytes;
        if (!flash_->Read(base + done, buffer + done, block)) return 0;
        done += block;
    }
    return 1;
}

int CHardwareRX640::WriteFlashBlock(const std::uint8_t* data, int address, int length) {
    if (!flash_ || !data || !InFlash(address, length)) return 0;
    int ok = flash_->WriteEnable();
    if (ok) ok = ProgramPages(data, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(length));
    const int disabled = flash_->WriteDisable();
    return ok && disabled ? 1 : 0;
}

int CHardwareRX640::ReadFlashBlock(std::uint8_t* buffer, int address, int length) {
    if (!flash_ || !buffer || !InFlash(address, length)) return 0;
    flash_->WriteDisable();
    return flash_->Read(static_cast<std::uint32_t>(address), buffer, static_cast<std::uint32_t>(length));
}

bool CHardwareRX640::CalibrationImagePresent() {
    std::uint8_t marker[sizeof kCalibrationMarker] = {};
    if (!ReadFlashBlock(marker, static_cast<int>(kCalibrationMarkerAddress), sizeof marker)) return false;
    return std::memcmp(marker, kCalibrationMarker, sizeof marker) == 0;
}

// An image that is missing, incomplete or unreadable is not loaded: the page is scanned without
// shading rather than with what the shading memory held before.
bool CHardwareRX640::LoadCalibration(int imageType) {
    if (LoadFlashCalibration(imageType) == Load::kLoaded) return true;
    return parts_.chip.WriteField(kShadingCorrection, 0) != 0;
}

CHardwareRX640::Load CHardwareRX640::LoadFlashCalibration(int imageType) {
    CScanParams* params = parts_.params;
    if (!params) return Load::kNotLoaded;
    const int pixels = params->GetShadingPixels();
    if (pixels <= 0 || static_cast<std::size_t>(pixels) > kShadingWorkEntries) return Load::kNotLoaded;
    const auto n = static_cast<std::size_t>(pixels);
    // An image whose marker is missing was never completed: its references would shade wrongly.
    if (!CalibrationImagePresent()) return Load::kNotLoaded;

    const int kind = imageType == kImageLineArt ? kSectionGray : imageType;
    const int resolution = params->GetResolutionCode() * 100;
    std::unique_ptr<std::uint16_t[]> levels(new (std::nothrow) std::uint16_t[6 * n]);  // dark 0..2, white 0..2
    std::unique_ptr<std::uint8_t[]> transfer(new (std::nothrow) std::uint8_t[6 * n]);
    if (!levels || !transfer) return Load::kNotLoaded;
    for (int white = 1; white >= 0; --white) {
        CalibrationSection section{};
        section.size = 0;
        params->FindSection(section, kind, resolution, white, 0);
        // A section the table does not have, or one that is not a whole reference inside the image.
        if (section.size != 6 * n || section.offset + static_cast<std::int64_t>(section.size) > kImageBytes) {
            return Load::kNotLoaded;
        }
        if (!ReadFlash(transfer.get(), static_cast<int>(kCalibrationImageAddress + section.offset),
                       static_cast<int>(section.size))) {
            return Load::kNotLoaded;
        }
        std::uint16_t* out = levels.get() + (white ? 3 * n : 0);
        for (std::size_t i = 0; i < 3 * n; ++i) {
            out[i] = static_cast<std::uint16_t>(transfer[2 * i] | (transfer[2 * i + 1] << 8));
        }
    }
    const std::uint16_t* l = levels.get();
    return parts_.chip.UploadShading(l, l + n, l + 2 * n, l + 3 * n, l + 4 * n, l + 5 * n, static_cast<std::uint32_t>(n))
               ? Load::kLoaded
               : Load::kFailed;
}

// --- the page set-up's steps ----------------------------------------------------------------------

namespace {
// Registers this board's set-up writes with no known meaning.
constexpr BitsWrite kRX640SetupRegisters[] = {{0x4F, 3, 1, 0}, {0x36, 1, 1, 1}, {0x33, 1, 1, 0}};
}  // namespace

// The page before is ended first.
void CHardwareRX640::BeginSetUp() { EndScanPage(); }

int CHardwareRX640::AfterScanSetup() {
    return WritePin(parts_.chip, kRX640Pins.scanStart, 0) && WritePin(parts_.chip, kRX640Pins.pageActive, 1) ? 1 : 0;
}

int CHardwareRX640::BoardRegisters(int) { return WriteBoardList(kRX640SetupRegisters); }

// Mode 64 scans under the infrared light (its own pin, as the lamp flag says) with the lamp off and
// the infrared front-end set; every other mode turns that light off and the lamp as the flag says.
int CHardwareRX640::SwitchLight(int imageType, int lamp, int gainAdjust, int offsetAdjust) {
    if (imageType == kImageInfrared) {
        if (!parts_.chip.SetLamp(0, 0)) return 0;
        if (!InfraredFrontEnd(gainAdjust, offsetAdjust)) return 0;
        return WritePin(parts_.chip, kRX640Pins.infraredLight, static_cast<std::uint32_t>(lamp));
    }
    if (!WritePin(parts_.chip, kRX640Pins.infraredLight, 0)) return 0;
    return parts_.chip.SetLamp(0, lamp);
}

void CHardwareRX640::BeforeStart() { IndicatorOn(0); }

}  // namespace n40
