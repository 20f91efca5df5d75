// The hardware control interface: one object per open scanner, between the model-independent callers
// (front object, scan engines) and the chip.
#pragma once

#include <cstdint>
#include <span>

#include "norvex40.h"

namespace n40 {

// The 49 virtual operations in slot order. The base behaviour is what a family that does not override
// an operation gets; an operation whose behaviour is to do nothing returns 0 (no caller reads it).
class CScanHardware {
public:
    CScanHardware() = default;
    CScanHardware(const CScanHardware&) = delete;
    CScanHardware& operator=(const CScanHardware&) = delete;

    virtual int Reserved0() { return 0; }
    virtual void Reserved1() {}
    virtual void Reserved2(int) {}
    virtual int IsPaperOn() { return 0; }
    virtual int IsSecondSensorOn() { return 0; }
    virtual int Reserved5() { return 0; }
    virtual std::int16_t IsButtonDown() { return 0; }
    virtual int FeedPage() { return 0; }
    virtual int FeedBack() { return 0; }
    virtual int Reserved9() { return 0; }
    virtual int Beeps() { return 0; }
    virtual int StopFeed() { return 0; }
    virtual int FeedOn() { return 0; }
    virtual int FeedOn_S(int) { return 0; }
    virtual int FeedBack_S(int) { return 0; }
    virtual int Clean() { return 0; }
    virtual int EndScan() { return 0; }
    virtual int EndScanPage() { return 0; }
    virtual void Reserved18(int) {}
    virtual int StartScan() { return 0; }
    virtual int Reserved20() { return 0; }
    virtual void ReverseMotor(int) {}
    virtual std::int16_t GetImageBlock(std::uint8_t*, int, int, int, int, int) { return 0; }
    virtual std::int16_t GetImageBlockDual(std::uint8_t*, std::uint8_t*, int, int, int, int, int) { return 0; }
    virtual int IndicatorOn(int) { return 0; }
    virtual int IndicatorOff(int) { return 0; }
    virtual int LightPipeOn() { return 0; }
    virtual int LightPipeOff() { return 0; }
    virtual void SetLampOn(int value) { lampOn_ = value; }
    virtual int IsLampOn() { return lampOn_; }
    virtual void Reserved30() {}
    virtual int StartScanPage(PageRequest*, int*, int*, int) { return 1; }
    virtual ~CScanHardware() = default;
    virtual int WriteEEPROMInfo(int, int, const char*, const char*, const char*, int) { return 0; }
    virtual int ReadEEPROMInfo(std::int16_t*, std::int16_t*, char*, char*, char*, int) { return 0; }
    virtual int ResetHardware() { return 0; }
    virtual int MoveMotor(int, int, int, float) { return 1; }
    virtual int IsReady() { return ready_; }
    virtual int CopyLedOn() { return 0; }
    virtual int CopyLedOff() { return 0; }
    virtual int AuxOutputOn() { return 0; }
    virtual int AuxOutputOff() { return 0; }
    virtual int FeedBack2(int) { return 0; }
    virtual void SetReverse(int, int) {}
    virtual void FeedToSecondSensor() {}
    virtual int WriteFlash(const std::uint8_t*, int, int) { return 0; }
    virtual int ReadFlash(std::uint8_t*, int, int) { return 0; }
    virtual int WriteFlashBlock(const std::uint8_t*, int, int) { return 0; }
    virtual int ReadFlashBlock(std::uint8_t*, int, int) { return 0; }

protected:
    // The motor move shared by the families: multiplier 1, fast and scanning slopes from `ramp`,
    // direction, fast-feed bit, step count, enable, start. Returns 1 once the motor runs; 0 at the
    // first failing step (a speed above the ramp's last entry fails before the motor starts).
    static int MoveMotorWithRamp(std::span<const float> ramp, int stepType, int direction, int steps, int fast,
                                 float speed);

    int ready_ = 0;   // 1 when the last chip initialisation succeeded
    int lampOn_ = 1;  // 1 = the next page set-up switches the lamp on
};

}  // namespace n40
