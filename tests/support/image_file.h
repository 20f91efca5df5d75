// Reads the image files the driver and its tools write back in, for tests: uncompressed bitmaps
// (1, 8 or 24 bits) and PNG files (grey 1 or 8 bits, RGB 8 bits), into one form.
//
// #include "support/image_file.h"
//
//   ImageFile scan;
//   std::string error;
//   ASSERT_TRUE(ReadImageFile(path, &scan, &error)) << error;
//   EXPECT_EQ(scan.channels, 3);
//   const int green = scan.At(10, 20, 1);   // 0..255, rows from the top as the image is shown
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace n40::test {

struct ImageFile {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 (grey or line art) or 3 (colour)
    int bitDepth = 0;  // bits per sample as stored: 1, 8 or 16 (PNG)
    std::uint32_t pixelsPerMetreX = 0;
    std::uint32_t pixelsPerMetreY = 0;
    // Rows from the top of the image as shown, each rowBytes long without padding: colour samples in
    // R, G, B order, one-bit pixels packed from the most significant bit, as a PNG stores them.
    std::vector<std::uint8_t> rows;
    std::size_t rowBytes = 0;
    // The grey that each stored value of a one-channel image shows (a bitmap's palette).
    std::array<std::uint8_t, 256> grey{};

    // The sample of channel c (R, G, B for colour; 0 otherwise) at column x of row y, 0..255.
    int At(int x, int y, int c) const;  // 16 bits: the most significant byte
    // A 16-bit PNG's sample, 0..65535 (the bytes are stored most significant first).
    int Sample16(int x, int y, int c) const;
    // The resolution in dots per inch, from the horizontal pixels per metre.
    int Dpi() const;
};

// False with a message for a missing file, another format or a file shorter than its header says.
bool ReadBitmapFile(const std::filesystem::path& path, ImageFile* out, std::string* error = nullptr);
bool ReadPngFile(const std::filesystem::path& path, ImageFile* out, std::string* error = nullptr);
// Either of the two, told apart by the file's signature.
bool ReadImageFile(const std::filesystem::path& path, ImageFile* out, std::string* error = nullptr);

}  // namespace n40::test
