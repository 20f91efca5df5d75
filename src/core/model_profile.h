// The open scanner: a model string becomes its working set of collaborators and its front object,
// owned by the model profile and handed to each other through its ScannerParts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <memory>

#include "chip/chip.h"
#include "core/scanner.h"
#include "engine/data_folder.h"
#include "engine/scanner_parts.h"

namespace n40 {

class CScanDevice;
class CScanParams;
class CScanHardware;
class CScanEngine;
class CScanArea;
class CIdCardReader;

// What a profile is built over: the process's channel and what it knows of the chip (both outlive
// a selection), the host's settings, and the device index a search is pinned to (-1: none).
struct ProfileContext {
    UsbChannel& channel;
    ChipState& chipState;
    HostSettings& settings;
    int pinned = -1;
};

// The product line's USB vendor ID; every model uses it with the product ID 0x5341.
inline constexpr std::uint16_t kProductVendorId = 0x4E34;
inline constexpr std::uint16_t kProductId = 0x5341;
// The fixed product name every profile reports; it also ends the default data folder.
inline constexpr const char* kBuildModelName = "RX410U";

struct DesignFacts;

// The open scanner's collaborators, built as the model table's row for the model says: the data
// folder by the design's rule, then the parameter set, engine, device, hardware control and scan
// area from the family's descriptor (the device first where the design opens it first).
class CModelProfile {
public:
    CModelProfile(const DesignFacts& design, const ProfileContext& context);
    ~CModelProfile();
    CModelProfile(const CModelProfile&) = delete;
    CModelProfile& operator=(const CModelProfile&) = delete;

    // The identity the profile opens its device with, and the names it reports.
    std::uint16_t ProductId() const { return productId_; }
    std::uint16_t VendorId() const { return vendorId_; }
    const wchar_t* Manufacturer() const { return manufacturer_; }
    const wchar_t* ModelName() const { return modelName_; }
    // The data folder, ending with a path separator; empty when it could not be formed within
    // kMaxPath characters (every file name built from it then fails).
    const char* DataFolder() const { return folder_.Path(); }
    // The collaborators, as they reach each other.
    ScannerParts& Parts() { return parts_; }
    // What the model table says of the design.
    const DesignFacts& Design() const { return design_; }

    // The front object behind the exports, made once the device answers (null until then, and
    // when it cannot be had).
    CScanner* Front() { return front_.get(); }
    // Makes a new front object (the one before goes), which accepts `eepromTag` for the EEPROM
    // operations; CloseFront takes it away.
    void OpenFront(const char* eepromTag);
    void CloseFront() { front_.reset(); }

private:
    enum class Folder { kCommon, kCommonPellanor };
    void BuildCommonFolder(Folder which);
    // Reads "InstallPath" under `key`; true when the installation folder was used.
    bool BuildInstallationFolder(const char* key);
    // Destroys the collaborators: the hardware control first, the card reader last.
    void DestroyCollaborators();
    // Builds each collaborator (null when it cannot be had) and puts it into the parts.
    void MakeParams(CScanParams* params);
    void MakeEngine(CScanEngine* engine);
    void MakeDevice();
    void MakeHardware(CScanHardware* hardware);
    void MakeScanArea();
    void MakeCardReader();

    const DesignFacts& design_;
    ProfileContext context_;
    n40::DataFolder folder_;
    Chip chip_;
    ScannerParts parts_;
    // Declared so that their destruction runs hardware control first, parameter set and card
    // reader last, as the destructors of the models do it.
    std::unique_ptr<CIdCardReader> cardReader_;
    std::unique_ptr<CScanParams> params_;
    std::unique_ptr<CScanEngine> engine_;
    std::unique_ptr<CScanDevice> device_;
    std::unique_ptr<CScanArea> scanArea_;
    std::unique_ptr<CScanHardware> hardware_;
    std::unique_ptr<CScanner> front_;

    std::uint16_t productId_ = 0;
    std::uint16_t vendorId_ = 0;
    wchar_t manufacturer_[100] = {};
    wchar_t modelName_[100] = {};
};

// Looks a model string up (ignoring letter case, first match wins) and builds its profile; null for an
// unknown or null string (or when the profile cannot be had).
std::unique_ptr<CModelProfile> CreateProfile(const char* model, const ProfileContext& context);

// The hardware family of a model string the table knows ("RX410", "Business Card", "RX640",
// "RX720P", "Norvex40", "PageRider"), matched as CreateProfile matches it; null for any other.
const char* ModelFamily(const char* model);

}  // namespace n40
