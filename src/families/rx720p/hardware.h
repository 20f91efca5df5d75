// Hardware control of the "RX720P" (one and two sides, indicators, light pipe).
#pragma once

#include <cstddef>
#include <memory>

#include "families/dual_block.h"
#include "families/image_block.h"
#include "families/page_setup.h"
#include "platform/platform.h"

namespace n40 {

// One or both sides of a sheet (two-sided while the dual-scan flag is 1); a 1200-dpi page is scanned
// at 600 dpi and doubled while its blocks are read.
class CHardwareRX720P : public CPageSetupHardware {
public:
    // Two-sided lines: side A (even bytes) is the back, as delivered; side B the front, mirrored back;
    // line art is thresholded.
    static constexpr DualBlockStyle kDualStyle{.frontAtEven = false, .planesReversed = false, .thresholdLineArt = true};

    // Creates the named mutex "LightPipeMutex" (never owned or waited on, so another process holding
    // it cannot block this one; the posix stand-in is an object of this process that carries the
    // name); only when that succeeds is the chip initialised, so a failed creation leaves the ready
    // flag 0.
    explicit CHardwareRX720P(ScannerParts& parts);
    ~CHardwareRX720P() override;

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
    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) override;
    // first: the front (mirrored side B), second: the back (side A as delivered).
    std::int16_t GetImageBlockDual(std::uint8_t* first, std::uint8_t* second, int lines, const PageRequest& page,
                                   int pixels) override;
    // 0 or 1; any other value answers value - 1 and writes nothing.
    int IndicatorOn(int which) override;
    int IndicatorOff(int which) override;
    int LightPipeOn() override;
    int LightPipeOff() override;
    int MoveMotor(int direction, int steps, int fast, float speed) override;

    // Loads the shading data of `imageType` (one or two sides) from the merged calibration file. Not
    // there: a missing file, or a section that the file does not hold completely; an upload failed:
    // also a key that cannot be read from the device.
    ShadingLoad LoadShading(int imageType, bool twoSided);
    // The page set-up's loading: one or two sides as the dual-scan flag says; shading correction off
    // for the page when nothing was loaded; false when the upload failed (the page does not start).
    bool LoadCalibration(int imageType) override;

    bool HoldsLightPipeMutex() const { return lightPipeMutex_ != nullptr; }

protected:
    // The page set-up's steps of this board.
    void BeginSetUp() override;
    int AfterScanSetup() override;
    int BoardRegisters(int xResolution) override;
    int SwitchLight(int imageType, int lamp, int gainAdjust, int offsetAdjust) override;
    int AfterMotorDirection() override;


    struct CloseMutex {
        void operator()(platform::NamedMutex* mutex) const { platform::CloseNamedMutex(mutex); }
    };
    // Owned, so that a constructor that fails after creating it does not leave it behind.
    std::unique_ptr<platform::NamedMutex, CloseMutex> lightPipeMutex_;
    WorkBuffer work_;  // the block read's, kept between blocks
};

}  // namespace n40
