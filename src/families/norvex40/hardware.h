// Hardware control of the two-sided "Norvex40".
#pragma once

#include <cstddef>
#include <memory>

#include "families/dual_block.h"
#include "families/image_block.h"
#include "families/page_setup.h"

namespace n40 {

// Scans both sides only; a 1200-dpi page is scanned at 600 dpi and doubled while it is read. One
// button, a copy LED, an auxiliary output that is on while a page is scanned; no beeper.
class CHardwareNorvex40 : public CPageSetupHardware {
public:
    // Two-sided lines: the side at the even bytes is the front (mirrored back), colour pixels take the
    // planes last to first, and line art stays the 8-bit gray it was scanned as.
    static constexpr DualBlockStyle kDualStyle{.frontAtEven = true, .planesReversed = true, .thresholdLineArt = false};

    explicit CHardwareNorvex40(ScannerParts& parts);
    ~CHardwareNorvex40() override = default;

    int StartScan() override;
    int IsPaperOn() override;
    std::int16_t IsButtonDown() override;
    int FeedPage() override;
    int FeedBack() override;
    int FeedBack2(int) override { return 0; }
    int StopFeed() override;
    int FeedOn() override;
    int FeedOn_S(int ms) override;
    int FeedBack_S(int ms) override;
    int Clean() override;
    int EndScan() override;
    int EndScanPage() override;
    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) override;
    // first: the front (even bytes, mirrored back), second: the back (odd bytes, as delivered).
    std::int16_t GetImageBlockDual(std::uint8_t* first, std::uint8_t* second, int lines, const PageRequest& page,
                                   int pixels) override;
    int CopyLedOn() override;
    int CopyLedOff() override;
    int AuxOutputOn() override;
    int AuxOutputOff() override;
    int MoveMotor(int direction, int steps, int fast, float speed) override;

    // Loads the two-sided dark and white references of `imageType` into the shading memory (not there:
    // missing or short files).
    ShadingLoad LoadReferences(int imageType);
    // The page set-up's loading: shading correction off for the page when nothing was loaded; false
    // when the upload failed (the shading memory holds part of the references: the page would come out
    // wrongly shaded, so it does not start).
    bool LoadCalibration(int imageType) override;

protected:
    // The page set-up's steps of this board.
    int BoardRegisters(int xResolution) override;
    int AfterMotorDirection() override;


    WorkBuffer work_;  // the block read's, kept between blocks
};

}  // namespace n40
