// USB traces and their replay: a simulated session recorded as a usbmon pcap file, read back by
// tshark, and replayed by the simulator's replay mode to the same bytes; what a broken recording or
// an unwritable trace file does.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norvex40.h"
#include "platform/platform.h"
#include "platform/usbmon_format.h"
#include "sim/replay.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr char kModel[] = "RX410U";
// SetUp() gives this to the simulator before each test, so every recording in this suite starts
// from the same scanner state.
constexpr char kSession[] = "rx410@0;sheets=white,chart;serial=TR0001";

// Built from iterators rather than a C string, so a zero byte in the file does not cut the text
// short.
std::string ReadText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Opening the stream truncates the file, so the loop that reuses one name for its bad recordings
// leaves nothing of a longer earlier case behind. The stream closes on return, before a reader
// opens the file.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What one session gave back, held as bytes rather than paths because Record() and Replay() each
// run it in a folder local to the call. The three ints are the driver's return values, 1 being
// success here. A step that was not reached or not asked for stays 0.
struct SessionOutput {
    int opened = 0;
    int calibrated = 0;
    int scanned = 0;
    // Keyed by the path relative to the data folder: the recorded and the replayed session use
    // different folders, and absolute paths would never compare equal.
    std::map<std::string, std::vector<std::uint8_t>> references;
    std::vector<std::uint8_t> image;
};

// As a host does: find the scanner, optionally calibrate, scan a colour page into a bitmap.
SessionOutput RunSession(const fs::path& folder, bool calibrate, int resolution, int right, int bottom) {
    setenv("NORVEX40_APPDATA", folder.c_str(), 1);
    SessionOutput out;
    out.opened = IO_HasScanner(kModel);
    if (out.opened != 1) return out;
    if (calibrate) out.calibrated = IO_CalibrateScanner(0);
    // Value-initialised, so every field not set below is zero.
    PageRequest r{};
    r.imageType = 4;
    r.resolution = static_cast<std::int16_t>(resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = static_cast<std::int16_t>(right);
    r.bottom = static_cast<std::int16_t>(bottom);
    int width = 0, height = 0;
    const fs::path image = folder / "page.bmp";
    out.scanned = IO_ScanImage(&r, image.c_str(), &width, &height);
    out.image = test::ReadFileBytes(image);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".dat") {
            out.references[fs::relative(entry.path(), folder).string()] = test::ReadFileBytes(entry.path());
        }
    }
    // Record() stops the trace only after this function returns, so any request made by this call
    // is in the recording too, and the replay must see it again for its answered count to reach
    // the total.
    IO_HasScanner(nullptr);
    return out;
}

// Runs the command and returns its standard output, read until end of file. `status` receives the
// raw wait status from pclose, not a decoded exit code: 0 means a normal exit with 0, and -1 also
// stands for a pipe that could not be opened.
std::string Shell(const std::string& command, int* status) {
    std::string output;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
        *status = pclose(p);
    } else {
        *status = -1;
    }
    return output;
}

// tshark as an ordinary user: under root it drops to "nobody" and reads the owner-only file from its
// standard input, opened by the shell.
std::string Tshark(const fs::path& file, const std::string& arguments, const fs::path& home, int* status) {
    const bool root = geteuid() == 0;
    const std::string user = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The shell goes to / first because the current folder may be closed to the unprivileged user.
    // Both redirections are opened by the shell before setpriv changes the user, so that user
    // needs no access to the trace or to tshark.err.
    return Shell("cd / && HOME='" + home.string() + "' " + user + "tshark -n -r - " + arguments + " <'" +
                     file.string() + "' 2>'" + (home / "tshark.err").string() + "'",
                 status);
}

// "a\nb\n" gives two lines: the final newline adds no empty one, and a last line without a newline
// is still returned.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test records from the simulator, then stops the trace before reading or replaying the file.
// The replay is left active after Replay() so that the test can query its state; TearDown() ends
// it.
class UsbTraceTest : public test::DriverFixture {
protected:
    void SetUp() override {
        test::DriverFixture::SetUp();
        std::string error;
        ASSERT_TRUE(Sim().Configure(kSession, &error)) << error;
        platform::NoticeHooks hooks;
        // The hook captures this fixture, so it must be removed before the fixture is destroyed;
        // TearDown() does that.
        hooks.debugOutput = [this](const char* text) { debugLines_.push_back(text); };
        platform::SetNoticeHooks(std::move(hooks));
    }
    // Also runs when an ASSERT leaves a test early, possibly with a trace or a replay still
    // active. Both are ended here and the simulator is made active again, so the next test does
    // not inherit them.
    void TearDown() override {
        platform::StopUsbTrace();
        ResetDriver();
        sim::StopReplay();
        Sim().Activate();
        platform::SetNoticeHooks({});
        test::DriverFixture::TearDown();
    }

    // Records a session on the simulated scanner into `trace`.
    SessionOutput Record(const fs::path& trace, bool calibrate, int resolution = 300, int right = 850,
                         int bottom = 1100) {
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        std::string why;
        EXPECT_TRUE(platform::StartUsbTrace(trace.string(), &why)) << why;
        test::TempFolder folder("recorded");
        SessionOutput out = RunSession(folder.path(), calibrate, resolution, right, bottom);
        platform::StopUsbTrace();
        return out;
    }

    // Replays `trace` in a fresh driver with an empty data folder.
    SessionOutput Replay(const fs::path& trace, bool calibrate, int resolution = 300, int right = 850,
                         int bottom = 1100) {
        // The reset comes first, so the replayed session has to open the scanner again instead of
        // carrying on with what the recorded one left in the driver.
        ResetDriver();
        std::string error;
        EXPECT_TRUE(sim::StartReplay(trace.string(), &error)) << error;
        test::TempFolder folder("replayed");
        return RunSession(folder.path(), calibrate, resolution, right, bottom);
    }

    // Counts lines, not occurrences: a line holding the text twice adds 1.
    std::size_t DebugLinesWith(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : debugLines_) n += line.find(text) != std::string::npos;
        return n;
    }

    test::TempFolder folder_{"usb-trace"};
    // Collected from SetUp() to TearDown(), across recording and replay, so a count of 0 or 1
    // holds for the whole test so far.
    std::vector<std::string> debugLines_;
};

TEST_F(UsbTraceTest, CalibrationAndPageScanAreRecordedReadByTsharkAndReplayedToTheSameBytes) {
    const fs::path trace = folder_.path() / "session.pcap";
    const SessionOutput recorded = Record(trace, true);
    ASSERT_EQ(recorded.opened, 1);
    ASSERT_EQ(recorded.calibrated, 1);
    ASSERT_EQ(recorded.scanned, 1);
    ASSERT_FALSE(recorded.references.empty());

    // The file may hold the scanner's serial number: its owner's alone.
    struct stat st {};
    ASSERT_EQ(stat(trace.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What the simulator saw, to compare tshark's reading with.
    std::size_t vendorIn = 0, vendorOut = 0, bulkIn = 0, bulkOut = 0;
    std::uint64_t bulkInBytes = 0;
    std::string firstVendor;
    // Counted before Replay() resets the driver, so the totals belong to the recorded session
    // alone.
    for (const sim::TraceEntry& e : Trace()) {
        switch (e.kind) {
        case sim::TraceEntry::Kind::kControlIn: ++vendorIn; break;
        case sim::TraceEntry::Kind::kControlOut: ++vendorOut; break;
        case sim::TraceEntry::Kind::kBulkIn: ++bulkIn; bulkInBytes += e.transferred; break;
        case sim::TraceEntry::Kind::kBulkOut: ++bulkOut; break;
        default: break;
        }
        // The first control entry in either direction, written as request and value: request 0x0c
        // with value 0x0083 becomes "0x0c,0x0083". The tshark side must use the same format, as
        // the two strings are compared directly.
        if (firstVendor.empty() && (e.kind == sim::TraceEntry::Kind::kControlIn || e.kind == sim::TraceEntry::Kind::kControlOut)) {
            char text[32];
            std::snprintf(text, sizeof text, "0x%02x,0x%04x", e.request, e.value);
            firstVendor = text;
        }
    }
    // Without these lower bounds, an empty simulator trace and an empty tshark reading would agree
    // at zero.
    ASSERT_GT(vendorIn + vendorOut, 100u);
    ASSERT_GT(bulkIn, 10u);

    // tshark, unprivileged reading of a file: every submission with its transfer type and setup.
    const std::string fields =
        " -T fields -E separator=, -e usb.transfer_type -e usb.urb_type -e usb.bmRequestType -e usb.setup.bRequest"
        " -e usb.setup.wValue -e usb.data_len -e usb.endpoint_address";
    int status = 0;
    const fs::path home = folder_.path() / "home";
    fs::create_directories(home);
    // Under root, tshark runs as another user and has this folder as its HOME.
    fs::permissions(home, fs::perms::all);
    const std::string text = Tshark(trace, fields, home, &status);
    ASSERT_EQ(status, 0) << ReadText(home / "tshark.err");
    std::size_t tVendorIn = 0, tVendorOut = 0, tBulkIn = 0, tBulkOut = 0, tDescriptor = 0, tWrongDirection = 0;
    std::uint64_t tBulkInBytes = 0;
    std::string tFirstVendor;
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ',');) f.push_back(field);
        // Seven fields are requested, but getline yields nothing after a trailing comma, so a line
        // with an empty endpoint has only six. That is why each use of f[6] checks the size first.
        ASSERT_GE(f.size(), 6u) << line;
        // The event type may be printed as a quoted character or as its ASCII code, 83. Counting
        // submissions only keeps a transfer from being counted again at its completion.
        const bool submit = f[1] == "'S'" || f[1] == "83" || f[1].find('S') != std::string::npos;
        // In usbmon's numbering, transfer type 2 is control and 3 is bulk.
        if (f[0] == "0x02" && submit) {
            // A control transfer is on endpoint 0 with the setup packet's direction, as usbmon shows it.
            if (f.size() <= 6 || f[6] != ((std::stoul(f[2], nullptr, 0) & 0x80) ? "0x80" : "0x00")) ++tWrongDirection;
            // 0x40 is a vendor request to the device and 0xc0 one from it. 0x80 with request 6 is
            // the standard GET_DESCRIPTOR, kept out of the vendor counts.
            if (f[2] == "0x40") ++tVendorOut;
            if (f[2] == "0xc0") ++tVendorIn;
            if (f[2] == "0x80" && f[3] == "6") ++tDescriptor;
            if ((f[2] == "0x40" || f[2] == "0xc0") && tFirstVendor.empty()) {
                char value[32];
                // The request number is parsed as decimal, while base 0 lets the value carry its
                // 0x prefix: "12" and "0x0083" become "0x0c,0x0083".
                std::snprintf(value, sizeof value, "0x%02x,0x%04lx", static_cast<unsigned>(std::stoul(f[3])),
                              std::stoul(f[4], nullptr, 0));
                tFirstVendor = value;
            }
        }
        // The conditional picks one of the two counters and the increment applies to it. Endpoint
        // 0x81 is bulk in; any other bulk submission counts as out.
        if (f[0] == "0x03" && submit) (f.size() > 6 && f[6] == "0x81" ? tBulkIn : tBulkOut)++;
        // Bytes read are summed from completions, because a read may return less than was asked
        // for; this matches the `transferred` sum on the simulator's side.
        if (f[0] == "0x03" && !submit && f.size() > 6 && f[6] == "0x81") tBulkInBytes += std::stoul(f[5]);
    }
    EXPECT_EQ(tVendorIn, vendorIn);
    EXPECT_EQ(tVendorOut, vendorOut);
    EXPECT_EQ(tBulkIn, bulkIn);
    EXPECT_EQ(tBulkOut, bulkOut);
    EXPECT_EQ(tBulkInBytes, bulkInBytes);
    EXPECT_GT(tDescriptor, 0u);
    EXPECT_EQ(tWrongDirection, 0u);
    EXPECT_EQ(tFirstVendor, firstVendor);
    // Nothing Wireshark's dissectors find malformed.
    const std::string summary = Tshark(trace, "", home, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(summary.find("Malformed"), std::string::npos);

    // The replay answers the same session from the file alone, to the same bytes.
    const SessionOutput replayed = Replay(trace, true);
    const sim::ReplayState state = sim::CurrentReplay();
    EXPECT_EQ(state.difference, "");
    // Equality shows that the session used up the whole recording, not just that it met no
    // difference on the way.
    EXPECT_EQ(state.answered, state.total);
    EXPECT_EQ(replayed.opened, 1);
    EXPECT_EQ(replayed.calibrated, 1);
    EXPECT_EQ(replayed.scanned, 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole files.
    EXPECT_TRUE(replayed.references == recorded.references);
    EXPECT_TRUE(replayed.image == recorded.image) << replayed.image.size() << " vs " << recorded.image.size();
    EXPECT_EQ(DebugLinesWith("replay"), 0u);
}

TEST_F(UsbTraceTest, ReplayReportsTheFirstRequestThatDiffersOnce) {
    const fs::path trace = folder_.path() / "gray.pcap";
    const SessionOutput recorded = Record(trace, false, 300, 200, 200);
    ASSERT_EQ(recorded.scanned, 1);

    // The same host asks for another resolution: the replay follows until the scan set-up differs.
    const SessionOutput replayed = Replay(trace, false, 200, 200, 200);
    const sim::ReplayState state = sim::CurrentReplay();
    EXPECT_EQ(replayed.opened, 1);
    EXPECT_EQ(replayed.scanned, 0);
    EXPECT_GT(state.answered, 10u);
    EXPECT_LT(state.answered, state.total);
    // The count of answered requests gives the number of the failing one: after 40 answers, the
    // message must name request 41.
    EXPECT_THAT(state.difference, HasSubstr("request " + std::to_string(state.answered + 1) + " differs"));
    EXPECT_THAT(state.difference, HasSubstr("the recording"));
    EXPECT_EQ(DebugLinesWith("norvex40: replay: request"), 1u);
}

TEST_F(UsbTraceTest, ARecordingThatIsTruncatedOrNotAPcapFailsAtStart) {
    const fs::path good = folder_.path() / "good.pcap";
    ASSERT_EQ(Record(good, false, 300, 100, 100).scanned, 1);
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(good);
    // Makes sure the offsets used below lie inside the recording.
    ASSERT_GT(bytes.size(), 24u + 16u + 64u + 8u);
    // Where the second packet starts: after the file header and the first packet.
    const std::size_t second = 24 + 16 + platform::usbmon::Get32(bytes.data() + 24 + 8);

    // Only the file header is kept, so the refusal must come from the link type at offset 20 and
    // not from a packet.
    std::vector<std::uint8_t> otherLink(bytes.begin(), bytes.begin() + 24);
    otherLink[20] = 1;  // Ethernet
    std::vector<std::uint8_t> shortPacket(bytes.begin(), bytes.begin() + 24);
    // Captured and original length are both 8, and eight bytes follow. The record is complete as
    // pcap, so it can only be refused as too short for the USB header inside it.
    const std::uint8_t record[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0};
    shortPacket.insert(shortPacket.end(), record, record + 16);
    shortPacket.insert(shortPacket.end(), 8, 0);
    // An intact first packet, then only the header of a second whose length becomes 0xFFFFFFF0.
    // Adding 16 to that in 32 bits wraps to 0, so a bounds check done in 32-bit arithmetic could
    // take it for a small length.
    std::vector<std::uint8_t> lengthBeyond(bytes.begin(), bytes.begin() + second);
    lengthBeyond.insert(lengthBeyond.end(), bytes.begin() + static_cast<std::ptrdiff_t>(second),
                        bytes.begin() + static_cast<std::ptrdiff_t>(second) + 16);
    platform::usbmon::Put32(lengthBeyond.data() + second + 8, 0xFFFFFFF0u);
    const std::string text = "this is a page of text, not a capture of anything at all\n";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // The cuts fall at different depths: 20 of the 24 file header bytes, 10 of the 16 record
    // header bytes, 5 bytes short of the first packet's end, and 1 byte short of the whole file.
    const std::vector<Case> cases = {
        {"empty", {}, "not a pcap file"},
        {"text", std::vector<std::uint8_t>(text.begin(), text.end()), "not a pcap file"},
        {"header cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20), "shorter than a pcap file header"},
        {"record header cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 24 + 10), "truncated"},
        {"packet cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(second) - 5),
         "truncated"},
        {"last packet cut", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), "truncated"},
        {"length beyond the file", lengthBeyond, "truncated"},
        {"another link type", otherLink, "link type 1"},
        {"packet shorter than its header", shortPacket, "too short"},
        {"pcapng", {0x0A, 0x0D, 0x0D, 0x0A, 0x1C, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                    0xFF, 0xFF, 0xFF, 0xFF, 0x1C, 0, 0, 0},
         "pcapng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_.path() / "bad.pcap";
        WriteFile(file, c.bytes);
        ResetDriver();
        std::string error;
        EXPECT_FALSE(sim::StartReplay(file.string(), &error));
        EXPECT_THAT(error, HasSubstr(file.string()));
        EXPECT_THAT(error, HasSubstr(c.reason));
        // No device at all, neither the simulator's nor a real one.
        setenv("NORVEX40_APPDATA", folder_.str().c_str(), 1);
        EXPECT_EQ(IO_HasScanner(kModel), 0);
        IO_HasScanner(nullptr);
        // A refused recording still leaves the driver without a device, as checked above, so the
        // replay is stopped before the next case.
        sim::StopReplay();
    }
    std::string error;
    EXPECT_FALSE(sim::StartReplay((folder_.path() / "missing.pcap").string(), &error));
    EXPECT_THAT(error, HasSubstr("cannot be opened"));
}

TEST_F(UsbTraceTest, ATraceFileThatCannotBeCreatedOrWrittenDoesNotStopTheScan) {
    // Not created through a link planted at its name, nor as a folder.
    const fs::path target = folder_.path() / "elsewhere";
    // The known content shows whether the link was followed: creating the trace through it would
    // have emptied or overwritten these bytes.
    WriteFile(target, {1, 2, 3});
    const fs::path link = folder_.path() / "link.pcap";
    fs::create_symlink(target, link);
    std::string why;
    EXPECT_FALSE(platform::StartUsbTrace(link.string(), &why));
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(platform::StartUsbTrace(folder_.str(), &why));
    EXPECT_FALSE(why.empty());

    // A file that stops taking bytes part-way (here: the process's file size limit): the scan goes
    // on, the failure is reported once, the trace keeps what was written before.
    const fs::path trace = folder_.path() / "limited.pcap";
    ASSERT_TRUE(platform::StartUsbTrace(trace.string(), &why)) << why;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error that the trace code can report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. The limit
    // applies to each file separately: a 50 by 50 patch in hundredths of an inch is 150 by 150
    // pixels at 300 dpi, and 150 rows of 452 bytes plus a 54-byte header make 67,854 bytes, well
    // below 262,144.
    limited.rlim_cur = 256 * 1024;  // the bitmap of this patch (68 KB) is smaller, its trace (460 KB) larger
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    test::TempFolder data("limited");
    const SessionOutput out = RunSession(data.path(), false, 300, 50, 50);
    // The limit is restored before the signal handler, so no write can meet the low limit with the
    // default action back in place.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    platform::StopUsbTrace();
    EXPECT_EQ(out.opened, 1);
    EXPECT_EQ(out.scanned, 1);
    EXPECT_EQ(DebugLinesWith("USB trace"), 1u);
    // back() on an empty vector is undefined, so an empty string stands in and the check fails
    // cleanly.
    EXPECT_THAT(debugLines_.empty() ? "" : debugLines_.back(), HasSubstr("the session goes on without it"));
    // More than the 24-byte file header, so at least part of the session was kept.
    EXPECT_GT(fs::file_size(trace), 24u);
    EXPECT_LE(fs::file_size(trace), 256u * 1024);
}

}  // namespace
}  // namespace n40
