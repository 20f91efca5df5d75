// Fault sweeps: an operation run as a host runs it against the simulated scanner, with request k
// failed in turn by each fault kind of the simulator. Whatever fails, the operation gives its failure
// result (or succeeds with exactly what a clean run gives), within a bounded virtual time, leaves no
// half-written file and leaves the earlier calibration set as it was, byte for byte.
//
// N40_FAULT_STRIDE=n sweeps every n-th request and every bulk request, and in a page scan every write
// its image depends on (the default keeps the run to a few minutes in the sanitizer build);
// N40_FAULT_STRIDE=1 sweeps every request (scripts/fault-sweep.sh). N40_FAULT_REPORT=1 prints the
// figures of each sweep, N40_FAULT_ALL=1 goes on after a failed case (to count them all).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "norvex40.h"
#include "platform/platform.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Folder = std::map<std::string, Bytes>;  // relative name -> content ("<dir>" for folders)

// The stride of the sweep when N40_FAULT_STRIDE does not say.
constexpr std::size_t kDefaultStride = 97;
constexpr std::size_t kDefaultCalibrationStride = 9973;
constexpr std::size_t kCalibrationBulkStride = 256;
constexpr std::size_t kScanBulkStride = 4;
// A reference of a recovered calibration may differ from a clean run's by the noise of the sheet
// position (a few units), never by lines that did not arrive (thousands).
constexpr int kReferenceTolerance = 256;

// N40_FAULT_THIN=k takes every k-th case of the default sample (the sanitizer build's CI run, where a
// case costs about ten times as much); an explicit N40_FAULT_STRIDE wins over it.
std::size_t Thinning() {
    const char* text = std::getenv("N40_FAULT_THIN");
    const long value = text && *text ? std::strtol(text, nullptr, 10) : 1;
    return value >= 1 ? static_cast<std::size_t>(value) : 1;
}

std::size_t Stride(std::size_t fallback) {
    const char* text = std::getenv("N40_FAULT_STRIDE");
    if (!text || !*text) return fallback * Thinning();
    const long value = std::strtol(text, nullptr, 10);
    return value >= 1 ? static_cast<std::size_t>(value) : fallback * Thinning();
}

// The thinning applies to the bulk sample too, unless a stride was given.
std::size_t BulkThinning() {
    const char* text = std::getenv("N40_FAULT_STRIDE");
    return text && *text ? 1 : Thinning();
}

bool Report() {
    const char* text = std::getenv("N40_FAULT_REPORT");
    return text && *text == '1';
}

// Everything below `root`, regular files with their bytes, links and folders by name.
Folder Snapshot(const fs::path& root) {
    Folder folder;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            folder[name] = {'<', 'l', 'n', 'k', '>'};
        } else if (it->is_directory()) {
            folder[name] = {'<', 'd', 'i', 'r', '>'};
        } else {
            folder[name] = test::ReadFileBytes(it->path());
        }
    }
    return folder;
}

void Restore(const fs::path& root, const Folder& folder) {
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root);
    for (const auto& [name, bytes] : folder) {
        const fs::path path = root / name;
        if (bytes == Bytes{'<', 'd', 'i', 'r', '>'}) {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
}

// The largest difference between the 16-bit values of two sets of reference files; -1 when the
// sets do not hold the same files of the same sizes.
int LargestDifference(const Folder& a, const Folder& b) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    for (const auto& [name, bytes] : a) {
        const auto it = b.find(name);
        if (it == b.end() || it->second.size() != bytes.size()) return -1;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const int x = bytes[i] | (bytes[i + 1] << 8);
            const int y = it->second[i] | (it->second[i + 1] << 8);
            worst = std::max(worst, std::abs(x - y));
        }
    }
    return worst;
}

const char* KindName(sim::FaultKind kind) {
    switch (kind) {
        case sim::FaultKind::kFail: return "fail";
        case sim::FaultKind::kPending: return "pending";
        case sim::FaultKind::kWrongMarker: return "wrong marker";
        case sim::FaultKind::kShortRead: return "short read";
        case sim::FaultKind::kVanish: return "vanish";
    }
    return "?";
}

// The requests of a trace as faults count them.
std::vector<const sim::TraceEntry*> Requests(const std::vector<sim::TraceEntry>& trace) {
    std::vector<const sim::TraceEntry*> requests;
    for (const sim::TraceEntry& e : trace) {
        if (e.kind != sim::TraceEntry::Kind::kOpen && e.kind != sim::TraceEntry::Kind::kClose) requests.push_back(&e);
    }
    return requests;
}

bool IsBulk(const sim::TraceEntry& e) {
    return e.kind == sim::TraceEntry::Kind::kBulkIn || e.kind == sim::TraceEntry::Kind::kBulkOut;
}

// The writes a page's image depends on whose failure the sample once missed while the page came
// out another: the shading layout's channel starts (0xD0-0xD2), the gamma set-up (0xBD, 0xBE,
// 0xC5-0xCA) and the chip-memory transfers (gamma tables, shading, motor tables), and the port pins
// with their direction and function registers (the PageRider's motor power among them). The page
// scans sweep all of them besides their sample.
bool ImageWrite(const sim::TraceEntry& e) {
    if (e.kind == sim::TraceEntry::Kind::kBulkOut) return true;
    if (e.kind != sim::TraceEntry::Kind::kControlOut) return false;
    if (e.value == 0x82) return true;
    if (e.value != 0x83) return false;
    for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
        const int reg = e.data[i];
        if ((reg >= 0xD0 && reg <= 0xD2) || reg == 0xBD || reg == 0xBE || (reg >= 0xC5 && reg <= 0xCA) ||
            (reg >= 0x30 && reg <= 0x36) || reg == 0x3A) {
            return true;
        }
    }
    return false;
}

// A fault kind that can change what request `e` does (the others leave the run as the clean one).
bool Applies(sim::FaultKind kind, const sim::TraceEntry& e) {
    switch (kind) {
        case sim::FaultKind::kWrongMarker:
            return e.kind == sim::TraceEntry::Kind::kControlIn && sim::ScannerModel::IsRegisterRead(e.value, e.index,
                                                                                                   static_cast<std::uint16_t>(e.length));
        case sim::FaultKind::kShortRead: return e.kind == sim::TraceEntry::Kind::kBulkIn && e.length > 0;
        default: return true;
    }
}

// What one run of an operation gave.
struct Outcome {
    int result = 0;
    Bytes output;         // the operation's product (bitmap file, EEPROM contents); empty when none
    Folder dataFolder;    // the data folder afterwards
    Folder outFolder;     // the folder the user file goes to
    std::uint64_t virtualUs = 0;
};

struct Operation {
    const char* name;
    sim::Family family;
    const char* model;
    bool calibrates = false;  // success changes the data folder (a new reference set)
    std::size_t defaultStride = kDefaultStride;
    std::uint64_t boundUs = 0;  // virtual time any faulted run stays within
    std::size_t bulkStride = 1;  // of the bulk requests, every bulkStride-th is swept (all with stride 1)
    std::function<Outcome(const fs::path& out)> run;
    // What the device holds after a run that must agree with its result; empty when it does.
    std::function<std::string(int result)> deviceCheck = {};
    bool imageWrites = false;  // also sweeps every ImageWrite request
};

class FaultSweepTest : public test::DriverFixture {
protected:
    fs::path DataRoot() const { return dataFolder_.path() / "data"; }
    fs::path OutRoot() const { return dataFolder_.path() / "out"; }

    void SetUp() override {
        DriverFixture::SetUp();
        setenv("NORVEX40_APPDATA", DataRoot().c_str(), 1);  // restored by the data folder fixture
        platform::SetNoticeHooks({[](const char*, const char*) {}, [](const char*) {}});
    }
    void TearDown() override {
        platform::SetNoticeHooks({});
        DriverFixture::TearDown();
    }

    // A fresh library, a fresh simulated scanner with a sheet in its feeder and `earlier` in the data folder.
    void Fresh(const Operation& op, const Folder& earlier) {
        ResetDriver();
        Sim().Reset();
        Sim().Activate();
        Restore(DataRoot(), earlier);
        std::error_code error;
        fs::remove_all(OutRoot(), error);
        fs::create_directories(OutRoot());
        sim::ScannerModel& model = AddScanner(0, op.family);
        // The merged calibration file is named after the serial number.
        if (op.family == sim::Family::kPageRider) model.SetSerial("PR-FAULT-1");
        sim::ScanMechanics& mech = sim::InstallScanMechanics(model);
        mech.feeder().Push(op.calibrates ? sim::Sheet::White() : sim::Sheet::Chart());
        ASSERT_EQ(IO_HasScanner(op.model), 1);
        Sim().ClearTrace();
    }

    Outcome Run(const Operation& op) {
        const std::uint64_t start = Sim().NowUs();
        Outcome o = op.run(OutRoot());
        o.virtualUs = Sim().NowUs() - start;
        Sim().ClearFaults();
        if (op.deviceCheck) {
            const std::string problem = op.deviceCheck(o.result);
            EXPECT_TRUE(problem.empty()) << problem;
        }
        o.dataFolder = Snapshot(DataRoot());
        o.outFolder = Snapshot(OutRoot());
        return o;
    }

    // The earlier calibration set: what a clean calibration of the family writes.
    Folder EarlierSet(const Operation& op) {
        Operation calibrate = op;
        calibrate.calibrates = true;
        Fresh(calibrate, {});
        EXPECT_EQ(IO_CalibrateScanner(0), 1);
        Folder set = Snapshot(DataRoot());
        EXPECT_FALSE(set.empty());
        return set;
    }

    void Sweep(const Operation& op) {
        const Folder earlier = EarlierSet(op);
        Fresh(op, earlier);
        const Outcome clean = Run(op);
        ASSERT_EQ(clean.result, 1) << op.name << ": the clean run";
        const std::vector<sim::TraceEntry> trace = Trace();
        const std::vector<const sim::TraceEntry*> requests = Requests(trace);
        ASSERT_FALSE(requests.empty());

        const std::size_t stride = Stride(op.defaultStride);
        std::size_t cases = 0, failures = 0, recovered = 0, wrong = 0, bulkIndex = 0, imageIndex = 0;
        std::uint64_t worstUs = 0;
        std::string worstCase;
        const auto wall = std::chrono::steady_clock::now();
        const sim::FaultKind kinds[] = {sim::FaultKind::kFail, sim::FaultKind::kPending, sim::FaultKind::kWrongMarker,
                                        sim::FaultKind::kShortRead, sim::FaultKind::kVanish};
        for (std::size_t k = 1; k <= requests.size(); ++k) {
            const sim::TraceEntry& e = *requests[k - 1];
            // The sample: every stride-th request, and the bulk requests (every bulkStride-th of them in
            // a calibration, whose hundreds of line reads all run the same code).
            const bool bulkSampled = IsBulk(e) && (stride == 1 || (bulkIndex++ % (op.bulkStride * BulkThinning())) == 0);
            const bool imageWrite = op.imageWrites && ImageWrite(e) && (imageIndex++ % BulkThinning()) == 0;
            if ((k - 1) % stride != 0 && !bulkSampled && !imageWrite) continue;
            for (const sim::FaultKind kind : kinds) {
                if (!Applies(kind, e)) continue;
                const std::string label = std::string(op.name) + ": request " + std::to_string(k) + " of " +
                                          std::to_string(requests.size()) + " (" + test::FormatTraceEntry(e) +
                                          ") " + KindName(kind);
                SCOPED_TRACE(label);
                Fresh(op, earlier);
                if (HasFatalFailure()) return;
                sim::Fault fault{kind, static_cast<int>(k), 0};
                // A short read that hands over nothing: the simulator counts zeros as delivered where
                // less image data was ready than a fault's byte count, which no driver can tell from
                // image data; a count of 0 is always true to what the chip had.
                if (kind == sim::FaultKind::kShortRead) fault.bytes = 0;
                Sim().Arm(fault);
                const Outcome o = Run(op);
                ++cases;
                if (o.virtualUs > worstUs) {
                    worstUs = o.virtualUs;
                    worstCase = label;
                }
                EXPECT_LE(o.virtualUs, op.boundUs);
                CheckOutcome(op, clean, earlier, o);
                (o.result == 1 ? recovered : failures) += 1;
                if (o.result == 1 && (o.output != clean.output || o.outFolder != clean.outFolder)) ++wrong;
                if (HasFailure() && !std::getenv("N40_FAULT_ALL")) return;  // one case tells the story
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        if (Report()) {
            std::printf("%s: %zu requests, stride %zu, %zu cases (%zu failed, %zu succeeded, %zu of them with "
                        "other data), clean %.1f s virtual, worst %.1f s virtual (%s), %.1f s real\n",
                        op.name, requests.size(), stride, cases, failures, recovered, wrong, clean.virtualUs / 1e6,
                        worstUs / 1e6, worstCase.c_str(), seconds);
        }
    }

    static void CheckOutcome(const Operation& op, const Outcome& clean, const Folder& earlier, const Outcome& o) {
        EXPECT_TRUE(o.result == 0 || o.result == 1) << o.result;
        if (o.result != 1) {
            // Failure: no user file at all, the earlier calibration set byte for byte.
            EXPECT_TRUE(o.outFolder.empty()) << o.outFolder.begin()->first;
            EXPECT_TRUE(o.dataFolder == earlier) << "the data folder changed";
            return;
        }
        // Success only with what the clean run gave.
        EXPECT_TRUE(o.output == clean.output) << "success with other data";
        EXPECT_TRUE(o.outFolder == clean.outFolder) << "success with other files";
        if (op.calibrates) {
            const int difference = LargestDifference(o.dataFolder, clean.dataFolder);
            EXPECT_GE(difference, 0) << "another set of reference files";
            EXPECT_LE(difference, kReferenceTolerance);
        } else {
            EXPECT_TRUE(o.dataFolder == earlier) << "the data folder changed";
        }
    }
};

// A page scan as a host asks for it: IO_ScanImage with the default request values.
Outcome ScanPage(const fs::path& out) {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 600;
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    r.monoChannel = 2;
    r.bottom = 360;
    r.right = 1;
    const fs::path path = out / "page.bmp";
    int w = 0, h = 0;
    Outcome o;
    o.result = IO_ScanImage(&r, path.c_str(), &w, &h);
    if (o.result == 1) o.output = test::ReadFileBytes(path);
    return o;
}

Outcome Calibrate(const fs::path&) {
    Outcome o;
    o.result = IO_CalibrateScanner(0);
    return o;
}

constexpr char kTag[] = "VANTRO-EEPRM";

// IO_WriteEEPROMInfo; the product is what reads back afterwards.
Outcome WriteEeprom(const fs::path&) {
    Outcome o;
    o.result = IO_WriteEEPROMInfo(0x4E34, 0x5341, "Vantro", "RX410U", "SN-FAULT-7", 1, kTag);
    if (o.result != 1) return o;
    sim::Simulator::Get().ClearFaults();
    short vid = 0, pid = 0;
    char a[47] = {}, b[47] = {}, serial[47] = {};
    if (IO_ReadEEPROMInfo(&vid, &pid, a, b, serial, 1, kTag) != 1) {
        o.output = {'?'};
        return o;
    }
    const std::string text = std::to_string(vid) + "/" + std::to_string(pid) + "/" + a + "/" + b + "/" + serial;
    o.output.assign(text.begin(), text.end());
    return o;
}

// Virtual-time bounds per operation (the clean run takes: page scan 5.0 s RX410U, 4.4 s Business
// Card; calibration 59.9 s RX410U, 3.6 s Business Card; EEPROM write under 0.1 s). A fault adds at
// most a transfer time-out (6 s) and the end sequence's moves; the worst measured is 11 s, 76 s, 10 s
// and 6 s (CI sample; scripts/fault-sweep.sh sweeps every request).
constexpr std::uint64_t kSecond = 1000000;

TEST_F(FaultSweepTest, PageScanRX410U) {
    Sweep({"page scan RX410U", sim::Family::kRX410, "RX410U", false, kDefaultStride, 60 * kSecond, kScanBulkStride,
           ScanPage, {}, true});
}

TEST_F(FaultSweepTest, PageScanBusinessCard) {
    Sweep({"page scan Business Card", sim::Family::kBusinessCard, "Business Card", false, kDefaultStride,
           60 * kSecond, kScanBulkStride, ScanPage, {}, true});
}

TEST_F(FaultSweepTest, CalibrationRX410U) {
    Sweep({"calibration RX410U", sim::Family::kRX410, "RX410U", true, kDefaultCalibrationStride, 150 * kSecond,
           kCalibrationBulkStride, Calibrate});
}

TEST_F(FaultSweepTest, CalibrationBusinessCard) {
    // Two passes: cheap enough to sweep densely.
    Sweep({"calibration Business Card", sim::Family::kBusinessCard, "Business Card", true, 29, 60 * kSecond, 1,
           Calibrate});
}

TEST_F(FaultSweepTest, PageScanPageRider) {
    Sweep({"page scan PageRider", sim::Family::kPageRider, "PageRider e3300", false, kDefaultStride, 60 * kSecond,
           kScanBulkStride, ScanPage, {}, true});
}

TEST_F(FaultSweepTest, CalibrationPageRider) {
    // 270 000 requests in 285 s of virtual time: a wider sample keeps the run within a minute.
    Sweep({"calibration PageRider", sim::Family::kPageRider, "PageRider e3300", true, 10 * kDefaultCalibrationStride,
           400 * kSecond, 8 * kCalibrationBulkStride, Calibrate});
}

TEST_F(FaultSweepTest, EepromWriteRX410U) {
    Sweep({"EEPROM write RX410U", sim::Family::kRX410, "RX410U", false, 1, 15 * kSecond, 1, WriteEeprom});
}

// The RX640 keeps its calibration in the flash: a calibration that failed leaves no marker (a scan
// then loads nothing), one that succeeded leaves the marker over an image that is the reference files.
std::string RX640FlashAgrees(int result) {
    sim::ScannerModel* model = sim::Simulator::Get().Scanner(0);
    if (!model || !model->Flash()) return "no flash";
    const std::vector<std::uint8_t>& flash = model->Flash()->Contents();
    const bool marker = flash[0x7D000] == 0xA8 && flash[0x7D001] == 0 && flash[0x7D002] == 0 && flash[0x7D003] == 0;
    if (result != 1 && marker) return "a failed calibration left the marker in the flash";
    if (result == 1 && !marker) return "a calibration that succeeded left no marker";
    return {};
}

TEST_F(FaultSweepTest, PageScanRX640) {
    Sweep({"page scan RX640", sim::Family::kRX640, "RX640", false, kDefaultStride, 60 * kSecond, kScanBulkStride,
           ScanPage, {}, true});
}

TEST_F(FaultSweepTest, CalibrationRX640) {
    Sweep({"calibration RX640", sim::Family::kRX640, "RX640", true, kDefaultCalibrationStride, 150 * kSecond,
           kCalibrationBulkStride, Calibrate, RX640FlashAgrees});
}

// The CI sample of the two-sided families, kept small for the sanitizer build (N40_FAULT_STRIDE=1
// sweeps every request and every bulk transfer): of a page scan every 193rd request and every 16th
// bulk transfer (RX720P: 832 requests, 36 cases, 10 s in the sanitizer build; Norvex40: 738
// requests, 26 cases, 7 s); of the RX720P calibration (10 321 requests, 4.7 s a run there) the first
// request and the first bulk transfer (the feed-in's motor table), 6 cases, 27 s; the Norvex40
// calibration (5410 requests) as the other calibrations, 6 cases, 14 s.
constexpr std::size_t kTwoSidedPageStride = 193;
constexpr std::size_t kTwoSidedPageBulkStride = 16;
constexpr std::size_t kRX720PCalibrationStride = 20011;

// The two-sided families. The RX720P scans the page as ScanPage does (one side); the Norvex40 scans
// only two-sided, through the block interface as a host does (there is no two-sided file scan): the
// page set up, both sides read in blocks of 64 lines, the page ended. Its product is both sides' rows.
Outcome ScanPageDual(const fs::path&) {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 600;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.bottom = 360;
    r.right = 100;
    Outcome o;
    IO_SetDualScan(1);
    int w = 0, h = 0;
    if (IO_GetPageDimension(&r, &w, &h) != 1 || IO_StartScan() != 1) return o;
    if (IO_StartScanPage(&r, &w, &h) != 1) {
        IO_EndScan();
        return o;
    }
    const std::size_t row = static_cast<std::size_t>(w);
    Bytes first(row * 64), second(row * 64), front, back;
    int lines = 0;
    while (lines < h) {
        const int want = std::min(64, h - lines);
        const int got = IO_GetImageBlockDual(first.data(), second.data(), want, &r, w, h);
        if (got != want) break;
        front.insert(front.end(), first.begin(), first.begin() + static_cast<std::ptrdiff_t>(row * got));
        back.insert(back.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(row * got));
        lines += got;
    }
    IO_EndScanPage();
    IO_EndScan();
    if (lines < h) return o;
    o.result = 1;
    o.output = std::move(front);
    o.output.insert(o.output.end(), back.begin(), back.end());
    return o;
}

// The RX720P page ends with the sheet fed out: a stop request that fails there leaves the motor
// running, and the wait for it to stop ends at its 60-second time-out (clean run 8.5 s, worst 74.5 s
// virtual when every request is swept).
TEST_F(FaultSweepTest, PageScanRX720P) {
    Sweep({"page scan RX720P", sim::Family::kRX720P, "RX720P", false, kTwoSidedPageStride, 80 * kSecond,
           kTwoSidedPageBulkStride, ScanPage, {}, true});
}

TEST_F(FaultSweepTest, PageScanNorvex40) {
    Sweep({"page scan Norvex40", sim::Family::kNorvex40, "Norvex40", false, kTwoSidedPageStride, 60 * kSecond,
           kTwoSidedPageBulkStride, ScanPageDual, {}, true});
}

TEST_F(FaultSweepTest, CalibrationRX720P) {
    Sweep({"calibration RX720P", sim::Family::kRX720P, "RX720P", true, kRX720PCalibrationStride, 150 * kSecond,
           kRX720PCalibrationStride, Calibrate});
}

TEST_F(FaultSweepTest, CalibrationNorvex40) {
    Sweep({"calibration Norvex40", sim::Family::kNorvex40, "Norvex40", true, kDefaultCalibrationStride, 150 * kSecond,
           kCalibrationBulkStride, Calibrate});
}

// IO_WriteFlash of 600 bytes (eight sectors erased, three programs); the product is what reads back.
Outcome WriteFlash(const fs::path&) {
    Outcome o;
    std::vector<std::uint8_t> data(600);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    o.result = IO_WriteFlash(data.data(), 0x20000, static_cast<int>(data.size()));
    if (o.result != 1) return o;
    sim::Simulator::Get().ClearFaults();
    std::vector<std::uint8_t> back(data.size());
    o.output = IO_ReadFlash(back.data(), 0x20000, static_cast<int>(back.size())) == 1 ? back : Bytes{'?'};
    return o;
}

TEST_F(FaultSweepTest, FlashWriteRX640) {
    // Written data that does not read back is a write that failed: the product says so.
    Sweep({"flash write RX640", sim::Family::kRX640, "RX640", false, 1, 15 * kSecond, 1, WriteFlash});
}

}  // namespace
}  // namespace n40
