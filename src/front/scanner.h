// The scanner front object behind almost every export.
#pragma once

#include <cstdint>

#include "norvex40.h"

namespace n40 {

// The default EEPROM access tag: hosts pass it as the last argument of IO_ReadEEPROMInfo and
// IO_WriteEEPROMInfo. Compared ignoring letter case. NORVEX40_EEPROM_TAG replaces it.
inline constexpr char kDefaultEepromAccessTag[] = "VANTRO-EEPRM";
inline constexpr int kEepromAccessTagLength = 12;
static_assert(sizeof(kDefaultEepromAccessTag) == kEepromAccessTagLength + 1);

// Process-wide values of the front object: the block scan's running flag and callback, and the
// EEPROM access tag in force (read from its setting on first use).
struct FrontValues {
    int scanRunning = 0;                  // 1 while Scan_New may read another block; AbortScan clears it
    BlockCallback blockCallback = nullptr;
    bool tagRead = false;
    char eepromTag[kEepromAccessTagLength + 1] = {};
};

extern FrontValues g_front;

// Back to the values of a freshly loaded library (the tag setting is read again on next use).
void ResetFrontValues();

// The EEPROM access tag in force: NORVEX40_EEPROM_TAG when it holds exactly 12 printable ASCII
// characters, else the default (an unusable setting is reported once on stderr).
const char* EepromAccessTag();

// Virtual operations in slot order. The object owns nothing: it reaches its collaborators through the
// global slots, keeps a state value that tells other callers an operation is in progress, and
// computes the page geometry.
class CScanner {
public:
    CScanner() = default;
    CScanner(const CScanner&) = delete;
    CScanner& operator=(const CScanner&) = delete;
    virtual ~CScanner();
    virtual int Clean();
    virtual int IsCalibrationNeeded();
    virtual int CalibrateScanner(int ignored);
    virtual int StartScan();
    virtual void FeedOn();
    virtual void FeedOn_S(int amount);
    virtual int GetPageDimension(PageRequest* request, int* width, int* height);
    virtual int StartScanPage(PageRequest* request, int* width, int* height);
    virtual std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, PageRequest* request, int width, int height);
    virtual std::int16_t GetImageBlockDual(std::uint8_t* front, std::uint8_t* back, int lines, PageRequest* request,
                                           int width, int height);
    virtual int FeedPage();
    virtual void EndScanPage();
    virtual void EndScan();
    virtual int FeedBack();
    virtual int FeedBack_S(int amount);
    virtual int Beeps();
    virtual std::int16_t IsButtonDown();
    virtual int StopFeed();
    virtual void GetVidPid(std::int16_t* vendorId, std::int16_t* productId);
    virtual int VerifyID(int vendorId, int productId);
    virtual void GetSN(char* serial);
    virtual int ResetHardware();
    virtual int IsCapableOf(std::int16_t capability);
    virtual std::int16_t GetFilterNames(char* buffer);
    virtual int ResolutionInfo(std::int16_t* first, std::int16_t* second, std::int16_t* third);
    virtual void AdjustChannelValue(std::uint8_t* table, int brightness, int contrast, int gamma, int highlight,
                                    int shadow);
    virtual void AbortScan();
    virtual void SetFunc(BlockCallback callback);
    virtual void Scan_New(int imageType, int resolution, int ignored, int blockLines, BlockCallback callback, int top,
                          int bottom, int left, int right);
    virtual int ScanImage(PageRequest* request, const char* path, int* width, int* height);
    virtual int ScanImageDual(PageRequest* request, const char* frontPath, const char* backPath, int* width,
                              int* height);
    virtual int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* text1, char* text2,
                               char* serial, int chipType, const char* tag);
    virtual int WriteEEPROMInfo(int vendorId, int productId, const char* text1, const char* text2,
                                const char* serial, int chipType, const char* tag);
    virtual void ReverseMotor(int value);
    virtual int IsPaperOn();
    virtual void SetDualScan(std::int16_t dual);
    virtual void indicatorOn(std::int16_t which);
    virtual void indicatorOff(std::int16_t which);
    virtual int CopyLedOn();
    virtual int CopyLedOff();
    virtual int FeedBack2(int value);
    virtual int LightPipeOff();
    virtual int LightPipeOn();
    virtual int IsSecondSensorOn();
    virtual int SetReverse(int value, int ignored);
    virtual int FeedToSecondSensor();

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

protected:
    // True when the USB device in the device slot answers IsOpen with non-zero.
    static bool DeviceOpen();
    // Runs `call` with the paper guard: state 3 around it, but only when the state was idle.
    template <class Call>
    void WithPaperGuard(Call call);

    int pageWidth_ = 0;   // from the last GetPageDimension, or accepted by the last StartScanPage
    int pageHeight_ = 0;
    int state_ = 0;
};

}  // namespace n40
