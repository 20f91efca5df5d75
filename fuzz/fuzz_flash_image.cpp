// The RX640's serial flash: fuzzed contents (the calibration image and its marker) put into the
// simulated flash, either as the flash file of the `flash=FILE` setting or through the simulator,
// then IO_ReadFlash and IO_WriteFlash with fuzzed addresses and lengths, then a small scan whose page
// set-up loads the calibration image.
//
// Checked against a model of the part: a read answers 1 exactly when its range lies in the flash and
// then gives the flash's bytes; a write answers 1 exactly when its range and the eight sectors it
// erases lie in the flash, and then leaves those sectors erased but for the data written; a refused
// call changes nothing and touches no byte beyond what its length names. The page set-up loads the
// image exactly when the marker is there.
//
// Input: one byte (bit 0: through the flash file; bits 1-2 the image type, bit 3 the resolution); one
// byte for the marker (valid, fuzzed or erased); a 24-bit length of the image written from 0 (its
// bytes follow: a length byte and a pattern repeated over the image); up to four patches (24-bit
// address, length byte, bytes); then up to four calls (kind byte, 32-bit address and length), the
// data of a write being a byte pattern.
// The numbers are taken from the input's end and the byte runs from its front, as FuzzedDataProvider
// does.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_support.h"
#include "families/rx640/flash_memory.h"
#include "families/rx640/hardware.h"
#include "sim/mech_internal.h"
#include "sim/scanner_model.h"
#include "sim/serial_flash.h"
#include "sim/sim.h"

namespace {

constexpr std::size_t kFlashSize = n40::sim::flashmap::kSize;
constexpr std::int64_t kWriteSpan = n40::kFlashWriteSectors * n40::kFlashSectorBytes;
constexpr std::int16_t kTypes[] = {1, 2, 4, 64};
constexpr std::int16_t kResolutions[] = {300, 600};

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

bool InFlash(std::int64_t address, std::int64_t length) {
    return address >= 0 && length >= 0 && address + length <= static_cast<std::int64_t>(kFlashSize);
}

std::vector<std::uint8_t> FlashContents(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> flash(kFlashSize, 0xFF);
    const std::uint8_t markerKind = in.ConsumeIntegral<std::uint8_t>() % 3;
    const std::size_t imageBytes = in.ConsumeIntegralInRange<std::size_t>(0, 0xFFFFFF) % (kFlashSize + 1);
    const std::vector<std::uint8_t> pattern = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegral<std::uint8_t>());
    for (std::size_t i = 0; i < imageBytes; ++i) flash[i] = pattern.empty() ? 0x40 : pattern[i % pattern.size()];
    std::uint8_t* marker = flash.data() + n40::kCalibrationMarkerAddress;
    if (markerKind == 0) std::memcpy(marker, n40::kCalibrationMarker, sizeof n40::kCalibrationMarker);
    if (markerKind == 1) {
        for (std::size_t i = 0; i < sizeof n40::kCalibrationMarker; ++i) marker[i] = in.ConsumeIntegral<std::uint8_t>();
    }
    if (markerKind == 2) std::memset(marker, 0xFF, sizeof n40::kCalibrationMarker);
    const int patches = in.ConsumeIntegralInRange<int>(0, 4);
    for (int p = 0; p < patches; ++p) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, kFlashSize - 1);
        const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegral<std::uint8_t>());
        std::copy_n(bytes.begin(), std::min(bytes.size(), kFlashSize - at), flash.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return flash;
}

// The buffer a call gets: exactly its length when that is sane, else the whole flash and a guard,
// so that a call the library should refuse but serves anyway is caught by the sanitizer.
std::vector<std::uint8_t> CallBuffer(std::int32_t length) {
    const std::size_t bytes = length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), kFlashSize + 1);
    return std::vector<std::uint8_t>(bytes);
}

void ReadCall(n40::sim::SerialFlash& flash, std::int32_t address, std::int32_t length, bool null) {
    std::vector<std::uint8_t> buffer = CallBuffer(length);
    const std::vector<std::uint8_t> before = flash.Contents();
    // A null buffer (or an empty vector's) must be refused before anything is read into it.
    std::uint8_t* to = null || buffer.empty() ? nullptr : buffer.data();
    const int result = IO_ReadFlash(to, address, length);
    const bool served = to && InFlash(address, length) && length <= static_cast<std::int64_t>(buffer.size());
    if (result != (served ? 1 : 0)) n40::fuzz::Broken("IO_ReadFlash answered against its range");
    if (flash.Contents() != before) n40::fuzz::Broken("IO_ReadFlash changed the flash");
    if (result == 1 && !std::equal(buffer.begin(), buffer.begin() + length, before.begin() + address)) {
        n40::fuzz::Broken("IO_ReadFlash gave other bytes than the flash holds");
    }
}

void WriteCall(n40::sim::SerialFlash& flash, std::int32_t address, std::int32_t length, bool null, std::uint8_t seed) {
    std::vector<std::uint8_t> data = CallBuffer(length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
    const std::vector<std::uint8_t> before = flash.Contents();
    const std::uint8_t* from = null || data.empty() ? nullptr : data.data();
    const int result = IO_WriteFlash(from, address, length);
    const bool served = from && InFlash(address, length) && length <= kWriteSpan &&
                        InFlash(address, kWriteSpan) && length <= static_cast<std::int64_t>(data.size());
    if (result != (served ? 1 : 0)) n40::fuzz::Broken("IO_WriteFlash answered against its range");
    std::vector<std::uint8_t> expected = before;
    if (result == 1) {
        const std::size_t sector = static_cast<std::size_t>(address) / n40::kFlashSectorBytes * n40::kFlashSectorBytes;
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(sector), kWriteSpan, 0xFF);
        std::copy_n(data.begin(), length, expected.begin() + address);
    }
    if (flash.Contents() != expected) n40::fuzz::Broken("IO_WriteFlash left other flash contents than its range names");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    n40::fuzz::UseDataFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::uint8_t choice = in.ConsumeIntegral<std::uint8_t>();
    const bool throughFile = choice & 1;
    const std::int16_t imageType = kTypes[(choice >> 1) & 3];
    const std::int16_t resolution = kResolutions[(choice >> 3) & 1];
    const std::vector<std::uint8_t> contents = FlashContents(in);

    n40::fuzz::ResetDriver();
    n40::sim::Simulator& sim = n40::sim::Simulator::Get();
    sim.Reset();
    std::string setting = "rx640@0;sheets=white";
    const std::string file = n40::fuzz::ScratchPath("rx640.flash");
    if (throughFile) {
        n40::fuzz::WriteFileOrDie(file, contents);
        setting += ";flash=" + file;
    }
    std::string error;
    if (!sim.Configure(setting, &error)) n40::fuzz::Broken(error.c_str());
    n40::sim::ScannerModel* model = sim.Scanner(0);
    if (!model || !model->Flash()) n40::fuzz::Broken("the simulated RX640 has no flash");
    n40::sim::SerialFlash& flash = *model->Flash();
    if (!throughFile) flash.SetContents(0, contents);
    if (flash.Contents() != contents) n40::fuzz::Broken("the simulated flash does not hold the image");
    sim.Activate();
    if (IO_HasScanner("RX640") != 1) n40::fuzz::Broken("the simulated scanner is not found");

    const int calls = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < calls && in.remaining_bytes() > 0; ++k) {
        const std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
        const auto address = in.ConsumeIntegral<std::int32_t>();
        const auto length = in.ConsumeIntegral<std::int32_t>();
        const bool null = (kind & 6) == 6;
        if (kind & 1) {
            WriteCall(flash, address, length, null, kind);
        } else {
            ReadCall(flash, address, length, null);
        }
    }

    const std::uint8_t* marker = flash.Contents().data() + n40::kCalibrationMarkerAddress;
    const bool marked = std::memcmp(marker, n40::kCalibrationMarker, sizeof n40::kCalibrationMarker) == 0;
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
        r.bottom = 12;
        r.right = 200;
        int width = 0;
        int height = 0;
        if (IO_GetPageDimension(&r, &width, &height) == 1 && IO_StartScanPage(&r, &width, &height) == 1) {
            const bool uploaded = ShadingUploaded(*model);
            if (marked != uploaded) n40::fuzz::Broken(marked ? "a marked image was not loaded" : "an unmarked image was loaded");
            std::vector<std::uint8_t> block(static_cast<std::size_t>(width) * 3 * 8);
            IO_GetImageBlock(block.data(), 8, &r, width, height);
            IO_EndScanPage();
        }
        IO_EndScan();
    }
    n40::fuzz::ResetDriver();
    sim.Deactivate();
    return 0;
}
