// Model profiles: the model table, data folders and the collaborators of each model.
#include "core/model_profile.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "chip/chip.h"
#include "engine/calibration_folder.h"
#include "engine/data_folder.h"
#include "families/model_table.h"
#include "families/scan_area.h"
#include "families/scan_engine.h"
#include "families/scan_hardware.h"
#include "families/scan_params.h"
#include "idcard/id_card_reader.h"
#include "platform/platform.h"
#include "usb/usb_device.h"

namespace n40 {

namespace {

void CopyWide(wchar_t (&out)[100], const char* text) {
    std::size_t i = 0;
    for (; text[i] && i + 1 < 100; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

// Appends `part` (backslash-separated, turned into the platform's separators) to a folder buffer.
bool Append(char (&folder)[kMaxPath], const char* part) {
    const std::string native = platform::NativePath(part);
    const std::size_t used = std::strlen(folder);
    if (used + native.size() + 1 > kMaxPath) return false;
    std::memcpy(folder + used, native.c_str(), native.size() + 1);
    return true;
}

void MakeDirectory(const char* path) {
    std::error_code ignored;
    std::filesystem::create_directory(path, ignored);
}

}  // namespace

CModelProfile::CModelProfile(const DesignFacts& design, const ProfileContext& context)
    : design_(design), context_(context), chip_(context.channel, context.chipState),
      parts_{chip_, context.settings, folder_, &design} {
    productId_ = kProductId;
    vendorId_ = kProductVendorId;
    CopyWide(manufacturer_, kManufacturer);
    CopyWide(modelName_, kBuildModelName);

    const FamilyParts& family = *design.parts;
    if (design.deviceBeforeFolder) MakeDevice();
    switch (design.dataFolder) {
        case DataFolderRule::kCommon: BuildCommonFolder(Folder::kCommon); break;
        case DataFolderRule::kCommonPellanor: BuildCommonFolder(Folder::kCommonPellanor); break;
        case DataFolderRule::kInstallation:
            if (!BuildInstallationFolder(design.installationKey)) BuildCommonFolder(Folder::kCommon);
            break;
    }
    MakeParams(family.params(context.settings));
    MakeEngine(family.engine(parts_));
    if (!design.deviceBeforeFolder) MakeDevice();
    MakeHardware(family.hardware(parts_));
    MakeScanArea();
    if (family.cardReader) MakeCardReader();
    // A chip that did not initialise makes the scanner count as absent.
    if (design.needsReadyChip && hardware_ && !hardware_->IsReady() && device_) device_->SetOpen(0);
}

CModelProfile::~CModelProfile() {
    DestroyCollaborators();
    cardReader_.reset();
    parts_.cardReader = nullptr;
}

void CModelProfile::BuildCommonFolder(Folder which) {
    folder_.Clear();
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
    folder_.Set(folder);
    RecoverDataFolder(folder_);
}

bool CModelProfile::BuildInstallationFolder(const char* key) {
    folder_.Clear();
    char folder[kMaxPath] = {};
    platform::Registry& registry = *platform::CurrentServices().registry;
    if (!registry.ReadLocalMachineString(key, "InstallPath", folder, sizeof folder)) return false;
    if (!Append(folder, "\\scanners")) return true;  // found but too long: no data folder
    MakeDirectory(folder);
    if (!Append(folder, "\\")) return true;
    folder_.Set(folder);
    RecoverDataFolder(folder_);
    return true;
}

void CModelProfile::DestroyCollaborators() {
    hardware_.reset();
    parts_.hardware = nullptr;
    scanArea_.reset();
    parts_.scanArea = nullptr;
    device_.reset();
    parts_.device = nullptr;
    engine_.reset();
    parts_.engine = nullptr;
    params_.reset();
    parts_.params = nullptr;
}

// Each replaces what the part held (deleting it first) and puts the new one in; a failed allocation
// leaves null, as every user of the parts expects.
void CModelProfile::MakeParams(CScanParams* params) {
    params_.reset();
    parts_.params = nullptr;
    params_.reset(params);
    parts_.params = params;
}
void CModelProfile::MakeEngine(CScanEngine* engine) {
    engine_.reset();
    parts_.engine = nullptr;
    engine_.reset(engine);
    parts_.engine = engine;
}
void CModelProfile::MakeDevice() {
    device_.reset();
    parts_.device = nullptr;
    device_.reset(new (std::nothrow) CUsbDevice(context_.channel, vendorId_, productId_, context_.pinned));
    parts_.device = device_.get();
}
void CModelProfile::MakeHardware(CScanHardware* hardware) {
    hardware_.reset();
    parts_.hardware = nullptr;
    hardware_.reset(hardware);
    parts_.hardware = hardware;
}
void CModelProfile::MakeScanArea() {
    scanArea_.reset();
    parts_.scanArea = nullptr;
    scanArea_.reset(new (std::nothrow) CScanArea);
    parts_.scanArea = scanArea_.get();
}
void CModelProfile::MakeCardReader() {
    cardReader_.reset();
    parts_.cardReader = nullptr;
    cardReader_.reset(new (std::nothrow) CIdCardReader);
    parts_.cardReader = cardReader_.get();
}

// --- selection --------------------------------------------------------------------------------------

const char* ModelFamily(const char* model) {
    const ModelRow* row = FindModel(model);
    return row ? row->design->family : nullptr;
}

void CModelProfile::OpenFront(const char* eepromTag) {
    front_.reset();
    front_.reset(new (std::nothrow) CScanner(parts_, eepromTag));
}

// A profile whose constructor throws part-way destroys what it made so far with its members (the
// hardware control first, the parameter set last, as the destructor does).
std::unique_ptr<CModelProfile> CreateProfile(const char* model, const ProfileContext& context) {
    const ModelRow* row = FindModel(model);
    if (!row) return nullptr;
    return std::unique_ptr<CModelProfile>(new (std::nothrow) CModelProfile(*row->design, context));
}

}  // namespace n40
