// The hardware control interface: one object per open scanner, between the model-independent callers
// (front object, scan engines) and the chip.
#pragma once

#include <cstdint>
#include <span>

#include "chip/chip.h"
#include "engine/scanner_parts.h"
#include "families/scan_params.h"
#include "norvex40.h"

namespace n40 {

// What a board has no part for: the operation did nothing (no request) and reports 0, which never
// stands for work done.
inline constexpr int kNoSuchPart = 0;

// Every family implements the operations of the first groups (pure virtual); the board parts only
// some families have answer kNoSuchPart unless a family overrides them. Results are 1 for done, 0
// (or a negative code where said) for failed, unless an operation says otherwise.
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
    virtual int StartScan() = 0;
    // The chip's soft reset alone (every board's; virtual for the recording stand-in of the tests).
    virtual int ResetHardware() { return parts_.chip.SoftReset(); }
    // 1 when the last chip initialisation succeeded.
    int IsReady() const { return ready_; }

    // --- paper path ------------------------------------------------------------------------------
    // 1 while the paper sensor sees a sheet.
    virtual int IsPaperOn() = 0;
    // Drives the sheet back out through the entry.
    virtual int FeedBack() = 0;
    virtual int StopFeed() = 0;
    // Draws a sheet in.
    virtual int FeedOn() = 0;
    // Moves the sheet forward for `amount` (a duration in ms, also the step count, or on some
    // families a step count).
    virtual int FeedOn_S(int amount) = 0;
    // The cleaning sheet's run.
    virtual int Clean() = 0;
    // Runs the motor: `direction` 1 forward, 0 backward, `steps` steps, `fast` the fast-feed bit,
    // `speed` in pulses per second. Returns once the motor runs.
    virtual int MoveMotor(int direction, int steps, int fast, float speed) = 0;
    // Ejects the sheet forward; kNoSuchPart on a board whose sheets leave through the entry.
    virtual int FeedPage() { return kNoSuchPart; }
    // Moves the sheet back for `amount` (as FeedOn_S).
    virtual int FeedBack_S(int /*amount*/) { return kNoSuchPart; }
    // The second sheet sensor of a board that has one.
    virtual int IsSecondSensorOn() { return kNoSuchPart; }
    virtual void FeedToSecondSensor() {}
    // The Norvex40's timed move back (`ms` milliseconds).
    virtual int FeedBack2(int /*ms*/) { return kNoSuchPart; }
    // The reverse flag becomes 1 when `value` is 0, else 0; the next page set-up turns the motor
    // back. A board whose set-up never turns it ignores it.
    virtual void ReverseMotor(int /*value*/) {}
    // The RX640's reverse flag as its host sets it.
    virtual void SetReverse(int /*value*/, int /*ignored*/) {}

    // --- page scan -------------------------------------------------------------------------------
    // Programs and starts the scan of `page`, the clamped current page request the front object
    // hands down; `pixels` and `lines` are read, not written. `calibration` 1 for a calibration
    // strip.
    virtual int StartScanPage(const PageRequest& page, int* pixels, int* lines, int calibration) = 0;
    // Reads `lines` lines of `pixels` pixels of the page set up for `page` and converts them into
    // `buffer`; the number of rows delivered, or 0 / a negative code on failure.
    virtual std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest& page, int pixels) = 0;
    // As GetImageBlock, one buffer per side, on a board that scans both.
    virtual std::int16_t GetImageBlockDual(std::uint8_t* /*front*/, std::uint8_t* /*back*/, int /*lines*/,
                                           const PageRequest& /*page*/, int /*pixels*/) {
        return kNoSuchPart;
    }
    virtual int EndScanPage() = 0;
    virtual int EndScan() = 0;
    // 1: the next page set-up switches the lamp on; 0: it keeps the lamp off (dark references).
    void SetLampOn(int value) { lampOn_ = value; }
    int IsLampOn() const { return lampOn_; }

    // --- buttons, beeper, indicators and lights --------------------------------------------------
    // A small code per button, 0 when none is pressed.
    virtual std::int16_t IsButtonDown() = 0;
    virtual int Beeps() { return kNoSuchPart; }
    virtual int IndicatorOn(int /*which*/) { return kNoSuchPart; }
    virtual int IndicatorOff(int /*which*/) { return kNoSuchPart; }
    virtual int LightPipeOn() { return kNoSuchPart; }
    virtual int LightPipeOff() { return kNoSuchPart; }
    virtual int CopyLedOn() { return kNoSuchPart; }
    virtual int CopyLedOff() { return kNoSuchPart; }
    virtual int AuxOutputOn() { return kNoSuchPart; }
    virtual int AuxOutputOff() { return kNoSuchPart; }

    // --- identity block and device flash ---------------------------------------------------------
    // The EEPROM information block through the chip (families/eeprom_block.h); the RX640 reaches
    // it through its own companion.
    virtual int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                const char* serial, int chipType);
    virtual int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                               char* serial, int chipType);
    // `length` bytes at byte `address` of the device flash, on a board that has one.
    virtual int WriteFlash(const std::uint8_t* /*data*/, int /*address*/, int /*length*/) { return kNoSuchPart; }
    virtual int ReadFlash(std::uint8_t* /*buffer*/, int /*address*/, int /*length*/) { return kNoSuchPart; }
    virtual int WriteFlashBlock(const std::uint8_t* /*data*/, int /*address*/, int /*length*/) { return kNoSuchPart; }
    virtual int ReadFlashBlock(std::uint8_t* /*buffer*/, int /*address*/, int /*length*/) { return kNoSuchPart; }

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
