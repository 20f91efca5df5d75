/*
 * Scans a simulated sheet to a bitmap, renders what the recorded scan geometry should ideally have
 * given, and prints how far the two differ. Only finding the scanner and the scan's result are
 * asserted; the quality figures are just printed. The calibrated runs copy in the set that the Try
 * test leaves in /tmp/caltry/rx410, so that test has to run first.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "norvex40.h"
namespace n40 { namespace {
namespace fs = std::filesystem;
class Try2 : public test::DriverFixture {};
std::vector<uint8_t> ReadAll(const fs::path& p) { std::ifstream in(p, std::ios::binary); return {std::istreambuf_iterator<char>(in), {}}; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at+1]<<8) | (b[at+2]<<16) | (uint32_t(b[at+3])<<24); }
void RunScan(bool calibrated, sim::Sheet sheet, fs::path folder, const char* tag) {
    auto& model = sim::Simulator::Get().AddScanner(0, sim::Family::kRX410);
    auto& mech = sim::InstallScanMechanics(model);
    mech.feeder().Push(sheet);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    if (calibrated) fs::copy("/tmp/caltry/rx410", folder / "vantro/scanner/RX410U", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    PageRequest r{}; r.imageType = 1; r.resolution = 300; r.gamma = 10; r.highlight = 255; r.right = 530; r.bottom = 300; r.top = 50;
    int w=0,h=0; auto path = folder / "x.bmp";
    ASSERT_EQ(IO_ScanImage(&r, path.c_str(), &w, &h), 1);
    // Bitmap rows are padded to a multiple of four bytes: at one byte per pixel, a width of 1590
    // takes 1592.
    auto f = ReadAll(path); uint32_t off = Le32(f,10); int W = Le32(f,18), H = Le32(f,22); int row = (W+3)/4*4;
    const sim::ScanRecord& s = mech.LastScan();
    printf("%s w %d h %d W %d H %d lines %u pixels %u firstX %f pitch %f firstY %f pitchY %f\n", tag, w,h,W,H,s.lines,s.pixels,s.firstPixelX,s.pixelPitchX,s.firstLineY,s.linePitchY);
    // Starting half a pitch left of firstPixelX centres each ideal pixel on its sample position.
    auto ideal = sim::RenderSheetRegion(sheet, s.firstPixelX - s.pixelPitchX/2, s.pixelPitchX, W, s.firstLineY + 54*s.linePitchY, s.linePitchY, H);
    double se=0; long n=0; std::vector<double> col(W,0);
    // The file stores its bottom row first, so row y from the top is at H-1-y.
    for (int y=0;y<H;++y) for (int x=0;x<W;++x) { int v = f[off + (size_t)(H-1-y)*row + x]; int id = ideal.At(x,y,1); double d=v-id; 
        // Columns within 0.05 of either side edge are skipped here and in both loops below, so the
        // mean covers just the columns summed in col.
        double sx = s.firstPixelX + x*s.pixelPitchX; if (sx < 0.05 || sx > sheet.width()-0.05) continue; se+=d*d; n++; col[x]+=v; }
    // A mean squared error of 1 gives 48.13 dB.
    printf("%s psnr %.2f\n", tag, 10*std::log10(255.0*255.0/(se/n)));
    double mean=0; int cnt=0; for (int x=0;x<W;++x){ double sx = s.firstPixelX + x*s.pixelPitchX; if (sx < 0.05 || sx > sheet.width()-0.05) continue; mean+=col[x]/H; cnt++;} mean/=cnt;
    double worst=0; for (int x=0;x<W;++x){ double sx = s.firstPixelX + x*s.pixelPitchX; if (sx < 0.05 || sx > sheet.width()-0.05) continue; worst=std::max(worst, std::fabs(col[x]/H-mean));}
    // H-11 is row 10 from the top, matching ideal.At(100,10,1); these samples need W above 1500
    // and H above 200.
    printf("%s mean %.2f worst col dev %.2f; some ideal %d %d %d file %d %d %d\n", tag, mean, worst, ideal.At(100,10,1), ideal.At(1000,100,1), ideal.At(1500,200,1), f[off+(size_t)(H-11)*row+100], f[off+(size_t)(H-101)*row+1000], f[off+(size_t)(H-201)*row+1500]);
}
TEST_F(Try2, White) { RunScan(false, sim::Sheet::White(), dataFolder_.path(), "white-uncal"); }
TEST_F(Try2, WhiteCal) { RunScan(true, sim::Sheet::White(), dataFolder_.path(), "white-cal"); }
TEST_F(Try2, Chart) { RunScan(false, sim::Sheet::Chart(), dataFolder_.path(), "chart-uncal"); }
TEST_F(Try2, ChartCal) { RunScan(true, sim::Sheet::Chart(), dataFolder_.path(), "chart-cal"); }
}}
