// The hardware control interface: one object per open scanner, between the model-independent callers
// (front object, scan engines) and the chip.
#pragma once

#include <cstdint>
#include <span>

#include "chip/chip.h"
#include "norvex40.h"
#include "families/scan_params.h"
#include "session/scanner_parts.h"

namespace n40 {

// A family overrides what its board does; what it does not override gets the base behaviour below.
// An operation whose behaviour is to do nothing returns 0 (no caller reads it). An operation that
// stands for work on the device (a page set-up, a motor move, a flash or EEPROM write) fails with 0
// in the base, so a family that lacks it never reports work that did not happen.
class CScanHardware {
public:
    // Works with the open scanner's other parts (its chip, parameter set, scan area, data folder and
    // the host's settings), which outlive it.
    explicit CScanHardware(ScannerParts& parts) : parts_(parts) {}
    CScanHardware(const CScanHardware&) = delete;
    CScanHardware& operator=(const CScanHardware&) = delete;
    virtual ~CScanHardware() = default;

    // --- chip ------------------------------------------------------------------------------------
    // Re-initialisation: soft reset, chip initialisation, the family's port set-up.
    virtual int StartScan() { return 0; }
    virtual int ResetHardware() { return 0; }
    // 1 when the last chip initialisation succeeded.
    int IsReady() const { return ready_; }

    // --- paper path ------------------------------------------------------------------------------
    virtual int IsPaperOn() { return 0; }
    virtual int IsSecondSensorOn() { return 0; }
    virtual int FeedPage() { return 0; }
    virtual int FeedBack() { return 0; }
    virtual int FeedBack2(int) { return 0; }
    virtual int StopFeed() { return 0; }
    virtual int FeedOn() { return 0; }
    // The amount is a duration in ms (also the step count) or, on some families, a step count.
    virtual int FeedOn_S(int) { return 0; }
    virtual int FeedBack_S(int) { return 0; }
    virtual void FeedToSecondSensor() {}
    virtual int Clean() { return 0; }
    // direction 1 forward, 0 backward; speed in pulses per second. Returns once the motor runs.
    virtual int MoveMotor(int, int, int, float) { return 0; }
    // The reverse flag becomes 1 when value is 0, else 0; the next page set-up turns the motor back.
    virtual void ReverseMotor(int) {}
    virtual void SetReverse(int, int) {}

    // --- page scan -------------------------------------------------------------------------------
    // Programs and starts the scan of `page`, the clamped current page request the front object
    // hands down; pixels and lines are read, not written. calibration 1 for a calibration strip.
    virtual int StartScanPage(const PageRequest&, int*, int*, int) { return 0; }
    // Reads `lines` lines of `pixels` pixels of the page set up for `page` and converts them into
    // `buffer`; the number of rows delivered, or 0 / a negative code on failure.
    virtual std::int16_t GetImageBlock(std::uint8_t*, int, const PageRequest&, int) { return 0; }
    // As GetImageBlock, one buffer per side.
    virtual std::int16_t GetImageBlockDual(std::uint8_t*, std::uint8_t*, int, const PageRequest&, int) { return 0; }
    virtual int EndScanPage() { return 0; }
    virtual int EndScan() { return 0; }
    // 1: the next page set-up switches the lamp on; 0: it keeps the lamp off (dark references).
    void SetLampOn(int value) { lampOn_ = value; }
    int IsLampOn() const { return lampOn_; }

    // --- buttons, beeper, indicators and lights --------------------------------------------------
    // A small code per button, 0 when none is pressed.
    virtual std::int16_t IsButtonDown() { return 0; }
    virtual int Beeps() { return 0; }
    virtual int IndicatorOn(int) { return 0; }
    virtual int IndicatorOff(int) { return 0; }
    virtual int LightPipeOn() { return 0; }
    virtual int LightPipeOff() { return 0; }
    virtual int CopyLedOn() { return 0; }
    virtual int CopyLedOff() { return 0; }
    virtual int AuxOutputOn() { return 0; }
    virtual int AuxOutputOff() { return 0; }

    // --- identity block and device flash ---------------------------------------------------------
    virtual int WriteEEPROMInfo(int, int, const char*, const char*, const char*, int) { return 0; }
    virtual int ReadEEPROMInfo(std::int16_t*, std::int16_t*, char*, char*, char*, int) { return 0; }
    // Byte address and byte count in the device flash.
    virtual int WriteFlash(const std::uint8_t*, int, int) { return 0; }
    virtual int ReadFlash(std::uint8_t*, int, int) { return 0; }
    virtual int WriteFlashBlock(const std::uint8_t*, int, int) { return 0; }
    virtual int ReadFlashBlock(std::uint8_t*, int, int) { return 0; }

protected:
    // The motor move shared by the families: multiplier 1, fast and scanning slopes from `ramp`,
    // direction, fast-feed bit, step count, enable, start. Returns 1 once the motor runs; 0 at the
    // first failing step (a speed above the ramp's last entry fails before the motor starts).
    int MoveMotorWithRamp(std::span<const float> ramp, int stepType, int direction, int steps, int fast,
                                 float speed);

    ScannerParts& parts_;
    int ready_ = 0;   // 1 when the last chip initialisation succeeded
    int lampOn_ = 1;  // 1 = the next page set-up switches the lamp on
};

// The front end's gains and offsets of one light set, each adjusted by 16-bit sums and clamped; 0 at
// the first failure.
int LoadFrontEnd(Chip& chip, const FrontEndTriple& gains, const FrontEndTriple& offsets, int gainAdjust,
                 int offsetAdjust);

// The page set-ups' answer to a window without pixels or lines: 0, with the reason kept for the host.
int NothingToScan(int pixels, int lines, int resolution);

}  // namespace n40
