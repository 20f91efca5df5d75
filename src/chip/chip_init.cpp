// Chip initialisation, clocks, memory type, shading layout and the analog front end.
#include "chip/chip.h"

#include "chip/chip_init_tables.h"
#include "chip/registers.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// Turns clock, memory, shading and front-end choices into register writes, plus requests on the
// USB channel for the clocks. InitChip runs the whole sequence, from the default register table to
// the shading layout. The timing variants overwrite entries of the front-end table kept in the
// chip's state, so a later InitChip sends the variant chosen last. Results are 1 for success and 0
// for failure.
constexpr int kSystemClockMhz = 24;
constexpr int kMemoryClockMhz = 24;
constexpr int kClocksPerPixel = 8;
constexpr int kMemorySizeCode = 2;
constexpr int kMemoryType = 1;
constexpr std::uint32_t kOpticalResolution = 600;
constexpr std::uint32_t kShadingGainUnit = 16384;

// The clock request's index selects the clock it sets.
constexpr std::uint16_t kClockIndexSystem = 0x10;
constexpr std::uint16_t kClockIndexMemory = 0x13;

// Clock frequencies and their codes for register 0x0B bits 5-7 and for the clock request.
struct ClockCode {
    int mhz;
    std::uint8_t registerCode;
    std::uint8_t requestCode;
};
constexpr std::array<ClockCode, 6> kClockCodes = {{
    {24, 0, 0x0A}, {30, 1, 0x0B}, {40, 2, 0x0C}, {48, 3, 0x0D}, {60, 4, 0x0E}, {80, 5, 0x0F},
}};

// Matches the frequency exactly, without rounding to a neighbour; null tells the caller to form
// its own fallback code.
const ClockCode* FindClock(int mhz) {
    for (const ClockCode& c : kClockCodes) {
        if (c.mhz == mhz) return &c;
    }
    return nullptr;
}

int SendClockRequest(Chip& chip, std::uint16_t index, std::uint8_t code) { return chip.Channel().WriteRegisters(kReqClock, index, 1, &code); }

// Maps averaging 1, 2, 4 to sets 0, 1, 2; -1 keeps other values from indexing the array.
int ModeSetIndex(int averaging) {
    switch (averaging) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        default: return -1;
    }
}

// Patches the variant into the stored tables first, then sends the whole front-end table from
// there, so state and chip agree on the entries the variant leaves alone. All three mode sets
// become the same one, so the averaging value 2 sent at the end stands for any of them.
int SelectTiming(Chip& chip, const FrontEndTimingVariant& v) {
    for (const RegisterListEntry& r : v.registers) chip.WriteRegister(r.address, r.value);
    for (std::size_t i = 0; i < v.entryCount; ++i) chip.State().frontEndTable[v.firstEntry + i] = v.entries[i];
    for (auto& set : chip.State().frontEndModeSets) set = v.modeSet;

    for (const FrontEndPair& p : chip.State().frontEndTable) {
        if (!chip.WriteFrontEnd(p.reg, p.value)) return 0;
    }
    if (!chip.WriteFrontEnd(0x00, 0x00)) return 0;
    return chip.WriteFrontEndModeSet(2);
}

int ApplyShadingLayout(Chip& chip, float k) {
    // The cast drops the fraction before the shift. For k = 0.017361112, 600 * k is 10.4, cut to
    // 10, and 10 >> 2 is 2, so b = 3, end = 36 and the starts are 10, 13 and 16. The dual layout
    // gets 31 >> 2 = 7, so b = 8, end = 96 and starts 10, 18 and 26.
    const std::uint32_t b = (static_cast<std::uint32_t>(static_cast<long double>(600) * k) >> 2) + 1;
    chip.State().shadingLayout.end = 12 * b;
    const std::uint8_t starts[3] = {10, static_cast<std::uint8_t>(10 + b), static_cast<std::uint8_t>(10 + 2 * b)};
    // A start that did not reach the chip would have it read its shading from where the upload did
    // not put it: the layout fails.
    int written = 1;
    for (int i = 0; i < 3; ++i) {
        if (!chip.WriteRegister(static_cast<std::uint16_t>(kRegShadingStart + i), starts[i])) written = 0;
        // The upload address follows from the same start value: 10 gives 0x800A << 13 =
        // 0x10014000.
        chip.State().shadingLayout.channelAddress[i] = (static_cast<std::uint32_t>(starts[i]) + 0x8000u) << 13;
    }
    return written;
}

}  // namespace

int Chip::SoftReset() { return WriteRegister(kRegSoftReset, kTriggerValue); }

// The address goes ahead of the two value bytes in one list; 0x0123 is sent as 0x01, then 0x23.
int Chip::WriteFrontEnd(std::uint8_t reg, std::uint16_t value) {
    const RegisterListEntry list[3] = {
        {kRegFrontEndAddress, reg, 0},
        {kRegFrontEndHigh, static_cast<std::uint8_t>(value >> 8), 0},
        {kRegFrontEndLow, static_cast<std::uint8_t>(value & 0xFF), 0},
    };
    return WriteRegisterList(list, sizeof list);
}

int Chip::WriteFrontEndModeSet(int averaging) {
    const int set = ModeSetIndex(averaging);
    if (set < 0) return 0;
    for (const FrontEndPair& p : state_.frontEndModeSets[set]) {
        if (!WriteFrontEnd(p.reg, p.value)) return 0;
    }
    return 1;
}

int Chip::SetFrontEndGain(int g0, int g1, int g2) {
    const int values[3] = {g0, g1, g2};
    for (int i = 0; i < 3; ++i) {
        // Only the low byte of a gain is sent, so 256 becomes 0. A failure leaves the channels
        // before it already changed.
        if (!WriteFrontEnd(static_cast<std::uint8_t>(kFrontEndGain0 + i), static_cast<std::uint8_t>(values[i]))) {
            return 0;
        }
    }
    return 1;
}

int Chip::SetFrontEndOffset(int o0, int o1, int o2) {
    const int values[3] = {o0, o1, o2};
    for (int i = 0; i < 3; ++i) {
        if (!WriteFrontEnd(static_cast<std::uint8_t>(kFrontEndOffset0 + i), static_cast<std::uint8_t>(values[i]))) {
            return 0;
        }
    }
    return 1;
}

int Chip::SelectFrontEndTimingA() { return SelectTiming(*this, kFrontEndTimingA); }
int Chip::SelectFrontEndTimingB() { return SelectTiming(*this, kFrontEndTimingB); }

int Chip::SetShadingLayout() { return ApplyShadingLayout(*this, 0.017361112f); }
int Chip::SetShadingLayoutDual() { return ApplyShadingLayout(*this, 0.052083332f); }

int Chip::SetSystemClock(int mhz) {
    // Uses the clocksPerPixel stored at this moment; a later change of it counts only at the next
    // call. 8 clocks at 24 MHz give a third of a microsecond.
    state_.chip.pixelPeriod = static_cast<float>(state_.chip.clocksPerPixel) / static_cast<float>(mhz);
    const ClockCode* c = FindClock(mhz);
    const std::uint8_t field = c ? c->registerCode : 1;
    // The low five bits come from the shadow because the register is shared. An unlisted frequency
    // is not refused but takes register code 1, the one for 30 MHz.
    const std::uint8_t reg0b =
        static_cast<std::uint8_t>((Shadow(kRegMemoryAndClock) & 0x1F) | (field << kSystemClockShift));
    if (!WriteRegister(kRegMemoryAndClock, reg0b)) return 0;
    const std::uint8_t code = c ? c->requestCode : static_cast<std::uint8_t>(reg0b | 0x0B);
    return SendClockRequest(*this, kClockIndexSystem, code);
}

int Chip::SetMemoryClock(int mhz) {
    const ClockCode* c = FindClock(mhz);
    const std::uint8_t code = c ? c->requestCode : static_cast<std::uint8_t>((mhz & 0xFF) | 0x0B);
    return SendClockRequest(*this, kClockIndexMemory, code);
}

// Programs the chip only; the caller stores clocksPerPixel. Values other than 8, 12 and 16 take
// code 6.
int Chip::SetPixelTiming(int clocksPerPixel) {
    if (!WriteField(kSixteenClockPixels, clocksPerPixel == 16 ? 1 : 0)) return 0;
    std::uint32_t code = 6;
    switch (clocksPerPixel) {
        case 8: code = 2; break;
        case 12: code = 0; break;
        case 16: code = 7; break;
        default: code = 6; break;
    }
    return WriteField(kPixelTimingCode, code);
}

int Chip::SetMemoryType(int sizeCode, int type) {
    if (!WriteField(kMemorySizeField, static_cast<std::uint32_t>(sizeCode) & 7)) return 0;
    switch (type) {
        case 1: return WriteBits(kRegMemoryType, 7, 1, 0) && WriteBits(kRegMemoryType, 1, 1, 0);
        case 2: return WriteBits(kRegMemoryType, 7, 1, 1) && WriteBits(kRegMemoryType, 1, 1, 0);
        case 3: return WriteBits(kRegMemoryType, 7, 1, 0) && WriteBits(kRegMemoryType, 1, 1, 1);
        // An unknown type leaves bits 7 and 1 as they were and still counts as success.
        default: return 1;
    }
}

int Chip::SetDefaultControl() {
    WriteRegister(kRegControl, 2);
    WriteBits(kRegMemoryType, 6, 1, 1);
    return 1;
}

int Chip::InitChip() {
    // Must come first: the bit-field writes further down fill the remaining bits from the shadow,
    // which this table loads. The length is passed in bytes, not entries.
    if (!WriteRegisterList(kDefaultRegisterTable.data(), sizeof(RegisterListEntry) * kDefaultRegisterTable.size()))
        return 0;
    for (const FrontEndPair& p : state_.frontEndTable) {
        if (!WriteFrontEnd(p.reg, p.value)) return 0;
    }
    if (!SetMemoryType(kMemorySizeCode, kMemoryType)) return 0;
    if (!SetSystemClock(kSystemClockMhz)) return 0;
    if (!SetMemoryClock(kMemoryClockMhz)) return 0;
    state_.chip.clocksPerPixel = kClocksPerPixel;
    if (!SetPixelTiming(kClocksPerPixel)) return 0;
    if (!SetDefaultControl()) return 0;
    state_.chip.opticalResolution = kOpticalResolution;
    state_.chip.shadingGainUnit = kShadingGainUnit;
    return SetShadingLayout();
}

}  // namespace n40
