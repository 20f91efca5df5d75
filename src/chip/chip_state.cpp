// A chip's state as the library starts it, and (until the open scanner owns them) the process's one
// channel, chip state and chip.
#include "chip/chip_state.h"

#include "chip/chip.h"
#include "chip/chip_init_tables.h"

namespace n40 {

ChipState::ChipState()
    : frontEndTable(kDefaultFrontEndTable),
      frontEndModeSets{kDefaultFrontEndModeSet, kDefaultFrontEndModeSet, kDefaultFrontEndModeSet} {}

namespace {
struct Interim {
    UsbChannel channel;
    ChipState state;
    Chip chip{channel, state};
    int pinned = -1;
};
// Never destroyed: the exit guard of the exports closes the channel during static destruction.
Interim& TheInterim() {
    static Interim* interim = new Interim;
    return *interim;
}
}  // namespace

Chip& InterimChip() { return TheInterim().chip; }
int& InterimPin() { return TheInterim().pinned; }
void ResetAsicState() { TheInterim().state = ChipState{}; }

}  // namespace n40
