// Hardware control of the "RX640" (one side, two sheet sensors, four buttons, serial flash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "chip/motor.h"
#include "families/image_block.h"
#include "families/page_setup.h"
#include "families/rx640/eeprom_access.h"
#include "families/rx640/flash_memory.h"

namespace n40 {

// Where the calibration lives in the flash: the image of the dark and white references from address
// 0, and a 4-byte marker, written only after the whole image was written, that says it is complete.
inline constexpr std::uint32_t kCalibrationImageAddress = 0;
inline constexpr std::uint32_t kCalibrationMarkerAddress = 0x7D000;
inline constexpr std::uint8_t kCalibrationMarker[4] = {0xA8, 0x00, 0x00, 0x00};

// The page set-up is the shared one (families/page_setup.h); its shading data comes from the flash.
class CHardwareRX640 : public CPageSetupHardware {
public:
    explicit CHardwareRX640(ScannerParts& parts);
    ~CHardwareRX640() override = default;

    // Reset request, chip initialisation, port and flash-interface set-up.
    int StartScan() override;

    int IsPaperOn() override;
    int IsSecondSensorOn() override;
    int FeedBack() override;
    int StopFeed() override;
    int FeedOn() override;
    int FeedOn_S(int count) override;
    int FeedBack_S(int count) override;
    void FeedToSecondSensor() override;
    int Clean() override;
    int MoveMotor(int direction, int steps, int fast, float speed) override;
    void SetReverse(int value, int ignored) override;

    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) override;
    int EndScanPage() override;
    int EndScan() override;

    std::int16_t IsButtonDown() override;
    int Beeps() override;
    int IndicatorOn(int which) override;
    int IndicatorOff(int which) override;

    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType) override;
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType) override;

    // Erases the eight 64 KB sectors from `address`, then programs `length` bytes page by page.
    // 0, with no request sent, for a null buffer, a negative address or length, or a range the
    // erase does not cover or the flash does not hold; 0 when an erase or a program request fails.
    int WriteFlash(const std::uint8_t* data, int address, int length) override;
    // Reads `length` bytes in blocks of 256; 0 (nothing sent) for the same bad arguments.
    int ReadFlash(std::uint8_t* buffer, int address, int length) override;
    // Programs without erasing / reads in one go; the same argument checks.
    int WriteFlashBlock(const std::uint8_t* data, int address, int length) override;
    int ReadFlashBlock(std::uint8_t* buffer, int address, int length) override;

    // True when the flash holds a complete calibration image (its marker is in place).
    bool CalibrationImagePresent();

protected:
    // The page set-up's steps of this board.
    void BeginSetUp() override;
    int AfterScanSetup() override;
    int BoardRegisters(int xResolution) override;
    int SwitchLight(int imageType, int lamp, int gainAdjust, int offsetAdjust) override;
    void BeforeStart() override;

    // The page set-up's calibration loading: the references of the image type from the flash image.
    // A page for which they cannot be loaded is scanned with the shading correction off, never with
    // whatever the shading memory held before.
    bool LoadCalibration(int imageType) override;
    // Loads the dark and white references of an image type from the calibration image into the
    // shading memory. kNotLoaded when the flash holds no complete image for it (nothing is
    // uploaded), kFailed when the references were there but could not be uploaded.
    enum class Load { kLoaded, kNotLoaded, kFailed };
    Load LoadFlashCalibration(int imageType);
    // Programs `length` bytes from `address`, never across a 256-byte page.
    int ProgramPages(const std::uint8_t* data, std::uint32_t address, std::uint32_t length);

    std::unique_ptr<CEepromAccess> eeprom_;
    std::unique_ptr<CMotorDriver> motor_;
    std::unique_ptr<CFlashMemory> flash_;
    WorkBuffer work_;  // the block read's, kept between blocks
};

}  // namespace n40
