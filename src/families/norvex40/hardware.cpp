// Hardware control of the two-sided "Norvex40".
#include "families/norvex40/hardware.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/motor.h"
#include "chip/register_map.h"
#include "chip/registers.h"
#include "engine/calibration_folder.h"
#include "engine/data_folder.h"
#include "engine/failure_reason.h"
#include "engine/reference_files.h"
#include "engine/scanner_parts.h"
#include "families/dual_block.h"
#include "families/eeprom_block.h"
#include "families/image_block.h"
#include "families/motor_ramps.h"
#include "families/norvex40/pins.h"
#include "families/scan_params.h"
#include "families/two_sided_paper.h"
#include "imaging/image_transforms.h"
#include "platform/platform.h"

namespace n40 {

namespace {

// Drives the two-sided board: start-up, paper movement, output pins, image blocks and shading
// references. The constructor hands the family's data to the shared page set-up, which comes back
// to this class through LoadCalibration, BoardRegisters and AfterMotorDirection. While a page
// runs, GetImageBlock or GetImageBlockDual fetches its lines, both using work_ as their buffer;
// EndScanPage then stops the scan and takes the page outputs back. FeedPage and FeedBack start a
// long move, poll the paper sensor and end through StopFeed.
constexpr int kHalvedResolution = 1200;
// The poll counts limit how long a feed waits for the sheet to leave the sensor: 60 x 300 ms is 18
// seconds forward, 30 x 300 ms is 9 seconds back.
constexpr int kFeedPagePolls = 60;
constexpr int kFeedBackPolls = 30;
constexpr std::uint32_t kFeedPollMs = 300;
// The low nibble of register 0x5F, set to 2 when the board starts; its meaning is not known.
constexpr RegisterField kStartUpNibble{0x5F, 0, 4};
constexpr std::uint32_t kStartUpNibbleValue = 2;

void Sleep(std::uint32_t ms) { platform::SystemClock().Sleep(ms); }


// The family's data of the shared page set-up.
// Norvex40: two sides only (a set-up without the dual-scan flag programs everything but the start).
constexpr PageSetupFamily kPageSetupNorvex40{
    .name = "Norvex40",
    .usesDualScan = true,
    .wideShadingAbove = 0x7FFF,
    .select = ResolutionSelect::k300Or600,
    .position = kNorvex40Position,
    .startPixelOnPages = true,
    .startPixelOnStrips = false,
    .startLineOnPages = false,
    .halves1200 = true,
    .sixteenBitOutput = false,
    .lineArtAsGrayTwoSided = true,
    .gray = {300, 300},
    .grayExposureVariant = {300, 300},
    .colour = {200, 200},
    .infrared = {300, 250},
    .averaging = {2, 1, 1},
    .monoChannelSelects = false,
    .adjustment = Adjustment::kDirect,
    .gammaOffsets = GammaOffsets::kKept,
    .gammaVariant = GammaVariant::k2,
    .grayMixNeedsMonoChannel0 = false,
    .maxXResolution = 600,
    .sides = SideRegisters::kTwoSidedOnly,
    .lineArtThresholdOneSided = false,
};

}  // namespace

// A constructor cannot return a failure, so the outcome of the start-up is left in ready_.
CHardwareNorvex40::CHardwareNorvex40(ScannerParts& parts) : CPageSetupHardware(kPageSetupNorvex40, parts) {
    ready_ = 0;
    reverse_ = 0;
    StartScan();
}

int CHardwareNorvex40::StartScan() {
    // The reset comes before the initialisation, and the pins are set up only on a chip that
    // answered: after a failure ready_ is 0 and no pin has been touched.
    parts_.chip.SoftReset();
    ready_ = parts_.chip.InitChip();
    if (!ready_) return 0;
    reverse_ = 0;
    SetPinDirection(parts_.chip, kNorvex40Pins.button.pin, PinDirection::kInput);
    WritePin(parts_.chip, kNorvex40Pins.auxOutput, 0);
    SetPinDirection(parts_.chip, kNorvex40Pins.copyLed, PinDirection::kOutput);
    parts_.chip.WriteField(kStartUpNibble, kStartUpNibbleValue);
    return 1;
}

// The ramp climbs from 10 to 1810 pulses per second in steps of 40. FeedOn goes past this method
// because it needs the shorter feed-in ramp.
int CHardwareNorvex40::MoveMotor(int direction, int steps, int fast, float speed) {
    return MoveMotorWithRamp(kLongRamp, kLongRampStepType, direction, steps, fast, speed);
}

// This board's sensor reads 1 while paper covers it.
int CHardwareNorvex40::IsPaperOn() {
    int level = 0;
    // A failed read counts as paper present, so a feed loop keeps polling up to its limit instead
    // of taking the sheet for gone.
    if (!parts_.chip.ReadPaperSensor(&level)) return 1;
    return level == 0 ? 0 : 1;
}

std::int16_t CHardwareNorvex40::IsButtonDown() {
    std::uint8_t level = 0;
    if (!parts_.chip.ReadRegister(kNorvex40Pins.button.pin.port, &level)) return 0;
    // The button is active at 0: with its bit at 0 the result is the code 2, otherwise 0, the same
    // as after a failed read.
    return PinActive(kNorvex40Pins.button.pin, level) ? kNorvex40Pins.button.code : 0;
}

int CHardwareNorvex40::FeedPage() {
    // The move is started and left running; StopFeed ends it, whether the sheet has left or the
    // polls have run out. The result is StopFeed's, so it does not tell whether the sheet came
    // out.
    MoveMotor(1, 100000, 1, 600.0f);
    for (int i = 0; i < kFeedPagePolls; ++i) {
        if (!IsPaperOn()) {
            // The motor runs on for a moment to carry the trailing edge clear of the sensor. With
            // no sheet in the path the first poll already ends here.
            Sleep(400);
            break;
        }
        Sleep(kFeedPollMs);
    }
    return StopFeed();
}

int CHardwareNorvex40::FeedBack() {
    parts_.chip.SetSheetMove(1);
    MoveMotor(0, 100000, 1, 600.0f);
    for (int i = 0; i < kFeedBackPolls; ++i) {
        if (!IsPaperOn()) {
            Sleep(1000);
            break;
        }
        Sleep(kFeedPollMs);
    }
    // The result is kept so that the sheet-move state, set before the motor started, is cleared
    // only after the stop and whatever its outcome.
    const int stopped = StopFeed();
    parts_.chip.SetSheetMove(0);
    return stopped;
}

int CHardwareNorvex40::StopFeed() { return StopFeedTwoSided(parts_.chip); }

// A move of fixed length, 240 steps, which ends by itself: there is no sensor polling, only the
// wait for the motor. Returns 0 if the move could not be started.
int CHardwareNorvex40::FeedOn() {
    if (!MoveMotorWithRamp(kFeedInRamp, kFeedInRampStepType, 1, 240, 1, 180.0f)) return 0;
    return parts_.chip.WaitMotorStop();
}

int CHardwareNorvex40::FeedOn_S(int ms) { return TimedFeedTwoSided(parts_.chip, *this, 1, ms); }

int CHardwareNorvex40::FeedBack_S(int ms) { return TimedFeedTwoSided(parts_.chip, *this, 0, ms); }

int CHardwareNorvex40::Clean() { return CleanTwoSided(*this, 1200); }

int CHardwareNorvex40::EndScan() { return parts_.chip.SetLamp(0, 0); }

int CHardwareNorvex40::EndScanPage() {
    parts_.chip.EndScan();
    // The motor comes to rest before the pins change. They are taken back even if the wait failed,
    // and only the wait's result is returned.
    const int stopped = parts_.chip.WaitMotorStop();
    // The page-active pin goes back to 0 and the auxiliary output off.
    WritePin(parts_.chip, kNorvex40Pins.pageActiveFunction, 0);
    DrivePin(parts_.chip, kNorvex40Pins.pageActive, 0);
    AuxOutputOff();
    return stopped;
}

int CHardwareNorvex40::CopyLedOn() { return WritePin(parts_.chip, kNorvex40Pins.copyLed, 1); }
int CHardwareNorvex40::CopyLedOff() { return WritePin(parts_.chip, kNorvex40Pins.copyLed, 0); }
int CHardwareNorvex40::AuxOutputOn() { return WritePin(parts_.chip, kNorvex40Pins.auxOutput, 1); }
int CHardwareNorvex40::AuxOutputOff() { return WritePin(parts_.chip, kNorvex40Pins.auxOutput, 0); }

// Returns the number of lines put into `buffer`, or 0 for arguments that do not fit the page, -5
// for an unknown image type, -2 without memory and -6 after a failed read.
std::int16_t CHardwareNorvex40::GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) {
    const int type = page.imageType;
    if (type != kImageGray && type != kImageLineArt && type != kImageColour && type != kImageInfrared) return -5;
    if (!buffer) return 0;
    const bool doubled = page.resolution == kHalvedResolution;
    // A request for 64 lines of 2000 pixels reads 32 lines of 1000. An odd count loses its last
    // line: 65 also reads 32 and returns 64.
    if (doubled) {
        lines >>= 1;
        pixels >>= 1;
    }
    const std::uint64_t rowBytes = BlockRowBytes(type, pixels);
    // The result is 16 bits wide and a doubled block returns twice `lines`, so 16383 is the most
    // that passes here; the limit holds for undoubled blocks as well.
    if (lines <= 0 || rowBytes == 0 || 2 * lines > std::numeric_limits<std::int16_t>::max()) return 0;
    // The lines are passed on as the chip delivers them (both sides in one), so the caller's row must
    // be exactly the delivered line: a narrower one would be written past, a wider one read past.
    const std::uint64_t stride = parts_.chip.DeliveredLineBytes();
    const std::uint64_t readBytes = stride * static_cast<std::uint64_t>(lines);
    if (stride == 0 || stride != rowBytes || readBytes > std::numeric_limits<std::uint32_t>::max()) return 0;
    const auto count = static_cast<std::uint32_t>(lines);
    if (!doubled) return parts_.chip.ReadLines(buffer, static_cast<std::size_t>(readBytes), count) ? static_cast<std::int16_t>(lines) : -6;
    std::uint8_t* work = work_.Get(static_cast<std::size_t>(readBytes));
    if (!work) return -2;
    if (!parts_.chip.ReadLines(work, static_cast<std::size_t>(readBytes), count)) return -6;
    const int bits = type == kImageColour ? 24 : type == kImageLineArt ? 1 : 8;
    EnlargeTwice(work, buffer, 2 * pixels, 2 * lines, bits);
    return static_cast<std::int16_t>(2 * lines);
}

std::int16_t CHardwareNorvex40::GetImageBlockDual(std::uint8_t* first, std::uint8_t* second, int lines,
                                                  const PageRequest& page, int pixels) {
    // A size of 0 ends the call before anything is read from the chip.
    const std::uint64_t bytes = DualBlockWorkBytes(parts_.chip, lines, page, pixels);
    if (bytes == 0) return 0;
    const auto size = static_cast<std::size_t>(bytes);
    return ReadDualBlock(parts_.chip, first, second, lines, page, pixels, kDualStyle, work_.Get(size), size);
}

bool CHardwareNorvex40::LoadCalibration(int imageType) {
    // Read while no other process puts a calibration into the data folder.
    const DataFolderHold hold(parts_.folder, kDataFolderWaitMs, "page set-up");
    // The hold lasts until the return, so it covers reading both files and the upload. Without it
    // the result is false, as after a failed upload, and not the uncorrected page that missing
    // files give.
    return hold.Held() && UseShading(LoadReferences(imageType));
}

CHardwareNorvex40::ShadingLoad CHardwareNorvex40::LoadReferences(int imageType) {
    CScanParams* params = parts_.params;
    if (!params) return ShadingLoad::kNotThere;
    const int shading = params->GetShadingPixels();
    if (shading <= 0 || static_cast<std::size_t>(shading) > kShadingWorkEntries / 3) return ShadingLoad::kNotThere;
    const std::size_t n = static_cast<std::size_t>(shading);
    const bool gray = imageType == kImageGray || imageType == kImageLineArt;
    const int code = params->GetResolutionCode();

    // At 600 dpi N is 1440, which makes 17,280 values; each array takes 2880 of them and the white
    // ones start at 8640.
    std::vector<std::uint16_t> v(12 * n);  // dark 0..2, white 0..2; 2N values each
    std::uint16_t* a[6];
    for (int i = 0; i < 6; ++i) a[i] = v.data() + static_cast<std::size_t>(i) * 2 * n;
    // The word and the resolution code make the file name: "PixOffDual" with code 6 gives
    // "PixOffDual6.dat". A colour file is read in one go through out[0] and fills out[1] and
    // out[2] only because the arrays lie one behind the other in `v`.
    const auto load = [&](const char* word, std::uint16_t* const* out) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d.dat", word, code);
        // Gray: the first array serves all three channels.
        if (!ReadReferenceValues(parts_.folder, name, out[0], gray ? 2 * n : 6 * n)) return false;
        for (int c = 1; c < 3; ++c) {
            // 4N bytes are the 2N 16-bit values of one array.
            if (gray) std::memcpy(out[c], out[0], 4 * n);
        }
        return true;
    };
    // Both files are read before anything is uploaded, so a missing one leaves the shading memory
    // as it was.
    if (!load(gray ? "PixOffTrueGrayDual" : "PixOffDual", a)) return ShadingLoad::kNotThere;
    if (!load(gray ? "PixGanTrueGrayDual" : "PixGanDual", a + 3)) return ShadingLoad::kNotThere;
    return parts_.chip.UploadShadingPlanar(a[0], a[1], a[2], a[3], a[4], a[5], static_cast<std::uint32_t>(n),
                                   params->GetStartPixel(), imageType)
               ? ShadingLoad::kLoaded
               : ShadingLoad::kUploadFailed;
}

// --- the page set-up's steps ----------------------------------------------------------------------

// The sensor's resolution pin: 0 up to 300 dpi, 1 above.
int CHardwareNorvex40::BoardRegisters(int xResolution) {
    return OutputLevel(parts_.chip, kNorvex40Pins.resolutionSelect, xResolution <= 300 ? 0 : 1);
}

// The scan-start pin, the auxiliary output and the page-active pin; then the refusal of a one-sided
// set-up, which this board cannot scan: everything but the start is programmed.
int CHardwareNorvex40::AfterMotorDirection() {
    if (!OutputLevel(parts_.chip, kNorvex40Pins.scanStart, 0)) return 0;
    AuxOutputOn();
    if (!WritePin(parts_.chip, kNorvex40Pins.pageActiveFunction, 0) ||
        !OutputLevel(parts_.chip, kNorvex40Pins.pageActive, 1)) {
        return 0;
    }
    // Checked last, with the outputs already set; EndScanPage is what takes them back.
    if (parts_.settings.dualScan != 1) return Failed("the scanner scans both sides only (IO_SetDualScan(1))");
    return 1;
}

}  // namespace n40
