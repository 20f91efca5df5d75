// Shading upload against the simulated chip's shading memory.
#include <gtest/gtest.h>

#include <vector>

#include "asic_fixture.h"
#include "chip/chip.h"

namespace n40 {
namespace {

using Words = std::vector<std::uint16_t>;

// Uploads go through the driver's chip_, and the tests read back what landed in the simulated
// memory or compare the request trace.
class ShadingTest : public test::AsicFixture {
protected:
    // The address comes from the driver's current layout, so the expectations follow the layout in
    // use. The count is in 16-bit words and includes the four header words.
    Words Stream(int channel, std::size_t words) {
        return MemoryWords(chip_.State().shadingLayout.channelAddress[channel], words);
    }
    // Fills the four header words of each stream and is also the largest gain word.
    static constexpr std::uint16_t F = 0xFFFF;
};

// After the header each pixel takes two words, the dark level as offset and then the gain.
TEST_F(ShadingTest, OffsetAndGainWordsPerChannel) {
    // Pixel 0: dark 1000, white 60000; pixel 1: white not above dark (d = 1).
    const Words dark = {1000, 100};
    const Words white = {60000, 100};
    // Gains are truncated, not rounded: 922746880 / 59000 is 15639.78. For pixel 1 the divisor 1
    // gives a result far beyond 16 bits, which is held at 0xFFFF.
    ASSERT_EQ(chip_.UploadShading(dark.data(), dark.data(), dark.data(), white.data(), white.data(), white.data(), 2), 1);
    // 16384 x 56320 / 59000 = 15639 for channels 0 and 1; 16384 x 58880 / 59000 = 16350 for 2.
    EXPECT_EQ(Stream(0, 8), (Words{F, F, F, F, 1000, 15639, 100, F}));
    EXPECT_EQ(Stream(1, 8), (Words{F, F, F, F, 1000, 15639, 100, F}));
    EXPECT_EQ(Stream(2, 8), (Words{F, F, F, F, 1000, 16350, 100, F}));

    const auto requests = RequestTrace();
    ASSERT_EQ(requests.size(), 7u);  // three (header, bulk) pairs and register 0x01
    // Address and byte count are little-endian: 0x10014000, then 16 bytes for four header words
    // and two pixels of two words.
    EXPECT_EQ(requests[0], test::Out(0x82, 1, {0x00, 0x40, 0x01, 0x10, 16, 0, 0, 0}));
    EXPECT_EQ(requests[1], "BULK OUT len 16");
    EXPECT_EQ(requests[2], test::Out(0x82, 1, {0x00, 0xA0, 0x01, 0x10, 16, 0, 0, 0}));
    EXPECT_EQ(requests[4], test::Out(0x82, 1, {0x00, 0x00, 0x02, 0x10, 16, 0, 0, 0}));
    EXPECT_EQ(Chip().Reg(0x01) & 0x02, 0);
    EXPECT_EQ(chip_.State().shadingWork[3][0], 60000);
}

TEST_F(ShadingTest, NoPixelsUploadsJustTheHeaders) {
    // Null arrays are accepted here because the count is 0; with a count of 1 a null array is
    // refused.
    ASSERT_EQ(chip_.UploadShading(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    int bulk = 0;
    for (const auto& line : RequestTrace()) bulk += line == "BULK OUT len 8";
    EXPECT_EQ(bulk, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Stream(k, 4), (Words{F, F, F, F}));
}

// Each position b becomes three pairs: a filler (0, 0xFFFF), then the levels at b and at a + b.
// With a = 2 that is 4 + 2 x 3 x 2 = 16 words.
TEST_F(ShadingTest, PlanarExpandsPairsIntoTriples) {
    // Two pixel positions; each array holds 2a levels: X[b] and X[a + b].
    const Words dark0 = {10, 11, 20, 21}, white0 = {40010, 40011, 40020, 40021};
    const Words dark1 = {1, 2, 3, 4}, white1 = {50001, 50002, 50003, 50004};

    // Layout type 2: channel 0 only; channels 1 and 2 get 3a pairs of (0, 0xFFFF).
    ASSERT_EQ(chip_.UploadShadingPlanar(dark0.data(), nullptr, nullptr, white0.data(), nullptr, nullptr, 2, 128, 2), 1);
    // The product 922746880 fits in 32 bits, and the quotient truncates to 23068.
    const std::uint16_t g = static_cast<std::uint16_t>(16384u * 56320u / 40000u);  // white - dark = 40000
    EXPECT_EQ(Stream(0, 16), (Words{F, F, F, F, 0, F, 10, g, 20, g, 0, F, 11, g, 21, g}));
    EXPECT_EQ(Stream(1, 16), (Words{F, F, F, F, 0, F, 0, F, 0, F, 0, F, 0, F, 0, F}));
    EXPECT_EQ(Stream(2, 16), Stream(1, 16));

    // Any other type expands all three channels.
    ASSERT_EQ(chip_.UploadShadingPlanar(dark0.data(), dark1.data(), dark1.data(), white0.data(), white1.data(),
                                      white1.data(), 2, 0, 0), 1);
    const std::uint16_t g1 = static_cast<std::uint16_t>(16384u * 56320u / 50000u);
    const std::uint16_t g2 = static_cast<std::uint16_t>(16384u * 58880u / 50000u);
    EXPECT_EQ(Stream(1, 16), (Words{F, F, F, F, 0, F, 1, g1, 3, g1, 0, F, 2, g1, 4, g1}));
    EXPECT_EQ(Stream(2, 16), (Words{F, F, F, F, 0, F, 1, g2, 3, g2, 0, F, 2, g2, 4, g2}));
}

TEST_F(ShadingTest, CountsBeyondTheWorkingCopiesAreRefused) {
    std::vector<std::uint16_t> big(2 * 42001, 1);
    const std::uint16_t* p = big.data();
    EXPECT_EQ(chip_.UploadShading(p, p, p, p, p, p, 42001), 0);
    // Each planar position expands to three pairs, so the limit is 42000 / 3 = 14000 positions.
    EXPECT_EQ(chip_.UploadShadingPlanar(p, p, p, p, p, p, 14001, 0, 0), 0);
    EXPECT_EQ(chip_.UploadShading(nullptr, p, p, p, p, p, 1), 0);
    EXPECT_TRUE(RequestTrace().empty());
    // The largest counts still go.
    EXPECT_EQ(chip_.UploadShading(p, p, p, p, p, p, 42000), 1);
    EXPECT_EQ(chip_.UploadShadingPlanar(p, p, p, p, p, p, 14000, 0, 0), 1);
}

TEST_F(ShadingTest, FailedTransferEndsTheUpload) {
    const Words levels = {1, 2};
    // Each channel sends a header and then its bulk data, so request 4 is channel 1's data.
    // Channel 2 and the final write of register 0x01 must not follow.
    Sim().Arm({sim::FaultKind::kFail, 4});  // the second channel's bulk transfer
    EXPECT_EQ(chip_.UploadShading(levels.data(), levels.data(), levels.data(), levels.data(), levels.data(),
                                levels.data(), 2), 0);
    EXPECT_EQ(RequestTrace().size(), 4u);
}

}  // namespace
}  // namespace n40
