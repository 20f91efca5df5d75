// Where a page lies on its sheet and where the sheet ends, as IO_GetPageState tells a host, against
// the simulated scanner on every design: the first row and pixel where the simulator saw the sheet,
// the sheet's end known before the scanner has scanned far past it; and the composite scans end
// their pages with the sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "norvex40.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/image_file.h"

namespace n40 {
namespace {

constexpr double kUnits = 4800;  // the page state's lengths per inch

struct Design {
    sim::Family family;
    const char* model;
    short dual;
};
const Design kDesigns[] = {
    {sim::Family::kRX410, "RX410U", 0},       {sim::Family::kBusinessCard, "Business Card", 0},
    {sim::Family::kRX640, "RX640", 0},        {sim::Family::kPageRider, "PageRider e3300", 0},
    {sim::Family::kRX720P, "RX720P", 0},      {sim::Family::kRX720P, "RX720P", 1},
    {sim::Family::kNorvex40, "Norvex40", 1},
};

PageRequest Request(int type, int resolution, int top, int left, int height, int width) {
    PageRequest r{};
    r.imageType = static_cast<std::int16_t>(type);
    r.resolution = static_cast<std::int16_t>(resolution);
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.top = static_cast<std::int16_t>(top);
    r.bottom = static_cast<std::int16_t>(top + height);
    r.left = static_cast<std::int16_t>(left);
    r.right = static_cast<std::int16_t>(left + width);
    return r;
}

class PageStateTest : public test::DriverFixture {
protected:
    sim::ScanMechanics& Open(const Design& d, const sim::Sheet& sheet) {
        ResetDriver();
        Sim().Reset();
        sim::ScanMechanics& mech = sim::InstallScanMechanics(AddScanner(0, d.family));
        mech.feeder().Push(sheet);
        EXPECT_EQ(IO_HasScanner(d.model), 1);
        IO_SetDualScan(d.dual);
        return mech;
    }
};

// The first row and pixel of the page where the simulator put the scan: the chip's first line centred
// where it imaged the sheet, its first pixel centred on the sensor pixels it saw; the page's grid
// half a pitch before them (a doubled resolution's pixels are two of the page's).
TEST_F(PageStateTest, ThePageLiesWhereTheScannerSawTheSheet) {
    for (const Design& d : kDesigns) {
        for (int type : {4, 1}) {
            for (int resolution : {75, 200, 300, 600}) {
                for (int top : {0, 13}) {
                    if (d.family == sim::Family::kBusinessCard && resolution != 600) continue;
                    const std::string label = std::string(d.model) + (d.dual ? " two-sided " : " ") + std::to_string(type) +
                                              " " + std::to_string(resolution) + " dpi top " + std::to_string(top);
                    SCOPED_TRACE(label);
                    sim::ScanMechanics& mech = Open(d, sim::Sheet::Chart());
                    ASSERT_EQ(IO_StartScan(), 1);
                    PageRequest r = Request(type, resolution, top, 20, 100, 150);
                    int w = 0, h = 0;
                    ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
                    ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
                    PageState state{};
                    ASSERT_EQ(IO_GetPageState(&state, sizeof state), 1);
                    const sim::ScanRecord& seen = mech.LastScan();
                    const double rowTop = seen.firstLineY - seen.linePitchY / 2;
                    const double left = seen.firstPixelX - seen.pixelPitchX / 2;
                    EXPECT_NEAR(state.rowTop / kUnits, rowTop, 0.6 / kUnits);
                    EXPECT_NEAR(state.guideLeft / kUnits, left, 0.6 / kUnits);
                    EXPECT_EQ(state.sheetEnd, -1);
                    IO_EndScanPage();
                    EXPECT_EQ(IO_GetPageState(&state, sizeof state), 0) << "no page once it has ended";
                }
            }
        }
    }
    EXPECT_EQ(IO_GetPageState(nullptr, 20), 0);
}

// A window longer than the sheet, read in blocks of 0.02 inch with the state asked after each: the
// end is sure within two readings of the sensor, and lies at the sheet's trailing edge, to a row, or
// past it by no more than the rows scanned between the two readings before it was known.
TEST_F(PageStateTest, TheSheetsEndIsKnownAsTheSensorSeesItGo) {
    constexpr double kLength = 2.5;
    for (const Design& d : kDesigns) {
        for (int resolution : {300, 600}) {
            const std::string label = std::string(d.model) + (d.dual ? " two-sided " : " ") + std::to_string(resolution);
            SCOPED_TRACE(label);
            Open(d, sim::Sheet::Chart(d.family == sim::Family::kBusinessCard || d.family == sim::Family::kNorvex40 ? 2.0 : 4.0,
                                      kLength));
            if (d.family == sim::Family::kBusinessCard && resolution != 600) continue;
            ASSERT_EQ(IO_StartScan(), 1);
            PageRequest r = Request(1, resolution, 0, 0, 400, 100);
            int w = 0, h = 0;
            ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
            ASSERT_EQ(IO_StartScanPage(&r, &w, &h), 1);
            PageState state{};
            ASSERT_EQ(IO_GetPageState(&state, sizeof state), 1);
            const double pitch = 1.0 / resolution;
            const double trueEnd = (kLength - state.rowTop / kUnits) / pitch;
            const int block = resolution / 50;
            std::vector<std::uint8_t> front(static_cast<std::size_t>(w) * block * 4), back(front.size());
            int read = 0, scannedBefore = 0, scannedAtEnd = -1;
            while (read < h) {
                const short got = d.dual ? IO_GetImageBlockDual(front.data(), back.data(), block, &r, w, h)
                                         : IO_GetImageBlock(front.data(), block, &r, w, h);
                ASSERT_EQ(got, block);
                read += got;
                const int before = state.rowsScanned;
                ASSERT_EQ(IO_GetPageState(&state, sizeof state), 1);
                EXPECT_GE(state.rowsScanned, read);
                if (state.sheetEnd >= 0 && scannedAtEnd < 0) {
                    scannedBefore = before;
                    scannedAtEnd = state.rowsScanned;
                }
                if (state.sheetEndSure) break;
            }
            ASSERT_EQ(state.sheetEndSure, 1) << "the sheet's end was never sure";
            EXPECT_EQ(state.paperSeen, 1);
            EXPECT_GE(state.sheetEnd, std::floor(trueEnd) - 1) << "before the sheet's end";
            EXPECT_LE(state.sheetEnd, trueEnd + (scannedAtEnd - scannedBefore) + 2) << "well past the sheet's end";
            IO_EndScanPage();
        }
    }
}

// IO_ScanImage and IO_Scan_New end their pages with the sheet: a 2.5-inch sheet under a 6-inch window
// gives a file and blocks that reach from where the scan began on the sheet (as the simulator saw it;
// the file scan drops its first 0.18 inch) to the sheet's end, not the window's length of backing.
int g_delivered = 0;
void N40_WINAPI CountRows(void*, int lines, int) { g_delivered += lines; }

TEST_F(PageStateTest, CompositeScansEndWithTheSheet) {
    constexpr double kLength = 2.5;
    test::TempFolder folder("composite");
    for (const Design& d : kDesigns) {
        if (d.dual) continue;  // one side: the composite scans read one-sided blocks
        SCOPED_TRACE(d.model);
        const int resolution = d.family == sim::Family::kBusinessCard ? 600 : 300;
        // The sheet's end is never before the true one and at most the rows scanned between two
        // readings of the sensor after it: a file scan's strip of 40 lines, a block of 64, and two
        // rows for the line the chip was making and the one it ran ahead.
        constexpr double kFileStrip = 40, kBlock = 64, kAhead = 2;
        const sim::ScanMechanics* mech = &Open(d, sim::Sheet::Chart(2.0, kLength));
        PageRequest r = Request(1, resolution, 0, 0, 600, 100);
        int w = 0, h = 0;
        const std::string path = (folder / (std::string("page") + d.model + ".bmp")).string();
        ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
        test::ImageFile bmp;
        std::string error;
        ASSERT_TRUE(test::ReadBitmapFile(path, &bmp, &error)) << error;
        EXPECT_EQ(bmp.height, h);
        const double pitch = 1.0 / resolution;
        const auto rowsToTheEnd = [&](double firstRowTop) { return (kLength - firstRowTop) / pitch; };
        const double fileRows = rowsToTheEnd(mech->LastScan().firstLineY - pitch / 2 + 0.18);
        EXPECT_GE(h, std::floor(fileRows) - 1) << "the file page ends before the sheet";
        EXPECT_LE(h, fileRows + kFileStrip + kAhead) << "the file page runs past the sheet";

        mech = &Open(d, sim::Sheet::Chart(2.0, kLength));
        g_delivered = 0;
        IO_Scan_New(1, resolution, 0, 64, CountRows, 0, 600, 0, 100);
        const double blockRows = rowsToTheEnd(mech->LastScan().firstLineY - pitch / 2);
        EXPECT_GE(g_delivered, std::floor(blockRows) - 1) << "the blocks end before the sheet";
        EXPECT_LE(g_delivered, blockRows + kBlock + kAhead) << "the blocks run past the sheet";
    }
}

}  // namespace
}  // namespace n40
