// norvex40-scan's image files: PNG and BMP written and read back, and output files that appear only
// when complete.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_output.h"
#include "support/files.h"
#include "support/image_file.h"
#include "support/sim_fixture.h"

namespace n40::scantool {
namespace {
namespace fs = std::filesystem;

// Writes small generated pictures through the image writers and checks the resulting files byte by
// byte or through a reader, then checks how output files come and go on disk. Pattern supplies the
// pixels, and LE16 and LE32 pick fields out of BMP headers. The tests of PendingFile and
// ScratchFolder use inner scopes, because leaving a scope runs the destructor whose clean-up they
// check. Names lists what is left in the test's own folder, so a stray temporary file makes a test
// fail.
class ImageFiles : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        return names;
    }
    test::TempFolder folder_{"image-files"};  // this test's own
    // Members are initialised in the order they are declared, so folder_ has to stay above dir_,
    // which copies its path.
    const fs::path dir_ = folder_.path();
};

// A test picture whose every byte differs from its neighbours, so that a swapped or shifted row shows.
Image Pattern(int width, int height, int bits, int resolution) {
    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bits;
    image.resolution = resolution;
    image.pixels.resize(image.RowBytes() * static_cast<std::size_t>(height));
    // The bytes run 11, 48, 85 and so on modulo 256; as 37 is odd, a value comes back only after
    // 256 bytes.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    if (bits == 1 && width % 8 != 0) {
        // Bits beyond the last pixel of a row are not part of the image.
        const std::size_t row = image.RowBytes();
        // For a width of 13, 13 % 8 is 5, so 0xFF is shifted by 3 and cut to 0xF8, which keeps the
        // five leftmost pixels of the last byte. A width divisible by 8 must not get here: the
        // shift would be 8 and the mask 0, wiping real pixels.
        const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        for (int y = 0; y < height; ++y) image.pixels[(y + 1) * row - 1] &= keep;
    }
    return image;
}

TEST_F(ImageFiles, PngRoundTripsEveryDepthWithItsResolution) {
    struct Case {
        int width, height, bits, resolution;
        int channels, bitDepth;
        std::uint32_t pixelsPerMetre;
    };
    // Dots per inch are divided by 0.0254 and cut off, not rounded: 300 gives 11811, 600 gives
    // 23622, and 150 gives 5905.5, expected as 5905. The widths cover one-bit rows that fill their
    // last byte (672) and that do not (13).
    const Case cases[] = {
        {5, 3, 24, 300, 3, 8, 11811},
        {7, 4, 8, 600, 1, 8, 23622},
        {672, 2, 1, 300, 1, 1, 11811},
        {13, 3, 1, 150, 1, 1, 5905},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const Image image = Pattern(c.width, c.height, c.bits, c.resolution);
        std::string error;
        ASSERT_TRUE(WritePng(Path("a.png"), image, &error)) << error;
        test::ImageFile png;
        ASSERT_TRUE(test::ReadPngFile(Path("a.png"), &png, &error)) << error;
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.channels, c.channels);
        EXPECT_EQ(png.bitDepth, c.bitDepth);
        EXPECT_EQ(png.pixelsPerMetreX, c.pixelsPerMetre);
        EXPECT_EQ(png.pixelsPerMetreY, c.pixelsPerMetre);
        // This compares whole rows, so the reader has to return them packed as in Image, with
        // one-bit pixels still eight to a byte and no padding between rows.
        EXPECT_EQ(png.rows, image.pixels);
    }
}

TEST_F(ImageFiles, LineArtSetBitIsWhiteInPng) {
    Image image;
    image.width = 8;
    image.height = 1;
    image.bitsPerPixel = 1;
    image.resolution = 300;
    image.pixels = {0x80};  // the leftmost pixel white, the rest black
    ASSERT_TRUE(WritePng(Path("a.png"), image, nullptr));
    test::ImageFile png;
    ASSERT_TRUE(test::ReadPngFile(Path("a.png"), &png));
    std::vector<int> shown;
    // At widens a one-bit sample to the range 0 to 255, hence 255 for the set bit.
    for (int x = 0; x < 8; ++x) shown.push_back(png.At(x, 0, 0));
    EXPECT_EQ(shown, (std::vector<int>{255, 0, 0, 0, 0, 0, 0, 0}));
}

std::uint32_t LE32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened before its shift, because a byte of 0x80 or more moved up 24 places
    // does not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t LE16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST_F(ImageFiles, BmpHeaderIsTheLibrarysLayout) {
    // Line art 672 x 100 at 300 dpi: rows of 84 bytes, 62 bytes of headers and palette.
    ASSERT_TRUE(WriteBmp(Path("a.bmp"), Pattern(672, 100, 1, 300), nullptr));
    const std::vector<std::uint8_t> b = test::ReadFileBytes(Path("a.bmp"));
    // 672 pixels are 84 bytes, already a multiple of four, so no padding is added: 100 * 84 + 62 =
    // 8462.
    ASSERT_EQ(b.size(), 8462u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(LE32(b, 2), 8462u);
    // The pixels start after the 14-byte file header, the 40-byte info header and two palette
    // entries of four bytes.
    EXPECT_EQ(LE32(b, 10), 62u);
    EXPECT_EQ(LE32(b, 14), 40u);
    // Width and height follow each other. The height is positive, which in a BMP means that the
    // bottom row is stored first.
    EXPECT_EQ(LE32(b, 18), 672u);
    EXPECT_EQ(LE32(b, 22), 100u);
    EXPECT_EQ(LE16(b, 26), 1);
    EXPECT_EQ(LE16(b, 28), 1);
    EXPECT_EQ(LE32(b, 30), 0u);
    EXPECT_EQ(LE32(b, 38), 11811u);
    EXPECT_EQ(LE32(b, 42), 11811u);
    EXPECT_EQ(LE32(b, 46), 2u);
    EXPECT_EQ(LE32(b, 50), 2u);
    // Entry 0 is black and entry 1 white, each stored as blue, green, red and a zero byte, so a
    // set bit means white here as it does in the PNG.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 54, b.begin() + 62),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));

    // Grey: the 1024-byte ramp; colour at 600 dpi: no palette.
    ASSERT_TRUE(WriteBmp(Path("g.bmp"), Pattern(4, 2, 8, 300), nullptr));
    const std::vector<std::uint8_t> g = test::ReadFileBytes(Path("g.bmp"));
    // 54 bytes of headers and 256 palette entries of four bytes make 1078.
    EXPECT_EQ(LE32(g, 10), 1078u);
    EXPECT_EQ(LE16(g, 28), 8);
    // Zero colours used stands for the full palette of the depth, here 256 entries.
    EXPECT_EQ(LE32(g, 46), 0u);
    // Entry 200 of the ramp holds 200 (0xC8) in blue, green and red, with the fourth byte zero.
    EXPECT_EQ(LE32(g, 54 + 4 * 200), 0x00C8C8C8u);
    ASSERT_TRUE(WriteBmp(Path("c.bmp"), Pattern(4, 2, 24, 600), nullptr));
    const std::vector<std::uint8_t> c = test::ReadFileBytes(Path("c.bmp"));
    EXPECT_EQ(LE32(c, 10), 54u);
    EXPECT_EQ(LE16(c, 28), 24);
    EXPECT_EQ(LE32(c, 38), 23622u);
}

TEST_F(ImageFiles, BmpRowsAreBottomUpBlueFirstAndPadded) {
    const Image image = Pattern(5, 3, 24, 300);  // 15 bytes a row, stored in 16
    ASSERT_TRUE(WriteBmp(Path("a.bmp"), image, nullptr));
    const std::vector<std::uint8_t> b = test::ReadFileBytes(Path("a.bmp"));
    ASSERT_EQ(b.size(), 54u + 3 * 16);
    for (int y = 0; y < 3; ++y) {
        // Row 0 of the image is expected at 54 + 2 * 16 = 86 and row 2 at 54, directly after the
        // headers.
        const std::size_t stored = 54 + static_cast<std::size_t>(2 - y) * 16;  // top row last
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* rgb = &image.pixels[static_cast<std::size_t>(y) * 15 + x * 3];
            EXPECT_EQ(b[stored + x * 3], rgb[2]);
            EXPECT_EQ(b[stored + x * 3 + 1], rgb[1]);
            EXPECT_EQ(b[stored + x * 3 + 2], rgb[0]);
        }
        EXPECT_EQ(b[stored + 15], 0) << "padding";
    }
}

TEST_F(ImageFiles, RefusesImagesThatDoNotAddUp) {
    Image image = Pattern(4, 2, 8, 300);
    // A 4 x 2 grey image needs 8 bytes and now has 7; both writers have to notice this rather than
    // read past the end.
    image.pixels.pop_back();
    std::string error;
    EXPECT_FALSE(WritePng(Path("a.png"), image, &error));
    EXPECT_FALSE(WriteBmp(Path("a.bmp"), image, &error));
    image = Pattern(4, 2, 8, 300);
    image.bitsPerPixel = 16;
    EXPECT_FALSE(WritePng(Path("a.png"), image, &error));
    // A default-constructed Image, with nothing filled in, is refused through the WriteImage entry
    // point as well.
    EXPECT_FALSE(WriteImage(Path("a.bmp"), Image{}, Format::kBmp, &error));
}

TEST_F(ImageFiles, PendingFileAppearsUnderItsNameOnlyWhenCommitted) {
    std::string error;
    {
        std::optional<PendingFile> file = PendingFile::Create(Path("scan.png"), &error);
        ASSERT_TRUE(file) << error;
        const std::string temporary = fs::path(file->TemporaryPath()).filename().string();
        // Lying in the target's folder puts the temporary file on the same file system, where a
        // rename can replace the target in one step.
        EXPECT_EQ(fs::path(file->TemporaryPath()).parent_path(), dir_);
        EXPECT_TRUE(temporary.starts_with(".scan.png.") && temporary.ends_with(".tmp")) << temporary;
        EXPECT_TRUE(fs::exists(file->TemporaryPath()));
        // Create alone must not touch the final name, so a scan that fails later leaves no empty
        // output behind.
        EXPECT_FALSE(fs::exists(Path("scan.png")));
    }
    EXPECT_TRUE(Names().empty()) << "an uncommitted file is removed";

    std::ofstream(Path("scan.png")) << "old";
    {
        std::optional<PendingFile> file = PendingFile::Create(Path("scan.png"), &error);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write(Pattern(3, 3, 8, 300), Format::kPng, &error)) << error;
        // Three bytes are the length of "old": Write has filled the temporary file, and the target
        // changes only with Commit.
        EXPECT_EQ(test::ReadFileBytes(Path("scan.png")).size(), 3u) << "the old file stays until the new one is complete";
        ASSERT_TRUE(file->Commit(&error)) << error;
    }
    // The temporary name is gone after Commit, and the destructor has not removed the committed
    // file.
    EXPECT_EQ(Names(), std::vector<std::string>{"scan.png"});
    test::ImageFile png;
    EXPECT_TRUE(test::ReadPngFile(Path("scan.png"), &png));
}

// Whatever takes the temporary name after the file was created (a link to another file, or another
// file moved there) receives nothing and never becomes the output.
TEST_F(ImageFiles, PendingFileWritesOnlyThroughTheFileItCreated) {
    // Both ways of taking over the name run through the same checks; only the way the substitute
    // gets there differs.
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link planted" : "a file moved in");
        std::ofstream(Path("victim")) << "precious";
        std::string error;
        {
            std::optional<PendingFile> file = PendingFile::Create(Path("scan.png"), &error);
            ASSERT_TRUE(file) << error;
            const std::string temporary = file->TemporaryPath();
            // Removing the name does not destroy a file that is still open; it lives on without a
            // name until its last descriptor is closed.
            fs::remove(temporary);
            if (link) {
                fs::create_symlink(Path("victim"), temporary);
            } else {
                std::ofstream(Path("planted")) << "planted";
                fs::rename(Path("planted"), temporary);
            }
            // The image goes to the file created, which no name refers to any more.
            EXPECT_TRUE(file->Write(Pattern(3, 3, 8, 300), Format::kPng, &error)) << error;
            EXPECT_FALSE(file->Commit(&error));
            // The message has to say that the file was replaced, which tells this refusal apart
            // from an ordinary write error.
            EXPECT_NE(error.find("replaced"), std::string::npos) << error;
            EXPECT_EQ(test::ReadFileBytes(Path("victim")).size(), 8u) << "the link's target is untouched";
            // symlink_status looks at the name itself and does not follow it, so even a dangling
            // link at the output path would be found.
            EXPECT_FALSE(fs::exists(fs::symlink_status(Path("scan.png")))) << "nothing became the output";
            // Left as it was found: not ours to remove.
            EXPECT_TRUE(fs::exists(fs::symlink_status(temporary)));
            // The test clears away its own substitute while `file` is still alive, so the
            // destructor then meets a name that no longer exists.
            fs::remove(temporary);
        }
        // In the second round "planted" was renamed to the temporary name and removed under it, so
        // again only the victim remains.
        EXPECT_EQ(Names(), std::vector<std::string>{"victim"});
        fs::remove(Path("victim"));
    }
}

TEST_F(ImageFiles, PendingFileCommitsOnce) {
    std::string error;
    std::optional<PendingFile> file = PendingFile::Create(Path("scan.bmp"), &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Write(Pattern(8, 2, 1, 300), Format::kBmp, &error)) << error;
    ASSERT_TRUE(file->Commit(&error)) << error;
    // A second Commit fails, but it must leave the file from the first one in place, as the checks
    // below show.
    EXPECT_FALSE(file->Commit(&error)) << "committed once";
    // Eight one-bit pixels take one byte, padded to four, for each of the two rows.
    EXPECT_EQ(test::ReadFileBytes(Path("scan.bmp")).size(), 62u + 2 * 4);
    EXPECT_EQ(Names(), std::vector<std::string>{"scan.bmp"});
}

TEST_F(ImageFiles, CopyFromTakesAFileButNotALink) {
    // 70000 bytes are more than 64 KiB, so a copy through a buffer of that size or smaller needs
    // more than one round.
    std::ofstream(Path("page.bmp"), std::ios::binary) << std::string(70000, 'x');
    fs::create_symlink(Path("page.bmp"), Path("link.bmp"));
    std::string error;
    std::optional<PendingFile> file = PendingFile::Create(Path("out.bmp"), &error);
    ASSERT_TRUE(file) << error;
    // A refused source does not spoil the pending file: the next CopyFrom on the same object
    // succeeds, and the output holds exactly the second source.
    EXPECT_FALSE(file->CopyFrom(Path("link.bmp"), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    ASSERT_TRUE(file->CopyFrom(Path("page.bmp"), &error)) << error;
    ASSERT_TRUE(file->Commit(&error)) << error;
    EXPECT_EQ(test::ReadFileBytes(Path("out.bmp")), test::ReadFileBytes(Path("page.bmp")));
}

TEST_F(ImageFiles, ScratchFolderIsPrivateAndGoesAway) {
    std::string error;
    std::string inside;
    {
        std::optional<ScratchFolder> scratch = ScratchFolder::Create(Path("scan.bmp"), &error);
        ASSERT_TRUE(scratch) << error;
        EXPECT_EQ(fs::path(scratch->Path()).parent_path(), dir_);
        // The mask drops the set-id and sticky bits, leaving read, write and search for the owner
        // and nothing for group or others (0700).
        EXPECT_EQ(fs::status(scratch->Path()).permissions() & fs::perms::all, fs::perms::owner_all);
        inside = scratch->FilePath("page.bmp");
        std::ofstream(inside) << "page";
        EXPECT_TRUE(fs::exists(inside));
    }
    // Leaving the scope removes the folder even though it still holds a file that the test wrote
    // there itself.
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(Names().empty());
    // Missing parent folders are not created; Create fails instead.
    EXPECT_FALSE(ScratchFolder::Create(Path("missing/scan.bmp"), &error));
}

TEST_F(ImageFiles, PendingFileReportsAnUnusableTarget) {
    std::string error;
    EXPECT_FALSE(PendingFile::Create(Path("missing/scan.png"), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    fs::create_directories(Path("folder.png"));
    // A folder under the target's name is reported by Create already, before any image is written.
    EXPECT_FALSE(PendingFile::Create(Path("folder.png"), &error));
    EXPECT_NE(error.find("folder"), std::string::npos);
}

}  // namespace
}  // namespace n40::scantool
