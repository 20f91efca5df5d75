// The conformance suite's sheets: marks of known size at known places, written as PNM images.
#include "test_sheets.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>

namespace n40::conformance {
namespace {

double Snap(double inches) { return std::round(inches * kSheetDpi) / kSheetDpi; }

// The front: an L at the top left (a bar and, apart from it, a shorter stem below its left end, so
// that each edge of both shows), a square at the top right, one in the
// middle and one at the bottom left, so that any turn or mirror of the image shows. The back: a bar
// at the top right, a square below the top left, a pair of squares in the middle and a square at the
// bottom right, none where the front has one.
std::vector<Mark> FrontMarks(double w, double h) {
    return {
        {"front L arm", 0.30, 0.30, 0.90, 0.40},
        {"front L stem", 0.30, 0.50, 0.40, 0.85},
        {"front top right", Snap(w - 0.60), 0.50, Snap(w - 0.40), 0.70},
        {"front middle", Snap(w / 2 - 0.15), Snap(h / 2 - 0.15), Snap(w / 2 + 0.15), Snap(h / 2 + 0.15)},
        {"front bottom left", 0.50, Snap(h - 0.70), 0.70, Snap(h - 0.50)},
    };
}

std::vector<Mark> BackMarks(double w, double h) {
    return {
        {"back top bar", Snap(w - 1.00), 0.30, Snap(w - 0.30), 0.40},
        {"back square", 0.40, 0.60, 0.60, 0.80},
        {"back middle left", Snap(w / 2 - 0.40), Snap(h / 2 - 0.10), Snap(w / 2 - 0.20), Snap(h / 2 + 0.10)},
        {"back middle right", Snap(w / 2 + 0.20), Snap(h / 2 - 0.10), Snap(w / 2 + 0.40), Snap(h / 2 + 0.10)},
        {"back bottom right", Snap(w - 0.70), Snap(h - 0.70), Snap(w - 0.50), Snap(h - 0.50)},
    };
}

// White paper with the marks in black, one byte a pixel (P5).
void WriteSide(const std::filesystem::path& path, double w, double h, const std::vector<Mark>& marks) {
    const int cols = static_cast<int>(std::lround(w * kSheetDpi));
    const int rows = static_cast<int>(std::lround(h * kSheetDpi));
    std::vector<char> pixels(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), static_cast<char>(255));
    for (const Mark& m : marks) {
        for (int y = static_cast<int>(std::lround(m.y0 * kSheetDpi)); y < std::lround(m.y1 * kSheetDpi); ++y) {
            for (int x = static_cast<int>(std::lround(m.x0 * kSheetDpi)); x < std::lround(m.x1 * kSheetDpi); ++x) {
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(x)] = 0;
            }
        }
    }
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << cols << " " << rows << "\n255\n";
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

}  // namespace

std::string TestSheet::Item() const {
    return frontFile.string() + "@" + std::to_string(kSheetDpi) + "|" + backFile.string() + "@" +
           std::to_string(kSheetDpi);
}

const sim::Sheet& TestSheet::Side(int side) const { return side == 0 ? frontSheet : backSheet; }

const TestSheet& SheetOfSize(const std::string& name, double width, double length, const std::filesystem::path& folder) {
    // Each test writes its sheets into a folder of its own, gone when it ends.
    static std::map<std::filesystem::path, std::unique_ptr<TestSheet>> made;
    std::unique_ptr<TestSheet>& sheet = made[folder / name];
    if (sheet) return *sheet;
    sheet = std::make_unique<TestSheet>();
    sheet->name = name;
    sheet->width = width;
    sheet->length = length;
    sheet->front = FrontMarks(width, length);
    sheet->back = BackMarks(width, length);
    std::filesystem::create_directories(folder);
    sheet->frontFile = folder / (name + "-front.pnm");
    sheet->backFile = folder / (name + "-back.pnm");
    WriteSide(sheet->frontFile, width, length, sheet->front);
    WriteSide(sheet->backFile, width, length, sheet->back);
    std::string error;
    sheet->frontSheet = *sim::Sheet::FromFile(sheet->frontFile.string(), kSheetDpi, &error);
    sheet->backSheet = *sim::Sheet::FromFile(sheet->backFile.string(), kSheetDpi, &error);
    return *sheet;
}

}  // namespace n40::conformance
