// CScanner: the front object's operations, except the two composite scans (composite_scans.cpp).
#include "core/scanner.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/model_profile.h"
#include "engine/calibration_run.h"
#include "engine/failure_reason.h"
#include "engine/reference_check.h"
#include "engine/scanner_parts.h"
#include "families/scan_area.h"
#include "families/scan_engine.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "platform/platform.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

// -7 as the 16-bit results carry it (0xFFF9).
constexpr std::int16_t kClosed16 = -7;

// The calibration file whose presence and size tell whether the scanner has been calibrated.
constexpr char kCalibrationFileName[] = "PixOff3.dat";
constexpr long kCalibrationFileMinimumSize = 100;

// The capability codes the host may ask about with IsCapableOf.
constexpr std::int16_t kCapabilities[] = {1000, 1001, 1005, 1101};

// Written from the start of the buffer after 100 zero bytes, each name with its zero byte.
constexpr const char* kFilterNames[] = {"Descreen", "Sharpen", "Blur"};
constexpr std::size_t kFilterNamesBufferSize = 100;

// What ResolutionInfo reports, in argument order.
constexpr std::int16_t kResolutionInfo[] = {9600, 100, 50};

// Work buffers for the identity reads: the EEPROM texts are at most 46 characters.
constexpr std::size_t kIdentityTextSize = 47;

// Page sizes that StartScanPage accepts from the caller; others are replaced by the page fields.
constexpr int kMinPageSize = 2;
constexpr int kMaxPageWidth = 21600;
constexpr int kMaxPageHeight = 31200;

// Gamma is given in tenths; the tone table has no meaningful exponent for 0 or below, so such a
// gamma is taken as 1.0 (10 tenths), which leaves the tone curve straight.
constexpr int kNeutralGamma = 10;

// Raises a positive value to the next multiple of `step`; values of 0 or below stay as they are.
int RoundUpPositive(int value, int step) {
    if (value <= 0) return value;
    return static_cast<int>((static_cast<long long>(value) + step - 1) / step * step);
}

bool PrintableTag(const std::string& text) {
    if (text.size() != static_cast<std::size_t>(kEepromAccessTagLength)) return false;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

}  // namespace

void ChooseEepromAccessTag(const std::string& setting, char (&tag)[kEepromAccessTagLength + 1]) {
    if (!setting.empty() && PrintableTag(setting)) {
        std::memcpy(tag, setting.c_str(), kEepromAccessTagLength + 1);
        return;
    }
    if (!setting.empty()) {
        std::fprintf(stderr,
                     "norvex40: NORVEX40_EEPROM_TAG ignored: it must hold exactly %d printable ASCII characters\n",
                     kEepromAccessTagLength);
    }
    std::memcpy(tag, kDefaultEepromAccessTag, sizeof(kDefaultEepromAccessTag));
}

CScanner::~CScanner() = default;

bool CScanner::DeviceOpen() const { return parts_.device && parts_.device->IsOpen() != 0 && Hardware(); }

const PageRequest* CScanner::CurrentRequest() const { return parts_.scanArea ? parts_.scanArea->Request() : nullptr; }

const PageRequest* CScanner::ClampRequest(const PageRequest* request) {
    if (!request || !parts_.scanArea) return nullptr;
    parts_.scanArea->SetRequest(request);
    return parts_.scanArea->Request();
}

template <class Call>
void CScanner::WithPaperGuard(Call call) {
    // A paper move made from inside another operation keeps that operation's state.
    if (state_ != kIdle) {
        call();
        return;
    }
    state_ = kMovingPaper;
    call();
    state_ = kIdle;
}

// --- cleaning and calibration ---------------------------------------------------------------------

int CScanner::Clean() {
    if (!DeviceOpen()) return 0;
    state_ = kCleaning;
    Hardware()->Clean();
    FeedBack();
    state_ = kIdle;
    return 1;
}

namespace {

// A reference set that is present but that a scan could not load (a link in its place, references
// cut short) means calibration is needed as much as a missing one; the debugger output says why.
int ReferenceSetUnusable(ScannerParts& parts, const char* marker) {
    std::string why;
    if (ReferenceSetUsable(parts, marker, kCalibrationFileMinimumSize, &why)) return 0;
    const std::string line = "IO_IsCalibrationNeeded: calibration needed: " + why + "\n";
    platform::CurrentServices().notices->DebugOutput(line.c_str());
    return 1;
}

}  // namespace

int CScanner::IsCalibrationNeeded() {
    // A model whose finished calibration is not a reference pair (a flash image, a merged file)
    // answers for itself.
    if (parts_.engine) {
        const int needed = parts_.engine->CalibrationNeeded();
        if (needed == 0 || needed == 1) return needed;
    }
    char name[kMaxPath];
    // A data folder too long for the name counts as no calibration file.
    const char* marker = parts_.engine ? parts_.engine->CalibrationMarkerFile() : kCalibrationFileName;
    if (!parts_.folder.FileName(marker, name)) return 1;
    std::FILE* file = std::fopen(name, "r+b");
    if (!file) return 1;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    if (size < kCalibrationFileMinimumSize) return 1;
    return ReferenceSetUnusable(parts_, marker);
}

int CScanner::CalibrateScanner(int) {
    if (!DeviceOpen()) return 0;
    state_ = kCalibrating;
    // Idle again however the calibration ends, also when it throws.
    const std::unique_ptr<int, void (*)(int*)> idle(&state_, [](int* state) { *state = kIdle; });
    CalibrationRun run(parts_, calibrationStop_);
    const int result = parts_.engine ? parts_.engine->Calibrate() : 0;
    if (result == 1) ClearFailureReason();  // what a step reported on the way is no failure of it
    if (result != 1) {
        // The calibration's reason, with what a layer below reported (a page set-up that refused a
        // strip) after it.
        std::string why = run.Reason();
        const std::string below = FailureReason();
        if (why.empty()) why = below.empty() ? "the calibration failed" : below;
        else if (!below.empty()) why += ": " + below;
        ClearFailureReason();
        ReportFailure(why);
    }
    return result;
}

// --- page scan ------------------------------------------------------------------------------------

int CScanner::StartScan() {
    if (!DeviceOpen()) return -7;
    const int started = Hardware()->StartScan();
    if (started != 1) ReportFailure("the scanner's chip did not start up");
    return started;
}

int CScanner::GetPageDimension(PageRequest* request, int* width, int* height) {
    if (!DeviceOpen()) return 0;
    if (!request || !width || !height) return 0;
    const PageRequest* clamped = ClampRequest(request);
    if (!clamped) return 0;
    const PageRequest& page = *clamped;
    // The set for the page's resolution is selected here, before any family sees the page. A family
    // may then select the set it really scans with (the RX410 scans every page with its 300-dpi set and
    // doubles a 600-dpi page); a model without a 300-dpi set ("Business Card") keeps this selection.
    if (CScanParams* params = parts_.params) {
        if (page.resolution > 300) {
            params->Select600();
        } else {
            params->Select300();
        }
    }
    // Every field is 16-bit, so the products fit an int.
    int w = page.resolution * (page.right - page.left) / 100;
    const int h = page.resolution * (page.bottom - page.top) / 100;
    // Line art is delivered in whole 32-pixel units, every other type in whole 4-pixel units.
    w = RoundUpPositive(w, page.imageType == 2 ? 32 : 4);
    *width = w;
    *height = h;
    pageWidth_ = w;
    pageHeight_ = h;
    return (w > 0 && h > 0) ? 1 : 0;
}

int CScanner::StartScanPage(PageRequest* request, int* width, int* height) {
    if (!DeviceOpen()) return 0;
    if (!request || !width || !height) return 0;
    state_ = kScanningPage;
    const PageRequest* page = ClampRequest(request);
    if (!page) return 0;
    if (*width < kMinPageSize || *width > kMaxPageWidth) *width = pageWidth_;
    if (*height < kMinPageSize || *height > kMaxPageHeight) *height = pageHeight_;
    // The set-up gets an even width; the caller's variable keeps its own value.
    int localWidth = RoundUpPositive(*width, 2);
    int localHeight = *height;
    pageWidth_ = localWidth;
    pageHeight_ = localHeight;
    progress_ = PageProgress{};
    const int started = Hardware()->StartScanPage(*page, &localWidth, &localHeight, 0);
    if (!started) ReportFailure("the scanner did not start the page");  // unless the set-up said why
    progress_.active = started != 0;
    return started;
}

std::int16_t CScanner::CountRows(std::int16_t got) {
    if (got > 0) progress_.rowsRead += got;
    return got;
}

// The blocks are read as the current page request (the one last clamped) says, whatever request
// the host passes along.
std::int16_t CScanner::GetImageBlock(std::uint8_t* buffer, int lines, PageRequest*, int width, int) {
    if (!DeviceOpen()) return kClosed16;
    const PageRequest* page = CurrentRequest();
    if (!buffer || !page) return 0;
    return CountRows(Hardware()->GetImageBlock(buffer, lines, *page, width));
}

std::int16_t CScanner::GetImageBlockDual(std::uint8_t* front, std::uint8_t* back, int lines, PageRequest*,
                                         int width, int) {
    if (!DeviceOpen()) return kClosed16;
    const PageRequest* page = CurrentRequest();
    if (!front || !back || !page) return 0;
    return CountRows(Hardware()->GetImageBlockDual(front, back, lines, *page, width));
}

void CScanner::EndScanPage() {
    if (!DeviceOpen()) return;
    Hardware()->EndScanPage();
    state_ = kIdle;
    progress_.active = false;
}

void CScanner::EndScan() {
    if (!DeviceOpen()) return;
    Hardware()->EndScan();
    state_ = kIdle;
    progress_.active = false;
}

// --- paper ----------------------------------------------------------------------------------------

void CScanner::FeedOn() {
    if (!DeviceOpen()) return;
    WithPaperGuard([this] { Hardware()->FeedOn(); });
}

void CScanner::FeedOn_S(int amount) {
    if (!DeviceOpen()) return;
    WithPaperGuard([this, amount] { Hardware()->FeedOn_S(amount); });
}

int CScanner::FeedPage() {
    if (!DeviceOpen()) return 0;
    WithPaperGuard([this] { Hardware()->FeedPage(); });
    return 1;
}

int CScanner::FeedBack() {
    if (!DeviceOpen()) return 0;
    WithPaperGuard([this] { Hardware()->FeedBack(); });
    return 1;
}

int CScanner::FeedBack_S(int amount) {
    if (!DeviceOpen()) return 0;
    WithPaperGuard([this, amount] { Hardware()->FeedBack_S(amount); });
    return 1;
}

int CScanner::StopFeed() {
    if (!DeviceOpen()) return 0;
    Hardware()->StopFeed();
    state_ = kIdle;
    return 1;
}

void CScanner::ReverseMotor(int value) {
    if (!DeviceOpen()) return;
    Hardware()->ReverseMotor(value);
}

int CScanner::IsPaperOn() {
    if (!DeviceOpen()) return 0;
    return Hardware()->IsPaperOn();
}

int CScanner::FeedBack2(int value) {
    if (!DeviceOpen()) return 0;
    return Hardware()->FeedBack2(value);
}

int CScanner::IsSecondSensorOn() {
    if (!DeviceOpen()) return 0;
    return Hardware()->IsSecondSensorOn();
}

// The hardware's SetReverse gives no result; 1 says the call was made.
int CScanner::SetReverse(int value, int ignored) {
    if (!DeviceOpen()) return 0;
    Hardware()->SetReverse(value, ignored);
    return 1;
}

int CScanner::FeedToSecondSensor() {
    if (!DeviceOpen()) return 0;
    WithPaperGuard([this] { Hardware()->FeedToSecondSensor(); });
    return 1;
}

// --- buttons, beeper, indicators ------------------------------------------------------------------

int CScanner::Beeps() {
    if (!DeviceOpen()) return 0;
    state_ = kBeeping;
    Hardware()->Beeps();
    state_ = kIdle;
    return 1;
}

std::int16_t CScanner::IsButtonDown() {
    if (!DeviceOpen()) return kClosed16;
    return Hardware()->IsButtonDown();
}

void CScanner::indicatorOn(std::int16_t which) {
    if (!DeviceOpen()) return;
    Hardware()->IndicatorOn(which);
}

void CScanner::indicatorOff(std::int16_t which) {
    if (!DeviceOpen()) return;
    Hardware()->IndicatorOff(which);
}

int CScanner::CopyLedOn() {
    if (!DeviceOpen()) return 0;
    return Hardware()->CopyLedOn();
}

int CScanner::CopyLedOff() {
    if (!DeviceOpen()) return 0;
    return Hardware()->CopyLedOff();
}

int CScanner::LightPipeOff() {
    if (!DeviceOpen()) return 0;
    Hardware()->LightPipeOff();
    return 1;
}

int CScanner::LightPipeOn() {
    if (!DeviceOpen()) return 0;
    Hardware()->LightPipeOn();
    return 1;
}

int CScanner::ResetHardware() { return Hardware() ? Hardware()->ResetHardware() : 0; }

// --- identity -------------------------------------------------------------------------------------

void CScanner::GetVidPid(std::int16_t* vendorId, std::int16_t* productId) {
    if (!DeviceOpen() || !vendorId || !productId) return;
    state_ = kReadingIdentity;
    char textA[kIdentityTextSize] = {};
    char textB[kIdentityTextSize] = {};
    char serial[kIdentityTextSize] = {};
    Hardware()->ReadEEPROMInfo(vendorId, productId, serial, textA, textB, 1);
    state_ = kIdle;
}

void CScanner::GetSN(char* serial) {
    if (!DeviceOpen() || !serial) return;
    state_ = kReadingIdentity;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;
    char textA[kIdentityTextSize] = {};
    char textB[kIdentityTextSize] = {};
    Hardware()->ReadEEPROMInfo(&vendorId, &productId, textA, textB, serial, 1);
    state_ = kIdle;
}

int CScanner::VerifyID(int vendorId, int productId) {
    return (static_cast<std::uint16_t>(vendorId) == kProductVendorId &&
            static_cast<std::uint16_t>(productId) == kProductId)
               ? 1
               : 0;
}

int CScanner::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* text1, char* text2,
                             char* serial, int chipType, const char* tag) {
    if (!platform::EqualNoCase(tag, eepromTag_)) return 0;
    if (!vendorId || !productId || !text1 || !text2 || !serial || !Hardware()) return 0;
    return Hardware()->ReadEEPROMInfo(vendorId, productId, text1, text2, serial, chipType);
}

int CScanner::WriteEEPROMInfo(int vendorId, int productId, const char* text1, const char* text2,
                              const char* serial, int chipType, const char* tag) {
    if (!platform::EqualNoCase(tag, eepromTag_)) return 0;
    if (!text1 || !text2 || !serial || !Hardware()) return 0;
    return Hardware()->WriteEEPROMInfo(vendorId, productId, text1, text2, serial, chipType);
}

// --- fixed answers and host tables ----------------------------------------------------------------

int CScanner::IsCapableOf(std::int16_t capability) {
    for (const std::int16_t known : kCapabilities) {
        if (capability == known) return 1;
    }
    return 0;
}

std::int16_t CScanner::GetFilterNames(char* buffer) {
    if (!buffer) return 0;
    std::memset(buffer, 0, kFilterNamesBufferSize);
    char* out = buffer;
    for (const char* name : kFilterNames) {
        const std::size_t length = std::strlen(name) + 1;
        std::memcpy(out, name, length);
        out += length;
    }
    return 1;
}

int CScanner::ResolutionInfo(std::int16_t* first, std::int16_t* second, std::int16_t* third) {
    if (!first || !second || !third) return 0;
    *first = kResolutionInfo[0];
    *second = kResolutionInfo[1];
    *third = kResolutionInfo[2];
    return 1;
}

void CScanner::AdjustChannelValue(std::uint8_t* table, int brightness, int contrast, int gamma, int highlight,
                                  int shadow) {
    if (!table) return;
    auto low16 = [](int v) { return static_cast<int>(static_cast<std::int16_t>(v)); };
    auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    const int b = clamp(low16(brightness), -100, 100);
    const int c = clamp(low16(contrast), -100, 100);
    int g = low16(gamma);
    if (g <= 0) g = kNeutralGamma;
    int high = clamp(low16(highlight), 1, 255);
    const int low = clamp(low16(shadow), 0, 254);
    // An inverted range maps through the narrowest one above the shadow.
    if (low >= high) high = low + 1;

    const int offset = 31 * b / 100;
    const double exponent = 10.0 / g;
    for (int i = 0; i < 256; ++i) {
        int v = static_cast<int>(std::pow(i * (1.0 / 255), exponent) * 255 + 0.5) + offset;
        if (v < 0) {
            v = 0;
        } else if (v > 255) {
            v = 255;
        } else {
            v += v * c / 400;
            if (v > 255) {
                v = 255;
            } else if (v <= 0) {
                v = 0;
            }
        }
        v = clamp(v, low, high);
        table[i] = static_cast<std::uint8_t>((v - low) * 255 / (high - low));
    }
}

// --- settings -------------------------------------------------------------------------------------

void CScanner::AbortScan() noexcept {
    scanRunning_ = 0;
    // A calibration in progress stops at its next pass boundary.
    calibrationStop_.store(1);
}

void CScanner::SetFunc(BlockCallback callback) { blockCallback_ = callback; }

void CScanner::SetDualScan(std::int16_t dual) { parts_.settings.dualScan = dual; }

int CScanner::ScanImageDual(PageRequest*, const char*, const char*, int*, int*) { return 0; }

}  // namespace n40
