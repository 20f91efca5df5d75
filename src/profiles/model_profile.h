// Model profiles: a model string becomes a working set of collaborators in the global slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/data_files.h"

namespace n40 {

struct DesignFacts;

// The product line's USB vendor ID; every model uses it with the product ID 0x5341.
inline constexpr std::uint16_t kProductVendorId = 0x4E34;
inline constexpr std::uint16_t kProductId = 0x5341;
// The fixed product name every profile reports; it also ends the default data folder.
inline constexpr const char* kBuildModelName = "RX410U";

class CModelProfile {
public:
    CModelProfile();
    virtual ~CModelProfile();
    CModelProfile(const CModelProfile&) = delete;
    CModelProfile& operator=(const CModelProfile&) = delete;

    // The identity the profile opens its device with, and the names it reports.
    std::uint16_t ProductId() const { return productId_; }
    std::uint16_t VendorId() const { return vendorId_; }
    const wchar_t* Manufacturer() const { return manufacturer_; }
    const wchar_t* ModelName() const { return modelName_; }
    // The data folder, ending with a path separator; empty when it could not be formed within
    // kMaxPath characters (every file name built from it then fails).
    const char* DataFolder() const { return dataFolder_; }
    // What the model table says of the profile's design; null for a profile built without it.
    const DesignFacts* Design() const { return design_; }
    void SetDesign(const DesignFacts* design) { design_ = design; }

protected:
    enum class Folder { kCommon, kCommonPellanor };
    // The model constructor's first step, common to every model.
    void InitialiseModel();
    void BuildCommonFolder(Folder which);
    // Reads "InstallPath" under `key`; true when the installation folder was used.
    bool BuildInstallationFolder(const char* key);
    // Destroys the collaborators in the order the profile destructors use.
    void DestroyCollaborators();

    std::uint16_t productId_ = 0;
    std::uint16_t vendorId_ = 0;
    wchar_t manufacturer_[100] = {};
    wchar_t modelName_[100] = {};
    char dataFolder_[kMaxPath] = {};
    const DesignFacts* design_ = nullptr;
};

class CProfileRX410 : public CModelProfile {
public:
    CProfileRX410();
    ~CProfileRX410() override;
};

class CProfileBusinessCard : public CModelProfile {
public:
    CProfileBusinessCard();
    ~CProfileBusinessCard() override;
};

class CProfileRX720P : public CModelProfile {
public:
    CProfileRX720P();
    ~CProfileRX720P() override;
};

class CProfilePageRider : public CModelProfile {
public:
    CProfilePageRider();
    ~CProfilePageRider() override;
};

class CProfileRX640 : public CModelProfile {
public:
    CProfileRX640();
    ~CProfileRX640() override;
};

class CProfileNorvex40 : public CModelProfile {
public:
    CProfileNorvex40();
    ~CProfileNorvex40() override;
};

// Looks a model string up (ignoring letter case, first match wins) and builds its profile; null for an
// unknown or null string.
CModelProfile* CreateProfile(const char* model);

// The hardware family of a model string the table knows ("RX410", "Business Card", "RX640",
// "RX720P", "Norvex40", "PageRider"), matched as CreateProfile matches it; null for any other.
const char* ModelFamily(const char* model);

}  // namespace n40
