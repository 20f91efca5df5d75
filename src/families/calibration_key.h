// The key of a merged calibration file: the device's product ID and serial number from its
// information block, and the file name made of them.
#pragma once

#include <cstddef>

#include "engine/data_folder.h"
#include "engine/scanner_parts.h"

namespace n40 {

// Sized as the calibration's key buffers: 46 characters and the terminator.
inline constexpr std::size_t kCalibrationKeyBytes = 47;
// The information block holds at most this many serial characters.
inline constexpr std::size_t kSerialMaxCharacters = 14;

// Reads the serial number and the product ID ("%04x") through the open scanner's hardware
// control. The serial comes from the device and is made safe for a file name: every character outside
// A-Z, a-z, 0-9, '_' and '-' becomes '_'; a block without one gives an empty serial. A blank or
// corrupt information block (its check byte is wrong) still gives a key: product "0000" and an empty
// serial. 1 with the key; -1 (both buffers empty) when there is no hardware control or the block
// could not be read from the device.
int ReadCalibrationKey(ScannerParts& parts, char (&serial)[kCalibrationKeyBytes], char (&productHex)[kCalibrationKeyBytes]);

// The merged calibration file in the data folder: product "_" serial ".dat". 1 with the name; 0 when
// the name does not fit; -1 when the key cannot be read from the device.
int MergedCalibrationFileName(ScannerParts& parts, char (&out)[kMaxPath]);

}  // namespace n40
