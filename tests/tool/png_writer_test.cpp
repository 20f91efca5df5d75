// The PNG writer's parts against plain references: the vector row filters against the filters written
// one sample at a time, and the tool's deflate stream against zlib's own decoder; then whole pages,
// larger than a strip, read back with libpng, the same file on one thread or many.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image_output.h"
#include "png_deflate.h"
#include "png_filters.h"
#include "support/files.h"
#include "support/image_file.h"
#include "support/sim_fixture.h"

namespace n40::scantool {
namespace {

// The filters as the PNG format defines them, one sample at a time, with the sums of magnitudes that
// choose among Sub, Up and Paeth (ties to the first).
int PaethReference(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

std::vector<std::uint8_t> FilterReference(PngFilters filters, const std::uint8_t* row, const std::uint8_t* above,
                                          std::size_t n, int bpp) {
    const auto b = static_cast<std::size_t>(bpp);
    std::vector<std::uint8_t> out[3];
    std::uint64_t sums[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= b ? row[i - b] : 0;
        const int up = above ? above[i] : 0;
        const int c = above && i >= b ? above[i - b] : 0;
        const std::uint8_t f[3] = {static_cast<std::uint8_t>(row[i] - a), static_cast<std::uint8_t>(row[i] - up),
                                   static_cast<std::uint8_t>(row[i] - PaethReference(a, up, c))};
        for (int k = 0; k < 3; ++k) {
            out[k].push_back(f[k]);
            sums[k] += f[k] < 128 ? f[k] : 256 - f[k];
        }
    }
    int pick = 0;
    if (above) pick = filters == PngFilters::kUp ? 1 : sums[0] <= sums[1] && sums[0] <= sums[2] ? 0 : sums[1] <= sums[2] ? 1 : 2;
    static constexpr std::uint8_t kType[3] = {1, 2, 4};
    std::vector<std::uint8_t> filtered{kType[pick]};
    filtered.insert(filtered.end(), out[pick].begin(), out[pick].end());
    return filtered;
}

TEST(PngFilters, EqualThePlainFiltersAcrossWidthsDepthsAndExtremes) {
    std::mt19937 random(5);
    // Rows of noise about a level, of full-range noise (the Paeth sums past 255) and of 0/255 edges,
    // so that every filter wins somewhere.
    const auto fill = [&](std::vector<std::uint8_t>& v, int kind) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            const unsigned r = random();
            v[i] = kind == 0 ? static_cast<std::uint8_t>(200 + r % 7) : kind == 1 ? static_cast<std::uint8_t>(r)
                                                                       : (r & 1) ? 255 : 0;
        }
    };
    for (int bpp : {1, 2, 3, 6}) {
        for (std::size_t n : {1u, 2u, 3u, 6u, 15u, 16u, 17u, 33u, 47u, 4095u, 4097u, 4096u * 3 + 5}) {
            if (n % static_cast<std::size_t>(bpp) != 0 && n > 6) n += bpp - n % bpp;
            for (int kind : {0, 1, 2}) {
                for (PngFilters filters : {PngFilters::kAdaptive, PngFilters::kUp}) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << ", " << n << " bytes, kind " << kind);
                    std::vector<std::uint8_t> above(n), row(n), out(n + 1), scratch(2 * n);
                    fill(above, kind);
                    fill(row, kind);
                    FilterPngRow(filters, row.data(), above.data(), n, bpp, false, out.data(), scratch.data());
                    EXPECT_EQ(out, FilterReference(filters, row.data(), above.data(), n, bpp));
                    FilterPngRow(filters, row.data(), nullptr, n, bpp, false, out.data(), scratch.data());
                    EXPECT_EQ(out, FilterReference(filters, row.data(), nullptr, n, bpp));
                }
            }
        }
    }
}

// zlib's decoder on the pieces joined; the bytes or an empty vector when it refuses them.
std::vector<std::uint8_t> Inflate(const std::vector<ZlibPiece>& pieces, std::size_t expected) {
    std::vector<std::uint8_t> stream;
    for (const ZlibPiece& p : pieces) stream.insert(stream.end(), p.bytes.get(), p.bytes.get() + p.size);
    std::vector<std::uint8_t> out(expected + 16);
    uLongf length = out.size();
    if (uncompress(out.data(), &length, stream.data(), stream.size()) != Z_OK) return {};
    out.resize(length);
    return out;
}

std::vector<ZlibPiece> Compress(const std::vector<std::uint8_t>& data, std::size_t stripBytes, unsigned threads) {
    const std::size_t strips = (data.size() + stripBytes - 1) / stripBytes;
    std::vector<ZlibPiece> pieces;
    const bool done = ZlibCompressStrips(
        strips, stripBytes, threads,
        [&](std::size_t i, std::uint8_t* to) {
            const std::size_t n = std::min(stripBytes, data.size() - i * stripBytes);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * stripBytes), n, to);
            return n;
        },
        nullptr, &pieces);
    EXPECT_TRUE(done);
    return pieces;
}

TEST(PngDeflate, ZlibDecodesEveryKindOfInputToTheSameBytes) {
    std::mt19937 random(9);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    cases.push_back({"one byte", {42}});
    std::vector<std::uint8_t> noise(300000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(128 + static_cast<int>(random() % 9) - 4);
    cases.push_back({"noise", noise});
    std::vector<std::uint8_t> bytes(100000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    cases.push_back({"incompressible bytes (stored blocks)", bytes});
    // Runs of every length about the matches' limits (3, 258), across block and strip ends.
    std::vector<std::uint8_t> runs;
    for (int length : {1, 2, 7, 8, 9, 15, 16, 17, 258, 259, 260, 261, 516, 517, 20000, 70000}) {
        runs.push_back(static_cast<std::uint8_t>(random()));
        runs.insert(runs.end(), static_cast<std::size_t>(length), static_cast<std::uint8_t>(length));
    }
    cases.push_back({"runs", runs});
    cases.push_back({"one value", std::vector<std::uint8_t>(200000, 0)});
    for (const Case& c : cases) {
        for (std::size_t stripBytes : {std::size_t{4096}, std::size_t{65536}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << c.what << ", strips of " << stripBytes);
            const std::vector<ZlibPiece> one = Compress(c.data, stripBytes, 1);
            EXPECT_EQ(Inflate(one, c.data.size()), c.data);
            const std::vector<ZlibPiece> four = Compress(c.data, stripBytes, 4);
            ASSERT_EQ(four.size(), one.size());
            for (std::size_t i = 0; i < one.size(); ++i) {
                EXPECT_TRUE(std::equal(one[i].bytes.get(), one[i].bytes.get() + one[i].size, four[i].bytes.get(),
                                       four[i].bytes.get() + four[i].size))
                    << "piece " << i << " depends on the number of threads";
            }
        }
    }
    // Stored blocks where coding does not pay: random bytes take at most 6 bytes a 16 KB block more.
    std::size_t total = 0;
    for (const ZlibPiece& p : Compress(bytes, 1 << 20, 1)) total += p.size;
    EXPECT_LE(total, bytes.size() + 6 * (bytes.size() / kDeflateBlockBytes + 1) + 12);
}

TEST(PngDeflate, ACancelledStreamFails) {
    std::vector<ZlibPiece> pieces;
    EXPECT_FALSE(ZlibCompressStrips(
        3, 16, 1, [](std::size_t, std::uint8_t*) { return std::size_t{16}; }, [] { return true; }, &pieces));
}

// A noisy page of several strips in every depth the writer filters, read back with libpng; the file is
// the same on one thread as on four.
TEST(PngWriter, PagesOfManyStripsReadBackAsWrittenOnAnyNumberOfThreads) {
    test::TempFolder folder("png-writer");
    std::mt19937 random(3);
    for (int bits : {8, 16, 24, 48, 1}) {
        SCOPED_TRACE(bits);
        Image image;
        image.width = 1001;
        image.height = 311;
        image.bitsPerPixel = bits;
        image.resolution = 300;
        image.pixels.resize(image.RowBytes() * static_cast<std::size_t>(image.height));
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            // Paper with noise, a dark band and a clipped white one.
            const std::size_t y = i / image.RowBytes();
            image.pixels[i] = y % 100 < 20 ? 255 : y % 100 < 40 ? static_cast<std::uint8_t>(random() % 5)
                                                                : static_cast<std::uint8_t>(190 + random() % 9);
        }
        if (bits == 1) {
            const auto keep = static_cast<std::uint8_t>(0xFF << (8 - image.width % 8));  // bits past the last pixel
            for (int y = 0; y < image.height; ++y) image.pixels[(y + 1) * image.RowBytes() - 1] &= keep;
        }
        std::string files[2];
        for (unsigned threads : {1u, 4u}) {
            EncodeSettings settings;
            settings.pngThreads = threads;
            const std::string path = (folder.path() / ("page" + std::to_string(threads) + ".png")).string();
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            std::string reason;
            auto encoder = ImageEncoder::Create(Format::kPng, settings);
            EXPECT_TRUE(encoder->AddPage(out, image, &reason)) << reason;
            std::fclose(out);
            test::ImageFile png;
            ASSERT_TRUE(test::ReadPngFile(path, &png, &reason)) << reason;
            EXPECT_EQ(png.width, image.width);
            EXPECT_EQ(png.height, image.height);
            EXPECT_EQ(png.rows, image.pixels);
            files[threads == 1 ? 0 : 1] = path;
        }
        EXPECT_EQ(test::ReadFileBytes(files[0]), test::ReadFileBytes(files[1]));
    }
}

}  // namespace
}  // namespace n40::scantool
