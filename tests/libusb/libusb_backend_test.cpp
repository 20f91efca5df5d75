// The libusb backend of the device files against the simulated scanner, through the real libusb and
// the kernel's usbfs interface as umockdev plays it: device numbering, claiming, the register I/O
// controls as vendor control transfers, bulk data, permissions and unplugging.
//
// Runs under umockdev-wrapper (the ctest entry does that). A session through libusb must give the
// same calibration references and image bytes as the same session on the simulator's own device files.
#include <umockdev.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libusb/scan_tool.h"
#include "libusb/usbfs_device.h"
#include "norvex40.h"
#include "platform/platform.h"
#include "platform/posix/libusb_device_files.h"
#include "sim/mech.h"
#include "sim/replay.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr char kModel[] = "RX410U";
constexpr char kSession[] = "rx410@0;sheets=white,chart;serial=UM0001";

// What a session leaves: its results, the reference files of the data folder and the scanned image.
struct SessionOutput {
    int opened = 0;
    int calibrated = 0;
    int scanned = 0;
    int width = 0;
    int height = 0;
    std::map<std::string, std::vector<std::uint8_t>> references;
    std::vector<std::uint8_t> image;
    std::vector<std::uint32_t> bulkInLengths;  // the bulk reads the simulated device answered
    double sheetRows = 0;  // the page's rows that lie on the sheet, as the simulator scanned them
};

// The file scan's rows from where its page begins on the sheet (the simulator's first line, less the
// 0.18 inch the scan throws away) to the sheet's trailing edge, at `resolution`.
double RowsOnTheSheet(int resolution, double sheetLength) {
    sim::ScannerModel* scanner = sim::Simulator::Get().Scanner(0);
    const sim::ScanMechanics* mech = scanner ? sim::FindScanMechanics(*scanner) : nullptr;
    if (!mech) return 0;
    const double pitch = 1.0 / resolution;
    return (sheetLength - (mech->LastScan().firstLineY - pitch / 2 + 0.18)) / pitch;
}

// Calibrates, then scans a full Letter page in colour at 300 dpi into a bitmap, as a host does.
SessionOutput RunSession(const fs::path& dataFolder) {
    SessionOutput out;
    out.opened = IO_HasScanner(kModel);
    if (out.opened != 1) return out;
    out.calibrated = IO_CalibrateScanner(0);
    PageRequest r{};
    r.imageType = 4;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = 850;
    r.bottom = 1100;
    const fs::path image = dataFolder / "page.bmp";
    out.scanned = IO_ScanImage(&r, image.c_str(), &out.width, &out.height);
    out.image = test::ReadFileBytes(image);
    out.sheetRows = RowsOnTheSheet(r.resolution, 11.0);
    for (const sim::TraceEntry& e : sim::Simulator::Get().Trace()) {
        if (e.kind == sim::TraceEntry::Kind::kBulkIn) out.bulkInLengths.push_back(e.length);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dataFolder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".dat") {
            out.references[fs::relative(entry.path(), dataFolder).string()] = test::ReadFileBytes(entry.path());
        }
    }
    IO_HasScanner(nullptr);
    return out;
}

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` in `folder` with the library the scanning tool's copy loads; it inherits this
// process's umockdev preload and test bed.
ToolRun RunProgram(const std::string& program, const std::string& arguments, const fs::path& folder,
                   const std::string& libraryPath = test::TheScanTool().libraryFolder) {
    const std::string library = libraryPath.empty() ? "" : "LD_LIBRARY_PATH='" + libraryPath + "' ";
    const std::string command = "cd '" + folder.string() + "' && " + library + program + " " + arguments + " >out 2>err";
    const int status = std::system(command.c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<std::uint8_t> out = test::ReadFileBytes(folder / "out"), err = test::ReadFileBytes(folder / "err");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

// norvex40-scan, the same way.
ToolRun RunTool(const std::string& arguments, const fs::path& folder) {
    return RunProgram("'" + test::TheScanTool().path + "'", arguments, folder);
}

class LibusbBackendTest : public test::DriverFixture {
protected:
    void SetUp() override {
        if (!std::getenv("UMOCKDEV_DIR") && !IsWrapped()) GTEST_SKIP() << "run under umockdev-wrapper";
        test::DriverFixture::SetUp();
        testbed_ = umockdev_testbed_new();
        ASSERT_NE(testbed_, nullptr);
        // The driver sees the real device files of this platform; the simulator only answers behind
        // usbfs. Its virtual clock stays in force, so both paths wait and poll in the same time.
        Sim().Deactivate();
        platform::UseClock(&Sim().VirtualClock());
        std::string error;
        ASSERT_TRUE(Sim().Configure(kSession, &error)) << error;
        platform::NoticeHooks hooks;
        hooks.debugOutput = [this](const char* text) { debugLines_.push_back(text); };
        platform::SetNoticeHooks(std::move(hooks));
    }
    void TearDown() override {
        if (!testbed_) return;
        ResetDriver();
        devices_.clear();
        platform::SetNoticeHooks({});
        platform::UseClock(nullptr);
        g_object_unref(testbed_);
        Sim().Activate();
        test::DriverFixture::TearDown();
    }

    static bool IsWrapped() {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload && std::string(preload).find("umockdev") != std::string::npos;
    }

    test::UsbfsDevice& Plug(const test::UsbfsDeviceSpec& spec) {
        devices_.push_back(std::make_unique<test::UsbfsDevice>(testbed_, spec));
        // libusb learns of the device from its hot-plug monitor (unplugged ones are not listed).
        const auto want = static_cast<std::size_t>(std::count_if(
            devices_.begin(), devices_.end(), [](const auto& d) { return !d->Unplugged(); })) - unlisted_;
        WaitForListing([&](const std::vector<platform::UsbDeviceInfo>& list) { return list.size() >= want; });
        return *devices_.back();
    }
    // A device the listing leaves out: nothing shows when libusb has seen it, so nothing is waited
    // for; a Plug after it waits for its hot-plug event too (libusb takes them in order).
    void PlugUnlisted(const test::UsbfsDeviceSpec& spec) {
        devices_.push_back(std::make_unique<test::UsbfsDevice>(testbed_, spec));
        ++unlisted_;
    }

    // Real time: libusb's hot-plug monitor runs on its own thread, which a loaded machine may hold
    // back for a while; the wait ends as soon as the listing shows what is wanted.
    template <typename Pred>
    static void WaitForListing(Pred pred) {
        for (int i = 0; i < 500; ++i) {
            if (pred(platform::ListUsbDeviceFiles())) return;
            usleep(10000);
        }
    }

    UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<test::UsbfsDevice>> devices_;
    std::size_t unlisted_ = 0;  // devices of PlugUnlisted
    std::vector<std::string> debugLines_;
};

TEST_F(LibusbBackendTest, ScanAndCalibrationGiveTheSameBytesAsTheSimulatorsOwnDeviceFiles) {
    // The reference: the same session on the simulator's device files.
    test::TempFolder directFolder("direct");
    setenv("NORVEX40_APPDATA", directFolder.str().c_str(), 1);
    Sim().Activate();
    const SessionOutput direct = RunSession(directFolder.path());
    Sim().Deactivate();
    platform::UseClock(&Sim().VirtualClock());
    ASSERT_EQ(direct.opened, 1);
    ASSERT_EQ(direct.calibrated, 1);
    ASSERT_EQ(direct.scanned, 1);
    ASSERT_FALSE(direct.references.empty());

    // Fresh scanner, clock at 0, the same sheets: now through libusb.
    ResetDriver();
    Sim().Reset();
    std::string error;
    ASSERT_TRUE(Sim().Configure(kSession, &error)) << error;
    test::UsbfsDevice& device = Plug({});
    test::TempFolder usbFolder("libusb");
    setenv("NORVEX40_APPDATA", usbFolder.str().c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const SessionOutput usb = RunSession(usbFolder.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(usb.opened, 1);
    EXPECT_EQ(usb.calibrated, 1);
    EXPECT_EQ(usb.scanned, 1);
    EXPECT_EQ(usb.width, direct.width);
    EXPECT_EQ(usb.height, direct.height);
    // The page ends with the Letter sheet: not before its trailing edge, and at most the strip read
    // between two readings of the paper sensor (40 rows) and a row after it.
    EXPECT_GE(usb.height, std::floor(usb.sheetRows) - 1);
    EXPECT_LE(usb.height, usb.sheetRows + 41);
    // Each of the driver's reads goes over the wire whole, as one URB: the simulated device answers
    // the same reads, of the same lengths, at the same times, either way.
    EXPECT_TRUE(usb.bulkInLengths == direct.bulkInLengths)
        << usb.bulkInLengths.size() << " bulk reads through libusb vs " << direct.bulkInLengths.size();
    EXPECT_TRUE(usb.references == direct.references) << usb.references.size() << " reference files vs " << direct.references.size();
    EXPECT_TRUE(usb.image == direct.image) << "image bytes differ (" << usb.image.size() << " vs "
                                           << direct.image.size() << ")";
    // Every vendor request went out as PLATFORM-NOTES maps it: bRequest 0x0C for one byte, else 0x04.
    std::size_t vendor = 0;
    for (const test::WireSetup& s : device.Setups()) {
        if (s.requestType != 0x40 && s.requestType != 0xC0) continue;
        ++vendor;
        EXPECT_EQ(s.request, s.length > 1 ? 0x04 : 0x0C) << "value 0x" << std::hex << s.value;
    }
    EXPECT_GT(vendor, 100u);
    EXPECT_GT(device.BulkInUrbs(), 10u);
    std::printf("[ figures ] session through libusb: %.2f s real, %.1f s device time, %zu vendor requests, %zu bulk IN\n",
                seconds, Sim().NowUs() / 1e6, vendor, device.BulkInUrbs());
}

}  // namespace
}  // namespace n40

namespace n40 {
namespace {

// A short gray scan, enough to have bulk data on the wire.
int ScanStrip(const fs::path& folder) {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = 400;
    r.bottom = 300;
    int w = 0, h = 0;
    return IO_ScanImage(&r, (folder / "strip.bmp").c_str(), &w, &h);
}

std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                  [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A plug-in host loads the driver, searches, and unloads it, again and again: each unload closes the
// scanner and ends libusb (its event thread with it) before libusb's code goes away with the library.
TEST_F(LibusbBackendTest, APlugInHostLoadsSearchesAndUnloadsTheLibraryThreeTimes) {
    Plug({});
    test::TempFolder folder("unload");
    // The host's own process, on the real devices; leaks are not looked for there, since what the
    // library keeps for the whole process is no longer reachable once it is unloaded.
    const std::string command = "cd '" + folder.str() + "' && env -u NORVEX40_SIM NORVEX40_APPDATA='" + folder.str() +
                                "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" '" +
                                test::TheScanTool().unloadHost + "' '" + test::TheScanTool().library + "' RX410U >out 2>err";
    const int status = std::system(command.c_str());
    const std::vector<std::uint8_t> out = test::ReadFileBytes(folder / "out"), err = test::ReadFileBytes(folder / "err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status)))
        << ": " << std::string(err.begin(), err.end());
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "round 1: IO_HasScanner 1\nround 2: IO_HasScanner 1\nround 3: IO_HasScanner 1\n");
}

// A transfer that the device completes with a stall (the chip refuses the request) fails what it
// was for: the completion's status counts, not only that the submission went through.
TEST_F(LibusbBackendTest, ATransferTheDeviceStallsFailsTheOperation) {
    Plug({});
    ASSERT_EQ(IO_HasScanner(kModel), 1);
    constexpr char kTag[] = "VANTRO-EEPRM";
    Sim().Arm({sim::FaultKind::kFail, 1});  // the write's first register request
    EXPECT_EQ(IO_WriteEEPROMInfo(0x4E34, 0x5341, "Vantro", "RX410U", "UM0002", 1, kTag), 0);
    Sim().ClearFaults();
    short vid = 0, pid = 0;
    char a[47] = {}, b[47] = {}, serial[47] = {};
    ASSERT_EQ(IO_ReadEEPROMInfo(&vid, &pid, a, b, serial, 1, kTag), 1);
    EXPECT_STREQ(serial, "UM0001") << "the refused write changed nothing";
    // Unrefused, the same write goes through.
    EXPECT_EQ(IO_WriteEEPROMInfo(0x4E34, 0x5341, "Vantro", "RX410U", "UM0002", 1, kTag), 1);
    std::memset(serial, 0, sizeof serial);
    ASSERT_EQ(IO_ReadEEPROMInfo(&vid, &pid, a, b, serial, 1, kTag), 1);
    EXPECT_STREQ(serial, "UM0002");
}

TEST_F(LibusbBackendTest, ANodeTheUserMayNotOpenIsReportedOnceAndNotAsNoScanner) {
    Plug({.accessible = false});
    EXPECT_EQ(IO_HasScanner(kModel), 0);
    EXPECT_EQ(IO_HasScanner(kModel), 0);  // the presence check polls: one line is enough
    EXPECT_EQ(CountContaining(debugLines_, "permission denied on bus 001 device 002: install the udev rule, see README"),
              1u);
    const std::vector<platform::UsbDeviceInfo> list = platform::ListUsbDeviceFiles();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].accessible);

    // A host's device list shows it, with the reason and its place on the bus.
    ScannerInfo info[2] = {};
    ASSERT_EQ(IO_ListScanners(info, 2), 1);
    EXPECT_EQ(info[0].state, N40_SCANNER_DENIED);
    EXPECT_EQ(info[0].index, 0);
    EXPECT_EQ(info[0].vendorId, 0x4E34);
    EXPECT_EQ(info[0].productId, 0x5341);
    EXPECT_EQ(info[0].bus, 1);
    EXPECT_EQ(info[0].address, 2);

    // The scanning tool, run against the same test bed, lists it and says what to do, and a scan
    // says the same instead of "no scanner".
    test::TempFolder folder("denied");
    const std::string problem =
        "norvex40-scan: permission denied on bus 001 device 002: install the udev rule, see README\n";
    const ToolRun listing = RunTool("-L", folder.path());
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.err, problem);
    EXPECT_THAT(listing.out, HasSubstr("device `usbscan0' is a scanner (4e34:5341, bus 001 device 002) this user may not open\n"));
    const ToolRun scan = RunTool("-o page.png", folder.path());
    EXPECT_EQ(scan.exitCode, 3);
    EXPECT_EQ(scan.err, problem);
}

// The SANE backend, run by the real scanimage on the same test bed, lists the scanner it may not
// open by its place on the bus, with the hint, and refuses to open it as access denied.
TEST_F(LibusbBackendTest, TheSaneBackendListsAScannerTheUserMayNotOpenWithTheUdevHint) {
    const test::ScanTool& tool = test::TheScanTool();
    std::error_code missing;
    if (tool.scanimage.empty() || !fs::exists(tool.scanimage, missing)) {
        GTEST_SKIP() << "no scanimage at " N40_SCANIMAGE " for this user";
    }
    Plug({.accessible = false});
    test::TempFolder folder("denied-sane");
    // scanimage loads the test's libsane.so.1, which depends on the backend: every call goes to it.
    const std::string path = tool.saneLibraryFolder + (tool.libraryFolder.empty() ? "" : ":" + tool.libraryFolder);
    const auto run = [&](const std::string& arguments) { return RunProgram("'" + tool.scanimage + "'", arguments, folder.path(), path); };
    const ToolRun listing = run("-L");
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "device `norvex40:usb:001:002' is a Vantro scanner (permission denied on bus 001 device 002: install the "
              "udev rule, see README) sheetfed scanner\n");
    const ToolRun open = run("-d norvex40:usb:001:002 -n");
    EXPECT_NE(open.exitCode, 0);
    EXPECT_THAT(open.err, HasSubstr("Access to resource has been denied")) << open.err;
}

TEST_F(LibusbBackendTest, AForeignDeviceAtALowerIndexIsProbedAndLeftForTheScanner) {
    std::string error;
    ASSERT_TRUE(Sim().Configure("foreign@0:1234:5678;rx410@1;sheets=chart", &error)) << error;
    // Numbered by port path, not by address: the foreign device on port 1 is index 0.
    test::UsbfsDevice& foreign =
        Plug({.address = 7, .port = "1", .vendorId = 0x1234, .productId = 0x5678, .simIndex = 0});
    test::UsbfsDevice& scanner = Plug({.address = 3, .port = "2", .simIndex = 1});
    const std::vector<platform::UsbDeviceInfo> list = platform::ListUsbDeviceFiles();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vendorId, 0x1234);
    EXPECT_EQ(list[0].portPath, "1-1");
    EXPECT_EQ(list[1].vendorId, 0x4E34);
    EXPECT_EQ(list[1].portPath, "1-2");

    ScannerInfo info[2] = {};
    ASSERT_EQ(IO_ListScanners(info, 2), 1);
    EXPECT_EQ(info[0].state, N40_SCANNER_READY);
    EXPECT_EQ(info[0].index, 1);
    EXPECT_EQ(info[0].bus, 1);
    EXPECT_EQ(info[0].address, 3);
    EXPECT_STREQ(info[0].model, "RX410U");
    EXPECT_STREQ(info[0].family, "RX410");
    EXPECT_STREQ(info[0].serial, "SIM0000001");  // the simulated EEPROM's own
    foreign.ClearSetups();

    EXPECT_EQ(IO_HasScanner(kModel), 1);
    // The foreign device saw the bus-speed probe and the language query of the descriptor request,
    // and nothing after them.
    const std::vector<test::WireSetup> seen = foreign.Setups();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].requestType, 0xC0);
    EXPECT_EQ(seen[0].request, 0x0C);
    EXPECT_EQ(seen[0].value, 0x8E);
    EXPECT_EQ(seen[0].length, 1);
    EXPECT_EQ(seen[1].requestType, 0x80);  // GET_DESCRIPTOR, string 0
    EXPECT_GT(scanner.Setups().size(), 10u);
    IO_HasScanner(nullptr);

    // The scanning tool lists the scanner with its place on the bus and scans it by that name.
    test::TempFolder folder("listed");
    const ToolRun listing = RunTool("-L", folder.path());
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_THAT(listing.out, HasSubstr("device `usbscan1' is a Vantro RX410U scanner (RX410 family, 4e34:5341, "
                                       "serial SIM0000001, bus 001 device 003)\n"));
    const ToolRun scan = RunTool("-d usbscan1 --resolution 50 -o page.png", folder.path());
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_GT(test::ReadFileBytes(folder.path() / "page.png").size(), 1000u);
}

TEST_F(LibusbBackendTest, DevicesWithoutAUsableBulkPairAreNotNumbered) {
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx410@2", &error)) << error;
    PlugUnlisted({.address = 2, .port = "1", .simIndex = 0, .bulkPair = false});
    PlugUnlisted({.address = 3, .port = "2", .simIndex = 1, .bulkPacketSize = 63});
    Plug({.address = 4, .port = "3", .simIndex = 2});
    const std::vector<platform::UsbDeviceInfo> list = platform::ListUsbDeviceFiles();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address, 4);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(IO_HasScanner(kModel), 1);
}

TEST_F(LibusbBackendTest, AScannerPulledOutMidScanFailsTheScanAndIsFoundAgainWhenItReturns) {
    test::TempFolder folder("vanish");
    test::UsbfsDevice& first = Plug({});
    ASSERT_EQ(IO_HasScanner(kModel), 1);
    first.UnplugAtBulkIn(3);
    EXPECT_EQ(ScanStrip(folder.path()), 0);
    EXPECT_TRUE(first.Unplugged());
    EXPECT_EQ(IO_HasScanner(kModel), 0);

    // Plugged in again it comes back under a new address, powered up afresh: once its node is gone
    // (the remove uevent, which the listing follows, comes before the node goes).
    first.Unplug();
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx410@0;sheets=chart", &error)) << error;
    Plug({.address = 3});
    WaitForListing([](const std::vector<platform::UsbDeviceInfo>& l) { return l.size() == 1 && l[0].address == 3; });
    EXPECT_EQ(IO_HasScanner(kModel), 1);
    EXPECT_EQ(ScanStrip(folder.path()), 1);
}

// The submissions of a USB trace as tshark reads it, counted by "transfer type,request type,endpoint".
std::map<std::string, std::size_t> TracedSubmissions(const fs::path& trace, const fs::path& home) {
    const std::string command = "cd / && env -u LD_PRELOAD HOME='" + home.string() + "' tshark -n -r '" +
                                trace.string() + "' -T fields -E separator=, -e usb.transfer_type -e usb.urb_type" +
                                " -e usb.bmRequestType -e usb.endpoint_address 2>/dev/null";
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << "tshark could not read " << trace;
    std::map<std::string, std::size_t> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() == 4 && f[1].find('S') != std::string::npos) ++seen[f[0] + "," + f[2] + "," + f[3]];
    }
    return seen;
}

// What a trace of a short scan through a device whose bulk pair is IN 3 and OUT 4 must show: bulk
// transfers on those endpoints, control transfers on endpoint 0 in their direction, nothing else.
void ExpectEndpointsOfTheDevice(const std::map<std::string, std::size_t>& seen) {
    const auto count = [&](const char* key) { const auto it = seen.find(key); return it == seen.end() ? 0 : it->second; };
    EXPECT_GT(count("0x03,,0x83"), 0u);
    EXPECT_GT(count("0x03,,0x04"), 0u);
    EXPECT_GT(count("0x02,0xc0,0x80"), 10u);  // vendor reads: control IN
    EXPECT_GT(count("0x02,0x40,0x00"), 10u);  // vendor writes: control OUT
    EXPECT_GT(count("0x02,0x80,0x80"), 0u);   // the standard descriptor requests: IN
    for (const auto& [key, n] : seen) {
        if (key != "0x03,,0x83" && key != "0x03,,0x04" && key != "0x02,0xc0,0x80" && key != "0x02,0x40,0x00" &&
            key != "0x02,0x80,0x80") {
            ADD_FAILURE() << n << " submissions of " << key;
        }
    }
}

// A USB trace of a session through libusb shows the transfers where they went on the bus: the
// device's own bulk endpoints, control transfers on endpoint 0 in the setup packet's direction. The
// recording replays, and a trace of the replay shows the same endpoints.
TEST_F(LibusbBackendTest, ATraceRecordsTheDevicesOwnBulkEndpointsAndTheControlDirection) {
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx410@0;sheets=chart", &error)) << error;
    test::UsbfsDevice& device = Plug({.bulkIn = 0x83, .bulkOut = 0x04});
    test::TempFolder folder("trace");
    const fs::path trace = folder.path() / "session.pcap";
    ASSERT_TRUE(platform::StartUsbTrace(trace.string(), &error)) << error;
    ASSERT_EQ(IO_HasScanner(kModel), 1);
    EXPECT_EQ(ScanStrip(folder.path()), 1);
    IO_HasScanner(nullptr);
    platform::StopUsbTrace();
    std::map<std::uint8_t, std::size_t> wire;  // bulk URBs by endpoint, as the device saw them
    for (const test::WireUrb& u : device.TakeUrbs()) {
        if (u.type == USBDEVFS_URB_TYPE_BULK) ++wire[u.endpoint];
    }
    EXPECT_EQ(wire.size(), 2u);
    EXPECT_GT(wire[0x83], 0u);
    EXPECT_GT(wire[0x04], 0u);
    // (libusb may split a transfer into several URBs on the wire; the trace shows the transfers.)
    ExpectEndpointsOfTheDevice(TracedSubmissions(trace, folder.path()));

    ResetDriver();
    ASSERT_TRUE(sim::StartReplay(trace.string(), &error)) << error;
    const fs::path again = folder.path() / "replayed.pcap";
    ASSERT_TRUE(platform::StartUsbTrace(again.string(), &error)) << error;
    EXPECT_EQ(IO_HasScanner(kModel), 1);
    EXPECT_EQ(ScanStrip(folder.path()), 1);
    IO_HasScanner(nullptr);
    platform::StopUsbTrace();
    const sim::ReplayState state = sim::CurrentReplay();
    sim::StopReplay();
    EXPECT_EQ(state.difference, "");
    EXPECT_EQ(state.answered, state.total);
    ExpectEndpointsOfTheDevice(TracedSubmissions(again, folder.path()));
}

}  // namespace
}  // namespace n40

namespace n40 {
namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The same URBs moved through usbfs by the shortest route, one submission and one reap each, with the
// device's answers out of the way: the CPU time of this thread that the emulated kernel interface
// alone costs for them. Returns a negative value when a request fails.
double TransportCpuSeconds(test::UsbfsDevice& device, const std::vector<test::WireUrb>& urbs) {
    const int fd = open(device.Devnode().c_str(), O_RDWR);
    if (fd < 0) return -1;
    int longest = 8;
    for (const test::WireUrb& u : urbs) longest = std::max(longest, u.length);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(longest));
    device.AnswerWithoutTheChip(true);
    const double start = ThreadCpuSeconds();
    bool ok = true;
    for (const test::WireUrb& u : urbs) {
        usbdevfs_urb urb{};
        urb.type = u.type;
        urb.endpoint = u.endpoint;
        urb.buffer = buffer.data();
        urb.buffer_length = u.length;
        if (u.type == USBDEVFS_URB_TYPE_CONTROL) std::memcpy(buffer.data(), u.setup, sizeof u.setup);
        void* reaped = nullptr;
        if (ioctl(fd, USBDEVFS_SUBMITURB, &urb) != 0 || ioctl(fd, USBDEVFS_REAPURB, &reaped) != 0 ||
            reaped != &urb || urb.status != 0) {
            ok = false;
            break;
        }
    }
    const double cpu = ThreadCpuSeconds() - start;
    device.AnswerWithoutTheChip(false);
    close(fd);
    return ok ? cpu : -1;
}

// The driver's own cost of a page through libusb, backend and libusb included: the CPU time of the
// calling thread around the scan (usbfs requests are answered on umockdev's handler thread, whose
// time is not counted), less what the same URBs cost when moved through the emulated usbfs alone,
// measured right after each page on the same thread. umockdev hands every request to its handler
// thread and back over a socket, which costs far more than a kernel's usbfs and varies with where
// the scheduler puts the two threads; that share is the test bed's, not the driver's. Both figures
// are given; the bound is on the driver's, against the device time the simulated scanner models: the
// time the page takes a real scanner on a high-speed bus, which its line time sets (the bus is busy
// for under a second of it), so the bound says the driver keeps up with the scanner with the
// processor almost idle.
TEST_F(LibusbBackendTest, AnA4ColourPageAt600DpiCostsTheDriverLittleAgainstTheDeviceTime) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kPages = 1;  // no bound to meet there, so no second page
#else
    constexpr int kPages = 3;
#endif
    std::string error;
    ASSERT_TRUE(Sim().Configure("rx410@0;sheets=chart-a4,chart-a4,chart-a4", &error)) << error;
    test::UsbfsDevice& scanner = Plug({});
    test::TempFolder folder("speed");
    setenv("NORVEX40_APPDATA", folder.str().c_str(), 1);
    ASSERT_EQ(IO_HasScanner(kModel), 1);
    PageRequest r{};
    r.imageType = 4;
    r.resolution = 600;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = 827;    // A4: 210 x 297 mm
    r.bottom = 1169;
    double pages = 0, transport = 0, deviceTime = 0;
    for (int page = 0; page < kPages; ++page) {
        // The scan adds its 0.18 inch to the caller's request: each page asks for A4 again.
        r.bottom = 1169;
        int width = 0, height = 0;
        scanner.TakeUrbs();
        const std::uint64_t deviceStart = Sim().NowUs();
        const std::uint64_t busStart = Sim().BusUs();
        const double cpuStart = ThreadCpuSeconds();
        const int scanned = IO_ScanImage(&r, (folder.path() / "a4.bmp").c_str(), &width, &height);
        const double pageCpu = ThreadCpuSeconds() - cpuStart;
        const double pageDevice = static_cast<double>(Sim().NowUs() - deviceStart) / 1e6;
        const double pageBus = static_cast<double>(Sim().BusUs() - busStart) / 1e6;
        ASSERT_EQ(scanned, 1);
        EXPECT_GE(width, 4900);
        // The whole A4 sheet (11.69 in) from where the file scan's page begins on it.
        const double sheetRows = RowsOnTheSheet(r.resolution, 11.69);
        EXPECT_GE(height, std::floor(sheetRows) - 1);
        // Past it at most the strip of 40 rows read between two sensor readings, the scanner's line
        // in which the edge passed (two rows at this doubled resolution) and a row of rounding.
        EXPECT_LE(height, sheetRows + 43);
        const std::vector<test::WireUrb> urbs = scanner.TakeUrbs();
        const double pageTransport = TransportCpuSeconds(scanner, urbs);
        ASSERT_GE(pageTransport, 0) << "the URBs of the page could not be moved again";
        std::printf("[ figures ] A4 600 dpi colour through libusb: %zu URBs, driver thread %.3f s CPU, of which "
                    "the emulated usbfs %.3f s; driver %.3f s = %.2f %% of %.1f s device time (the bus busy %.2f s)\n",
                    urbs.size(), pageCpu, pageTransport, pageCpu - pageTransport,
                    100.0 * (pageCpu - pageTransport) / pageDevice, pageDevice, pageBus);
        pages += pageCpu;
        transport += pageTransport;
        deviceTime += pageDevice;
        // The page ended with the sheet, whose tail is still in the scanner: the host ejects it
        // before the next one, as a host scanning a stack does.
        IO_FeedPage();
    }
    std::printf("[ figures ] over %d pages: driver %.2f %% of the device time (%.2f %% with the emulated usbfs)\n",
                kPages, 100.0 * (pages - transport) / deviceTime, 100.0 * pages / deviceTime);
    // Sanitizer builds are several times slower; the bound is for an optimised build.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(pages - transport, 0.02 * deviceTime);
#endif
    IO_HasScanner(nullptr);
}

}  // namespace
}  // namespace n40
