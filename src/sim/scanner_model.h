// One simulated scanner: the controller chip behind the vendor-request protocol, the family's board
// (EEPROM information memory, port pins) and the mechanics that move paper and produce image data.
//
// The device layer (simulator.cpp) decodes the still-image driver's I/O controls into control
// transfers and bulk transfers and hands them to the methods under "Protocol"; everything a test
// wants to set up or inspect is under "Board" and "Chip".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/boards/board.h"
#include "sim/chip_state.h"
#include "sim/serial_flash.h"
#include "sim/sim.h"

namespace n40::sim {


// The identity data of the EEPROM information block.
struct EepromInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string textA;
    std::string textB;
    std::string serial;
};

// The mechanics of a scanner without any: the motor never runs, there is never paper at the sensor,
// the image buffer stays empty and no data ever comes.
class NoMechanics final : public Mechanics {
public:
    void OnRegisterWritten(ChipState&, std::uint16_t, std::uint8_t, std::uint64_t) override {}
    void OnSoftReset(ChipState&, std::uint64_t) override {}
    void Advance(ChipState&, std::uint64_t) override {}
    std::uint8_t StatusBits(const ChipState& chip) const override;
    std::uint32_t WordsAvailable(const ChipState&) const override { return 0; }
    std::size_t BytesAvailable(const ChipState&) const override { return 0; }
    std::size_t ReadImage(ChipState&, std::uint8_t*, std::size_t) override { return 0; }
    std::uint64_t TimeWhenAvailable(const ChipState& chip, std::size_t length) const override;
};

class ScannerModel {
public:
    explicit ScannerModel(Family family);
    ~ScannerModel();
    ScannerModel(const ScannerModel&) = delete;
    ScannerModel& operator=(const ScannerModel&) = delete;

    Family family() const { return family_; }

    // ---- Chip ----------------------------------------------------------------------------------
    ChipState& chip() { return chip_; }
    const ChipState& chip() const { return chip_; }
    // What a register read of `reg` answers now: the stored value, or for the status register,
    // the words-available counter and the port data registers the computed one.
    std::uint8_t ReadRegister(std::uint16_t reg) const;

    // The bulk transfer announced by the last request 0x82, while bytes of it are still due.
    struct Announce {
        bool active = false;
        bool toChip = false;
        std::uint32_t address = 0;
        std::uint32_t remaining = 0;  // bytes still to move
    };
    const Announce& PendingAnnounce() const { return announce_; }

    // Why the chip stalled requests (the driver's misuse, for diagnosis), oldest first, at most 256.
    const std::vector<std::string>& StallLog() const { return stallLog_; }

    // ---- Mechanics -----------------------------------------------------------------------------
    Mechanics& mechanics() { return *mechanics_; }
    // Replaces the mechanics; null installs NoMechanics. The hooks run while the simulator holds its
    // lock: they get the virtual time as an argument and must not call back into Simulator.
    void SetMechanics(std::unique_ptr<Mechanics> mechanics);

    // ---- Board ---------------------------------------------------------------------------------
    // The EEPROM chip type whose read and write windows answer (1..7); the memory is resized to the
    // type's window size, new bytes blank (0xFF). False (and nothing changes) for another type.
    bool SetEepromChipType(int type);
    int EepromChipType() const { return eepromType_; }
    // The EEPROM memory, one byte per address of the window.
    const std::vector<std::uint8_t>& Eeprom() const { return eeprom_; }
    // Copies `bytes` into the memory from address 0; the rest keeps its value. Extra bytes are dropped.
    void SetEeprom(const std::vector<std::uint8_t>& bytes);
    void SetEepromBlank();
    // Writes a valid information block (check byte computed) over a blank memory. Texts longer than
    // the block allows are cut (46 characters, serial 14).
    void WriteInfoBlock(const EepromInfo& info);
    void SetSerial(const std::string& serial);
    // Decodes the information block; false when the check byte does not match.
    bool ReadInfoBlock(EepromInfo* out) const;
    // Type-1 write brackets seen: opened with the write-enable write, closed with write-done.
    int EepromWriteSequences() const { return eepromSequences_; }

    // Input pins of port 0x31, 0x32 or 0x33 (`port` is the data register); a read of the data
    // register shows them where the direction register has a 0 bit.
    void SetInputPins(std::uint16_t port, std::uint8_t pins);
    std::uint8_t InputPins(std::uint16_t port) const;
    // The RX640's serial flash; null on the other boards.
    SerialFlash* Flash() { return flash_.get(); }

    // ---- Protocol (called by the device layer) -------------------------------------------------
    // Brings the mechanics up to the virtual time `nowUs`; called before every request.
    void Advance(std::uint64_t nowUs);
    // A vendor control transfer. False = stall. For IN the answer fills out[0..length).
    bool ControlOut(std::uint8_t request, std::uint16_t value, std::uint16_t index, const std::uint8_t* data,
                    std::uint16_t length, std::uint64_t nowUs);
    bool ControlIn(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t* out,
                   std::uint16_t length, bool wrongMarker);
    // True when the request is a register read, whose answer ends in the marker (a fault can spoil it).
    static bool IsRegisterRead(std::uint16_t value, std::uint16_t index, std::uint16_t length);
    // Bulk OUT into chip memory at the announced address. False = stall (not announced, too long).
    bool BulkOut(const std::uint8_t* data, std::uint32_t length);
    // Checks that a bulk IN of `length` bytes was announced (from the image output). False = stall.
    bool CanBulkIn(std::uint32_t length) const;
    // Moves up to `length` bytes of finished image data; returns how many.
    std::size_t TakeImage(std::uint8_t* out, std::size_t length);
    // Virtual time at which `length` more bytes will be ready; UINT64_MAX = never.
    std::uint64_t TimeWhenAvailable(std::size_t length) const;

private:
    bool Stall(const char* what, std::uint16_t value, std::uint16_t index, std::uint16_t length);
    void WriteRegister(std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs);
    bool EepromWrite(std::uint16_t index, const std::uint8_t* data, std::uint16_t length);
    bool EepromRead(std::uint16_t index, std::uint8_t* out, std::uint16_t length);
    bool FlashWriteEnabled() const;

    Family family_;
    ChipState chip_;
    std::unique_ptr<Mechanics> mechanics_;
    Announce announce_;
    std::vector<std::string> stallLog_;

    int eepromType_ = 1;
    std::vector<std::uint8_t> eeprom_;
    bool eepromWriteOpen_ = false;
    int eepromSequences_ = 0;
    std::uint8_t inputPins_[3] = {};
    std::unique_ptr<SerialFlash> flash_;
};

}  // namespace n40::sim
