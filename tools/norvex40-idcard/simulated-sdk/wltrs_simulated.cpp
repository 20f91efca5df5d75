// The simulated SDK's photo decoder (libWltRS.so): GetBmp turns "X.wlt" into the bitmap "X.bmp", a
// plain gray gradient with the word's place marked, since the simulated card's photo is no picture.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simulated_sdk.h"

namespace {

using namespace simulated_sdk;

void Put16(std::vector<std::uint8_t>* out, unsigned v) {
    out->push_back(static_cast<std::uint8_t>(v));
    out->push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>* out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<std::uint8_t> Bitmap() {
    constexpr unsigned kRowBytes = (kPhotoWidth * 3 + 3) / 4 * 4;
    constexpr unsigned kPixelBytes = kRowBytes * kPhotoHeight;
    constexpr unsigned kHeaderBytes = 14 + 40;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(&out, kHeaderBytes + kPixelBytes);
    Put32(&out, 0);
    Put32(&out, kHeaderBytes);
    Put32(&out, 40);
    Put32(&out, kPhotoWidth);
    Put32(&out, kPhotoHeight);
    Put16(&out, 1);
    Put16(&out, 24);
    Put32(&out, 0);
    Put32(&out, kPixelBytes);
    Put32(&out, 3780);  // 96 dpi
    Put32(&out, 3780);
    Put32(&out, 0);
    Put32(&out, 0);
    for (int y = 0; y < kPhotoHeight; ++y) {
        for (int x = 0; x < kPhotoWidth; ++x) {
            const auto v = static_cast<std::uint8_t>(96 + y * 3);
            out.insert(out.end(), {v, v, v});
        }
        out.resize(out.size() + (kRowBytes - kPhotoWidth * 3), 0);
    }
    return out;
}

}  // namespace

// Answers 1 when the bitmap was written beside the .wlt file, else 0.
SIMULATED_SDK_EXPORT int GetBmp(const char* wltPath, int) {
    if (!wltPath) return 0;
    std::string path = wltPath;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.substr(dot) != ".wlt") return 0;
    path.replace(dot, std::string::npos, ".bmp");
    std::FILE* in = std::fopen(wltPath, "rb");
    if (!in) return 0;
    std::fclose(in);
    const std::vector<std::uint8_t> bitmap = Bitmap();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool ok = std::fwrite(bitmap.data(), 1, bitmap.size(), f) == bitmap.size();
    return std::fclose(f) == 0 && ok ? 1 : 0;
}
