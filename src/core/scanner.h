// The scanner front object behind almost every export.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/scanner_parts.h"
#include "norvex40.h"

namespace n40 {

// The default EEPROM access tag: hosts pass it as the last argument of IO_ReadEEPROMInfo and
// IO_WriteEEPROMInfo. Compared ignoring letter case. NORVEX40_EEPROM_TAG replaces it.
inline constexpr char kDefaultEepromAccessTag[] = "VANTRO-EEPRM";
inline constexpr int kEepromAccessTagLength = 12;
static_assert(sizeof(kDefaultEepromAccessTag) == kEepromAccessTagLength + 1);

// The EEPROM access tag a setting asks for: `setting` when it holds exactly 12 printable ASCII
// characters, else the default (a setting that is not empty and unusable is reported once on
// stderr). Read once per process, by the exports.
void ChooseEepromAccessTag(const std::string& setting, char (&tag)[kEepromAccessTagLength + 1]);

// The object owns nothing: it reaches its collaborators through the open scanner's parts, keeps a
// state value that tells other callers an operation is in progress, and computes the page geometry.
// It is the one place that stores the host's page request: it clamps it into the scan area and hands
// the clamped copy down to the hardware control.
class CScanner {
public:
    // `eepromTag` is the access tag the EEPROM operations accept; it outlives the object.
    CScanner(ScannerParts& parts, const char* eepromTag) : parts_(parts), eepromTag_(eepromTag) {}
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;
    ~CScanner();

    // --- cleaning and calibration
    int Clean();
    int IsCalibrationNeeded();
    int CalibrateScanner(int ignored);

    // --- page scan
    int StartScan();
    int GetPageDimension(PageRequest* request, int* width, int* height);
    int StartScanPage(PageRequest* request, int* width, int* height);
    // The host's request argument is not used: the blocks are those of the page last started.
    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, PageRequest* request, int width, int height);
    std::int16_t GetImageBlockDual(std::uint8_t* front, std::uint8_t* back, int lines, PageRequest* request,
                                   int width, int height);
    void EndScanPage();
    void EndScan();
    // Sets flags only (another thread or a signal handler may call it during a calibration).
    void AbortScan() noexcept;
    void SetFunc(BlockCallback callback);
    void SetDualScan(std::int16_t dual);
    // The composite scans (composite_scans.cpp).
    void Scan_New(int imageType, int resolution, int ignored, int blockLines, BlockCallback callback, int top,
                  int bottom, int left, int right);
    int ScanImage(PageRequest* request, const char* path, int* width, int* height);
    int ScanImageDual(PageRequest* request, const char* frontPath, const char* backPath, int* width, int* height);
    // Where the page in progress lies on its sheet, and how far the scanner has come with it
    // (page_state.cpp); 0 when no page is being scanned.
    int GetPageState(PageState* state);
    // Waits until IsPaperOn answers `present`, polling every 10 ms, at most `milliseconds`; 1 once it
    // does (page_state.cpp).
    int WaitForPaper(bool present, int milliseconds);

    // --- paper
    void FeedOn();
    void FeedOn_S(int amount);
    int FeedPage();
    int FeedBack();
    int FeedBack_S(int amount);
    int StopFeed();
    void ReverseMotor(int value);
    int IsPaperOn();
    // Reached by no export.
    int FeedBack2(int value);
    int IsSecondSensorOn();
    int SetReverse(int value, int ignored);
    int FeedToSecondSensor();

    // --- buttons, beeper, indicators and lights
    int Beeps();
    std::int16_t IsButtonDown();
    void indicatorOn(std::int16_t which);
    void indicatorOff(std::int16_t which);
    int CopyLedOn();
    int CopyLedOff();
    int LightPipeOff();
    int LightPipeOn();
    int ResetHardware();

    // --- identity
    void GetVidPid(std::int16_t* vendorId, std::int16_t* productId);
    int VerifyID(int vendorId, int productId);
    void GetSN(char* serial);
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* text1, char* text2, char* serial,
                       int chipType, const char* tag);
    int WriteEEPROMInfo(int vendorId, int productId, const char* text1, const char* text2, const char* serial,
                        int chipType, const char* tag);

    // --- fixed answers and host tables
    int IsCapableOf(std::int16_t capability);
    std::int16_t GetFilterNames(char* buffer);
    int ResolutionInfo(std::int16_t* first, std::int16_t* second, std::int16_t* third);
    void AdjustChannelValue(std::uint8_t* table, int brightness, int contrast, int gamma, int highlight, int shadow);

    // 0 when idle; other values while an operation is in progress.
    int StateValue() const { return state_; }

    // State values.
    static constexpr int kIdle = 0;
    static constexpr int kScanningPage = 1;
    static constexpr int kCalibrating = 2;
    static constexpr int kMovingPaper = 3;
    static constexpr int kCleaning = 4;
    static constexpr int kBeeping = 5;
    static constexpr int kReadingIdentity = 6;

private:
    // True when the USB device answers IsOpen with non-zero (and there is a hardware control).
    bool DeviceOpen() const;
    CScanHardware* Hardware() const { return parts_.hardware; }
    // The current page request: the scan area's clamped copy of the host's last request; null
    // without a scan area.
    const PageRequest* CurrentRequest() const;
    // Copies `request` into the scan area, which clamps its window, and returns the clamped copy;
    // null without a request or a scan area.
    const PageRequest* ClampRequest(const PageRequest* request);
    // Runs `call` with the paper guard: state 3 around it, but only when the state was idle.
    template <class Call>
    void WithPaperGuard(Call call);

    ScannerParts& parts_;
    const char* eepromTag_;
    // The block scan: 1 while Scan_New may read another block (AbortScan clears it, from any
    // thread), and the callback it hands the blocks to.
    std::atomic<int> scanRunning_{0};
    BlockCallback blockCallback_ = nullptr;
    // Set by AbortScan: the calibration in progress stops at its next pass boundary.
    std::atomic<int> calibrationStop_{0};
    // Lives as long as the object: a block callback that closed or replaced the scanner took it away.
    std::shared_ptr<int> alive_ = std::make_shared<int>(1);

    // The page in progress: rows handed to the host since it started, whether the paper sensor has
    // seen the sheet, the rows down to the sheet's end once the sensor has seen it go (-1 before),
    // and the sensor's readings since then: two without paper make the end sure, two with paper
    // take it back.
    struct PageProgress {
        bool active = false;  // from the page start to EndScanPage or EndScan (StopFeed leaves it)
        long long rowsRead = 0;
        bool paperSeen = false;
        long long sheetEnd = -1;
        int clearReadings = 0;
        int paperReadings = 0;
        bool sheetEndSure = false;
    };
    // Counts the rows a block read handed over.
    std::int16_t CountRows(std::int16_t got);
    // Rows a composite scan may still read of a page of `height` rows of which `delivered` are read:
    // the rest of the page, or of the sheet once its trailing edge is sure to come first (0 or fewer
    // when the scan has read up to it or past).
    int RowsBeforeSheetEnd(int delivered, int height);
    // The composite scans lay a block out as the RX410 family's block read delivers it, its last row
    // first: a design whose blocks come top first has the `count` rows turned round in place, so
    // that its callback blocks and bitmap files show the page upright and in order too.
    void PutLastRowFirst(std::uint8_t* rows, int count, std::int64_t rowLength) const;

    int pageWidth_ = 0;   // from the last GetPageDimension, or accepted by the last StartScanPage
    int pageHeight_ = 0;
    int state_ = 0;
    PageProgress progress_;
};

}  // namespace n40
