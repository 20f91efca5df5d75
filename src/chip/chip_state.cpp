// A chip's state as the library starts it.
#include "chip/chip_state.h"

#include "chip/chip_init_tables.h"

namespace n40 {

ChipState::ChipState()
    : frontEndTable(kDefaultFrontEndTable),
      frontEndModeSets{kDefaultFrontEndModeSet, kDefaultFrontEndModeSet, kDefaultFrontEndModeSet} {}

}  // namespace n40
