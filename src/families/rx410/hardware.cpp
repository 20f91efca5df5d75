// Hardware control of the RX410 models and "Business Card".
#include "families/rx410/hardware.h"

#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/registers.h"
#include "chip/scan_setup.h"
#include "engine/calibration_folder.h"
#include "engine/data_folder.h"
#include "engine/failure_reason.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"
#include "families/eeprom_block.h"
#include "families/image_block.h"
#include "families/motor_ramps.h"
#include "families/rx410/pins.h"
#include "families/scan_params.h"
#include "platform/platform.h"

namespace n40 {

namespace {

constexpr std::uint32_t kBeepMs = 200;
constexpr int kEjectPolls = 30;
constexpr std::uint32_t kEjectPollMs = 300;

// The feed-in scan: 30 lines of an infrared gray scan at 300 dpi, read in strips of 8, 8, 8 and 6.
constexpr int kFeedInPixels = 1500;
constexpr int kFeedInLines = 30;
constexpr int kFeedInStrips[] = {8, 8, 8, 6};
constexpr int kFeedInStripMax = 8;

constexpr int kHalvedResolution = 600;  // scanned at 300 dpi and doubled
// The finest set a page's averaged pixels match; a finer set's references are averaged in pairs.
constexpr int kAveragedSetResolution = 300;

std::uint32_t AsMs(int amount) { return amount > 0 ? static_cast<std::uint32_t>(amount) : 0; }

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }

struct ReferenceWords {
    const char* dark;
    const char* white;
};

ReferenceWords ReferenceNames(int imageType) {
    switch (imageType) {
        case kImageInfrared: return {"PixOffIR", "PixGanIR"};
        case kImageGray: return {"PixOffTrueGray", "PixGanTrueGray"};
        default: return {"PixOff", "PixGan"};
    }
}

}  // namespace

CHardwareRX410::CHardwareRX410(ScannerParts& parts) : CScanHardware(parts) {
    ready_ = 0;
    parts_.chip.SoftReset();
    ready_ = parts_.chip.InitChip();
    if (ready_) {
        reverse_ = 0;
        parts_.chip.WriteRegister(PortDirectionRegister(kRX410Pins.buttonPort), 0);  // all its pins are button inputs
        parts_.chip.ReadRegister(kRX410Pins.buttonPort, &buttonBaseline_);
    }
}

CHardwareRX410::~CHardwareRX410() = default;

int CHardwareRX410::StartScan() {
    parts_.chip.SoftReset();
    if (!parts_.chip.InitChip()) return 0;
    reverse_ = 0;
    return 1;
}

int CHardwareRX410::MoveMotor(int direction, int steps, int fast, float speed) {
    return MoveMotorWithRamp(kRX410Ramp, kRX410RampStepType, direction, steps, fast, speed);
}

int CHardwareRX410::IsPaperOn() {
    int noPaper = 1;
    if (!parts_.chip.ReadPaperSensor(&noPaper)) return 0;
    return noPaper == 0 ? 1 : 0;
}

std::int16_t CHardwareRX410::IsButtonDown() {
    std::uint8_t level = 0;
    if (!parts_.chip.ReadRegister(kRX410Pins.buttonPort, &level) || level == buttonBaseline_) return 0;
    // A pressed button pulls its pin low, so the difference to the released level shows it.
    const std::uint8_t d = static_cast<std::uint8_t>(buttonBaseline_ - level);
    for (const ButtonPin& button : kRX410Pins.buttons) {
        if (d & PinMask(button.pin)) return button.code;
    }
    return 0;
}

int CHardwareRX410::FeedPage() {
    if (!StartScan()) return 0;
    MoveMotor(1, 100000, 1, 600.0f);
    bool paper = true;
    for (int poll = 0; poll < kEjectPolls; ++poll) {
        if (!IsPaperOn()) {
            paper = false;
            // Let the trailing edge clear the rollers.
            Sleep(200);
            Sleep(500);
            break;
        }
        Sleep(kEjectPollMs);
    }
    if (paper) Sleep(500);
    parts_.chip.SetMotorEnable(0);
    return StartScan();
}

int CHardwareRX410::FeedBack() {
    EndScanPage();
    int noPaper = 0;  // a failed read counts as paper present
    parts_.chip.ReadPaperSensor(&noPaper);
    if (noPaper == 1) return 1;
    if (!MoveMotor(0, 10000, 0, 600.0f)) return 0;
    // Stops the motor itself, also when the sheet never leaves (10 s).
    return parts_.chip.WaitPaperOut();
}

int CHardwareRX410::Beeps() {
    const int on = WritePin(parts_.chip, kRX410Pins.beeper, 1);
    Sleep(kBeepMs);
    const int off = WritePin(parts_.chip, kRX410Pins.beeper, 0);
    return on && off ? 1 : 0;
}

int CHardwareRX410::StopFeed() { return parts_.chip.SetMotorEnable(0); }

int CHardwareRX410::FeedOn() {
    if (!StartScan()) return 0;
    // The sheet is drawn in by the motor of a short scan; the lines themselves are discarded.
    const int scanned = [this]() {
        CScanParams* params = parts_.params;
        if (!params) return 0;
        params->Select300();

        ScanSetupRecord record{};
        record.pixels = kFeedInPixels;
        record.lines = kFeedInLines;
        record.xResolution = 300;
        record.yResolution = 300;
        record.colorMode = 1;
        record.channel = 0;
        record.bitsPerSample = 8;
        record.lineTime = 1.5f;
        for (int c = 0; c < 3; ++c) record.channelExposure[c] = params->InfraredTiming().exposure[c];
        record.averaging = 2;
        if (!parts_.chip.SetupScan(&record)) return 0;

        if (!LoadFrontEnd(parts_.chip, params->ColourGains(), params->ColourOffsets(), 0, 0)) return 0;
        DrivePin(parts_.chip, kRX410Pins.setupSelect, 0);
        if (!parts_.chip.SetLamp(0, 0)) return 0;
        if (!LoadFrontEnd(parts_.chip, params->InfraredGains(), params->InfraredOffsets(), 0, 0)) return 0;
        DrivePin(parts_.chip, kRX410Pins.infraredLight, 1);  // infrared light on, the lamp stays off
        DrivePin(parts_.chip, kRX410Pins.scanStart, 0);
        if (!parts_.chip.StartScan()) return 0;

        // The set-up above fixes the line at kFeedInPixels bytes.
        if (parts_.chip.State().scan.bytesPerLine > static_cast<std::uint32_t>(kFeedInPixels)) return 0;
        std::unique_ptr<std::uint8_t[]> lines(new (std::nothrow) std::uint8_t[kFeedInPixels * kFeedInStripMax]);
        if (!lines) return 0;
        for (int strip : kFeedInStrips) {
            if (!parts_.chip.ReadLines(lines.get(), kFeedInPixels * kFeedInStripMax, static_cast<std::uint32_t>(strip))) return 0;
        }
        return 1;
    }();
    const int reset = StartScan();
    return scanned && reset ? 1 : 0;
}

int CHardwareRX410::FeedOn_S(int amount) {
    if (!StartScan()) return 0;
    // The amount is both the step count and the time the motor is given.
    MoveMotor(1, amount, 1, 300.0f);
    Sleep(AsMs(amount));
    parts_.chip.SetMotorEnable(0);
    return StartScan();
}

int CHardwareRX410::Clean() {
    MoveMotor(1, 100, 0, 300.0f);
    parts_.chip.WaitMotorStop();
    for (int pass = 0; pass < 5; ++pass) {
        Sleep(200);
        MoveMotor(1, 1800, 1, 300.0f);
        parts_.chip.WaitMotorStop();
        Sleep(200);
        MoveMotor(0, 1800, 1, 300.0f);
        parts_.chip.WaitMotorStop();
    }
    return 1;
}

int CHardwareRX410::EndScan() {
    const int lampOff = parts_.chip.SetLamp(0, 0);
    const int reset = parts_.chip.SoftReset();
    return lampOff && reset ? 1 : 0;
}

int CHardwareRX410::EndScanPage() {
    parts_.chip.EndScan();
    return parts_.chip.WaitMotorStop();
}

void CHardwareRX410::ReverseMotor(int value) { reverse_ = value == 0 ? 1 : 0; }

int CHardwareRX410::StartScanPage(const PageRequest& page, int* pixels, int* lines, int) {
    CScanParams* params = parts_.params;
    if (!pixels || !lines || !params) return 0;

    ScanSetupRecord record{};
    // Every page is scanned with the 300-dpi set: a 600-dpi page is doubled while it is read.
    params->Select300();
    const int type = page.imageType;
    const int resolution = page.resolution;
    // Nothing to scan, and the line-time scaling below divides by the resolution.
    if (resolution <= 0 || *pixels <= 0 || *lines <= 0) return NothingToScan(*pixels, *lines, resolution);

    record.startPixel = params->GetStartPixel() + kRX410Position.low * page.left;
    record.startLine = kRX410Position.low * page.top;
    record.pixels = *pixels;
    record.lines = *lines;
    record.xResolution = static_cast<std::uint16_t>(resolution);
    record.yResolution = static_cast<std::uint16_t>(resolution);
    if (resolution == kHalvedResolution) {
        record.xResolution = 300;
        record.yResolution = 300;
        record.pixels >>= 1;
        record.lines >>= 1;
    }

    const TimingSet* timing = nullptr;
    int slowBelow = 0;  // below this resolution the line time is stretched in proportion
    switch (type) {
        case kImageGray:
        case kImageLineArt:
            record.colorMode = type == kImageGray ? 1 : 2;
            timing = &params->GrayTiming();
            slowBelow = 250;
            break;
        case kImageColour:
            record.colorMode = 0;
            timing = &params->ColourTiming();
            slowBelow = 200;
            break;
        case kImageInfrared:
            record.colorMode = 1;
            timing = &params->InfraredTiming();
            slowBelow = 250;
            record.lines += 30;
            break;
        default: return Failed("the scanner has no image type " + std::to_string(type));
    }
    record.lineTime = timing->lineTime;
    if (resolution < slowBelow) {
        record.lineTime = static_cast<float>(static_cast<double>(timing->lineTime) * slowBelow / resolution);
    }
    for (int c = 0; c < 3; ++c) record.channelExposure[c] = timing->exposure[c];

    record.bitsPerSample = type == kImageLineArt ? 1 : 8;
    record.averaging = 2;
    const bool oneOfThree = page.monoChannel >= 1 && page.monoChannel <= 3;
    record.channel = oneOfThree ? static_cast<std::uint8_t>(page.monoChannel - 1) : 0;
    record.shading = type != kImageLineArt ? 1 : 0;
    record.gamma = 0;
    if (!parts_.chip.SetupScan(&record)) return 0;

    const int gainAdjust = page.gainAdjust / 3;
    int offsetAdjust = page.offsetAdjust / 3;
    if (type == kImageInfrared) offsetAdjust += resolution <= 300 ? 40 : 24;

    for (float& g : parts_.settings.gammaOffsets) g = 0;
    // Without the references the page would come out uncorrected.
    if (record.shading && !LoadCalibration(type)) return 0;

    // Every write the page depends on must reach the chip, or the scan would answer 1 with another image.
    if (!LoadFrontEnd(parts_.chip, params->ColourGains(), params->ColourOffsets(), gainAdjust, offsetAdjust)) return 0;
    if (record.colorMode == 2 && !(parts_.chip.WriteRegister(kRegLineArtHigh, 0x78) && parts_.chip.WriteRegister(kRegLineArtLow, 0x3C))) {
        return 0;
    }
    if (type == kImageGray || type == kImageLineArt) {
        if (!LoadFrontEnd(parts_.chip, params->GrayGains(), params->GrayOffsets(), gainAdjust, offsetAdjust)) return 0;
        if (!parts_.chip.WriteField(kGrayDefaultChannel, page.monoChannel == 0 ? 1 : 0)) return 0;
    }
    if (!DrivePin(parts_.chip, kRX410Pins.setupSelect, 1)) return 0;
    if (type == kImageInfrared) {
        if (!parts_.chip.SetLamp(0, 0)) return 0;
        if (!LoadFrontEnd(parts_.chip, params->InfraredGains(), params->InfraredOffsets(), gainAdjust, offsetAdjust)) return 0;
        if (!DrivePin(parts_.chip, kRX410Pins.infraredLight, 1)) return 0;  // infrared light instead of the lamp
    } else {
        if (!DrivePin(parts_.chip, kRX410Pins.infraredLight, 0)) return 0;
        if (!parts_.chip.SetLamp(0, 1)) return 0;
    }
    if (reverse_ == 1 && !parts_.chip.SetMotorDirection(0)) return 0;
    if (!DrivePin(parts_.chip, kRX410Pins.scanStart, 0)) return 0;
    return parts_.chip.StartScan() ? 1 : 0;
}

bool CHardwareRX410::LoadCalibration(int imageType) {
    // Read while no other process puts a calibration into the data folder.
    const DataFolderHold hold(parts_.folder, kDataFolderWaitMs, "page set-up");
    if (!hold.Held()) return false;
    CScanParams* params = parts_.params;
    if (!params) return true;
    std::size_t n = static_cast<std::uint16_t>(params->GetShadingPixels());
    if (n == 0 || n > kShadingWorkEntries) return true;
    const int code = params->GetResolutionCode();
    const ReferenceWords words = ReferenceNames(imageType);

    // Dark channels 0..2, then white channels 0..2, each n values.
    std::unique_ptr<std::uint16_t[]> levels(new (std::nothrow) std::uint16_t[6 * n]);
    if (!levels) return false;
    char name[64];
    std::snprintf(name, sizeof name, "%s%d.dat", words.dark, code);
    if (!ReadReferenceValues(parts_.folder, name, levels.get(), 3 * n)) return true;
    std::snprintf(name, sizeof name, "%s%d.dat", words.white, code);
    if (!ReadReferenceValues(parts_.folder, name, levels.get() + 3 * n, 3 * n)) return true;
    if (params->GetResolution() > kAveragedSetResolution) {
        // Each shading entry of the page is the pair of sensor pixels it averages.
        const std::size_t pairs = n / 2;
        std::unique_ptr<std::uint16_t[]> averaged(new (std::nothrow) std::uint16_t[6 * pairs]);
        if (!averaged) return false;
        for (std::size_t a = 0; a < 6; ++a) {
            for (std::size_t e = 0; e < pairs; ++e) {
                const std::uint32_t sum = std::uint32_t{levels[a * n + 2 * e]} + levels[a * n + 2 * e + 1];
                averaged[a * pairs + e] = static_cast<std::uint16_t>((sum + 1) / 2);
            }
        }
        levels = std::move(averaged);
        n = pairs;
    }
    const std::uint16_t* l = levels.get();
    return parts_.chip.UploadShading(l, l + n, l + 2 * n, l + 3 * n, l + 4 * n, l + 5 * n, static_cast<std::uint32_t>(n)) != 0;
}

std::int16_t CHardwareRX410::GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) {
    const int type = page.imageType;
    if (type != kImageGray && type != kImageLineArt && type != kImageColour && type != kImageInfrared &&
        type != kImageType65) {
        return 0;
    }
    if (!buffer || lines <= 0 || pixels <= 0) return 0;

    const bool doubled = page.resolution == kHalvedResolution;
    if (doubled) {
        lines >>= 1;
        pixels >>= 1;
    }
    const std::uint64_t rowBytes = BlockRowBytes(type, pixels);
    const std::uint64_t rows = doubled ? 2 * static_cast<std::uint64_t>(lines) : static_cast<std::uint64_t>(lines);
    if (lines <= 0 || rowBytes == 0 || rows > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max())) {
        return 0;
    }
    // The chip delivers lines of the width it was set up for; the caller's row must fit in them.
    const std::uint64_t stride = parts_.chip.State().scan.bytesPerLine;
    const std::uint64_t readBytes = stride * static_cast<std::uint64_t>(lines);
    if (stride < rowBytes || readBytes > std::numeric_limits<std::uint32_t>::max() ||
        readBytes > std::numeric_limits<std::size_t>::max()) {
        return 0;
    }

    std::uint8_t* work = work_.Get(static_cast<std::size_t>(readBytes));
    if (!work) return 0;
    if (!parts_.chip.ReadLines(work, static_cast<std::size_t>(readBytes), static_cast<std::uint32_t>(lines))) return 0;
    if (type == kImageType65) return 0;

    ConvertImageBlock(work, static_cast<std::size_t>(stride), static_cast<std::size_t>(lines),
                      static_cast<std::size_t>(rowBytes), type, doubled, buffer);
    return static_cast<std::int16_t>(rows);
}

}  // namespace n40
