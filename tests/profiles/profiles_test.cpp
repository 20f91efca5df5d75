// Model selection: the model table, the collaborators each profile builds, data folders, CScanArea.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/model_profile.h"
#include "families/business_card/calibration.h"
#include "families/business_card/params.h"
#include "families/model_table.h"
#include "families/norvex40/calibration.h"
#include "families/norvex40/hardware.h"
#include "families/pagerider/calibration.h"
#include "families/pagerider/hardware.h"
#include "families/rx410/calibration.h"
#include "families/rx410/hardware.h"
#include "families/rx410/params.h"
#include "families/rx640/calibration.h"
#include "families/rx640/hardware.h"
#include "families/rx720p/calibration.h"
#include "families/rx720p/hardware.h"
#include "families/rx720p/params.h"
#include "families/scan_area.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public test::DriverFixture {
protected:
    void TearDown() override {
        // The environment belongs to the process, so a registry path left set would steer the data
        // folders of later tests. Unsetting it is harmless in tests that never wrote one.
        unsetenv("NORVEX40_REGISTRY");
        test::DriverFixture::TearDown();
    }
    // Empty has two causes: no profile is selected, or the profile has no usable folder. A test
    // that must tell them apart has to check the profile itself.
    std::string Folder() const { return api::TheLibrary().profile.get() ? api::TheLibrary().profile.get()->DataFolder() : ""; }
    // The last part is RX410U for every model, because the folder uses the build's model name and
    // not the selected one. The closing slash is part of the expected text.
    std::string Common(const char* vendor) const { return dataFolder_.str() + "/" + vendor + "/scanner/RX410U/"; }

    void WriteRegistry(const std::string& key, const std::string& installPath) {
        registry_ = dataFolder_.path() / "registry.ini";
        // Opening the stream truncates the file, so a second call replaces the earlier key instead
        // of adding one. The temporary stream closes at the end of this statement, which puts the
        // text on disk before a profile reads it.
        std::ofstream(registry_) << "# test registry\n[" << key << "]\nInstallPath=" << installPath << "\n";
        setenv("NORVEX40_REGISTRY", registry_.c_str(), 1);
    }
    fs::path registry_;
};

// False for a null pointer as well, so a passing check also proves that the collaborator exists. A
// class derived from T would pass too.
template <class T, class Base>
bool Is(Base* p) {
    return dynamic_cast<T*>(p) != nullptr;
}

TEST_F(ProfileTest, ModelStringsSelectTheirFamilyInAnyLetterCase) {
    for (const char* model : {"kestrel7 rx410", "rx413-u", "pv2200nb", "RX410U", "ln410u", "RX410-U"}) {
        SCOPED_TRACE(model);
        // The result is ignored: no scanner has been added by this test, and the profile with its
        // collaborators is expected all the same.
        IO_HasScanner(model);
        EXPECT_STREQ(api::TheLibrary().profile->Design().family, "RX410");
        EXPECT_TRUE((Is<CHardwareRX410>(Parts().hardware)));
        EXPECT_TRUE((Is<CParamsRX410>(Parts().params)));
        EXPECT_TRUE((Is<CEngineRX410>(Parts().engine)));
        EXPECT_NE(Parts().scanArea, nullptr);
        EXPECT_NE(Parts().device, nullptr);
        EXPECT_EQ(Parts().cardReader, nullptr);
    }
}

TEST_F(ProfileTest, EachModelBuildsItsOwnCollaborators) {
    IO_HasScanner("business card");
    EXPECT_STREQ(api::TheLibrary().profile->Design().family, "Business Card");
    // The card model shares the RX410's hardware class and differs in its parameter set, so
    // checking the hardware alone would not tell the two apart.
    EXPECT_TRUE((Is<CHardwareRX410>(Parts().hardware)));
    EXPECT_TRUE((Is<CParamsBusinessCard>(Parts().params)));

    IO_HasScanner("RX720P");
    EXPECT_TRUE((Is<CHardwareRX720P>(Parts().hardware)));
    EXPECT_TRUE((Is<CParamsRX720P>(Parts().params)));
    IO_HasScanner("PageRider e3300");
    EXPECT_TRUE((Is<CHardwarePageRider>(Parts().hardware)));
    IO_HasScanner("Norvex40");
    EXPECT_TRUE((Is<CHardwareNorvex40>(Parts().hardware)));
    IO_HasScanner("RX640");
    EXPECT_TRUE((Is<CHardwareRX640>(Parts().hardware)));
    EXPECT_NE(Parts().cardReader, nullptr);
    IO_HasScanner("RX410U");
    EXPECT_EQ(Parts().cardReader, nullptr);  // the RX640 profile took its reader with it
}

TEST_F(ProfileTest, EveryProfileReportsTheBuildModelName) {
    for (const char* model : {"PV2200B", "Business Card", "RX720P", "PageRider e3300", "Norvex40", "RX640"}) {
        SCOPED_TRACE(model);
        IO_HasScanner(model);
        // Has to stop the test, since the lines below dereference the profile.
        ASSERT_NE(api::TheLibrary().profile.get(), nullptr);
        EXPECT_EQ(std::wstring(api::TheLibrary().profile.get()->ModelName()), L"RX410U");
        EXPECT_EQ(std::wstring(api::TheLibrary().profile.get()->Manufacturer()), L"Vantro Technology");
        EXPECT_EQ(api::TheLibrary().profile.get()->ProductId(), 0x5341);
        EXPECT_EQ(api::TheLibrary().profile.get()->VendorId(), kProductVendorId);
    }
}

TEST_F(ProfileTest, DataFoldersAreBuiltAndCreated) {
    IO_HasScanner("RX410U");
    EXPECT_EQ(Folder(), Common("vantro"));
    EXPECT_TRUE(fs::is_directory(Common("vantro")));
    IO_HasScanner("Norvex40");
    EXPECT_EQ(Folder(), Common("Pellanor"));
    EXPECT_TRUE(fs::is_directory(Common("Pellanor")));
    // Without an "InstallPath" the two installation-folder models fall back to the common folder.
    IO_HasScanner("RX720P");
    EXPECT_EQ(Folder(), Common("vantro"));
    IO_HasScanner("PageRider e3300");
    EXPECT_EQ(Folder(), Common("vantro"));
}

TEST_F(ProfileTest, InstallPathModelsReadTheirOwnKey) {
    const std::string install = dataFolder_.str() + "/install";
    fs::create_directories(install);
    // The doubled backslashes are C++ escapes; the file receives single ones. Only the install
    // folder exists beforehand, so the "scanners" folder found below was made by the selection.
    WriteRegistry("SoftWare\\Corvalis\\FolioSmith EZ", install);
    IO_HasScanner("PageRider e3300");
    EXPECT_EQ(Folder(), install + "/scanners/");
    EXPECT_TRUE(fs::is_directory(install + "/scanners"));
    // The other key is not read for the other model.
    IO_HasScanner("RX720P");
    EXPECT_EQ(Folder(), Common("vantro"));

    // This overwrites the PageRider's key. The RX720P fell back to the common folder a moment ago
    // and now finds its path, so the registry is read at each selection and not remembered.
    WriteRegistry("software\\corvalis\\foliosmith .doc", install);
    IO_HasScanner("RX720P");
    EXPECT_EQ(Folder(), install + "/scanners/");
}

TEST_F(ProfileTest, AFolderTooLongForANameIsNeverTruncated) {
    // 251 characters, and the "/scanners/" added to an install path makes 261. The expected answer
    // is no folder at all, as a shortened path would name a different place.
    WriteRegistry("SoftWare\\Corvalis\\FolioSmith EZ", "/" + std::string(250, 'x'));
    IO_HasScanner("PageRider e3300");
    EXPECT_EQ(Folder(), "");
    char name[kMaxPath];
    EXPECT_FALSE(Parts().folder.FileName("PixOff3.dat", name));

    // A folder that fits, with a name that does not.
    IO_HasScanner("RX410U");
    EXPECT_TRUE(Parts().folder.FileName("PixOff3.dat", name));
    EXPECT_EQ(std::string(name), Common("vantro") + "PixOff3.dat");
    // The folder is fine here and the 260-character name alone is too much; the call has to report
    // false instead of cutting the name.
    EXPECT_FALSE(Parts().folder.FileName(std::string(260, 'n').c_str(), name));
}

TEST_F(ProfileTest, CollaboratorsOfThePreviousProfileAreDestroyedFirst) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    // Checked for null only. The second selection destroys this object, so the pointer must not be
    // followed after it.
    CScanHardware* before = Parts().hardware;
    ASSERT_NE(before, nullptr);
    Sim().ClearTrace();
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    // The device was closed and opened again.
    const auto trace = test::FormatTrace(Trace(), test::TraceFilter::kAll);
    ASSERT_FALSE(trace.empty());
    // The trace was cleared before the second selection, so its first entry shows that the old
    // hardware closes the device before the new one sends anything.
    EXPECT_EQ(trace.front(), "CLOSE 0");
    EXPECT_TRUE(Sim().IsOpen(0));
}

TEST_F(ProfileTest, ScanAreaClampsTheWindowOnly) {
    CScanArea area;
    PageRequest r{};
    r.resolution = 300;
    r.gamma = 10;
    r.right = 1000;
    r.left = -5;
    r.top = -1;
    r.bottom = 360;
    // At 300 dpi the right edge is cut from 1000 to 900 and the negative left and top become 0;
    // resolution and gamma pass unchanged. The later request with 900 shows that the limit itself
    // is allowed.
    area.SetRequest(&r);
    EXPECT_EQ(area.Request()->right, 900);
    EXPECT_EQ(area.Request()->left, 0);
    EXPECT_EQ(area.Request()->top, 0);
    EXPECT_EQ(area.Request()->bottom, 360);
    EXPECT_EQ(area.Request()->resolution, 300);
    EXPECT_EQ(area.Request()->gamma, 10);
    r.right = 900;
    area.SetRequest(&r);
    EXPECT_EQ(area.Request()->right, 900);
    area.SetRequest(nullptr);  // ignored
    EXPECT_EQ(area.Request()->right, 900);
}

TEST_F(ProfileTest, BusinessCardWhoseChipFailsToInitialiseIsReportedAbsent) {
    AddScanner(0, sim::Family::kBusinessCard);
    // The open (probe, descriptor) succeeds; the chip's first initialisation request fails.
    Sim().Arm(sim::Fault{sim::FaultKind::kFail, 4});
    EXPECT_EQ(IO_HasScanner("Business Card"), 0);
    // The hardware object stays in place although the answer was 0, and the next line needs it to
    // ask for the ready state.
    ASSERT_NE(Parts().hardware, nullptr);
    EXPECT_EQ(Parts().hardware->IsReady(), 0);
    EXPECT_TRUE(Sim().IsOpen(0));  // marked absent, not closed
}

}  // namespace
}  // namespace n40
