// The library's one process-wide object: what the host set, what outlives a scanner selection (the
// USB channel, what is known of the chip, the pinned device index, the EEPROM access tag), and the
// open scanner (its model profile, which owns the collaborators and the front object).
#pragma once

#include <memory>

#include "chip/chip_state.h"
#include "core/model_profile.h"
#include "core/scanner.h"
#include "engine/scanner_parts.h"
#include "usb/usb_channel.h"

namespace n40::api {

class Library {
public:
    Library() = default;
    // The front object, then the profile with its collaborators, then the channel and what the
    // system's device files hold: nothing of the library runs on after the library is unloaded.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The scanner's parts while a profile is built, else null.
    ScannerParts* Parts() { return profile ? &profile->Parts() : nullptr; }
    // The open scanner's front object, null when there is none.
    CScanner* Front() { return profile ? profile->Front() : nullptr; }
    // What a profile is built over.
    ProfileContext Context() { return {channel, chipState, settings, pinned}; }
    // The EEPROM access tag in force: NORVEX40_EEPROM_TAG, read on first use (ChooseEepromAccessTag).
    const char* EepromTag();
    // Ends the open scanner: its front object, collaborators and profile.
    void CloseScanner();

    HostSettings settings;
    UsbChannel channel;
    ChipState chipState;
    int pinned = -1;  // the only device index a search tries; -1: every one
    // The open scanner: the profile owns its collaborators and its front object.
    std::unique_ptr<CModelProfile> profile;

private:
    bool tagRead_ = false;
    char eepromTag_[kEepromAccessTagLength + 1] = {};
};

// The one instance.
Library& TheLibrary();

}  // namespace n40::api
