// Through the exports after a calibration: a white sheet flat on both sides in colour, and both sides
// of a sheet with different front and back in colour and line art at 300 and 600 dpi and at 1200 dpi
// (scanned at 600 and doubled): each side comes out upright, not mirrored, to scale and in its own
// buffer. The RX720P also one-sided (the
// front alone), the Norvex40 two-sided only (its line art arrives as 8-bit gray).
#include <cstdio>
#include <string>

#include "duplex/duplex_fixture.h"

namespace n40 {
namespace {

constexpr double kWhiteLevel = 56320.0 / 65536.0;

struct FamilyCase {
    sim::Family family;
    const char* name;
    double sheetWidth, sheetLength;
    int left, right, bottom;    // the window at 300 and 600 dpi, hundredths of an inch
    int left1200, right1200, bottom1200;  // the smaller window at 1200 dpi, across the back's dark block
    bool oneSided;              // also scans one side
    bool lineArtAsGray;         // two-sided line art delivered as 8-bit gray
};

class DuplexSidesTest : public test::DuplexFixture, public ::testing::WithParamInterface<FamilyCase> {
protected:
    void SetUp() override {
        DuplexFixture::SetUp();
        AddDuplexScanner(GetParam().family);
        lineArtAsGray_ = GetParam().lineArtAsGray;
        ASSERT_EQ(IO_HasScanner(GetParam().name), 1);
    }

    // Checks one delivered side against the face it must show; `label` names it in the messages.
    void CheckSide(const std::string& label, const test::SideImage& img, const sim::Sheet& face, const sim::Sheet& other,
                   const test::SidePlace& place, int threshold) {
        SCOPED_TRACE(label);
        ASSERT_GT(img.height, 0);
        // The mirrored control only says something where the face is not symmetric under the side;
        // the small 1200-dpi window lies on a plain part of the front (its mirroring is the 600-dpi
        // path's, shown above), every other window must show a mirrored side.
        const bool symmetric = test::RegionIsSymmetric(face, place, img.width, img.height);
        EXPECT_FALSE(symmetric && !label.ends_with("1200 dpi front")) << "a window that cannot show a mirrored side";
        if (img.channels == 0) {
            const double agree = test::LineArtAgreement(img, face, place, kWhiteLevel, threshold);
            const double mirrored = test::LineArtAgreement(test::Mirrored(img), face, place, kWhiteLevel, threshold);
            const double otherFace = test::LineArtAgreement(img, other, place, kWhiteLevel, threshold);
            std::printf("%s: line art agrees %.4f (mirrored %.4f, other side %.4f)\n", label.c_str(), agree, mirrored,
                        otherFace);
            EXPECT_GE(agree, 0.97);
            if (!symmetric) {
                EXPECT_LT(mirrored, agree - 0.05);
            }
            EXPECT_LT(otherFace, agree - 0.05);
            return;
        }
        const double psnr = test::Compare(img, face, place, kWhiteLevel).psnr;
        const double mirrored = test::Compare(test::Mirrored(img), face, place, kWhiteLevel).psnr;
        const double otherFace = test::Compare(img, other, place, kWhiteLevel).psnr;
        std::printf("%s: PSNR %.2f dB (mirrored %.2f, other side %.2f)\n", label.c_str(), psnr, mirrored, otherFace);
        EXPECT_GE(psnr, 30.0);
        if (!symmetric) {
            EXPECT_LT(mirrored, psnr - 6);
        }
        EXPECT_LT(otherFace, psnr - 6);
    }
};

// A 1200-dpi side is the 600-dpi scan with every pixel and row twice.
void ExpectDoubled(const test::SideImage& img) {
    const int channels = img.channels == 3 ? 3 : 1;
    int odd = 0;
    for (int y = 0; y + 1 < img.height; y += 2) {
        for (int x = 0; x + 1 < img.width; x += 2) {
            for (int c = 0; c < channels; ++c) {
                const int v = img.At(x, y, c);
                odd += v != img.At(x + 1, y, c) || v != img.At(x, y + 1, c) || v != img.At(x + 1, y + 1, c);
            }
        }
    }
    EXPECT_EQ(odd, 0) << "pixels of a doubled side that differ from their 2 x 2 block";
}

TEST_P(DuplexSidesTest, WhiteFlatInColourAndEachSideUprightUnmirroredToScaleOnItsSide) {
    const FamilyCase& fc = GetParam();
    Load(sim::Sheet::White(fc.sheetWidth, 8.0));
    ASSERT_EQ(IO_CalibrateScanner(0), 1);

    const sim::Sheet front = sim::Sheet::Chart(fc.sheetWidth, fc.sheetLength);
    const sim::Sheet back = test::BackImage(fc.sheetWidth, fc.sheetLength);
    const sim::Sheet sheet = sim::Sheet::TwoSided(front, back);
    // A white sheet in colour: every column within 2 levels of the mean on both sides.
    for (int resolution : {300, 600}) {
        for (bool twoSided : {true, false}) {
            if (!twoSided && !fc.oneSided) continue;
            Load(sim::Sheet::White(fc.sheetWidth, fc.sheetLength));
            PageRequest r = test::HostRequest(4, resolution, fc.right, 30);
            r.left = static_cast<std::int16_t>(fc.left);
            const test::DuplexScan s = Scan(r, twoSided);
            ASSERT_EQ(s.result, 1);
            const sim::Sheet white = sim::Sheet::White(fc.sheetWidth, fc.sheetLength);
            const auto f = test::Compare(s.front, white, test::PlaceOf(s.record, fc.sheetWidth, true, s.front.width, false),
                                         kWhiteLevel);
            std::printf("%s %s colour %d dpi white front: worst column %.2f\n", fc.name, twoSided ? "two-sided" : "one-sided",
                        resolution, f.worstColumn);
            EXPECT_LE(f.worstColumn, 2.0);
            if (!twoSided) continue;
            const auto b = test::Compare(s.back, white, test::PlaceOf(s.record, fc.sheetWidth, false, s.back.width, false),
                                         kWhiteLevel);
            std::printf("%s two-sided colour %d dpi white back: worst column %.2f\n", fc.name, resolution, b.worstColumn);
            EXPECT_LE(b.worstColumn, 2.0);
        }
    }
    for (int type : {4, 2}) {
        for (int resolution : {300, 600, 1200}) {
            for (bool twoSided : {true, false}) {
                if (!twoSided && !fc.oneSided) continue;
                const bool doubled = resolution == 1200;
                const std::string label = std::string(fc.name) + (twoSided ? " two-sided " : " one-sided ") +
                                          (type == 4 ? "colour " : "line art ") + std::to_string(resolution) + " dpi";
                SCOPED_TRACE(label);
                Load(sheet);
                PageRequest r = test::HostRequest(type, resolution, doubled ? fc.right1200 : fc.right,
                                                  doubled ? fc.bottom1200 : fc.bottom);
                r.left = static_cast<std::int16_t>(doubled ? fc.left1200 : fc.left);
                int w = 0, h = 0;
                ASSERT_EQ(IO_GetPageDimension(&r, &w, &h), 1);
                const test::DuplexScan s = Scan(r, twoSided);
                ASSERT_EQ(s.result, 1);
                // To scale: the width and height the host was told, at the pitch it asked for (a
                // 1200-dpi page from 600-dpi lines).
                EXPECT_EQ(s.front.width, w);
                EXPECT_EQ(s.front.height, h);
                EXPECT_EQ(s.record.twoSided, twoSided);
                // (the lines follow the motor's steps: within 0.1 %)
                const double pitch = 1.0 / (doubled ? 600 : resolution);
                EXPECT_NEAR(s.record.pixelPitchX, pitch, 1e-9);
                EXPECT_NEAR(s.record.linePitchY, pitch, pitch * 1e-3);
                EXPECT_EQ(s.record.pixels * (doubled ? 2u : 1u), static_cast<unsigned>(w));
                const test::SidePlace frontPlace = test::PlaceOf(s.record, fc.sheetWidth, true, s.front.width, doubled);
                CheckSide(label + " front", s.front, sheet, back, frontPlace, r.threshold);
                if (doubled) ExpectDoubled(s.front);
                if (!twoSided) continue;
                EXPECT_EQ(s.back.height, h);
                const test::SidePlace backPlace = test::PlaceOf(s.record, fc.sheetWidth, false, s.back.width, doubled);
                CheckSide(label + " back", s.back, back, front, backPlace, r.threshold);
                if (doubled) ExpectDoubled(s.back);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, DuplexSidesTest,
                         ::testing::Values(FamilyCase{sim::Family::kRX720P, "RX720P", 8.5, 2.0, 0, 800, 50, 400, 600, 40, true, false},
                                           FamilyCase{sim::Family::kNorvex40, "Norvex40", 3.5, 2.0, 0, 200, 100, 128, 258, 60, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace n40
