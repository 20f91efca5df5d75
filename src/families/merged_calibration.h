// The merged calibration file of the models that keep all their references in one file: reading it
// and its sections (its name, from the device's product ID and serial number, is families/calibration_key.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/data_folder.h"
#include "families/calibration_key.h"
#include "families/scan_params.h"

namespace n40 {

// The whole of a merged file (or of a single file of the joining) when it is a plain file (not a
// link) of exactly `bytes` bytes, the size the calibration writes; false otherwise (out empty).
bool ReadMergedFile(const char* path, std::size_t bytes, std::vector<std::uint8_t>* out);

// `count` little-endian values from `byteOffset` of the file; false, writing nothing, when they do not
// all lie inside the file.
bool ReadSectionValues(const std::vector<std::uint8_t>& file, std::uint64_t byteOffset, std::size_t count,
                       std::uint16_t* out);

}  // namespace n40
