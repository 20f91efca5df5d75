// The host's buffers of the block reads are the contract: whatever width the host asks a block with
// (the page's, narrower, wider, a width that is no multiple of 8, 16 or 32), no family writes past
// lines x row bytes (pixels, 3 x pixels, pixels / 8 for line art) of any buffer, or reads past its
// own work memory (the sanitizer build sees that). Every family, one- and two-sided, through the
// exports against the simulated scanner.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;
constexpr int kLines = 7;  // odd: a doubled block reads half of it, rounded down

struct Model {
    const char* name;
    sim::Family family;
    bool twoSided;      // the page is set up two-sided
    bool readTwoSided;  // its blocks are read with IO_GetImageBlockDual
    std::vector<int> resolutions;
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name << (m.readTwoSided ? " two-sided" : " one-sided"); }

// What a host's row of `pixels` holds.
std::size_t HostRowBytes(int imageType, int pixels) {
    const auto p = static_cast<std::size_t>(pixels);
    return imageType == 4 ? 3 * p : imageType == 2 ? p / 8 : p;
}

// A host buffer of exactly lines x row bytes with a guard behind it.
struct HostBuffer {
    explicit HostBuffer(std::size_t bytes) : size(bytes), data(bytes + kGuardBytes, kGuard) {}
    bool GuardIntact() const {
        for (std::size_t i = size; i < data.size(); ++i) {
            if (data[i] != kGuard) return false;
        }
        return true;
    }
    std::size_t size;
    std::vector<std::uint8_t> data;
};

class BlockBoundsTest : public test::DriverFixture, public ::testing::WithParamInterface<Model> {};

TEST_P(BlockBoundsTest, NoBlockWritesPastTheHostsRows) {
    const Model& m = GetParam();
    sim::ScannerModel& scanner = AddScanner(0, m.family);
    sim::ScanMechanics& mech = sim::InstallScanMechanics(scanner);
    ASSERT_EQ(IO_HasScanner(m.name), 1);
    int matched = 0;
    for (const int resolution : m.resolutions) {
        for (const int imageType : {1, 2, 4}) {
            // Page widths that are no multiple of 8, 16 or 32 (the set-up makes the odd one even).
            for (const int pageWidth : {100, 203, 1036}) {
                // The host's rows: the page's, narrower, wider, and one far wider than any line.
                for (const int hostWidth : {pageWidth, pageWidth - 5, pageWidth + 9, 2 * pageWidth, 12000}) {
                    const std::string label = std::string(m.name) + " type " + std::to_string(imageType) + " at " +
                                              std::to_string(resolution) + " dpi, page " + std::to_string(pageWidth) +
                                              " px, host rows of " + std::to_string(hostWidth) + " px";
                    SCOPED_TRACE(label);
                    mech.feeder().Clear();
                    mech.feeder().Push(sim::Sheet::Chart(8.5, 4.0));
                    PageRequest r{};
                    r.imageType = static_cast<std::int16_t>(imageType);
                    r.resolution = static_cast<std::int16_t>(resolution);
                    r.gamma = 10;
                    r.highlight = 255;
                    r.threshold = 128;
                    r.right = 100;
                    r.bottom = 100;
                    IO_SetDualScan(m.twoSided ? 1 : 0);
                    int w = 0, h = 0;
                    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
                    ASSERT_EQ(IO_StartScan(), 1);
                    w = pageWidth;
                    h = 64;
                    if (IO_StartScanPage(&r, &w, &h) != 1) {
                        // Only a family that does not scan this combination may refuse it.
                        EXPECT_NE(hostWidth, pageWidth) << "the page set-up failed";
                        IO_EndScan();
                        continue;
                    }
                    // A Norvex40 two-sided line-art block comes as 8-bit gray.
                    const int rowType = m.family == sim::Family::kNorvex40 && imageType == 2 ? 1 : imageType;
                    HostBuffer first(kLines * HostRowBytes(rowType, hostWidth));
                    HostBuffer second(first.size);
                    const int got = m.readTwoSided
                                        ? IO_GetImageBlockDual(first.data.data(), second.data.data(), kLines, &r,
                                                               hostWidth, h)
                                        : IO_GetImageBlock(first.data.data(), kLines, &r, hostWidth, h);
                    IO_EndScanPage();
                    IO_EndScan();
                    EXPECT_TRUE(first.GuardIntact()) << "written past the first buffer (result " << got << ")";
                    EXPECT_TRUE(second.GuardIntact()) << "written past the second buffer (result " << got << ")";
                    EXPECT_LE(got, kLines);
                    // The page's own width (an even one: the set-up rounds up) is always delivered. (A
                    // one-sided read of a two-sided page delivers the lines as read, both sides in one.)
                    if (hostWidth == pageWidth && pageWidth % 2 == 0 && m.twoSided == m.readTwoSided) {
                        EXPECT_GT(got, 0);
                        ++matched;
                    }
                }
            }
        }
    }
    if (m.twoSided == m.readTwoSided) {
        EXPECT_GT(matched, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFamily, BlockBoundsTest,
    ::testing::Values(Model{"RX410U", sim::Family::kRX410, false, false, {300, 600}},
                      Model{"Business Card", sim::Family::kBusinessCard, false, false, {600}},
                      Model{"RX640", sim::Family::kRX640, false, false, {300, 600}},
                      Model{"PageRider e3300", sim::Family::kPageRider, false, false, {300, 600, 1200}},
                      Model{"RX720P", sim::Family::kRX720P, false, false, {300, 600, 1200}},
                      Model{"RX720P", sim::Family::kRX720P, true, true, {300, 600, 1200}},
                      // The Norvex40 sets up two-sided pages only; a host may still read them one-sided.
                      Model{"Norvex40", sim::Family::kNorvex40, true, false, {300, 600, 1200}},
                      Model{"Norvex40", sim::Family::kNorvex40, true, true, {300, 600, 1200}}),
    [](const ::testing::TestParamInfo<Model>& info) {
        std::string name = std::string(info.param.name) + (info.param.readTwoSided ? "TwoSided" : "OneSided");
        std::string clean;
        for (char c : name) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) clean += c;
        }
        return clean;
    });

}  // namespace
}  // namespace n40
