// Parameter sets: selections, side-dependent values, section tables and the front-end clamps.
#include "families/business_card/params.h"
#include "families/norvex40/params.h"
#include "families/pagerider/params.h"
#include "families/rx410/params.h"
#include "families/rx640/params.h"
#include "families/rx720p/params.h"
#include "families/scan_params.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace n40 {
namespace {

// The host's settings the two-sided models' parameter sets read (the dual-scan flag).
HostSettings& Settings() {
    // One instance lives until the program ends. A parameter set built with it sees later changes
    // too: a test can build the set first, change dualScan, and the next selection follows the new
    // value.
    static HostSettings settings;
    return settings;
}

// The settings outlive each test object, so they are reset on both sides of a test. A dualScan of
// 1 left behind would make the next RX720P gray selection at 300 dpi store offset 66 instead of
// 60.
class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override { Settings() = HostSettings{}; }
    void TearDown() override { Settings() = HostSettings{}; }
};

// Four separate EXPECTs show every wrong value of a set at once. gtest reports the failure at
// these lines, not at the caller's, so loops over models need a SCOPED_TRACE to tell which row
// failed.
void ExpectTiming(const TimingSet& t, float line, float e0, float e1, float e2)
{
    // Exact comparison: the values are single-precision constants, not results of arithmetic.
    EXPECT_EQ(t.lineTime, line);
    EXPECT_EQ(t.exposure[0], e0);
    EXPECT_EQ(t.exposure[1], e1);
    EXPECT_EQ(t.exposure[2], e2);
}

void ExpectTimingZero(const TimingSet& t) { ExpectTiming(t, 0, 0, 0, 0); }

constexpr FrontEndTriple kZeroTriple{0, 0, 0};

// The row holds a factory instead of an object because a selection leaves values behind in the
// set. Tests call make() to start from one that has selected nothing yet.
struct Model {
    const char* name;
    std::function<std::unique_ptr<CScanParams>()> make;
    // Only 300, 600 and 1200 work here, since Select() has no branch for others.
    std::vector<int> resolutions;  // resolutions the model selects
};

const std::vector<Model>& Models()
{
    // Built once and shared by the tests. The lambdas call Settings() when make runs, not while
    // the table is being built.
    static const std::vector<Model> models = {
        {"RX410", [] { return std::make_unique<CParamsRX410>(); }, {300, 600}},
        {"BusinessCard", [] { return std::make_unique<CParamsBusinessCard>(); }, {600}},
        {"PageRider", [] { return std::make_unique<CParamsPageRider>(); }, {300, 600, 1200}},
        {"RX640", [] { return std::make_unique<CParamsRX640>(); }, {300, 600}},
        {"Norvex40", [] { return std::make_unique<CParamsNorvex40>(Settings()); }, {300, 600}},
        {"RX720P", [] { return std::make_unique<CParamsRX720P>(Settings()); }, {300, 600}},
    };
    return models;
}

void Select(CScanParams& p, int resolution)
{
    // Whatever is neither 300 nor 600 ends in Select1200(), without an error: 150 would select
    // 1200 dpi, and only the caller's check of GetResolution() would show it.
    if (resolution == 300)
        p.Select300();
    else if (resolution == 600)
        p.Select600();
    else
        p.Select1200();
}

// Before any selection every field reads zero.
TEST_F(ParamsTest, EveryFieldStartsAtZero)
{
    for (const Model& m : Models()) {
        SCOPED_TRACE(m.name);
        auto p = m.make();
        EXPECT_EQ(p->GetResolution(), 0);
        EXPECT_EQ(p->GetStartPixel(), 0);
        EXPECT_EQ(p->GetShadingPixels(), 0);
        EXPECT_EQ(p->GetStartLine(), 0);
        EXPECT_EQ(p->GetCalibrationLines(), 0);
        EXPECT_EQ(p->GetResolutionCode(), 0);
        ExpectTimingZero(p->ColourTiming());
        ExpectTimingZero(p->InfraredTiming());
        ExpectTimingZero(p->GrayTiming());
        EXPECT_EQ(p->ColourOffsets(), kZeroTriple);
        EXPECT_EQ(p->GrayOffsets(), kZeroTriple);
        EXPECT_EQ(p->InfraredOffsets(), kZeroTriple);
        EXPECT_EQ(p->ColourGains(), kZeroTriple);
        EXPECT_EQ(p->GrayGains(), kZeroTriple);
        EXPECT_EQ(p->InfraredGains(), kZeroTriple);
    }
}

// Invariants of every selection: the resolution code follows the dpi and the calibration line count
// set before is replaced.
TEST_F(ParamsTest, SelectionsAreConsistentPerResolution)
{
    for (const Model& m : Models()) {
        for (int r : m.resolutions) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(r));
            auto p = m.make();
            // -1 cannot pass the "greater than 0" check below, so the test succeeds only if the
            // selection writes its own count over one set earlier.
            p->SetCalibrationLines(-1);
            Select(*p, r);
            EXPECT_EQ(p->GetResolution(), r);
            EXPECT_EQ(p->GetResolutionCode(), r / 100);
            EXPECT_GT(p->GetCalibrationLines(), 0);
            EXPECT_GT(p->GetShadingPixels(), 0);
        }
    }
}

// A resolution the model does not define leaves every field of the last selection in place.
TEST_F(ParamsTest, UndefinedResolutionChangesNothing)
{
    CParamsBusinessCard card;
    card.Select600();
    // The card defines 600 dpi only, so this call has to return without touching a field. The
    // checks cover geometry, code and timing, because a partial write would leave a mix of two
    // resolutions.
    card.Select300();
    EXPECT_EQ(card.GetResolution(), 600);
    EXPECT_EQ(card.GetShadingPixels(), 1536);
    EXPECT_EQ(card.GetResolutionCode(), 6);
    ExpectTiming(card.GrayTiming(), 2.0f, 0.905f, 0.745f, 0.502f);

    CParamsRX410 rx410;
    rx410.Select300();
    rx410.Select1200();
    EXPECT_EQ(rx410.GetResolution(), 300);
    EXPECT_EQ(rx410.GetStartPixel(), 44);
    EXPECT_EQ(rx410.GetShadingPixels(), 1680);

    // The base class can be used by itself; its three selections do nothing, which is what a model
    // inherits for a resolution it does not override.
    CScanParams base;
    base.Select600();
    base.Select300();
    base.Select1200();
    EXPECT_EQ(base.GetResolution(), 0);
}

TEST_F(ParamsTest, RX410SelectionsSwitchEveryLightSet)
{
    CParamsRX410 p;
    p.Select600();
    ExpectTiming(p.ColourTiming(), 2.1f, 2.0159998f, 1.7387999f, 1.0962f);
    ExpectTiming(p.InfraredTiming(), 2.1f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(p.InfraredOffsets(), AllChannels(94));
    EXPECT_EQ(p.InfraredGains(), AllChannels(212));
    p.Select300();
    ExpectTiming(p.InfraredTiming(), 2.5f, 2.0f, 1.36f, 1.8f);
    // Zero is also the starting value, so 600 dpi is selected first: only the change from 94 to 0
    // proves that the 300-dpi selection writes this offset.
    EXPECT_EQ(p.InfraredOffsets(), AllChannels(0));
    EXPECT_EQ(p.InfraredGains(), AllChannels(120));
    EXPECT_EQ(p.ColourGains(), AllChannels(225));
}

// The last of the two startPixel writes counts; the infrared values are never written.
TEST_F(ParamsTest, PageRiderStartPixelAndNoInfrared)
{
    CParamsPageRider p;
    p.Select1200();
    EXPECT_EQ(p.GetStartPixel(), 128);
    EXPECT_EQ(p.GetShadingPixels(), 10800);
    p.Select600();
    EXPECT_EQ(p.GetStartPixel(), 128);
    p.Select300();
    // The two finer resolutions share 128, so 300 dpi comes last: 256 can only have been written
    // by this selection, not left over from the one before.
    EXPECT_EQ(p.GetStartPixel(), 256);
    ExpectTiming(p.GrayTiming(), 1.68f, 0.301f, 0.49f, 0.582f);
    ExpectTimingZero(p.InfraredTiming());
    EXPECT_EQ(p.InfraredOffsets(), kZeroTriple);
    EXPECT_EQ(p.InfraredGains(), kZeroTriple);
}

// The light values are written only for two-sided scans; one-sided selections keep the last ones.
TEST_F(ParamsTest, Norvex40LightValuesOnlyWithDualFlag)
{
    CParamsNorvex40 p(Settings());
    Settings().dualScan = 0;
    p.Select600();
    EXPECT_EQ(p.GetResolution(), 600);
    // The set is new, so the "last" light values it keeps are the initial zeros, while the
    // resolution above has already changed to 600.
    ExpectTimingZero(p.ColourTiming());
    EXPECT_EQ(p.ColourGains(), kZeroTriple);

    Settings().dualScan = 1;
    p.Select600();
    ExpectTiming(p.ColourTiming(), 1.5f, 1.2474f, 0.71819997f, 0.46799996f);
    ExpectTiming(p.GrayTiming(), 1.5f, 0.54719996f, 0.88379997f, 0.96839994f);
    EXPECT_EQ(p.ColourOffsets(), AllChannels(96));
    EXPECT_EQ(p.ColourGains(), AllChannels(208));

    // Any value other than 1 counts as one-sided: geometry follows, light values stay at 600.
    Settings().dualScan = 2;
    p.Select300();
    EXPECT_EQ(p.GetResolution(), 300);
    EXPECT_EQ(p.GetShadingPixels(), 720);
    ExpectTiming(p.ColourTiming(), 1.5f, 1.2474f, 0.71819997f, 0.46799996f);
    EXPECT_EQ(p.ColourOffsets(), AllChannels(96));
    EXPECT_EQ(p.GrayGains(), AllChannels(200));

    // Back to 1 at the same resolution: the light values now catch up with the geometry, the
    // colour offsets going from 96 to 80 and the line time from 1.5 to 0.75.
    Settings().dualScan = 1;
    p.Select300();
    ExpectTiming(p.ColourTiming(), 0.75f, 0.693f, 0.399f, 0.26f);
    EXPECT_EQ(p.ColourOffsets(), AllChannels(80));
    EXPECT_EQ(p.ColourGains(), AllChannels(210));
}

TEST_F(ParamsTest, RX720PSideValuesFollowDualFlagAtSelection)
{
    // The set is built before the flag is set, so a flag value copied in the constructor would
    // fail the two-sided checks below.
    CParamsRX720P p(Settings());
    Settings().dualScan = 1;
    p.Select300();
    EXPECT_EQ(p.GrayOffsets(), AllChannels(66));
    EXPECT_EQ(p.ColourGains(), AllChannels(202));
    ExpectTiming(p.GrayTiming(), 1.5f, 0.299f, 0.48299998f, 0.529f);

    // The flag is read when selecting, not when reading the values.
    Settings().dualScan = 0;
    EXPECT_EQ(p.GrayOffsets(), AllChannels(66));
    // The same resolution is selected again on purpose. A selection that returned early because
    // 300 was already active would keep the two-sided 66 and 202 instead of 60 and 206.
    p.Select300();
    EXPECT_EQ(p.GrayOffsets(), AllChannels(60));
    EXPECT_EQ(p.ColourGains(), AllChannels(206));
    ExpectTiming(p.GrayTiming(), 1.5f, 0.31394997f, 0.50714993f, 0.55544996f);
    ExpectTiming(p.ColourTiming(), 0.7f, 0.51060003f, 0.5842f, 0.3082f);

    p.Select600();
    EXPECT_EQ(p.ColourOffsets(), AllChannels(60));
    EXPECT_EQ(p.ColourGains(), AllChannels(200));
    Settings().dualScan = 1;
    p.Select600();
    EXPECT_EQ(p.ColourOffsets(), AllChannels(77));
    EXPECT_EQ(p.GrayOffsets(), AllChannels(76));
    EXPECT_EQ(p.ColourGains(), AllChannels(204));
}

// The 300-dpi gray line time is 1.2 ms with exposure variant 1, else 1.5 ms, in either side
// mode; the exposures and the 600-dpi set do not depend on the variant.
TEST_F(ParamsTest, RX720PGrayLineTimeFollowsExposureVariant)
{
    // The four rows cross both side modes with both variants, which shows that the line time
    // follows the variant alone and the exposure the side mode alone.
    struct Case {
        std::int16_t dual;
        int variant;
        float lineTime;
        float exposure0;
    };
    const Case cases[] = {
        {1, 1, 1.2f, 0.299f},
        {1, 0, 1.5f, 0.299f},
        {0, 1, 1.2f, 0.31394997f},
        {0, 0, 1.5f, 0.31394997f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dual " << c.dual << " variant " << c.variant);
        CParamsRX720P p(Settings());
        Settings().dualScan = c.dual;
        p.SetExposureVariant(c.variant);
        p.Select300();
        EXPECT_EQ(p.GrayTiming().lineTime, c.lineTime);
        // The one-sided exposure is 1.05 times the two-sided one: 0.299 * 1.05 = 0.31395. The
        // variant must not scale it along with the line time.
        EXPECT_EQ(p.GrayTiming().exposure[0], c.exposure0);
        // The same object goes on to 600 dpi, so after variant 1 this also checks that the 1.2 of
        // the 300-dpi selection is replaced by 1.5.
        p.Select600();
        ExpectTiming(p.GrayTiming(), 1.5f, 0.51479995f, 0.83159995f, 0.9108f);
    }
}

TEST_F(ParamsTest, RX640SharesOneLightSet)
{
    CParamsRX640 p;
    p.Select300();
    EXPECT_EQ(p.GetShadingPixels(), 1620);
    ExpectTiming(p.InfraredTiming(), 1.5f, 0.648f, 1.0583999f, 1.26f);
    EXPECT_EQ(p.GrayGains(), AllChannels(190));
    p.Select600();
    EXPECT_EQ(p.GetShadingPixels(), 3240);
    ExpectTiming(p.GrayTiming(), 1.5f, 0.43200004f, 0.64680004f, 0.7f);
    EXPECT_EQ(p.GetStartLine(), 4);
}

// ---- calibration sections ----

using Lookup = std::function<bool(CScanParams&, CalibrationSection&, int kind, int r, int white,
                                  int twoSided)>;

// A pattern far outside the tables' answers: section numbers end at 15 and offsets stay below
// 500000, so a lookup that writes one of these fields cannot go unnoticed.
constexpr CalibrationSection kUntouched{0xBEEF, {0xAA, 0xAA}, 0xDEADBEEF, 0xCAFEF00D};

// Compares the reserved bytes too, so a lookup that fills only part of the record still counts as
// a change.
bool Same(const CalibrationSection& a, const CalibrationSection& b)
{
    return a.section == b.section && a.offset == b.offset && a.size == b.size &&
           a.reserved[0] == b.reserved[0] && a.reserved[1] == b.reserved[1];
}

// One model's section table and the ranges to ask it for. sections and total are worked out by
// hand from those ranges, so a new kind or resolution needs both of them updated.
struct SectionModel {
    const char* name;
    std::function<std::unique_ptr<CScanParams>()> make;
    // Gives the models one call shape: the one-sided models drop the last argument and pass 0 to
    // FindSection, while the RX720P passes it on.
    Lookup find;
    std::vector<int> kinds;
    std::vector<int> resolutions;
    bool sides;
    // Kinds * resolutions * 2 (white and dark) * side modes: 2 * 3 * 2 = 12 for the PageRider, 2 *
    // 2 * 2 * 2 = 16 for the RX720P.
    std::size_t sections;
    // Size of the whole merged data. The factor adds up the sections of one resolution: PageRider
    // 4 * 6 = 24, RX640 6 * 6 = 36, RX720P 4 * 6 one-sided plus 2 * 4 gray and 2 * 12 colour
    // two-sided = 56.
    std::uint32_t total;
};

const std::vector<SectionModel>& SectionModels()
{
    constexpr ShadingCounts pr = CParamsPageRider::kShadingCounts;
    constexpr ShadingCounts rx640 = CParamsRX640::kShadingCounts;
    constexpr ShadingCounts rx720 = CParamsRX720P::kShadingCounts;
    static const std::vector<SectionModel> models = {
        {"PageRider", [] { return std::make_unique<CParamsPageRider>(); },
         [](CScanParams& p, CalibrationSection& s, int k, int r, int w, int) {
             p.FindSection(s, k, r, w, 0);
             return true;
         },
         {1, 4}, {300, 600, 1200}, false, 12, 24u * (pr.n300 + pr.n600 + pr.n1200)},
        {"RX640", [] { return std::make_unique<CParamsRX640>(); },
         [](CScanParams& p, CalibrationSection& s, int k, int r, int w, int) {
             p.FindSection(s, k, r, w, 0);
             return true;
         },
         {1, 4, 64}, {300, 600}, false, 12, 36u * (rx640.n300 + rx640.n600)},
        {"RX720P", [] { return std::make_unique<CParamsRX720P>(Settings()); },
         [](CScanParams& p, CalibrationSection& s, int k, int r, int w, int t) {
             p.FindSection(s, k, r, w, t);
             return true;
         },
         {1, 4}, {300, 600}, true, 16, 56u * (rx720.n300 + rx720.n600)},
    };
    return models;
}

// Every kind/resolution/white/side combination answers one section; sorted by number they are
// 0..n-1, start at 0, follow one another without gap or overlap and end at the file size. Each
// size is a multiple of the shading pixel count that the model's own selection reports.
TEST_F(ParamsTest, SectionTablesAreContiguousAndMatchShadingCounts)
{
    for (const SectionModel& m : SectionModels()) {
        SCOPED_TRACE(m.name);
        auto p = m.make();
        std::vector<CalibrationSection> found;
        for (int r : m.resolutions) {
            // Must come before GetShadingPixels(), which reports the count of the last selection.
            // The section sizes are thereby compared with what a scan at this resolution would
            // use.
            Select(*p, r);
            const std::uint32_t n = static_cast<std::uint32_t>(p->GetShadingPixels());
            for (int kind : m.kinds)
                for (int white : {1, 0})
                    for (int sides = 0; sides <= (m.sides ? 1 : 0); ++sides) {
                        // Refilled for every lookup; otherwise a miss would keep the previous
                        // answer and pass as a hit.
                        CalibrationSection s = kUntouched;
                        m.find(*p, s, kind, r, white, sides);
                        // An assertion that ends the test, because a record still holding the
                        // pattern would upset the sorting and every offset check after it.
                        ASSERT_FALSE(Same(s, kUntouched)) << kind << "/" << r << "/" << white;
                        EXPECT_EQ(s.reserved[0], 0xAA);  // the reserved bytes are not written
                        // Units per shading pixel: 6 for a one-sided section of any kind, 4 for
                        // two-sided gray, 12 for two-sided colour. With 2628 pixels that gives
                        // 15768, 10512 and 31536.
                        const std::uint32_t factor = !sides ? 6 : kind == 1 ? 4 : 12;
                        EXPECT_EQ(s.size, factor * n) << kind << "/" << r << "/" << white;
                        found.push_back(s);
                    }
        }
        ASSERT_EQ(found.size(), m.sections);
        // The loops do not ask in file order: for the RX720P's gray at 300 dpi they get sections
        // 0, 2, 1, 3, since the side changes fastest here but white and dark change faster in the
        // file.
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.section < b.section; });
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].section, i);
            EXPECT_EQ(found[i].offset, next) << "section " << i;
            // Continues from the offset found, not from a running sum, so one wrong offset does
            // not make all later sections fail as well.
            next = found[i].offset + found[i].size;
        }
        EXPECT_EQ(next, m.total);
    }
}

// Order inside the merged data: gray before colour, white before dark, one side before two.
TEST_F(ParamsTest, SectionNumbersFollowFileOrder)
{
    CParamsRX720P rx720(Settings());
    CalibrationSection s = kUntouched;
    // The last section of the file. Before it lie all 300-dpi sections (56 * 2628) and, at 600
    // dpi, gray with 6 + 6 + 4 + 4 and colour with 6 + 6 + 12, together 44 * 5252.
    rx720.FindSection(s, kSectionColour, 600, 0, 1);
    EXPECT_EQ(s.section, 15);
    EXPECT_EQ(s.offset, 56u * 2628 + 44u * 5252);
    EXPECT_EQ(s.offset, 378256u);
    EXPECT_EQ(s.size, 63024u);
    // Only the two one-sided gray sections, white and dark, come first: 2 * 6 = 12 units per
    // pixel.
    rx720.FindSection(s, kSectionGray, 300, 1, 1);
    EXPECT_EQ(s.section, 2);
    EXPECT_EQ(s.offset, 12u * 2628);
    EXPECT_EQ(s.size, 4u * 2628);

    CParamsPageRider pr;
    // Four sections per resolution put eight before 1200 dpi; gray white is 8, gray dark 9, colour
    // white 10. The offset is 194400 + 129600 = 324000.
    pr.FindSection(s, kSectionColour, 1200, 1, 0);
    EXPECT_EQ(s.section, 10);
    EXPECT_EQ(s.offset, 24u * (2700 + 5400) + 12u * 10800);
    EXPECT_EQ(24u * (2700 + 5400 + 10800), 453600u);

    CParamsRX640 rx640;
    // Infrared follows colour, so its dark section closes the resolution: five sections of 6 units
    // precede it at 600 dpi, hence the 30.
    rx640.FindSection(s, kSectionInfrared, 600, 0, 0);
    EXPECT_EQ(s.section, 11);
    EXPECT_EQ(s.offset, 36u * 1620 + 30u * 3240);
    EXPECT_EQ(s.size, 6u * 3240);
}

// Unknown kinds, resolutions and sides, and a model without merged data, leave the record.
TEST_F(ParamsTest, SectionLookupMissLeavesRecordUntouched)
{
    struct Case {
        const char* what;
        std::function<void(CalibrationSection&)> call;
    };
    CParamsRX640 rx640;
    CParamsRX720P rx720(Settings());
    CParamsPageRider pr;
    CParamsRX410 rx410;
    // Apart from the RX410 row, each row spoils one argument of a lookup that would otherwise
    // succeed, so a miss can be traced to that argument. The lambdas hold references to the four
    // sets above, which must outlive this table.
    const Case cases[] = {
        {"RX640 kind 2", [&](auto& s) { rx640.FindSection(s, 2, 600, 1, 0); }},
        {"RX640 1200 dpi", [&](auto& s) { rx640.FindSection(s, 4, 1200, 1, 0); }},
        {"RX720P kind 64", [&](auto& s) { rx720.FindSection(s, 64, 300, 0, 0); }},
        {"RX720P 1200 dpi", [&](auto& s) { rx720.FindSection(s, 1, 1200, 0, 0); }},
        {"PageRider kind 64", [&](auto& s) { pr.FindSection(s, 64, 600, 1, 0); }},
        {"PageRider 150 dpi", [&](auto& s) { pr.FindSection(s, 1, 150, 1, 0); }},
        {"RX640 two-sided", [&](auto& s) { rx640.FindSection(s, 4, 600, 1, 1); }},
        {"PageRider two-sided", [&](auto& s) { pr.FindSection(s, 1, 300, 1, 1); }},
        {"RX410, which keeps no merged data", [&](auto& s) { rx410.FindSection(s, 1, 300, 1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationSection s = kUntouched;
        c.call(s);
        EXPECT_TRUE(Same(s, kUntouched));
    }
}

TEST(FrontEndClamp, GainAndOffsetLimits)
{
    struct Case {
        std::int16_t in;
        std::int16_t gain;
        std::int16_t offset;
    };
    // Gains are held to 10..250 and offsets to 0..250. The rows test each limit and its neighbour
    // (9 and 10, 250 and 251) and both ends of the 16-bit range; 5 shows the difference, as it is
    // raised to 10 as a gain but kept as an offset.
    const Case cases[] = {
        {5, 10, 5},     {-3, 10, 0},    {300, 250, 250}, {250, 250, 250}, {251, 250, 250},
        {10, 10, 10},   {9, 10, 9},     {0, 10, 0},      {-32768, 10, 0}, {32767, 250, 250},
        {128, 128, 128},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClampGain(c.in), c.gain) << c.in;
        EXPECT_EQ(ClampOffset(c.in), c.offset) << c.in;
    }
}

}  // namespace
}  // namespace n40
