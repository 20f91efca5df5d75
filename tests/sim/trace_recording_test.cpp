// When the simulator keeps its request trace and books its own CPU time: only while asked. The
// device behaves the same either way; faults count requests whether or not they are traced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/sim_fixture.h"
#include "sim/wire.h"

namespace n40::test {
namespace {

using ::testing::ElementsAre;

class TraceRecordingTest : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        model_ = &AddScanner(0, sim::Family::kRX410);
        ASSERT_TRUE(wire_.Open(0));
    }

    // A register write and read-back, and four bytes into chip memory through an announced bulk
    // OUT: true when every one of them did what it should.
    bool Exchange(std::uint8_t value) {
        const bool reg = wire_.SetRegister(0x10, value) && wire_.Register(0x10) == value;
        const bool announced = wire_.Write(0x82, 1, {0x00, 0x40, 0x01, 0x10, 4, 0, 0, 0}).ok;
        const bool bulk = wire_.BulkWrite({value, 0x22, 0x33, 0x44}).ok;
        return reg && announced && bulk && model_->chip().memory.Word(0x10014000) == (0x2200 | value);
    }

    sim::ScannerModel* model_ = nullptr;
    Wire wire_;
};

TEST_F(TraceRecordingTest, NothingIsTracedWhileRecordingIsOffAndTheDeviceAnswersAlike) {
    EXPECT_TRUE(Sim().RecordingTrace());  // the fixture asked for it
    Sim().RecordTrace(false);
    Sim().ClearTrace();
    ASSERT_TRUE(Exchange(0x11));
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(Sim().RequestCount(), 4u);  // requests are still counted, for the faults

    // A fault still fires on the k-th request it counts.
    Sim().Arm({sim::FaultKind::kFail, 2});
    EXPECT_TRUE(wire_.SetRegister(0x10, 0x01));
    EXPECT_FALSE(wire_.Register(0x10).has_value());
    EXPECT_TRUE(Trace().empty());

    // Switched on again, every request is traced with its bytes.
    Sim().RecordTrace(true);
    ASSERT_TRUE(Exchange(0x12));
    EXPECT_THAT(RequestTrace(), ElementsAre(Out(0x83, 0, {0x10, 0x12}), In(0x8E, 0x1022, 2),
                                            Out(0x82, 1, {0x00, 0x40, 0x01, 0x10, 4, 0, 0, 0}), "BULK OUT len 4"));
    EXPECT_THAT(Trace()[1].data, ElementsAre(0x12, 0x55));
    EXPECT_THAT(Trace()[3].data, ElementsAre(0x12, 0x22, 0x33, 0x44));

    // Switching it off keeps what was recorded.
    Sim().RecordTrace(false);
    ASSERT_TRUE(Exchange(0x13));
    EXPECT_EQ(Trace().size(), 4u);
}

TEST_F(TraceRecordingTest, ResetAndConfigureLeaveTheSwitchesAsTheyAre) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Sim().RecordTrace(on);
        Sim().MeasureCpuTime(on);
        Sim().Reset();
        ASSERT_TRUE(Sim().Configure("rx410@0", nullptr));
        EXPECT_EQ(Sim().RecordingTrace(), on);
        ASSERT_TRUE(wire_.Open(0));
        model_ = Sim().Scanner(0);
        ASSERT_TRUE(Exchange(0x21));
        EXPECT_EQ(Trace().empty(), !on);
    }
    Sim().MeasureCpuTime(false);
}

// The simulator's own CPU time is booked only while a benchmark measures it.
TEST_F(TraceRecordingTest, CpuTimeIsBookedOnlyWhileMeasuring) {
    const std::uint64_t before = Sim().CpuTimeNs();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(Exchange(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(Sim().CpuTimeNs(), before);

    Sim().MeasureCpuTime(true);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(Exchange(static_cast<std::uint8_t>(i)));
    Sim().MeasureCpuTime(false);
    const std::uint64_t measured = Sim().CpuTimeNs();
    EXPECT_GT(measured, before);

    ASSERT_TRUE(Exchange(0x31));
    EXPECT_EQ(Sim().CpuTimeNs(), measured);
}

}  // namespace
}  // namespace n40::test
