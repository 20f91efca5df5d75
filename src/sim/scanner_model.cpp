// The simulated chip protocol: register file, front-end latch, announce and bulk transfers, clock and
// reset requests, EEPROM windows and port pins of one simulated scanner.
#include "sim/scanner_model.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "sim/chip_map.h"

namespace n40::sim {

using namespace chipmap;

namespace {

// Once this many refusals are held, later requests still stall but are not recorded, so the log
// keeps the first ones and cannot grow without bound under a driver that retries.
constexpr std::size_t kStallLogLimit = 256;

// The sum of the four id bytes plus 1, modulo 256; `m` must hold at least four bytes. On a blank
// memory it gives 4 * 0xFF + 1 = 0x3FD, cut to 0xFD, which the blank check byte 0xFF does not
// match, so an erased EEPROM never passes as a valid block.
std::uint8_t CheckByte(const std::vector<std::uint8_t>& m) {
    return static_cast<std::uint8_t>(m[0] + m[1] + m[2] + m[3] + 1);
}

// The slot found here indexes both kPorts and inputPins_, so the two must keep the same order.
// Callers test for -1 before they index.
int PortSlot(std::uint16_t port) {
    for (std::size_t i = 0; i < kPorts.size(); ++i) {
        if (kPorts[i].data == port) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::uint8_t NoMechanics::StatusBits(const ChipState&) const { return kStatusNoPaper | kStatusBufferEmpty; }

// Zero bytes are ready at once; for anything more the maximum value stands for never.
std::uint64_t NoMechanics::TimeWhenAvailable(const ChipState&, std::size_t length) const {
    return length == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
}

ScannerModel::ScannerModel(Family family) : family_(family), mechanics_(std::make_unique<NoMechanics>()) {
    const BoardDescription& board = Board(family);
    // Must come before WriteInfoBlock: eeprom_ is empty until the chip type gives it a size, and
    // the block is written by plain indexing.
    SetEepromChipType(board.eepromChipType);
    for (std::size_t i = 0; i < kPorts.size(); ++i) inputPins_[i] = board.inputPins[i];
    WriteInfoBlock({ScannerVendorId(), kScannerProductId, "Vantro", board.displayName, "SIM0000001"});
    // On boards without a serial flash the pointer stays null, and that is what keeps the flash
    // requests from being recognised.
    if (board.serialFlash) flash_ = std::make_unique<SerialFlash>();
}

ScannerModel::~ScannerModel() = default;

// mechanics_ is never left null, so the other methods call through it without a check.
void ScannerModel::SetMechanics(std::unique_ptr<Mechanics> mechanics) {
    mechanics_ = mechanics ? std::move(mechanics) : std::make_unique<NoMechanics>();
}

// ---- Registers --------------------------------------------------------------------------------------

std::uint8_t ScannerModel::ReadRegister(std::uint16_t reg) const {
    reg &= kRegisterCount - 1;
    // The status comes from the mechanics alone: a value written to this register is stored but
    // does not show in a read.
    if (reg == kRegStatus) return mechanics_->StatusBits(chip_) & kStatusMechanicsMask;
    if (reg >= kRegWordsAvailable && reg < kRegWordsAvailable + 4) {
        const std::uint32_t words = mechanics_->WordsAvailable(chip_);
        // The counter is read high byte first. With 0x00012345 words the four registers from
        // kRegWordsAvailable give 0x00, 0x01, 0x23 and 0x45.
        const int shift = 8 * (3 - (reg - kRegWordsAvailable));
        return static_cast<std::uint8_t>(words >> shift);
    }
    const int slot = PortSlot(reg);
    if (slot >= 0) {
        const std::uint8_t direction = chip_.regs[kPorts[slot].direction];
        std::uint8_t pins = inputPins_[slot];
        // A board may supply a hook that works out the pins from the state of the mechanics;
        // without one the value set with SetInputPins stands.
        if (const auto now = Board(family_).inputPinsNow) pins = now(reg, pins, *mechanics_);
        // Output bits (direction 1) read back the stored value, input bits (direction 0) the pins.
        // With direction 0xF0, stored 0xA5 and pins 0x3C the result is 0xA0 | 0x0C = 0xAC.
        return static_cast<std::uint8_t>((chip_.regs[reg] & direction) | (pins & ~direction));
    }
    return chip_.regs[reg];
}

void ScannerModel::WriteRegister(std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs) {
    // Only this exact value resets; another value written to the same register is stored like any
    // other write.
    if (reg == kRegSoftReset && value == kSoftResetValue) {
        // Soft reset: the register file returns to its power-on values (all 0) and any announced
        // transfer is forgotten. Chip memory and the front end (a separate converter) keep theirs.
        chip_.regs.fill(0);
        announce_ = {};
        ++chip_.softResets;
        // Called after the clearing, so the mechanics see the registers at 0. The return skips
        // OnRegisterWritten, and the reset value itself is not stored.
        mechanics_->OnSoftReset(chip_, nowUs);
        return;
    }
    // Must be stored before the latch below, which reads the low byte back from the register file.
    chip_.regs[reg] = value;
    // The address and the high byte have to be in place before the low byte is written. High 0x12
    // followed by low 0x34 latches 0x1234; writing the high byte alone leaves the front end as it
    // was.
    if (reg == kRegFrontEndLow) {
        // The front end is reached through three chip registers: writing the low byte latches the
        // 16-bit value into the front-end register that 0x51 names.
        chip_.frontEnd[chip_.regs[kRegFrontEndAddress] & kFrontEndAddressMask] =
            static_cast<std::uint16_t>((chip_.regs[kRegFrontEndHigh] << 8) | chip_.regs[kRegFrontEndLow]);
    }
    mechanics_->OnRegisterWritten(chip_, reg, value, nowUs);
}

// ---- Protocol ---------------------------------------------------------------------------------------

void ScannerModel::Advance(std::uint64_t nowUs) { mechanics_->Advance(chip_, nowUs); }

// Returns false in every case, so a caller can refuse a request and give the reason in one return
// statement. Text beyond the line buffer is cut.
bool ScannerModel::Stall(const char* what, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
    if (stallLog_.size() < kStallLogLimit) {
        char line[160];
        std::snprintf(line, sizeof line, "request 0x%X index 0x%04X length %u: %s", value, index, length, what);
        stallLog_.emplace_back(line);
    }
    return false;
}

// Accepts either register bank. The length counts the marker too, so 2, 3 and 5 mean one, two and
// four registers.
bool ScannerModel::IsRegisterRead(std::uint16_t value, std::uint16_t index, std::uint16_t length) {
    return (value & ~kBankBit) == kReqReadRegisters && (index & 0xFF) == kReadIndexTag &&
           (length == 2 || length == 3 || length == 5);
}

// The checks shared by all requests come first, so the cases below may read `data` as soon as they
// have checked the length. A false return is a stall.
bool ScannerModel::ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                              const std::uint8_t* data, std::uint16_t length, std::uint64_t nowUs) {
    if (request != (length == 1 ? kRequestOneByte : kRequestMultiByte)) {
        return Stall("bRequest does not match the length", value, index, length);
    }
    if (length > 0 && !data) return Stall("no data", value, index, length);

    if (flash_ && value == flashmap::kReqFlashWrite) {
        const char* why = nullptr;
        if (!flash_->Write(index, data, length, FlashWriteEnabled(), &why)) return Stall(why, value, index, length);
        return true;
    }
    switch (value) {
    case kReqWriteRegisters:
        // Register and EEPROM writes share this request value and a nonzero index tells them
        // apart, so this test must come before the register length checks.
        if (index != 0) return EepromWrite(index, data, length);
        [[fallthrough]];
    case kReqWriteRegisters | kBankBit: {
        if (index != 0) return Stall("register write with a nonzero index", value, index, length);
        // The payload is a list of register and value pairs, hence the even length.
        if (length < 2 || length > kMaxRegisterPayload || length % 2 != 0) {
            return Stall("register write length must be 2..64 and even", value, index, length);
        }
        const std::uint16_t bank = value & kBankBit;
        // Pairs take effect one by one in payload order: 10 01 11 02 writes 0x01 to register 0x10,
        // then 0x02 to 0x11. One transfer can therefore set up and latch a front-end value, and
        // pairs after a soft reset land in the cleared register file.
        for (std::uint16_t i = 0; i < length; i += 2) WriteRegister(bank | data[i], data[i + 1], nowUs);
        return true;
    }
    case kReqAnnounce: {
        if (length != kAnnounceLength) return Stall("announce needs 8 bytes", value, index, length);
        if (index != kAnnounceToChip && index != kAnnounceFromChip) {
            return Stall("announce direction must be 0 or 1", value, index, length);
        }
        // Little-endian: the bytes 00 00 00 10 give 0x10000000. Each byte is widened to unsigned
        // before the shift so that the top one cannot shift into a sign bit.
        const auto le32 = [&](int at) {
            return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
                   (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
        };
        const std::uint32_t address = le32(0);
        const std::uint32_t count = le32(4);
        // This refusal also drops an earlier announce, while a wrong length or direction above
        // leaves it pending.
        if (index == kAnnounceFromChip && address != kImageOutputAddress) {
            announce_ = {};
            return Stall("only the image output 0x10000000 can be read", value, index, length);
        }
        // Replaces whatever was still due from the previous announce. A count of 0 leaves nothing
        // active, so it works as a cancel.
        announce_ = {count > 0, index == kAnnounceToChip, address, count};
        return true;
    }
    case kReqClock:
        if (length != 1) return Stall("clock request needs one byte", value, index, length);
        if (index == kClockIndexSystem) {
            chip_.systemClockCode = data[0];
        } else if (index == kClockIndexMemory) {
            chip_.memoryClockCode = data[0];
        } else {
            return Stall("clock request index must be 0x10 or 0x13", value, index, length);
        }
        return true;
    // Only counted: unlike the soft reset register, this request leaves the registers and the
    // pending announce alone.
    case kReqReset:
        if (index != 0 || length != 1 || data[0] != kResetRequestByte) {
            return Stall("reset request is index 0, one byte 0x01", value, index, length);
        }
        ++chip_.resetRequests;
        return true;
    default:
        return Stall("unknown write request", value, index, length);
    }
}

bool ScannerModel::ControlIn(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t* out,
                             std::uint16_t length, bool wrongMarker) {
    if (request != (length == 1 ? kRequestOneByte : kRequestMultiByte)) {
        return Stall("bRequest does not match the length", value, index, length);
    }
    if (length == 0 || !out) return Stall("read without data", value, index, length);

    // The probe has index 0 and so lacks the register read tag; it must be answered before the
    // check below, which would stall it.
    if (value == kReqReadRegisters && index == 0 && length == 1) {
        out[0] = kProbeFullSpeed;
        return true;
    }
    if (value == kReqReadRegisters || value == (kReqReadRegisters | kBankBit)) {
        if (!IsRegisterRead(value, index, length)) {
            return Stall("register read needs index (reg << 8) | 0x22 and length 2, 3 or 5", value, index, length);
        }
        // The high byte of the index names the first register: index 0x4122 with length 3 returns
        // registers 0x41 and 0x42, then the marker.
        const std::uint16_t first = (value & kBankBit) | (index >> 8);
        const std::uint16_t n = length - 1;
        // The mask makes a read that runs past the last register go on at register 0.
        for (std::uint16_t i = 0; i < n; ++i) out[i] = ReadRegister((first + i) & (kRegisterCount - 1));
        // A spoiled marker leaves the register values before it correct.
        out[n] = wrongMarker ? kBadMarker : kReadMarker;
        return true;
    }
    if (value == kReqEepromRead) return EepromRead(index, out, length);
    if (flash_ && value == flashmap::kReqFlashRead) {
        const char* why = nullptr;
        if (!flash_->Read(index, out, length, &why)) return Stall(why, value, index, length);
        return true;
    }
    return Stall("unknown read request", value, index, length);
}

// An announced block may arrive in several transfers: after 1000 announced bytes, 512 and then 488
// fill consecutive addresses and the second one ends the announce. A refused transfer moves
// nothing and leaves the announce as it was.
bool ScannerModel::BulkOut(const std::uint8_t* data, std::uint32_t length) {
    if (!announce_.active || !announce_.toChip) return Stall("bulk OUT not announced", 0, 0, 0);
    if (length > announce_.remaining) return Stall("bulk OUT longer than announced", 0, 0, 0);
    if (length > 0 && !data) return false;
    chip_.memory.Write(announce_.address, data, length);
    announce_.address += length;
    announce_.remaining -= length;
    if (announce_.remaining == 0) announce_.active = false;
    return true;
}

// Tests the announce only, not whether the data is ready; TakeImage and TimeWhenAvailable deal
// with that.
bool ScannerModel::CanBulkIn(std::uint32_t length) const {
    return announce_.active && !announce_.toChip && length <= announce_.remaining;
}

std::size_t ScannerModel::TakeImage(std::uint8_t* out, std::size_t length) {
    if (!announce_.active || announce_.toChip || !out) return 0;
    // The smallest of the three limits wins: 512 asked, 300 still announced and 1000 finished
    // gives 300.
    length = std::min<std::size_t>({length, announce_.remaining, mechanics_->BytesAvailable(chip_)});
    if (length == 0) return 0;
    std::size_t got = mechanics_->ReadImage(chip_, out, length);
    got = std::min(got, length);  // a mechanics that claims more than it was asked for is clipped
    // Only delivered bytes are charged, so after a short or empty read the rest stays due and can
    // be fetched later.
    announce_.remaining -= static_cast<std::uint32_t>(got);
    if (announce_.remaining == 0) announce_.active = false;
    return got;
}

std::uint64_t ScannerModel::TimeWhenAvailable(std::size_t length) const {
    return mechanics_->TimeWhenAvailable(chip_, length);
}

// ---- EEPROM -----------------------------------------------------------------------------------------

bool ScannerModel::SetEepromChipType(int type) {
    const chipmap::EepromChipType* t = FindEepromChipType(type);
    if (!t) return false;
    eepromType_ = type;
    // Existing contents survive a change of type, but a smaller type cuts off the tail.
    eeprom_.resize(t->size, 0xFF);
    // A write-enable given under the former type does not carry over.
    eepromWriteOpen_ = false;
    return true;
}

void ScannerModel::SetEeprom(const std::vector<std::uint8_t>& bytes) {
    std::copy_n(bytes.begin(), std::min(bytes.size(), eeprom_.size()), eeprom_.begin());
}

void ScannerModel::SetEepromBlank() { std::fill(eeprom_.begin(), eeprom_.end(), 0xFF); }

// Blanking first matters for texts left empty: their length byte stays 0xFF, which ReadInfoBlock
// takes as no text.
void ScannerModel::WriteInfoBlock(const EepromInfo& info) {
    SetEepromBlank();
    eeprom_[0] = static_cast<std::uint8_t>(info.vendorId);
    eeprom_[1] = static_cast<std::uint8_t>(info.vendorId >> 8);
    eeprom_[2] = static_cast<std::uint8_t>(info.productId);
    eeprom_[3] = static_cast<std::uint8_t>(info.productId >> 8);
    // Computed after the four id bytes it covers; the texts can change without affecting it.
    eeprom_[kInfoCheckByte] = CheckByte(eeprom_);
    // Texts are stored as a length byte and the characters, with no terminator: "Vantro" becomes 6
    // and its six letters.
    const auto put = [this](std::size_t at, const std::string& text, std::size_t max) {
        if (text.empty()) return;
        const std::size_t n = std::min(text.size(), max);
        eeprom_[at] = static_cast<std::uint8_t>(n);
        std::copy_n(text.begin(), n, eeprom_.begin() + static_cast<std::ptrdiff_t>(at + 1));
    };
    put(kInfoTextA, info.textA, kInfoTextMax);
    put(kInfoTextB, info.textB, kInfoTextMax);
    put(kInfoSerial, info.serial, kInfoSerialMax);
}

// Keeps the ids and texts of a valid block and falls back to the board's defaults otherwise.
// WriteInfoBlock then rewrites the whole memory, so bytes outside the block become blank.
void ScannerModel::SetSerial(const std::string& serial) {
    EepromInfo info;
    if (!ReadInfoBlock(&info)) {
        info = {ScannerVendorId(), kScannerProductId, "Vantro", Board(family_).displayName, {}};
    }
    info.serial = serial;
    WriteInfoBlock(info);
}

// On a check byte mismatch `out` is left untouched.
bool ScannerModel::ReadInfoBlock(EepromInfo* out) const {
    if (eeprom_[kInfoCheckByte] != CheckByte(eeprom_)) return false;
    const auto get = [this](std::size_t at, std::size_t max) {
        const std::size_t n = eeprom_[at];
        // A length of 0 or above the field's limit, such as the 0xFF of a blank field, reads as an
        // empty text.
        if (n == 0 || n > max) return std::string();
        return std::string(eeprom_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                           eeprom_.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    };
    out->vendorId = static_cast<std::uint16_t>(eeprom_[0] | (eeprom_[1] << 8));
    out->productId = static_cast<std::uint16_t>(eeprom_[2] | (eeprom_[3] << 8));
    out->textA = get(kInfoTextA, kInfoTextMax);
    out->textB = get(kInfoTextB, kInfoTextMax);
    out->serial = get(kInfoSerial, kInfoSerialMax);
    return true;
}

bool ScannerModel::EepromRead(std::uint16_t index, std::uint8_t* out, std::uint16_t length) {
    const chipmap::EepromChipType& t = *FindEepromChipType(eepromType_);
    if (length > kEepromMaxRead) return Stall("EEPROM read longer than 64 bytes", kReqEepromRead, index, length);
    // Only the start has to lie in the window. In a 256-byte memory, four bytes from address 254
    // come from 254, 255, 0 and 1.
    if (index < t.readBase || index > t.readLast) {
        return Stall("EEPROM read outside the board's read window", kReqEepromRead, index, length);
    }
    // Sequential reads roll over at the end of the memory, as the EEPROM's address counter does.
    const std::size_t address = index - t.readBase;
    for (std::uint16_t i = 0; i < length; ++i) out[i] = eeprom_[(address + i) % eeprom_.size()];
    return true;
}

// Type 1 takes data only between a write-enable and a write-done request; the other types take it
// directly.
bool ScannerModel::EepromWrite(std::uint16_t index, const std::uint8_t* data, std::uint16_t length) {
    const chipmap::EepromChipType& t = *FindEepromChipType(eepromType_);
    // The two bracket requests are one-byte writes to special indexes, so they are recognised
    // before the window check and their data byte is not stored.
    if (eepromType_ == 1 && length == 1 && index == kEepromType1WriteEnable) {
        eepromWriteOpen_ = true;
        return true;
    }
    if (eepromType_ == 1 && length == 1 && index == kEepromType1WriteDone) {
        if (!eepromWriteOpen_) return Stall("EEPROM write-done without write-enable", kReqWriteRegisters, index, length);
        eepromWriteOpen_ = false;
        // Counts closed brackets, including one in which no data was written.
        ++eepromSequences_;
        return true;
    }
    if (index < t.writeBase || index > t.writeLast) {
        return Stall("EEPROM write outside the board's write window", kReqWriteRegisters, index, length);
    }
    if (length == 0 || length > kMaxRegisterPayload) {
        return Stall("EEPROM write length must be 1..64", kReqWriteRegisters, index, length);
    }
    if (eepromType_ == 1 && !eepromWriteOpen_) {
        return Stall("EEPROM write outside a write-enable bracket", kReqWriteRegisters, index, length);
    }
    // A page write wraps inside its page, as the EEPROM does: a chunk that crosses a page boundary
    // overwrites the start of its own page.
    const std::size_t address = index - t.writeBase;
    // With a 16-byte page, four bytes written at address 0x1E go to 0x1E, 0x1F, 0x10 and 0x11.
    const std::size_t pageStart = address - address % t.page;
    for (std::uint16_t i = 0; i < length; ++i) {
        eeprom_[pageStart + (address % t.page + i) % t.page] = data[i];
    }
    return true;
}

// ---- Flash ------------------------------------------------------------------------------------------

// The write-enable pin is high only while it is a GPIO output driven to 1.
bool ScannerModel::FlashWriteEnabled() const {
    using namespace flashmap;
    // A soft reset clears the direction bit along with the other registers, so flash writes stay
    // disabled until the driver sets the pin up again.
    return !chip_.Bit(kWriteEnableFunction, kWriteEnableFunctionBit) && chip_.Bit(kWriteEnableDirection, kWriteEnableBit) &&
           chip_.Bit(kWriteEnablePort, kWriteEnableBit);
}

// ---- Ports ------------------------------------------------------------------------------------------

void ScannerModel::SetInputPins(std::uint16_t port, std::uint8_t pins) {
    // A port that is not in kPorts is ignored.
    const int slot = PortSlot(port);
    if (slot >= 0) inputPins_[slot] = pins;
}

// Gives the stored pins, without the board hook that ReadRegister applies, and 0 for an unknown
// port.
std::uint8_t ScannerModel::InputPins(std::uint16_t port) const {
    const int slot = PortSlot(port);
    return slot >= 0 ? inputPins_[slot] : 0;
}

}  // namespace n40::sim
