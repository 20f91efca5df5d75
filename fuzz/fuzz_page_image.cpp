// The simulator's page-image loader (PNG and PNM files a user names as sheets) on hostile files.
//
// libpng rejects a chunk whose checksum is wrong before it looks at its content, so every chunk's
// checksum is recomputed before the file is written: the fuzzer's mutations reach the decoder.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/mech.h"

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Walks the chunks after the signature and rewrites each checksum over its type and data.
void FixPngChecksums(std::vector<std::uint8_t>& file) {
    constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return;
    std::size_t at = 8;
    while (file.size() - at >= 12) {
        const std::uint32_t length = BigEndian32(&file[at]);
        if (length > file.size() - at - 12) break;
        const std::uint8_t* typeAndData = &file[at + 4];
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), typeAndData, length + 4));
        std::uint8_t* out = &file[at + 8 + length];
        out[0] = static_cast<std::uint8_t>(crc >> 24);
        out[1] = static_cast<std::uint8_t>(crc >> 16);
        out[2] = static_cast<std::uint8_t>(crc >> 8);
        out[3] = static_cast<std::uint8_t>(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    FixPngChecksums(file);
    static const std::string path = n40::fuzz::ScratchPath("sheet");
    n40::fuzz::WriteFileOrDie(path, file);

    n40::sim::RgbImage image;
    std::string error;
    if (!n40::sim::LoadImageFile(path, 300.0, &image, &error)) {
        n40::fuzz::Require(!error.empty(), "a refused image file comes with a reason");
        return 0;
    }
    n40::fuzz::Require(image.width > 0 && image.height > 0, "a loaded image has a size");
    n40::fuzz::Require(image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 3,
                       "a loaded image holds width x height RGB pixels");

    // The sheet the simulator makes of it, read at its first, middle and last row.
    const n40::sim::Sheet sheet = n40::sim::Sheet::FromImage(std::move(image), 300.0);
    constexpr int kCount = 64;
    std::vector<float> row(3 * kCount);
    for (const double y : {0.0, sheet.length() / 2, sheet.length()}) {
        sheet.RenderRow(y, 1.0 / 300, 0.0, sheet.width() / kCount, kCount, row.data());
    }
    return 0;
}
