// The simulated boards with two line sensors (RX720P, Norvex40): how their sensors face the sheet,
// where each sensor's samples sit in a two-sided line, the order of the colour planes, and the port
// outputs a test can watch (indicators, light pipe, copy LED, auxiliary output).
//
// The sheet goes in face down against the guide. The front sensor under the paper sees the front
// mirrored (its pixel 0 at the guide sees the front's right edge); the back sensor above it sees the
// back upright. Both sensors' pixel m lies at m / 600 in - 0.10 in from the guide, as on the
// one-sensor boards. In a two-sided line the samples of the two sensors alternate per pixel; which
// sensor comes first, and whether the colour planes run blue-green-red or red-green-blue, is the
// family's wiring.
#pragma once

#include <cstdint>

#include "sim/sim.h"

namespace n40::sim {

class ScannerModel;

struct SensorWiring {
    bool faceDown = false;     // the front sensor sees the front mirrored
    int frontSlot = 0;         // 0: the front sensor's samples at even bytes, 1: at odd bytes
    bool colourBlueFirst = false;  // colour plane 0 sees blue, plane 2 red
    bool twoSensors = false;
    bool paperSensorHigh = false;  // the paper sensor's status bit reads 1 while paper covers it
};

// The board's wiring, as its model in the table says (one-sensor boards: the defaults).
SensorWiring WiringOf(Family family);

// Register 0x1E bit 0 turns the second sensor on: every line then carries both sides.
inline constexpr std::uint16_t kRegSensorSelect = 0x1E;
inline constexpr int kBitSecondSensor = 0;

// What the board's outputs show now, decoded from the port registers with the board's own wiring.
struct BoardOutputs {
    bool indicator[2] = {false, false};  // RX720P
    bool lightPipe = false;              // RX720P: on while port 0x32 bit 7 is an input at 0
    bool copyLed = false;                // Norvex40
    bool auxOutput = false;              // Norvex40
    bool pageActive = false;             // Norvex40 port 0x31 bit 7
    bool beeper = false;                 // RX720P
};
BoardOutputs ReadBoardOutputs(const ScannerModel& model);
// The outputs of the two boards that have such (their models in sim/boards/ name them).
BoardOutputs RX720POutputs(const ScannerModel& model);
BoardOutputs Norvex40Outputs(const ScannerModel& model);

// The exposure-variant input of the RX720P board (port 0x32 bit 5).
void SetExposureVariantPin(ScannerModel& model, bool high);

}  // namespace n40::sim
