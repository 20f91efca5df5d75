// Sensor designs and the PageRider board's motor power output.
#include "sim/board_optics.h"

namespace n40::sim {
namespace {

constexpr SensorDesign kContactSensor600{600, 5400, 0.04, 8.0, 1.0, 0};
constexpr SensorDesign kContactSensor1200{1200, 10800, 0.03, 6.5, 0.73, 0x1200'5E45};

// The PageRider board's wiring, as the simulator knows it (the driver keeps its own table).
constexpr std::uint16_t kPinFunction = 0x30;
constexpr int kBitMotorFunction = 0;
constexpr std::uint16_t kPort = 0x32;
constexpr std::uint16_t kPortDirection = 0x35;
constexpr int kBitMotorPower = 7;

}  // namespace

const SensorDesign& SensorFor(Family family) {
    return family == Family::kPageRider ? kContactSensor1200 : kContactSensor600;
}

bool MotorPowered(Family family, const ChipState& chip) {
    if (family != Family::kPageRider) return true;
    return chip.Bit(kPortDirection, kBitMotorPower) && !chip.Bit(kPort, kBitMotorPower) &&
           !chip.Bit(kPinFunction, kBitMotorFunction);
}

}  // namespace n40::sim
