// Model profiles: a model string becomes a working set of collaborators in the global slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/data_files.h"

namespace n40 {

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

    virtual std::uint16_t ProductId() { return productId_; }
    virtual std::uint16_t VendorId() { return vendorId_; }
    virtual std::int16_t SecondSetting16() { return setting16b_; }
    virtual void SetSecondSetting16(std::int16_t value) { setting16b_ = value; }
    virtual std::int16_t FirstSetting16() { return setting16a_; }
    virtual int FirstSetting32() { return setting32[0]; }
    virtual int SecondSetting32() { return setting32[1]; }
    virtual int ThirdSetting32() { return setting32[2]; }
    virtual int FourthSetting32() { return setting32[3]; }
    virtual int FifthSetting32() { return setting32[4]; }
    // The data folder, ending with a path separator; empty when it could not be formed within
    // kMaxPath characters (every file name built from it then fails).
    virtual const char* DataFolder() { return dataFolder_; }
    virtual const wchar_t* Manufacturer() { return manufacturer_; }
    virtual const wchar_t* ModelName() { return modelName_; }
    virtual int LastValue() { return lastValue_; }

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
    std::int16_t setting16a_ = 0;
    std::int16_t setting16b_ = 0;
    int setting32[5] = {0, 0, 0, 0, 0};
    wchar_t manufacturer_[100] = {};
    wchar_t modelName_[100] = {};
    char dataFolder_[kMaxPath] = {};
    int lastValue_ = 0;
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

}  // namespace n40
