// The sheets the conformance suite feeds the scanners: white paper with black marks of known size at
// known places, a different pattern on the back, in the sizes the models are made for (and Letter,
// A4 and cards), written as 200-dpi PNM images that the simulator takes as sheets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/mech.h"

namespace n40::conformance {

// A black rectangle on a side, inches from that side's top-left corner as its reader sees it.
struct Mark {
    const char* name;
    double x0, y0, x1, y1;
};

struct TestSheet {
    std::string name;
    double width = 0;   // inches
    double length = 0;
    std::vector<Mark> front;
    std::vector<Mark> back;
    std::filesystem::path frontFile;
    std::filesystem::path backFile;

    // The simulator's sheets= item of this sheet, both sides printed.
    std::string Item() const;
    // The side as the simulator sees it, for ideal renderings.
    const sim::Sheet& Side(int side) const;

    sim::Sheet frontSheet = sim::Sheet::White();
    sim::Sheet backSheet = sim::Sheet::White();
};

inline constexpr int kSheetDpi = 200;

// The sheet of the given size (inches, multiples of 1/200), its files written into `folder` once.
const TestSheet& SheetOfSize(const std::string& name, double width, double length, const std::filesystem::path& folder);

}  // namespace n40::conformance
