// Calibration reference files as the RX410 and Business Card scanners read them back: the dark and
// white files of the data folder, with fuzzed sizes and values, before a small scan of the simulated
// scanner loads them into the chip's shading memory.
//
// Input: one byte choosing the family, image type and resolution, then the dark file and the white
// file, each as a 16-bit little-endian length followed by that many bytes (cut at the input's end).
// A length of 0xFFFF leaves the file out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_support.h"
#include "engine/data_folder.h"
#include "sim/sim.h"

namespace {

struct Case {
    const char* setting;
    const char* model;
};
constexpr Case kFamilies[] = {
    {"rx410@0;sheets=chart", "RX410U"},
    {"business-card@0;sheets=card", "Business Card"},
};

struct TypeNames {
    std::int16_t imageType;
    const char* dark;
    const char* white;
};
constexpr TypeNames kTypes[] = {
    {4, "PixOff", "PixGan"}, {2, "PixOff", "PixGan"}, {1, "PixOffTrueGray", "PixGanTrueGray"},
    {64, "PixOffIR", "PixGanIR"}};
constexpr std::int16_t kResolutions[] = {150, 300, 600};

void PlaceFile(FuzzedDataProvider& in, const std::string& name) {
    char path[n40::kMaxPath];
    if (!n40::fuzz::Parts().folder.FileName(name.c_str(), path)) n40::fuzz::Broken("no data file name");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::uint16_t length = in.ConsumeIntegral<std::uint16_t>();
    if (length == 0xFFFF) {
        std::filesystem::remove(path, ec);
        return;
    }
    // Longer files than the input holds are built by repeating its bytes: real references are
    // tens of kilobytes.
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(length);
    std::vector<std::uint8_t> file(length);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
    n40::fuzz::WriteFileOrDie(path, file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    n40::fuzz::UseDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
    const Case& family = kFamilies[choice & 1];
    const TypeNames& type = kTypes[(choice >> 1) & 3];
    const std::int16_t resolution = kResolutions[((choice >> 3) & 3) % 3];

    n40::fuzz::ResetDriver();
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.Reset();
    std::string error;
    if (!sim.Configure(family.setting, &error)) n40::fuzz::Broken(error.c_str());
    sim.Activate();
    if (IO_HasScanner(family.model) != 1) n40::fuzz::Broken("the simulated scanner is not found");

    // The references of the resolution code this scan uses (3 below 600 dpi, 6 at 600).
    const int code = resolution >= 600 ? 6 : 3;
    PlaceFile(in, std::string(type.dark) + std::to_string(code) + ".dat");
    PlaceFile(in, std::string(type.white) + std::to_string(code) + ".dat");
    IO_IsCalibrationNeeded();

    if (IO_StartScan() == 1) {
        PageRequest r{};
        r.imageType = type.imageType;
        r.resolution = resolution;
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
        r.bottom = 22;
        r.right = 300;
        int width = 0;
        int height = 0;
        if (IO_GetPageDimension(&r, &width, &height) == 1 && IO_StartScanPage(&r, &width, &height) != 0) {
            std::vector<std::uint8_t> block(static_cast<std::size_t>(width) * 3 * 8 * 4);
            IO_GetImageBlock(block.data(), 8, &r, width, height);
            IO_EndScanPage();
        }
        IO_EndScan();
    }
    n40::fuzz::ResetDriver();
    sim.Deactivate();
    return 0;
}
