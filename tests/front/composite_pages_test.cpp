// The composite scans' pages against the sheet they came from, call after call in one process with
// two sheets in the feeder, on every model with a feeder: each page IO_ScanImage or IO_Scan_New
// answers is the sheet's rows where the simulator scanned them, in order, once (a block read that
// hands its rows top first must not come out strip by strip upside down).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "norvex40.h"
#include "platform/movable_memory.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/image_file.h"

namespace n40 {
namespace {

constexpr int kExtraPaper = 18;  // hundredths of an inch the file scan adds at the end and drops at the start

struct Design {
    sim::Family family;
    const char* model;
    short dual;
    double sheetWidth, sheetLength;  // inches
    int resolution;
    int width, height;               // the window, hundredths of an inch from the top-left corner
    bool faceDown;                   // the front goes in face down, its right edge at the guide
    bool answers;                    // the composite scans give a page (the Norvex40 scans both sides only)
};
const Design kDesigns[] = {
    {sim::Family::kRX410, "RX410U", 0, 5.5, 8.5, 100, 300, 200, false, true},
    {sim::Family::kBusinessCard, "Business Card", 0, 2.0, 3.5, 600, 150, 150, false, true},
    {sim::Family::kPageRider, "PageRider e3300", 0, 8.5, 11.0, 100, 300, 200, false, true},
    {sim::Family::kRX720P, "RX720P", 0, 8.5, 11.0, 100, 300, 200, true, true},
    {sim::Family::kNorvex40, "Norvex40", 1, 2.13, 3.37, 300, 150, 150, true, false},
};

PageRequest Request(const Design& d) {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = static_cast<std::int16_t>(d.resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.bottom = static_cast<std::int16_t>(d.height);
    r.right = static_cast<std::int16_t>(d.width);
    return r;
}

// Each row's mean level.
using Profile = std::vector<double>;

// What the sheet shows along the page's rows from row `firstRow` on, where the simulator put the
// scan: row j shows the chip's line j, or j / 2 where the page's resolution is the chip's doubled; a
// face-down front shows its far side first (the guide at its right edge).
Profile SheetProfile(const sim::Sheet& sheet, const sim::ScanRecord& seen, bool faceDown, int resolution, int firstRow,
                     int rows) {
    const int factor = std::max(1, static_cast<int>(std::lround(seen.linePitchY * resolution)));
    const int lines = (firstRow + rows + factor - 1) / factor;
    const double left = seen.firstPixelX - seen.pixelPitchX / 2;
    const double x0 = faceDown ? sheet.width() - left - seen.pixels * seen.pixelPitchX : left;
    const sim::RgbImage ideal = sim::RenderSheetRegion(sheet, x0, seen.pixelPitchX, static_cast<int>(seen.pixels),
                                                       seen.firstLineY, seen.linePitchY, lines);
    Profile p;
    for (int j = firstRow; j < firstRow + rows; ++j) {
        double sum = 0;
        for (int x = 0; x < ideal.width; ++x) sum += ideal.At(x, j / factor, seen.channel);
        p.push_back(sum / ideal.width);
    }
    return p;
}

// The correlation of the page's rows with the sheet's, the page moved down by `lag` rows.
double Correlation(const Profile& page, const Profile& sheet, int lag) {
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < static_cast<int>(page.size()); ++y) {
        const int s = y + lag;
        if (s < 0 || s >= static_cast<int>(sheet.size())) continue;
        const double a = page[static_cast<std::size_t>(y)], b = sheet[static_cast<std::size_t>(s)];
        n += 1, sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

// The page shows the sheet's rows (its top mark, ramp and patches) where they lie on it: it follows
// the sheet's row profile closely, and no shift by more than a row fits better.
void ExpectSheetRows(const Profile& page, const Profile& sheet) {
    ASSERT_EQ(page.size(), sheet.size());
    int best = 0;
    for (int lag = -12; lag <= 12; ++lag) {
        if (Correlation(page, sheet, lag) > Correlation(page, sheet, best)) best = lag;
    }
    EXPECT_GT(Correlation(page, sheet, 0), 0.97) << "the page's rows are not the sheet's";
    EXPECT_LE(std::abs(best), 1) << "the sheet's rows lie " << best << " rows off";
}

Profile FileProfile(const test::ImageFile& bmp) {
    Profile p(static_cast<std::size_t>(bmp.height));
    for (int y = 0; y < bmp.height; ++y) {
        double sum = 0;
        for (int x = 0; x < bmp.width; ++x) sum += bmp.At(x, y, 0);
        p[static_cast<std::size_t>(y)] = sum / bmp.width;
    }
    return p;
}

// The rows IO_Scan_New handed over: each block holds its lines top to bottom in its last rows.
struct Blocks {
    std::size_t blockLines = 0;
    std::size_t rowPixels = 0;
    Profile rows;
};
Blocks g_blocks;
void N40_WINAPI TakeBlock(void* block, int lines, int) {
    const auto* bytes = static_cast<const std::uint8_t*>(IO_GlobalLock(block));
    const std::size_t rowLength = platform::MovableSize(block) / g_blocks.blockLines;
    for (int k = static_cast<int>(g_blocks.blockLines) - std::max(lines, 0); bytes && k < static_cast<int>(g_blocks.blockLines); ++k) {
        const std::uint8_t* row = bytes + static_cast<std::size_t>(k) * rowLength;
        double sum = 0;
        for (std::size_t x = 0; x < g_blocks.rowPixels; ++x) sum += row[x];
        g_blocks.rows.push_back(sum / static_cast<double>(g_blocks.rowPixels));
    }
    IO_GlobalUnlock(block);
}

class CompositePagesTest : public test::DriverFixture {};

// The scan drove the first sheet back into the feeder, in front of the second, and none left.
void ExpectFirstSheetBack(const sim::ScanMechanics& mech) {
    EXPECT_EQ(mech.feeder().Count(), 2u);
    EXPECT_TRUE(mech.feeder().Ejected().empty());
    ASSERT_NE(mech.feeder().Current(), nullptr);
    EXPECT_EQ(mech.feeder().Current()->name(), "chart");
}

// Two sheets in the feeder (the chart, then its back with other marks), the specified end of each
// composite scan driving the sheet back into the feeder: every call scans the first sheet again (the
// only one the paper path has drawn in) and gives a clean page of it. IO_ScanImage three times (a fresh request, another fresh one, and the
// second reused, whose bottom the first call grew by 0.18 inch: 0.18 inch more rows), then IO_Scan_New
// twice.
TEST_F(CompositePagesTest, EveryCallGivesACleanPageOfOneSheet) {
    test::TempFolder folder("composite-pages");
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(d.model);
        Sim().Reset();
        sim::ScanMechanics& mech = sim::InstallScanMechanics(AddScanner(0, d.family));
        const sim::Sheet first = sim::Sheet::Chart(d.sheetWidth, d.sheetLength);
        mech.feeder().Push(first);
        mech.feeder().Push(sim::Sheet::ChartBack(d.sheetWidth, d.sheetLength));
        ASSERT_EQ(IO_HasScanner(d.model), 1);
        IO_SetDualScan(d.dual);
        const int skip = d.resolution * kExtraPaper / 100;

        PageRequest reused = Request(d);
        for (int call = 1; call <= 3; ++call) {
            SCOPED_TRACE("IO_ScanImage call " + std::to_string(call));
            PageRequest fresh = Request(d);
            PageRequest& r = call == 1 || call == 3 ? reused : fresh;
            const int bottom = r.bottom;
            const std::string path = (folder / (std::string(d.model) + "-" + std::to_string(call) + ".bmp")).string();
            int w = 0, h = 0;
            const int answer = IO_ScanImage(&r, path.c_str(), &w, &h);
            EXPECT_EQ(r.bottom, bottom + kExtraPaper);
            if (!d.answers) {
                EXPECT_EQ(answer, 0);
                EXPECT_FALSE(std::filesystem::exists(path));
                int fw = 0, fh = 0;
                const std::string back = (folder / (std::string(d.model) + "-back.bmp")).string();
                EXPECT_EQ(IO_ScanImageDual(&r, path.c_str(), back.c_str(), &fw, &fh), 0);
                EXPECT_FALSE(std::filesystem::exists(path) || std::filesystem::exists(back));
                continue;
            }
            ASSERT_EQ(answer, 1);
            EXPECT_EQ(h, (bottom + kExtraPaper) * d.resolution / 100 - skip);
            test::ImageFile bmp;
            std::string error;
            ASSERT_TRUE(test::ReadBitmapFile(path, &bmp, &error)) << error;
            ASSERT_EQ(bmp.height, h);
            ExpectSheetRows(FileProfile(bmp), SheetProfile(first, mech.LastScan(), d.faceDown, d.resolution, skip, h));
            ExpectFirstSheetBack(mech);
        }

        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE("IO_Scan_New call " + std::to_string(call));
            g_blocks = {};
            g_blocks.blockLines = 64;
            g_blocks.rowPixels = static_cast<std::size_t>(d.width * d.resolution / 100);
            IO_Scan_New(1, d.resolution, 0, 64, TakeBlock, 0, d.height, 0, d.width);
            if (!d.answers) {
                EXPECT_TRUE(g_blocks.rows.empty()) << "lines handed over";
                continue;
            }
            const int rows = d.height * d.resolution / 100;
            ASSERT_EQ(g_blocks.rows.size(), static_cast<std::size_t>(rows));
            ExpectSheetRows(g_blocks.rows, SheetProfile(first, mech.LastScan(), d.faceDown, d.resolution, 0, rows));
            ExpectFirstSheetBack(mech);
        }
    }
}

}  // namespace
}  // namespace n40
