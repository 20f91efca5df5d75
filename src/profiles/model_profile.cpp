// Model profiles: the model table, data folders and the collaborators of each model.
#include "profiles/model_profile.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "engine/engines.h"
#include "hardware/calibration_folder.h"
#include "hardware/hardware_norvex40.h"
#include "hardware/hardware_pagerider.h"
#include "hardware/hardware_rx410.h"
#include "hardware/hardware_rx640.h"
#include "hardware/hardware_rx720p.h"
#include "idcard/id_card_reader.h"
#include "params/params_business_card.h"
#include "params/params_norvex40.h"
#include "params/params_pagerider.h"
#include "params/params_rx410.h"
#include "params/params_rx640.h"
#include "params/params_rx720p.h"
#include "platform/platform.h"
#include "profiles/model_table.h"
#include "session/data_files.h"
#include "session/scan_area.h"
#include "session/slots.h"
#include "chip/chip.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

// Empties a slot (deleting what it holds) and fills it with a new object; a failed allocation stores null.
template <class T, class Base>
void Replace(Base*& slot) {
    // The slot is null while T's constructor runs, so code reached from there meets null rather
    // than the deleted object, and a constructor that throws leaves null behind. The nothrow form
    // covers the allocation alone; an exception from the constructor still reaches the caller.
    delete slot;
    slot = nullptr;
    slot = new (std::nothrow) T;
}

// The slot still points at the object while its destructor runs and becomes null afterwards, so a
// second call does nothing.
template <class Base>
void Destroy(Base*& slot) {
    delete slot;
    slot = nullptr;
}

// Follows the same order as Replace, which cannot serve here because it passes no constructor
// arguments.
void ReplaceDevice(std::uint16_t vendorId, std::uint16_t productId) {
    delete g_slots.device;
    g_slots.device = nullptr;
    g_slots.device = new (std::nothrow) CUsbDevice(InterimChip().Channel(), vendorId, productId, InterimPin());
}

// Widens byte by byte through unsigned char, so 0xE9 becomes 0x00E9 and not a sign-extended value.
// Longer text is cut to 99 characters plus the terminator; `text` must not be null.
void CopyWide(wchar_t (&out)[100], const char* text) {
    std::size_t i = 0;
    for (; text[i] && i + 1 < 100; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

// Appends `part` (backslash-separated, turned into the platform's separators) to a folder buffer.
bool Append(char (&folder)[kMaxPath], const char* part) {
    const std::string native = platform::NativePath(part);
    const std::size_t used = std::strlen(folder);
    // The 1 is for the terminator: after 250 characters a part of 9 fits (250 + 9 + 1 = 260) and
    // one of 10 is refused, with the folder left as it was.
    if (used + native.size() + 1 > kMaxPath) return false;
    std::memcpy(folder + used, native.c_str(), native.size() + 1);
    return true;
}

// Creates one level only, so callers work down the path a level at a time. The error code keeps a
// failure from throwing.
void MakeDirectory(const char* path) {
    std::error_code ignored;
    std::filesystem::create_directory(path, ignored);
}

}  // namespace

// Announces the address of the member buffer, so what a model's constructor writes there later is
// in force without another announcement.
CModelProfile::CModelProfile() {
    productId_ = kProductId;
    vendorId_ = kProductVendorId;
    CopyWide(manufacturer_, kManufacturer);
    CopyWide(modelName_, kBuildModelName);
    // Empty until the model builds its folder; every data-file name fails until then.
    AnnounceDataFolder(this, dataFolder_);
}

// Runs after the model's own destructor body, so the collaborators are destroyed while the data
// folder is still announced.
CModelProfile::~CModelProfile() { WithdrawDataFolder(this); }

void CModelProfile::InitialiseModel() {
    productId_ = kProductId;
    CopyWide(modelName_, kBuildModelName);
}

void CModelProfile::BuildCommonFolder(Folder which) {
    // The buffer is already announced: clearing it first makes DataFileName fail after any early
    // return below.
    std::memset(dataFolder_, 0, sizeof dataFolder_);
    char folder[kMaxPath] = {};
    platform::Shell& shell = *platform::CurrentServices().shell;
    // A folder that cannot be formed in full is left empty rather than truncated.
    if (!shell.CommonAppDataFolder(folder, sizeof folder)) return;
    if (!Append(folder, which == Folder::kCommonPellanor ? "\\Pellanor" : "\\vantro")) return;
    MakeDirectory(folder);
    if (!Append(folder, "\\scanner")) return;
    MakeDirectory(folder);
    if (!Append(folder, "\\")) return;
    if (!Append(folder, kBuildModelName)) return;
    MakeDirectory(folder);
    if (!Append(folder, "\\")) return;
    // Only the finished path, closing separator included, reaches the announced buffer, and
    // RecoverDataFolder runs after that.
    std::memcpy(dataFolder_, folder, sizeof folder);
    RecoverDataFolder();
}

// True means that InstallPath was read, even if the path then proved too long and dataFolder_
// stays empty. Only false sends the caller to the common folder. An InstallPath of C:\App gives
// C:\App\scanners\, without the model name.
bool CModelProfile::BuildInstallationFolder(const char* key) {
    std::memset(dataFolder_, 0, sizeof dataFolder_);
    char folder[kMaxPath] = {};
    platform::Registry& registry = *platform::CurrentServices().registry;
    if (!registry.ReadLocalMachineString(key, "InstallPath", folder, sizeof folder)) return false;
    if (!Append(folder, "\\scanners")) return true;  // found but too long: no data folder
    MakeDirectory(folder);
    if (!Append(folder, "\\")) return true;
    std::memcpy(dataFolder_, folder, sizeof folder);
    RecoverDataFolder();
    return true;
}

// Works on the global slots, whoever filled them, so a profile has to be destroyed before the next
// one is built. The hardware goes first, while the device, engine and parameters are still in
// their slots. The card reader is left to the RX640 profile.
void CModelProfile::DestroyCollaborators() {
    Destroy(g_slots.hardware);
    Destroy(g_slots.scanArea);
    Destroy(g_slots.device);
    Destroy(g_slots.engine);
    Destroy(g_slots.params);
}

// --- the six models ---------------------------------------------------------------------------------

CProfileRX410::CProfileRX410() {
    InitialiseModel();
    BuildCommonFolder(Folder::kCommon);
    Replace<CParamsRX410>(g_slots.params);
    Replace<CEngineRX410>(g_slots.engine);
    ReplaceDevice(vendorId_, productId_);
    Replace<CHardwareRX410>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
}
CProfileRX410::~CProfileRX410() { DestroyCollaborators(); }

// Shares the RX410 hardware class and differs in its parameters and engine.
CProfileBusinessCard::CProfileBusinessCard() {
    InitialiseModel();
    BuildCommonFolder(Folder::kCommon);
    Replace<CParamsBusinessCard>(g_slots.params);
    Replace<CEngineBusinessCard>(g_slots.engine);
    ReplaceDevice(vendorId_, productId_);
    Replace<CHardwareRX410>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
    // A chip that did not initialise makes the scanner count as absent.
    if (g_slots.hardware && !g_slots.hardware->IsReady() && g_slots.device) g_slots.device->SetOpen(0);
}
CProfileBusinessCard::~CProfileBusinessCard() { DestroyCollaborators(); }

CProfileRX720P::CProfileRX720P() {
    InitialiseModel();
    // Registry key names ignore letter case, so the spelling "SoftWare" finds the usual key.
    if (!BuildInstallationFolder("SoftWare\\Corvalis\\FolioSmith .Doc")) BuildCommonFolder(Folder::kCommon);
    Replace<CParamsRX720P>(g_slots.params);
    Replace<CEngineRX720P>(g_slots.engine);
    ReplaceDevice(vendorId_, productId_);
    Replace<CHardwareRX720P>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
}
CProfileRX720P::~CProfileRX720P() { DestroyCollaborators(); }

CProfilePageRider::CProfilePageRider() {
    InitialiseModel();
    // This model opens its device before it builds the data folder.
    ReplaceDevice(vendorId_, productId_);
    // Until here dataFolder_ is empty, so a DataFileName call made while the device is constructed
    // returns false.
    if (!BuildInstallationFolder("SoftWare\\Corvalis\\FolioSmith EZ")) BuildCommonFolder(Folder::kCommon);
    Replace<CParamsPageRider>(g_slots.params);
    Replace<CEnginePageRider>(g_slots.engine);
    Replace<CHardwarePageRider>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
}
CProfilePageRider::~CProfilePageRider() { DestroyCollaborators(); }

CProfileRX640::CProfileRX640() {
    InitialiseModel();
    BuildCommonFolder(Folder::kCommon);
    Replace<CParamsRX640>(g_slots.params);
    Replace<CEngineRX640>(g_slots.engine);
    ReplaceDevice(vendorId_, productId_);
    Replace<CHardwareRX640>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
    // This is the one profile that fills the card reader slot, so its destructor empties that slot
    // itself, after the other collaborators.
    Replace<CIdCardReader>(g_slots.cardReader);
}
CProfileRX640::~CProfileRX640() {
    DestroyCollaborators();
    Destroy(g_slots.cardReader);
}

CProfileNorvex40::CProfileNorvex40() {
    InitialiseModel();
    BuildCommonFolder(Folder::kCommonPellanor);
    Replace<CParamsNorvex40>(g_slots.params);
    Replace<CEngineNorvex40>(g_slots.engine);
    ReplaceDevice(vendorId_, productId_);
    Replace<CHardwareNorvex40>(g_slots.hardware);
    Replace<CScanArea>(g_slots.scanArea);
}
CProfileNorvex40::~CProfileNorvex40() { DestroyCollaborators(); }

// --- selection --------------------------------------------------------------------------------------

namespace {

// A profile's constructor fills the collaborator slots one by one. One that throws part-way runs no
// destructor, and what it made so far has no other owner: unless the profile is kept, this empties
// every collaborator slot.
class CollaboratorsGuard {
public:
    CollaboratorsGuard() = default;
    CollaboratorsGuard(const CollaboratorsGuard&) = delete;
    CollaboratorsGuard& operator=(const CollaboratorsGuard&) = delete;
    // When a model's constructor throws, the CModelProfile part is still destroyed, so the data
    // folder is withdrawn before these slots are emptied. The card reader is included because
    // DestroyCollaborators would miss it.
    ~CollaboratorsGuard() {
        if (!kept_) {
            Destroy(g_slots.hardware);
            Destroy(g_slots.scanArea);
            Destroy(g_slots.device);
            Destroy(g_slots.engine);
            Destroy(g_slots.params);
            Destroy(g_slots.cardReader);
        }
    }
    // The argument is evaluated first, so a throwing constructor never gets here. A null profile
    // counts as kept: its constructor did not run and the slots are unchanged.
    CModelProfile* Keep(CModelProfile* profile) {
        kept_ = true;
        return profile;
    }

private:
    bool kept_ = false;
};

}  // namespace

const char* ModelFamily(const char* model) {
    const ModelRow* row = FindModel(model);
    return row ? row->design->family : nullptr;
}

// The caller owns the result; this function neither stores it in g_slots.profile nor sets its
// design. An unknown model returns before the guard exists, so the current collaborators stay.
CModelProfile* CreateProfile(const char* model) {
    const ModelRow* row = FindModel(model);
    if (!row) return nullptr;
    CollaboratorsGuard guard;
    switch (row->design->kind) {
        case ProfileKind::kRX410: return guard.Keep(new (std::nothrow) CProfileRX410);
        case ProfileKind::kBusinessCard: return guard.Keep(new (std::nothrow) CProfileBusinessCard);
        case ProfileKind::kRX720P: return guard.Keep(new (std::nothrow) CProfileRX720P);
        case ProfileKind::kPageRider: return guard.Keep(new (std::nothrow) CProfilePageRider);
        case ProfileKind::kNorvex40: return guard.Keep(new (std::nothrow) CProfileNorvex40);
        case ProfileKind::kRX640: return guard.Keep(new (std::nothrow) CProfileRX640);
    }
    // Reached only for a kind without a case; the guard then empties the collaborator slots.
    return nullptr;
}

}  // namespace n40
