// Removal of the dark side borders that a sheet-fed scan records beside a narrower page.
#include "imaging/image_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

namespace n40 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A white page of w x h pixels whose pixel (x, y) is black where isBlack says so.
Bytes Page(int w, int h, int bytesPerPixel, const std::function<bool(int x, int y)>& isBlack) {
    Bytes img(static_cast<std::size_t>(w) * h * bytesPerPixel, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isBlack(x, y)) continue;
            for (int k = 0; k < bytesPerPixel; ++k) img[(static_cast<std::size_t>(y) * w + x) * bytesPerPixel + k] = 0;
        }
    }
    return img;
}

// Black columns 0..49 and 950..999 of a 1000 x 1000 page.
bool Bordered(int x, int) { return x <= 49 || x >= 950; }

struct CutResult {
    Bytes out;
    int width = -1;
    int height = -1;
};

CutResult Cut(const Bytes& img, int w, int h, int depth) {
    CutResult r;
    r.out.assign(img.size() + 16, 0xEE);
    CutDarkBorders(img.data(), w, h, depth, r.out.data(), &r.width, &r.height);
    return r;
}

// Every output row is the source row from column left on, and nothing beyond the image is written.
void ExpectColumns(const CutResult& r, const Bytes& img, int w, int h, int b, int left) {
    ASSERT_EQ(r.height, h);
    const std::size_t outRow = static_cast<std::size_t>(r.width) * b;
    for (int y = 0; y < h; ++y) {
        const auto* src = img.data() + (static_cast<std::size_t>(y) * w + left) * b;
        ASSERT_TRUE(std::equal(src, src + outRow, r.out.data() + y * outRow)) << "row " << y;
    }
    for (std::size_t i = outRow * h; i < r.out.size(); ++i) ASSERT_EQ(r.out[i], 0xEE) << "byte " << i;
}

TEST(CutDarkBorders, GreyPageLosesBothBorders) {
    const Bytes img = Page(1000, 1000, 1, Bordered);
    const CutResult r = Cut(img, 1000, 1000, 8);
    EXPECT_EQ(r.width, 901);  // left 49, right 950: columns 49 to 949
    ExpectColumns(r, img, 1000, 1000, 1, 49);
}

// In colour the right border's byte position is turned into pixels with a rounding of its own,
// so the same page keeps one column less on the right: columns 49 to 948.
TEST(CutDarkBorders, ColourPageLosesBothBorders) {
    const Bytes img = Page(1000, 1000, 3, Bordered);
    const CutResult r = Cut(img, 1000, 1000, 24);
    EXPECT_EQ(r.width, 900);
    ExpectColumns(r, img, 1000, 1000, 3, 49);
}

TEST(CutDarkBorders, DestinationMayBeTheSource) {
    Bytes img = Page(1000, 1000, 1, Bordered);
    const Bytes original = img;
    int w = 0, h = 0;
    CutDarkBorders(img.data(), 1000, 1000, 8, img.data(), &w, &h);
    ASSERT_EQ(w, 901);
    for (int y = 0; y < 1000; ++y) {
        ASSERT_TRUE(std::equal(original.begin() + y * 1000 + 49, original.begin() + y * 1000 + 950,
                               img.begin() + y * 901));
    }
}

// Pages that must come back whole: no dark patch at all, borders that are not vertical, images
// too small to search and depths the search does not handle.
TEST(CutDarkBorders, KeepsTheImageWhole) {
    struct Case {
        const char* name;
        int w, h, depth, b;
        std::function<bool(int, int)> black;
    };
    const Case cases[] = {
        {"uniform white", 1000, 1000, 8, 1, [](int, int) { return false; }},
        {"uniform white colour", 600, 400, 24, 3, [](int, int) { return false; }},
        // Borders that widen by one pixel every row lie on a slope of 1.
        {"slanted borders", 1000, 200, 8, 1, [](int x, int y) { return x < 10 + y || x >= 990 - y; }},
        {"143 wide", 143, 300, 8, 1, Bordered},
        {"143 high", 1000, 143, 8, 1, Bordered},
        {"143 wide colour", 143, 200, 24, 3, Bordered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes img = Page(c.w, c.h, c.b, c.black);
        const CutResult r = Cut(img, c.w, c.h, c.depth);
        EXPECT_EQ(r.width, c.w);
        ExpectColumns(r, img, c.w, c.h, c.b, 0);
    }
}

// Four sampled rows whose left edge is not dark abandon the left side, but only when a fifth row
// is about to be sampled: four misses on the last four sampled rows still cut.
TEST(CutDarkBorders, FourMissesAbandonASideBeforeTheNextRow) {
    // 1000 rows are sampled at 55, 110, ..., 990 (k = 1..18). Rows whose index is in `missing`
    // have no left border, so their patch at pixel 4 is white.
    struct Case {
        std::vector<int> missing;  // k of the sampled rows without a left border
        int expectedWidth;
    };
    const Case cases[] = {
        {{1, 2, 3}, 901},         // three misses: the sorted middle entries are still edges
        {{1, 2, 3, 4}, 950},      // fourth miss followed by another row: left side not cut
        {{15, 16, 17, 18}, 901},  // fourth miss on the last row: nothing resets
        {{14, 15, 16, 17}, 950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first miss at k=" << c.missing.front() << ", " << c.missing.size());
        const Bytes img = Page(1000, 1000, 1, [&](int x, int y) {
            for (int k : c.missing) {
                if (y >= 55 * k - 2 && y <= 55 * k + 2) return x >= 950;
            }
            return Bordered(x, y);
        });
        const CutResult r = Cut(img, 1000, 1000, 8);
        EXPECT_EQ(r.width, c.expectedWidth);
    }
}

// Low images sample more rows than the table keeps, and their last sampled row lies within two
// rows of the bottom: 148 rows sample 7, 14, ..., 147.
TEST(CutDarkBorders, LowImageWithSamplesAtTheBottomEdge) {
    const Bytes img = Page(400, 148, 1, [](int x, int) { return x < 30 || x >= 370; });
    const CutResult r = Cut(img, 400, 148, 8);
    EXPECT_EQ(r.width, 341);  // left 29, right 370
    ExpectColumns(r, img, 400, 148, 1, 29);
}

// A 1-bit image is copied with its own size, width / 8 bytes a row, not a byte per pixel.
TEST(CutDarkBorders, OtherDepthsCopyTheirTrueSize) {
    struct Case {
        int depth;
        std::size_t bytes;
    };
    const Case cases[] = {{1, 200 * 300 / 8}, {16, 200 * 300 * 2}, {4, 200 * 300 / 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Bytes img(c.bytes);
        for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 7);
        CutResult r;
        r.out.assign(200 * 300 * 3, 0xEE);
        CutDarkBorders(img.data(), 200, 300, c.depth, r.out.data(), &r.width, &r.height);
        EXPECT_EQ(r.width, 200);
        EXPECT_EQ(r.height, 300);
        EXPECT_TRUE(std::equal(img.begin(), img.end(), r.out.begin()));
        EXPECT_EQ(r.out[c.bytes], 0xEE);
    }
}

TEST(CutDarkBorders, InputThatIsNoImageCopiesNothing) {
    const Bytes img(64, 1);
    Bytes out(64, 0xEE);
    struct Case {
        const std::uint8_t* src;
        std::uint8_t* dst;
        int w, h, depth;
    };
    const Case cases[] = {
        {nullptr, out.data(), 8, 8, 8}, {img.data(), nullptr, 8, 8, 8}, {img.data(), out.data(), -8, 8, 8},
        {img.data(), out.data(), 8, 0, 8}, {img.data(), out.data(), 8, 8, -24}, {img.data(), out.data(), 8, 8, 0},
        {img.data(), out.data(), INT_MAX, INT_MAX, 24},
    };
    for (const Case& c : cases) {
        int w = 77, h = 77;
        CutDarkBorders(c.src, c.w, c.h, c.depth, c.dst, &w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    int w = 77;
    CutDarkBorders(img.data(), 8, 8, 8, out.data(), &w, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(out, Bytes(64, 0xEE));
}

}  // namespace
}  // namespace n40
