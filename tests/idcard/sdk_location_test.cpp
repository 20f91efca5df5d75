// Where the SDK comes from: the setting's folder or the driver's own, never the current directory;
// and the owner-only files that card data goes into.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "idcard/id_card_reader.h"
#include "idcard_fixture.h"
#include "platform/modules.h"
#include "platform/private_files.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using test::kOwnerOnly;
using test::PermissionsOf;

// Checks where the SDK may be loaded from and how files for card data are created and moved. Decoy
// libraries write a marker file on loading, which turns an unwanted load into something a test can
// see. The module tests then call the platform loader directly with names it must refuse. The
// private-file tests cover the calls for owner-only files: creation, which resets permissions and
// refuses links, and a move that does not overwrite.
class SdkLocationTest : public test::CardFixture {};

// Decoy SDK libraries in the current directory, announcing through a marker file if they ever load.
TEST_F(SdkLocationTest, ALibraryPlantedInTheCurrentDirectoryIsNeverLoaded) {
    const fs::path planted = Scratch() / "planted";
    fs::create_directories(planted);
    for (const char* name : {"libsdtapi.so", "libWltRS.so"}) {
        fs::copy_file(fs::path(test::StandinFolder(test::kSdkDecoy)) / name, planted / name);
    }
    const fs::path marker = Scratch() / "decoy-loaded";
    test::ScopedSetting announce("NORVEX40_STANDIN_DECOY_MARKER", marker.string());
    const fs::path cwd = fs::current_path();
    // From here to the restoring call the process runs inside the planted folder, so a search by
    // bare name or relative path would find the decoys. The checks in between are EXPECT, not
    // ASSERT, so a failure cannot skip the way back.
    fs::current_path(planted);

    struct Case {
        const char* what;
        std::optional<std::string> setting;
    };
    const Case cases[] = {
        {"no setting: the driver's own folder", std::nullopt},
        {"empty setting", std::string()},
        {"relative setting naming the current directory", std::string(".")},
        {"setting naming a folder without the SDK", (Scratch() / "empty").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", c.setting);
        CIdCardReader reader;
        EXPECT_EQ(reader.LoadSdk(), -101);
        // Checked after each case as well as the result code, because a decoy that was loaded and
        // then rejected would still have run its code.
        EXPECT_FALSE(fs::exists(marker));
    }
    fs::current_path(cwd);

    // The decoy does announce itself when it is loaded from a folder the setting names.
    {
        // Without this counter-check a decoy that never wrote its marker would make the cases
        // above pass for no reason.
        test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", planted.string());
        CIdCardReader reader;
        EXPECT_EQ(reader.LoadSdk(), 0);
    }
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(SdkLocationTest, WithoutTheSettingTheDriversOwnFolderIsUsed) {
    test::ScopedSetting dir("NORVEX40_IDCARD_SDK_DIR", std::nullopt);
    // Linked statically here, the driver's code lives in the test program.
    const fs::path program = fs::canonical("/proc/self/exe");
    EXPECT_EQ(platform::OwnModuleDirectory(), program.parent_path().string());
    EXPECT_EQ(IdCardSdkDirectory(), platform::OwnModuleDirectory());

    // dladdr names the shared library that holds a function, as it does for the driver library.
    const std::string folder = test::StandinFolder(test::kFullSdk);
    platform::ModuleHandle port = platform::LoadModuleFrom(folder, "libsdtapi.so");
    ASSERT_NE(port, nullptr);
    // The lookup returns the library's resolved folder, so the expected side is made canonical
    // too.
    EXPECT_EQ(platform::ModuleDirectoryOf(reinterpret_cast<const void*>(platform::ModuleSymbol(port, "SDT_OpenPort"))),
              fs::canonical(folder).string());
    platform::UnloadModule(port);
}

// The folder must be absolute and the name a plain file name. The name with ../sdk/ leads back to
// the very library that loads below, so it is refused for its form and not because the file is
// absent. A trailing slash on the folder does no harm.
TEST(ModuleLoading, RefusesBareAndRelativeNames) {
    const std::string folder = test::StandinFolder(test::kFullSdk);
    EXPECT_EQ(platform::LoadModuleFrom("", "libsdtapi.so"), nullptr);
    EXPECT_EQ(platform::LoadModuleFrom("relative/dir", "libsdtapi.so"), nullptr);
    EXPECT_EQ(platform::LoadModuleFrom(folder, "../sdk/libsdtapi.so"), nullptr);
    EXPECT_EQ(platform::LoadModuleFrom(folder, ""), nullptr);
    EXPECT_EQ(platform::LoadModuleFrom(folder, nullptr), nullptr);
    EXPECT_EQ(platform::ModuleSymbol(nullptr, "SDT_OpenPort"), nullptr);
    platform::ModuleHandle port = platform::LoadModuleFrom(folder + "/", "libsdtapi.so");
    ASSERT_NE(port, nullptr);
    EXPECT_NE(platform::ModuleSymbol(port, "SDT_OpenPort"), nullptr);
    EXPECT_EQ(platform::ModuleSymbol(port, "SDT_NoSuchFunction"), nullptr);
    platform::UnloadModule(port);
}

class PrivateFilesTest : public ::testing::Test {
protected:
    test::TempDataFolder dir_;
};

TEST_F(PrivateFilesTest, CreatedAndRecreatedFilesAreOwnerOnly) {
    const fs::path file = dir_.path() / "card.dat";
    ASSERT_TRUE(platform::CreatePrivateFile(file.string(), "abc", 3));
    EXPECT_EQ(PermissionsOf(file), kOwnerOnly);
    EXPECT_EQ(test::ReadFileBytes(file).size(), 3u);

    // Permissions are widened on purpose: creating the file again must narrow them and also drop
    // the old three bytes. Null data is fine with size 0 but refused with size 5, and a missing
    // parent folder is not created.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    ASSERT_TRUE(platform::CreatePrivateFile(file.string(), nullptr, 0));
    EXPECT_EQ(PermissionsOf(file), kOwnerOnly);
    EXPECT_EQ(fs::file_size(file), 0u);

    EXPECT_FALSE(platform::CreatePrivateFile((dir_.path() / "missing" / "x").string(), "a", 1));
    EXPECT_FALSE(platform::CreatePrivateFile(file.string(), nullptr, 5));
}

// The link has the name of a reader result file. If it were followed, card data would land in a
// file of someone else's choosing, so creation fails and the target keeps its 4 bytes.
TEST_F(PrivateFilesTest, ASymbolicLinkIsNotFollowed) {
    const fs::path target = dir_.path() / "elsewhere";
    { std::ofstream(target) << "keep"; }
    const fs::path link = dir_.path() / "ID_result.dat";
    fs::create_symlink(target, link);
    EXPECT_FALSE(platform::CreatePrivateFile(link.string(), "card", 4));
    EXPECT_EQ(test::ReadFileBytes(target).size(), 4u);  // "keep", untouched
}

// A plain POSIX rename would silently replace the target, so the refusal has to come from the move
// itself. After a refusal both files are as before; after a success the owner-only permissions
// have travelled with the file. A missing source also returns false.
TEST_F(PrivateFilesTest, MoveRefusesAnExistingTarget) {
    const fs::path from = dir_.path() / "from";
    const fs::path to = dir_.path() / "to";
    ASSERT_TRUE(platform::CreatePrivateFile(from.string(), "photo", 5));
    { std::ofstream(to) << "x"; }
    EXPECT_FALSE(platform::MoveFileNoReplace(from.string(), to.string()));
    EXPECT_TRUE(fs::exists(from));
    EXPECT_EQ(fs::file_size(to), 1u);

    fs::remove(to);
    EXPECT_TRUE(platform::MoveFileNoReplace(from.string(), to.string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(fs::file_size(to), 5u);
    EXPECT_EQ(PermissionsOf(to), kOwnerOnly);
    EXPECT_FALSE(platform::MoveFileNoReplace((dir_.path() / "gone").string(), (dir_.path() / "new").string()));
}

}  // namespace
}  // namespace n40
