// The merged calibration file of the models that keep all their references in one file: its name,
// formed from the device's product ID and serial number, and reading its sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "params/scan_params.h"
#include "session/data_files.h"

namespace n40 {

class CScanHardware;

// The key fields are 47-byte texts, as the EEPROM block's texts are.
inline constexpr std::size_t kCalibrationKeyBytes = 47;
// The serial number is at most 14 characters.
inline constexpr std::size_t kMaxSerialCharacters = 14;

// Reads the serial number and the product ID ("%04x") from the device's information block through
// `hardware`; both buffers are zeroed first. False when the scanner is closed.
bool ReadCalibrationKey(CScanHardware& hardware, char (&serial)[kCalibrationKeyBytes],
                        char (&productHex)[kCalibrationKeyBytes]);

// data folder + productHex + "_" + serial + ".dat". The serial comes from the device and never steers
// the path: every character outside [A-Za-z0-9_-] becomes '_'. False (out empty) for an empty or
// overlong serial, a product text that is not four hexadecimal digits, or a name that does not fit.
bool MergedCalibrationName(const char* productHex, const char* serial, char (&out)[kMaxPath]);

// The whole merged file when it is a plain file (not a link) of exactly `bytes` bytes, the size the
// calibration writes; false otherwise (out empty).
bool ReadMergedFile(const char* path, std::size_t bytes, std::vector<std::uint8_t>* out);

// `count` little-endian values from `byteOffset` of the file; false, writing nothing, when they do not
// all lie inside the file.
bool ReadSectionValues(const std::vector<std::uint8_t>& file, std::uint64_t byteOffset, std::size_t count,
                       std::uint16_t* out);

}  // namespace n40
