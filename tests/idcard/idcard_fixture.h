// Test helpers for the ID-card reader: the simulated card module, the stand-in SDK and its folders,
// a temporary common data folder and settings that are restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "sim/card_module.h"
#include "standin/standin_sdk.h"
#include "support/driver_fixture.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace n40::test {

// The stand-in SDK variants, each a folder with libsdtapi.so and (mostly) libWltRS.so.
inline std::string StandinFolder(const char* variant) { return std::string(N40_STANDIN_SDK_ROOT) + "/" + variant; }
inline const char* const kFullSdk = "sdk";
inline const char* const kSdkWithoutFpToFile = "sdk-no-fp-file";
inline const char* const kSdkMissingCore = "sdk-missing";  // no ClosePort, SelectIDCard, GetSAMID, GetBmp
inline const char* const kSdkPortOnly = "sdk-port-only";   // no decoder library
inline const char* const kSdkDecoy = "sdk-decoy";

// Sets (or with nullopt clears) an environment setting for its lifetime.
class ScopedSetting {
public:
    ScopedSetting(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedSetting() {
        if (previous_) {
            setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A handle on one loaded stand-in variant's state. The reader loads the same library file, so both
// see the same state.
class Standin {
public:
    explicit Standin(const std::string& folder) {
        port_ = platform::LoadModuleFrom(folder, "libsdtapi.so");
        decoder_ = platform::LoadModuleFrom(folder, "libWltRS.so");
        if (port_) {
            reinterpret_cast<standin::ResetFn>(platform::ModuleSymbol(port_, standin::kPortResetSymbol))();
            portState_ = reinterpret_cast<standin::PortStateFn>(platform::ModuleSymbol(port_, standin::kPortStateSymbol))();
        }
        if (decoder_) {
            reinterpret_cast<standin::ResetFn>(platform::ModuleSymbol(decoder_, standin::kDecoderResetSymbol))();
            decoderState_ =
                reinterpret_cast<standin::DecoderStateFn>(platform::ModuleSymbol(decoder_, standin::kDecoderStateSymbol))();
        }
    }
    ~Standin() {
        platform::UnloadModule(decoder_);
        platform::UnloadModule(port_);
    }
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    standin::PortState& port() { return *portState_; }
    standin::DecoderState& decoder() { return *decoderState_; }
    bool loaded() const { return portState_ != nullptr; }

private:
    platform::ModuleHandle port_ = nullptr;
    platform::ModuleHandle decoder_ = nullptr;
    standin::PortState* portState_ = nullptr;
    standin::DecoderState* decoderState_ = nullptr;
};

inline std::filesystem::perms PermissionsOf(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The simulator active with a card module that is present, a fresh common data folder, and the full
// stand-in SDK named by the setting. The reader folder is <data folder>/vantro/scanner/RX410U.
// On SimFixture for the reader alone, on DriverFixture for the whole driver through its exports.
template <class Base>
class CardFixtureOn : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        sim::CardModule().Reset();
        sim::CardModule().state().mode = sim::CardModuleMode::kPresent;
    }
    void TearDown() override {
        Base::TearDown();
        sim::CardModule().Reset();
    }

    static sim::CardModuleState& Module() { return sim::CardModule().state(); }
    std::filesystem::path ReaderFolder() const { return data_.path() / "vantro" / "scanner" / "RX410U"; }
    std::filesystem::path Scratch() const { return data_.path(); }

    TempDataFolder data_;
    ScopedSetting sdkDir_{"NORVEX40_IDCARD_SDK_DIR", StandinFolder(kFullSdk)};
    ScopedSetting steer_{"NORVEX40_STANDIN_SDK", std::nullopt};
    Standin sdk_{StandinFolder(kFullSdk)};
};

using CardFixture = CardFixtureOn<SimFixture>;
using DriverCardFixture = CardFixtureOn<DriverFixture>;

}  // namespace n40::test
