// Image data path: start, read lines (colour planes to interleaved pixels), end.
#pragma once

#include <cstdint>

namespace n40 {

int AsicStartScan();
int AsicReadLines(std::uint8_t* buffer, std::uint32_t lineCount);
int AsicEndScan();

}  // namespace n40
