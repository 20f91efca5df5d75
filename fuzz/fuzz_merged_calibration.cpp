// Merged calibration files as the RX720P (one- and two-sided) and the PageRider read them back: one
// file per product and serial number, of any size and content, loaded by the page set-up of a small
// scan of the simulated scanner.
//
// The loader must never read past the file and never crash; and it loads all or nothing: a file that
// is not exactly the size the calibration writes, a link in the file's place, or a missing file
// leaves the shading memory untouched, while a file of the right size is loaded.
//
// Input: one byte choosing the family, sides, image type and resolution; one byte choosing the file's
// size (the exact size, shorter or longer by a 24-bit amount, any 24-bit size, missing, or a link to
// a file of the right size); then the file's bytes, repeated to its size (empty: all zero).
// The numbers are taken from the input's end and the byte runs from its front, as FuzzedDataProvider
// does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_support.h"
#include "families/calibration_key.h"
#include "families/pagerider/params.h"
#include "families/rx720p/params.h"
#include "sim/mech_internal.h"
#include "sim/scanner_model.h"
#include "sim/sim.h"

namespace {

struct Case {
    const char* setting;
    const char* model;
    bool twoSided;
    std::size_t fileBytes;  // what a calibration of this model writes
};
constexpr std::size_t kRX720PBytes =
    56 * (std::size_t{n40::CParamsRX720P::kShadingCounts.n300} + n40::CParamsRX720P::kShadingCounts.n600);
constexpr std::size_t kPageRiderBytes =
    24 * (std::size_t{n40::CParamsPageRider::kShadingCounts.n300} + n40::CParamsPageRider::kShadingCounts.n600 +
          n40::CParamsPageRider::kShadingCounts.n1200);
constexpr Case kFamilies[] = {
    {"rx720p@0;serial=FZ-720;sheets=white", "RX720P", false, kRX720PBytes},
    {"rx720p@0;serial=FZ-720;sheets=white", "RX720P", true, kRX720PBytes},
    {"pagerider@0;serial=FZ-3300;sheets=white", "PageRider e3300", false, kPageRiderBytes},
    {"pagerider@0;serial=FZ-3300;sheets=white", "PageRider e3300", false, kPageRiderBytes},
};
constexpr std::int16_t kTypes[] = {1, 2, 4, 4};
constexpr std::int16_t kResolutions[] = {300, 600, 1200, 300};
// Larger files than this are refused by every reader; bigger ones only cost time here.
constexpr std::size_t kMaxFileBytes = 2u << 20;

enum class Size { kExact, kShorter, kLonger, kAny, kMissing, kLink };

// The four 0xFFFF words the shading upload puts before each channel's entries, at the stream start
// the chip's registers name; a fresh simulated chip has none.
bool ShadingUploaded(const n40::sim::ScannerModel& model) {
    using namespace n40::sim::mechreg;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t stream =
            kShadingBase + std::uint32_t{model.chip().Reg(static_cast<std::uint16_t>(kShadingStart + c))} * kShadingUnit;
        for (std::uint32_t w = 0; w < kShadingHeaderBytes; w += 2) {
            if (model.chip().memory.Word(stream + w) != 0xFFFF) return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> Repeated(const std::vector<std::uint8_t>& pattern, std::size_t size) {
    std::vector<std::uint8_t> file(size);
    for (std::size_t i = 0; i < size && !pattern.empty(); ++i) file[i] = pattern[i % pattern.size()];
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    n40::fuzz::UseDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    FuzzedDataProvider in(data, size);
    const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
    const Case& family = kFamilies[choice & 3];
    const std::int16_t imageType = kTypes[(choice >> 2) & 3];
    const std::int16_t resolution = kResolutions[(choice >> 4) & 3];
    const bool sixteenBits = (choice >> 6) & 1;  // the PageRider's 16-bit output

    const Size sizeKind = static_cast<Size>(in.ConsumeIntegralInRange<int>(0, 5));
    std::size_t fileBytes = family.fileBytes;
    if (sizeKind == Size::kShorter || sizeKind == Size::kLonger || sizeKind == Size::kAny) {
        const std::size_t amount = in.ConsumeIntegralInRange<std::size_t>(0, 0xFFFFFF);
        if (sizeKind == Size::kShorter) fileBytes = amount < fileBytes ? fileBytes - amount : 0;
        if (sizeKind == Size::kLonger) fileBytes += amount;
        if (sizeKind == Size::kAny) fileBytes = amount;
        if (fileBytes > kMaxFileBytes) fileBytes = kMaxFileBytes;
    }
    const std::vector<std::uint8_t> pattern = in.ConsumeRemainingBytes<std::uint8_t>();

    n40::fuzz::ResetDriver();
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.Reset();
    std::string error;
    if (!sim.Configure(family.setting, &error)) n40::fuzz::Broken(error.c_str());
    sim.Activate();
    if (IO_HasScanner(family.model) != 1) n40::fuzz::Broken("the simulated scanner is not found");

    char path[n40::kMaxPath];
    if (n40::MergedCalibrationFileName(n40::fuzz::Parts(), path) != 1) {
        n40::fuzz::Broken("no merged file name for the simulated serial");
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    fs::remove(path, ec);
    const std::string target = n40::fuzz::ScratchPath("merged-target.dat");
    fs::remove(target, ec);
    if (sizeKind == Size::kLink) {
        n40::fuzz::WriteFileOrDie(target, Repeated(pattern, fileBytes));
        fs::create_symlink(target, path, ec);
        if (ec) n40::fuzz::Broken("cannot place the link");
    } else if (sizeKind != Size::kMissing) {
        n40::fuzz::WriteFileOrDie(path, Repeated(pattern, fileBytes));
    }
    const bool loadable = fileBytes == family.fileBytes && sizeKind != Size::kMissing && sizeKind != Size::kLink;

    IO_SetDualScan(family.twoSided ? 1 : 0);
    if (IO_StartScan() == 1) {
        PageRequest r{};
        r.imageType = imageType;
        r.resolution = resolution;
        r.gamma = 10;
        r.highlight = 255;
        for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
            group[2] = 10;
            group[3] = 255;
        }
        r.threshold = 128;
        r.monoChannel = 2;
        r.outputMode = sixteenBits ? 2 : 0;
        r.bottom = 12;
        r.right = 200;
        int width = 0;
        int height = 0;
        if (IO_GetPageDimension(&r, &width, &height) == 1 && IO_StartScanPage(&r, &width, &height) == 1) {
            const n40::sim::ScannerModel* model = sim.Scanner(0);
            const bool uploaded = model && ShadingUploaded(*model);
            if (!loadable && uploaded) n40::fuzz::Broken("a merged file of the wrong size, a link or no file was loaded");
            if (loadable && !uploaded) n40::fuzz::Broken("a merged file of the right size was not loaded");
            // Every sample up to 16 bits, both sides: room for any block the request can give.
            std::vector<std::uint8_t> front(static_cast<std::size_t>(width) * 6 * 8);
            std::vector<std::uint8_t> back(front.size());
            if (family.twoSided) {
                IO_GetImageBlockDual(front.data(), back.data(), 8, &r, width, height);
            } else {
                IO_GetImageBlock(front.data(), 8, &r, width, height);
            }
            IO_EndScanPage();
        }
        IO_EndScan();
    }
    n40::fuzz::ResetDriver();
    sim.Deactivate();
    fs::remove(path, ec);
    fs::remove(target, ec);
    return 0;
}
