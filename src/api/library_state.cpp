// The library's one process-wide object.
#include "api/library_state.h"

#include "platform/platform.h"

namespace n40::api {

Library::~Library() {
    CloseScanner();
    channel.Close();
    platform::ReleaseSystemDevices();
}

void Library::CloseScanner() {
    if (profile) profile->CloseFront();
    profile.reset();
}

const char* Library::EepromTag() {
    if (!tagRead_) {
        tagRead_ = true;
        ChooseEepromAccessTag(platform::Setting("NORVEX40_EEPROM_TAG"), eepromTag_);
    }
    return eepromTag_;
}

namespace {
// Destroyed when the library is unloaded (on Windows from DLL_PROCESS_DETACH) or the process ends.
Library g_library;
}  // namespace

Library& TheLibrary() { return g_library; }

}  // namespace n40::api
