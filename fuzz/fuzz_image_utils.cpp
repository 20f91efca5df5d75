// The image utilities through their exports with fuzzed sizes and depths. Each call gets exactly the
// bytes its documented row layout needs, so a read or write past them is the utility's own fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "norvex40.h"

namespace {

using n40::fuzz::Require;

// The largest image a case allocates; bigger sizes are still passed, but with an image the
// utilities must leave alone (they are checked for being refused, not for being turned).
constexpr std::size_t kMaxBytes = 1 << 20;

// The packed row of the exports: width x depth / 8 bytes, truncated (width / 8 at 1 bit); the depth
// is read as a 16-bit value. The turns and mirrors take 1, 8 and 24 bits; the border cut copies any
// other positive depth unchanged. 0: a depth or width the utility refuses.
std::size_t RowBytes(int width, int bitsPerPixel, bool anyDepth) {
    const int depth = static_cast<std::int16_t>(bitsPerPixel);
    if (width <= 0 || depth <= 0) return 0;
    if (!anyDepth && depth != 1 && depth != 8 && depth != 24) return 0;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) / 8;
}

int PickDepth(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return 1;
    case 1: return 8;
    case 2: return 24;
    case 3: return in.PickValueInArray({0, 2, 4, 16, 32, 48, -1, 65536 + 8, 65536 + 24, 0x10001});
    default: return in.ConsumeIntegral<int>();
    }
}

int PickSize(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeIntegralInRange(-2, 300);
    return in.ConsumeIntegral<int>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int operation = in.ConsumeIntegralInRange(0, 3);
    const int width = PickSize(in);
    const int height = PickSize(in);
    const int bits = PickDepth(in);

    const std::size_t row = RowBytes(width, bits, /*anyDepth=*/operation == 3);
    const bool usable = row > 0 && height > 0 && row <= kMaxBytes / static_cast<std::size_t>(height);
    // A refused case still gets a small image, which must come back untouched.
    const std::size_t bytes = usable ? row * static_cast<std::size_t>(height) : 64;
    std::vector<std::uint8_t> image = in.ConsumeBytes<std::uint8_t>(bytes);
    image.resize(bytes, 0x5A);
    const std::vector<std::uint8_t> original = image;
    const bool known = row > 0 && height > 0;
    if (!usable && known) return 0;  // a valid but too large image: nothing to pass

    const std::int16_t depth = static_cast<std::int16_t>(bits);
    // Turning twice gives the image back where every pixel is a whole number of bytes (1 bit: a
    // width of whole bytes, which the packed row then holds exactly).
    const bool wholeBytes = depth != 1 || width % 8 == 0;
    switch (operation) {
    case 0:
        IO_rotateImg180(image.data(), width, height, bits);
        IO_rotateImg180(image.data(), width, height, bits);
        if (wholeBytes || !known) Require(image == original, "turning by 180 degrees twice gives the image back");
        break;
    case 1:
        IO_rotateImgMirrorH(image.data(), width, height, bits);
        IO_rotateImgMirrorH(image.data(), width, height, bits);
        if (wholeBytes || !known) Require(image == original, "mirroring left to right twice gives the image back");
        break;
    case 2:
        IO_rotateImgMirrorV(image.data(), width, height, bits);
        IO_rotateImgMirrorV(image.data(), width, height, bits);
        Require(image == original, "mirroring top to bottom twice gives the image back");
        break;
    default: {
        // The destination holds at least the source's bytes.
        std::vector<std::uint8_t> destination(bytes, 0xA5);
        int newWidth = -7;
        int newHeight = -7;
        IO_ImageCutBlack(image.data(), width, height, bits, destination.data(), &newWidth, &newHeight);
        Require(image == original, "cutting the borders leaves the source alone");
        if (newWidth != 0 || newHeight != 0) {
            Require(known, "an image without a defined size is not copied");
            Require(newHeight == height && newWidth > 0 && newWidth <= width,
                    "cutting the borders keeps the height and never widens");
        }
        break;
    }
    }
    if (!known) Require(image == original, "a refused image is left untouched");
    return 0;
}
