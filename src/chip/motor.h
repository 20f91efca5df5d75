// Motor slopes, moves, the paper sensor and the lamp.
#pragma once

#include <cstdint>

#include "chip/register_map.h"  // the status register and its bits

namespace n40 {

int AsicSetTimeMultiplier(int m);
int AsicSetScanStepType(int t);
int AsicSetFastStepType(int t);
int AsicSetMotorDriveCodes(int a, int b, int c, int d);
int AsicLoadScanTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength);
int AsicLoadFastTable(const float* speeds, int count, float target, int stepType, int driveCode, int* outLength);
int AsicSetFeedSteps(std::uint32_t steps);
int AsicSetFeedToStart(int baseSteps);
int AsicSetMotorEnable(int on);
int AsicSetMotorDirection(int forward);
int AsicSetFastFeed(int on);
int AsicStartMotor();
int AsicWaitMotorStop();
int AsicReadPaperSensor(int* out);
int AsicWaitPaperOut();
int AsicSetLamp(int select, int on);
int AsicSetSheetMove(int on);

// The built-in speed lists of the scan set-up.
struct SpeedList {
    const float* speeds;
    int count;
};
SpeedList LongSpeedList();   // 1000 speeds, 15 .. 9019
SpeedList ShortSpeedList();  // 510 speeds, 5 .. 2096

class CMotorDriver {
public:
    virtual ~CMotorDriver() = default;
    int Move(int forward, int steps, int fastBit, float speed);
    int MoveWide(int forward, int steps, int fastBit, float speed);
};

}  // namespace n40
