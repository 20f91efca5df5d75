// Gamma and tone tables: the three variants, the level stretch, malformed levels, the chip upload.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/gamma_tables.h"
#include "families/business_card/calibration.h"
#include "families/norvex40/calibration.h"
#include "families/pagerider/calibration.h"
#include "families/rx410/calibration.h"
#include "families/rx640/calibration.h"
#include "families/rx720p/calibration.h"
#include "families/scan_area.h"
#include "support/driver_fixture.h"

namespace n40 {
namespace {

// Maps each level to itself, so a table computed with it shows the power curve alone. It also
// equals what BuildToneTable returns for levels it refuses to stretch.
ToneTable Identity() {
    ToneTable t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
    return t;
}
const ToneTable kIdentity = Identity();

// Rounds to nine decimals, as in the hand-worked entries: 128 / 255 becomes 0.501960784.
double Base(int i) { return std::round(i / 255.0 * 1e9) / 1e9; }

// The exponent here is 1.0 - 0.35 = 0.65. Entry 0 is (0 + 1) x 256 = 256, so the curve never
// starts at zero; entry 255 would be 256 x 256 = 65536, one more than 16 bits hold, and is
// clamped.
TEST(Gamma, Variant1AtGammaOne) {
    const GammaTable t = ComputeGammaTable(GammaVariant::k1, 1.0f, 255, 0, kIdentity);
    EXPECT_EQ(t[0], 256);
    EXPECT_EQ(t[255], 0xFFFF);
    EXPECT_EQ(t[128], 41963);  // trunc((0.501960784^0.65 x 255 + 1) x 256), worked out by hand
}

TEST(Gamma, Variant2WithoutStretchIsThePowerCurveWithExponentGammaMinus04) {
    // Gamma 1.8 (single precision), exponent 1.8 - 0.4 = 1.4; each entry worked out by hand as
    // trunc((t^1.4 x 255 + 1) x 256) with t = i / 255 to nine decimals, entry 255 clamped to 0xFFFF.
    struct Entry {
        int index;
        int value;
    };
    // Entry 64 tells truncation from rounding: (0.250980392^1.4 x 255 + 1) x 256 is about 9680.9,
    // which rounding would turn into 9681.
    const Entry entries[] = {{0, 256},      {1, 283},      {64, 9680},    {128, 25128},
                             {200, 46714},  {254, 65177},  {255, 0xFFFF}};
    const GammaTable t = ComputeGammaTable(GammaVariant::k2, 1.8f, 255, 0, kIdentity);
    for (const Entry& e : entries) EXPECT_EQ(t[e.index], e.value) << "entry " << e.index;
    for (int i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]) << "the curve rises at " << i;
}

TEST(Gamma, Variant2StretchesBetweenShadowAndHighlight) {
    // The arguments are highlight, then shadow. The nodes lie a quarter of the range apart, here
    // 45 levels: 20, 65, 110, 155 and 200 map to 0, 63, 127, 191 and 255. Levels below the shadow
    // are held at 0.
    const ToneTable tone = BuildToneTable(200, 20);
    EXPECT_EQ(tone[20], 0);
    EXPECT_EQ(tone[10], 0);
    EXPECT_EQ(tone[200], 255);
    EXPECT_EQ(tone[110], 127);  // the middle node
    const float gamma = 1.0f;
    const GammaTable t = ComputeGammaTable(GammaVariant::k2, gamma, 200, 20, tone);
    for (int i = 0; i < 256; ++i) {
        // The level before the stretch, with exponent 1.0 - 0.4 = 0.6. Entries 0 to 3 stay at or
        // below 20 and entries from 171 up reach 200; those in between are not checked here.
        const double a = std::pow(Base(i), 0.6) * 255;
        if (a >= 200) {
            EXPECT_EQ(t[i], 0xFFFF) << i;
        }
        if (a <= 20) {
            EXPECT_EQ(t[i], 256) << i;
        }
    }
}

TEST(Gamma, ExponentAtOrBelowZeroSaturatesEveryEntry) {
    struct Case {
        GammaVariant variant;
        float gamma;
    };
    // 0.34 and 0.39 put the exponent just below zero for their variants. NaN compares false with
    // everything, so a plain "exponent <= 0" test would let it through.
    for (const Case c : {Case{GammaVariant::k1, 0.34f}, Case{GammaVariant::k1, 0.1f}, Case{GammaVariant::k2, 0.39f},
                         Case{GammaVariant::k3, 0.2f}, Case{GammaVariant::k2, std::numeric_limits<float>::quiet_NaN()},
                         Case{GammaVariant::k1, -std::numeric_limits<float>::infinity()}}) {
        const GammaTable t = ComputeGammaTable(c.variant, c.gamma, 255, 0, kIdentity);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 0xFFFF) << "gamma " << c.gamma << " entry " << i;
    }
    // With a stretch and a negative exponent nothing is undefined either.
    const ToneTable tone = BuildToneTable(200, 20);
    const GammaTable t = ComputeGammaTable(GammaVariant::k2, 0.1f, 200, 20, tone);
    // Entry 0 is the critical one: zero to the power -0.3 is infinite, which can neither be
    // converted to an integer nor index the tone table.
    EXPECT_EQ(t[0], 0xFFFF);
}

TEST(Gamma, MalformedLevelsDoNotStretch) {
    // Highlight at or below shadow, nodes that coincide, levels outside 0..255: no stretch applied.
    struct Levels {
        int highlight, shadow;
    };
    const GammaTable plain = ComputeGammaTable(GammaVariant::k2, 1.0f, 255, 0, kIdentity);
    // 52/50 has the highlight above the shadow, yet five whole-number nodes cannot be distinct
    // within two levels, and interpolating between equal nodes would divide by zero.
    for (const Levels l : {Levels{100, 200}, Levels{50, 50}, Levels{52, 50}, Levels{300, 0}, Levels{255, -5}}) {
        SCOPED_TRACE(testing::Message() << l.highlight << "/" << l.shadow);
        EXPECT_FALSE(StretchIsValid(l.highlight, l.shadow));
        const ToneTable tone = BuildToneTable(l.highlight, l.shadow);
        EXPECT_EQ(tone, kIdentity);
        // ComputeGammaTable receives the levels as well as the tone table, so it has to ignore
        // malformed ones itself; an identity tone table alone would not prove that.
        EXPECT_EQ(ComputeGammaTable(GammaVariant::k2, 1.0f, l.highlight, l.shadow, tone), plain);
    }
    EXPECT_TRUE(StretchIsValid(200, 20));
}

TEST(Gamma, InterpolationPassesThroughItsNodes) {
    // After the level come the five nodes as pairs of input and output, the same ones
    // BuildToneTable(200, 20) passes through.
    EXPECT_EQ(InterpolateLevel(20, 20, 0, 65, 63, 110, 127, 155, 191, 200, 255), 0);
    EXPECT_EQ(InterpolateLevel(65, 20, 0, 65, 63, 110, 127, 155, 191, 200, 255), 63);
    EXPECT_EQ(InterpolateLevel(155, 20, 0, 65, 63, 110, 127, 155, 191, 200, 255), 191);
    EXPECT_EQ(InterpolateLevel(230, 20, 0, 65, 63, 110, 127, 155, 191, 200, 255), 255);  // capped
    EXPECT_LT(InterpolateLevel(0, 20, 0, 65, 63, 110, 127, 155, 191, 200, 255), 0);      // may be negative
    // With the full range the stretch is (up to rounding) the identity.
    const ToneTable full = BuildToneTable(255, 0);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(full[i], i, 1) << i;
}

class GammaUploadTest : public test::DriverFixture {};

TEST_F(GammaUploadTest, WritesTheRegistersAndThreeTablesThroughTheEngine) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX720P"), 1);
    PageRequest request{};
    request.highlight = 255;
    // Drops the requests made while opening the scanner, so the indices below count from the
    // upload's first request.
    Sim().ClearTrace();
    ASSERT_EQ(Parts().engine->LoadGammaTables(request, 1.0f, 0, 0), 1);
    const auto trace = RequestTrace();
    // Five register writes, then two requests for each of the three tables: a header with address
    // and length, and the data.
    ASSERT_EQ(trace.size(), 5u + 6u);
    EXPECT_EQ(trace[0], test::Out(0x83, 0, {0xC5, 0x00, 0xC6, 0x00}));
    EXPECT_EQ(trace[4], test::Out(0x83, 0, {0xBE, 0x07}));  // variant 3
    // Address and length are little-endian: 0x01000000 and 0x200, which is 256 entries of two
    // bytes. The tables follow each other without a gap, so the third starts at 0x01000400.
    EXPECT_EQ(trace[5], test::Out(0x82, 1, {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(trace[9], test::Out(0x82, 1, {0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}));
    const auto& memory = Sim().Scanner(0)->chip().memory;
    EXPECT_EQ(memory.Word(0x1000000), 256);
    EXPECT_EQ(memory.Word(0x1000400 + 2 * 255), 0xFFFF);
}

TEST_F(GammaUploadTest, StopsAtTheFirstFailedWrite) {
    AddScanner(0);
    ASSERT_EQ(IO_HasScanner("RX410U"), 1);
    Sim().ClearTrace();
    // The second request fails. The trace counts it too, so a size of 2 means nothing was sent
    // after the failure.
    Sim().Arm(sim::Fault{sim::FaultKind::kFail, 2});
    EXPECT_EQ(Parts().engine->LoadGammaTables(PageRequest{}, 1.0f, 0, 0), 0);
    EXPECT_EQ(RequestTrace().size(), 2u);
}

}  // namespace
}  // namespace n40
