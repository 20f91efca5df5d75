// The RX640's companion for the EEPROM information block.
#include "families/rx640/eeprom_access.h"

#include "families/eeprom_block.h"

namespace n40 {

// Forwards reads and writes of the information block to the free functions, adding the chip the
// object refers to.
int CEepromAccess::ReadEEPROMInfo(std::int16_t* vendorId, std::int16_t* productId, char* textA, char* textB,
                                  char* serial, int chipType) {
    // The qualifier is needed: unqualified, the name would find this member, which takes no chip.
    return n40::ReadEEPROMInfo(chip_, vendorId, productId, textA, textB, serial, chipType);
}

int CEepromAccess::WriteEEPROMInfo(int vendorId, int productId, const char* textA, const char* textB,
                                   const char* serial, int chipType) {
    return n40::WriteEEPROMInfo(chip_, vendorId, productId, textA, textB, serial, chipType);
}

}  // namespace n40
