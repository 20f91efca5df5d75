// The values of reference files against the lines their passes read: the calibration's lines are
// taken from the wire (every bulk read of a pass, as the chip delivered it) and reduced here the
// way the calibration procedure gives it (sort each column, leave out the lowest 2w and the highest
// w samples, w = floor(f x L), mean x 256, plus the engine's dark bias; two-sided references with
// each side shifted one place up). Each case also shows that another trimming share would have
// given other values, so a wrong share or bias cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "engine/calibration_fixture.h"
#include "support/files.h"

namespace n40 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The image bytes each scan delivered, in order: one entry per start of the chip's scan enable
// (register 0x01 bit 0) that read any lines.
std::vector<Bytes> PassLines(const std::vector<sim::TraceEntry>& trace) {
    std::vector<Bytes> passes;
    bool scanning = false;
    std::uint8_t reg01 = 0;
    for (const sim::TraceEntry& e : trace) {
        if (e.kind == sim::TraceEntry::Kind::kControlOut && e.value == 0x83 && e.index == 0 && e.ok) {
            for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
                if (e.data[i] != 0x01) continue;
                const bool on = e.data[i + 1] & 1;
                if (on && !(reg01 & 1)) {
                    scanning = true;
                    passes.emplace_back();
                }
                if (!on) scanning = false;
                reg01 = e.data[i + 1];
            }
        }
        if (scanning && e.kind == sim::TraceEntry::Kind::kBulkIn && e.ok) {
            passes.back().insert(passes.back().end(), e.data.begin(), e.data.end());
        }
    }
    passes.erase(std::remove_if(passes.begin(), passes.end(), [](const Bytes& b) { return b.empty(); }), passes.end());
    return passes;
}

// One reference array: column x of `lines` lines of `width` samples.
std::vector<std::uint16_t> Reduce(const Bytes& lines, std::size_t width, double share, std::uint16_t bias) {
    const std::size_t count = lines.size() / width;
    const std::size_t w = static_cast<std::size_t>(share * static_cast<double>(count));
    std::vector<std::uint16_t> out(width);
    std::vector<std::uint8_t> column(count);
    for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t l = 0; l < count; ++l) column[l] = lines[l * width + x];
        std::sort(column.begin(), column.end());
        std::uint32_t sum = 0;
        for (std::size_t i = 2 * w; i < count - w; ++i) sum += column[i];
        out[x] = static_cast<std::uint16_t>(sum * 256u / (count - 3 * w) + bias);
    }
    return out;
}

// Two-sided lines (A0 B0 A1 B1 ...) as the reference holds them: side A, then side B, each shifted
// one place up.
std::vector<std::uint16_t> ReduceTwoSided(const Bytes& lines, std::size_t n, double share, std::uint16_t bias) {
    Bytes joined(lines.size());
    for (std::size_t l = 0; l < lines.size() / (2 * n); ++l) {
        for (std::size_t k = 0; k < n; ++k) {
            joined[l * 2 * n + k] = lines[l * 2 * n + 2 * k];
            joined[l * 2 * n + n + k] = lines[l * 2 * n + 2 * k + 1];
        }
    }
    std::vector<std::uint16_t> v = Reduce(joined, 2 * n, share, bias);
    for (std::size_t side : {std::size_t{0}, n}) {
        for (std::size_t i = n - 1; i >= 1; --i) v[side + i] = v[side + i - 1];
    }
    return v;
}

struct Reference {
    int pass;            // the pass of the calibration, 0-based
    const char* file;    // the file that holds it
    std::size_t offset;  // its first value's byte in that file
    bool twoSided;
    std::uint16_t bias;
};

struct Case {
    const char* name;
    sim::Family family;
    const char* model;
    std::size_t n;  // pixels of the 300-dpi passes
    std::size_t lines;
    double share;
    double otherShare;  // a share that must give other values
    std::vector<Reference> references;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReferenceValuesTest : public test::CalibrationFixture, public ::testing::WithParamInterface<Case> {
protected:
    fs::path Find(const std::string& name) {
        for (const auto& e : fs::recursive_directory_iterator(dataFolder_.path())) {
            if (e.path().filename() == name) return e.path();
        }
        return {};
    }
};

TEST_P(ReferenceValuesTest, FilesHoldTheTrimmedMeansOfThePassLinesWithTheDarkBias) {
    const Case& c = GetParam();
    AddMechanicalScanner(c.family, 3);
    Sim().Scanner(0)->SetSerial("RV-0001");  // the merged file's name
    ASSERT_EQ(IO_HasScanner(c.model), 1);
    Sim().SetTraceBulkInLimit(1u << 20);
    Sim().ClearTrace();
    ASSERT_EQ(IO_CalibrateScanner(0), 1);
    const std::vector<Bytes> passes = PassLines(Trace());
    for (const Reference& r : c.references) {
        SCOPED_TRACE(std::string(r.file) + " at " + std::to_string(r.offset));
        ASSERT_LT(static_cast<std::size_t>(r.pass), passes.size());
        const Bytes& lines = passes[static_cast<std::size_t>(r.pass)];
        const std::size_t width = (r.twoSided ? 2 : 1) * c.n;
        ASSERT_EQ(lines.size(), c.lines * width) << "the pass's lines";
        const auto reduce = [&](double share) {
            return r.twoSided ? ReduceTwoSided(lines, c.n, share, r.bias) : Reduce(lines, width, share, r.bias);
        };
        const std::vector<std::uint16_t> expected = reduce(c.share);
        EXPECT_NE(reduce(c.otherShare), expected) << "the lines tell the shares apart";

        const fs::path path = Find(r.file);
        ASSERT_FALSE(path.empty()) << "no " << r.file;
        const std::vector<std::uint16_t> values = test::ReadValues(path);
        ASSERT_GE(values.size(), r.offset / 2 + 3 * width);
        // The gray reference is written as three identical arrays.
        for (std::size_t a = 0; a < 3; ++a) {
            const auto from = values.begin() + static_cast<std::ptrdiff_t>(r.offset / 2 + a * width);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), from)) << "array " << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ReferenceValuesTest,
    ::testing::Values(
        // Passes: gray white, gray dark, ... at 300 dpi first; no lines skipped.
        Case{"RX640", sim::Family::kRX640, "RX640", 1620, 360, 0.15, 0.1,
             {{1, "PixOffTrueGray3.dat", 0, false, 512}}},
        Case{"Norvex40", sim::Family::kNorvex40, "Norvex40", 720, 300, 0.15, 0.1,
             {{1, "PixOffTrueGrayDual3.dat", 0, true, 1024}}},
        // Pass 1 (gray white, one side, 300 dpi) is the merged file's first section, pass 9 (gray
        // dark, one side, 300 dpi) its second.
        Case{"RX720P", sim::Family::kRX720P, "RX720P", 2628, 140, 0.1, 0.15,
             {{0, "5341_RV-0001.dat", 0, false, 0}, {8, "5341_RV-0001.dat", 6 * 2628, false, 512}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
