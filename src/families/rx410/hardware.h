// Hardware control of the RX410 models and "Business Card".
#pragma once

#include <cstddef>
#include <memory>

#include "families/image_block.h"
#include "families/model_table.h"
#include "families/scan_hardware.h"

namespace n40 {

// One side; a 600-dpi page is scanned at 300 dpi and doubled in both directions while its blocks
// are read. A sheet is drawn in by a short infrared scan.
class CHardwareRX410 : public CScanHardware {
public:
    // Initialises the chip; when that succeeds all port 0x31 pins become inputs and their level is
    // kept as the button baseline.
    explicit CHardwareRX410(ScannerParts& parts);
    ~CHardwareRX410() override;

    int IsPaperOn() override;
    std::int16_t IsButtonDown() override;
    int FeedPage() override;
    int FeedBack() override;
    int Beeps() override;
    int StopFeed() override;
    int FeedOn() override;
    int FeedOn_S(int amount) override;
    int Clean() override;
    int EndScan() override;
    int EndScanPage() override;
    // Re-initialisation; leaves the ready flag alone.
    int StartScan() override;
    void ReverseMotor(int value) override;
    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) override;
    // Scans a 600-dpi page at 300 dpi; the calibration argument is ignored.
    int StartScanPage(const PageRequest& page, int* pixels, int* lines, int calibration) override;
    int MoveMotor(int direction, int steps, int fast, float speed) override;

protected:
    // Loads the dark and white references of an image type from the reference files into the
    // shading memory; a missing or short file leaves the shading memory as it was. Every page
    // averages two sensor pixels: references of a set above 300 dpi, measured pixel by pixel (the
    // card scanner's one set is of 600 dpi), are averaged in pairs the same way first. False when the
    // references were there but could not be read into memory or uploaded.
    bool LoadCalibration(int imageType);

    std::uint8_t buttonBaseline_ = 0;
    int reverse_ = 0;
    WorkBuffer work_;  // the block read's, kept between blocks
};

}  // namespace n40
