// The RX640's companion for the EEPROM information block.
#pragma once

#include <cstdint>

#include "chip/chip.h"

namespace n40 {

class CEepromAccess {
public:
    explicit CEepromAccess(Chip& chip) : chip_(chip) {}
    ~CEepromAccess() = default;
    // The information block, as the free functions of families/eeprom_block.h read and write it.
    int ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB, char* serial,
                       int chipType);
    int WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB, const char* serial,
                        int chipType);

private:
    Chip& chip_;
};

}  // namespace n40
