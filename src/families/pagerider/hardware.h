// Hardware control of the "PageRider e3300": one side up to 1200 dpi, 16-bit samples on request,
// four buttons, a motor power output switched on around every move, shading data from the merged
// calibration file.
#pragma once

#include <cstdint>

#include "families/image_block.h"
#include "families/page_setup.h"

namespace n40 {

class CHardwarePageRider : public CPageSetupHardware {
public:
    explicit CHardwarePageRider(ScannerParts& parts);
    ~CHardwarePageRider() override = default;

    int StartScan() override;
    int IsPaperOn() override;
    std::int16_t IsButtonDown() override;
    int FeedPage() override;
    int FeedBack() override;
    int Beeps() override;
    int StopFeed() override;
    int FeedOn() override;
    int FeedOn_S(int ms) override;
    int FeedBack_S(int ms) override;
    int Clean() override;
    int EndScan() override;
    int EndScanPage() override;
    int MoveMotor(int direction, int steps, int fast, float speed) override;
    // The lines exactly as read; -6 when the read fails, -5 for an image type outside the table
    // (unless outputMode is 2, which passes any type).
    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) override;
    std::int16_t GetImageBlockDual(std::uint8_t*, std::uint8_t*, int, const PageRequest&, int) override { return 0; }

    // The references of the image type from the merged calibration file. Not there: the file is
    // missing, not a plain file or not of the size the calibration writes; an upload failed: also a
    // key that cannot be read from the device (the page must not pass for a calibrated one).
    ShadingLoad LoadShading(int imageType);

protected:
    // The page set-up's steps of this board.
    int BoardRegisters(int xResolution) override;
    int BeforeLoadingCalibration() override;

    // The page set-up's loading: shading correction off for the page when nothing was loaded.
    bool LoadCalibration(int imageType) override;

private:
    int MotorPowerOn();
    int MotorPowerOff();
};

}  // namespace n40
