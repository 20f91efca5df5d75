// The controller chip of an open scanner: register access against a shadow of every value written,
// chip start-up, the analog front end, motor slopes and moves, the scan set-up, the image data path
// and the shading upload, over one USB channel. The definitions live beside their subject:
// registers.cpp, chip_init.cpp, motor.cpp, scan_setup.cpp, data_path.cpp, shading.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/chip_state.h"
#include "chip/register_map.h"
#include "usb/usb_channel.h"

namespace n40 {

// One entry of a register list: address (16-bit little-endian), value, one ignored byte.
struct RegisterListEntry {
    std::uint16_t address;
    std::uint8_t value;
    std::uint8_t unused;
};
static_assert(sizeof(RegisterListEntry) == 4);

struct ScanSetupRecord;

class Chip {
public:
    // The chip behind `channel`; `state` is what the library knows of it (the shadow, the tables
    // written, the scan in progress) and outlives a selection of the scanner.
    Chip(UsbChannel& channel, ChipState& state) : channel_(channel), state_(state) {}
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    UsbChannel& Channel() { return channel_; }
    ChipState& State() { return state_; }
    const ChipState& State() const { return state_; }

    // --- registers: every write lands in the shadow first
    int WriteRegister(std::uint16_t reg, std::uint8_t value);
    // Bits shift..shift+count-1 of `reg` <- value, the other bits from the shadow.
    int WriteBits(std::uint16_t reg, int shift, int count, std::uint32_t value);
    int WriteField(RegisterField field, std::uint32_t value) {
        return WriteBits(field.reg, field.shift, field.count, value);
    }
    int WriteRegister16(std::uint8_t reg, std::uint16_t value);
    int WriteRegister24(std::uint8_t reg, std::uint32_t value);
    int WriteRegisterList(const RegisterListEntry* entries, std::uint32_t byteCount);
    int ReadRegister(std::uint16_t reg, std::uint8_t* out);
    int ReadRegister16(std::uint16_t reg, std::uint16_t* out);
    int ReadRegister32(std::uint16_t reg, std::uint32_t* out);
    // What was last written, for the steps that compute from values already written.
    std::uint8_t Shadow(std::uint16_t reg) const { return state_.shadow[reg & 0x1FF]; }
    std::uint16_t Shadow16(std::uint16_t reg) const {
        return static_cast<std::uint16_t>((Shadow(reg) << 8) | Shadow(static_cast<std::uint16_t>(reg + 1)));
    }

    // --- start-up, clocks, memory, shading layout and the analog front end (chip_init.cpp)
    int SoftReset();
    int InitChip();
    int WriteFrontEnd(std::uint8_t reg, std::uint16_t value);
    int SetFrontEndGain(int g0, int g1, int g2);
    int SetFrontEndOffset(int o0, int o1, int o2);
    int SelectFrontEndTimingA();
    int SelectFrontEndTimingB();
    int SetShadingLayout();
    int SetShadingLayoutDual();
    int SetSystemClock(int mhz);
    int SetMemoryClock(int mhz);
    int SetPixelTiming(int clocksPerPixel);
    int SetMemoryType(int sizeCode, int type);
    int SetDefaultControl();
    // Sends the front-end mode set of an averaging value (1, 2 or 4); 0 for any other value.
    int WriteFrontEndModeSet(int averaging);

    // --- motor slopes, moves, the paper sensor and the lamp (motor.cpp)
    int SetTimeMultiplier(int m);
    int SetScanStepType(int t);
    int SetFastStepType(int t);
    int SetMotorDriveCodes(int a, int b, int c, int d);
    int LoadScanTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength);
    int LoadFastTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength);
    int SetFeedSteps(std::uint32_t steps);
    int SetFeedToStart(int baseSteps);
    int SetMotorEnable(int on);
    int SetMotorDirection(int forward);
    // The fast-feed bit of the motor control.
    int SetFastFeed(int on);
    int StartMotor();
    int WaitMotorStop();
    int ReadPaperSensor(int* out);
    int WaitPaperOut();
    int SetLamp(int select, int on);
    // The bit the hardware families set around their sheet moves.
    int SetSheetMove(int on);

    // --- scan set-up (scan_setup.cpp): one record becomes the register programming of the next scan
    int SetupScan(const ScanSetupRecord* record);
    int SetBufferLayout();
    // Hardware shading on or off; with shading on and the 16384 gain unit also its gain-unit bit.
    int SetShadingCorrection(int on);

    // --- image data path (data_path.cpp)
    int StartScan();
    // Bytes of one line as the chip delivers it now: bytesPerLine, twice that while the second
    // sensor is on, whose lines carry both sides.
    std::uint32_t DeliveredLineBytes() const;
    // Reads lineCount lines of DeliveredLineBytes() bytes into `buffer`, which holds `capacity`
    // bytes; a block that does not fit there is refused before anything is read. A transfer
    // completed short is followed by reads of the remainder while time is left. 0 when the lines
    // did not all arrive (the missing bytes read 0). Two-sided lines are passed on as delivered.
    int ReadLines(std::uint8_t* buffer, std::size_t capacity, std::uint32_t lineCount);
    int EndScan();
    int SetScanEnable(int on);
    // Polls the status until the scan has finished or image data is waiting (60 s limit per phase).
    int WaitForData();

    // --- shading upload (shading.cpp)
    int UploadShading(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                      const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                      std::uint32_t pixels);
    int UploadShadingPlanar(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                            const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                            std::uint32_t pixels, int ignored, int layoutType);

private:
    UsbChannel& channel_;
    ChipState& state_;
};

}  // namespace n40
