// Calibration reference files: their names in the data folder, their layouts, and writing them.
//
// A reference file holds only arrays of 16-bit little-endian reference values, one after the other:
// three arrays of N (one side) or 2N (two sides, side A then side B) values, or one array of 2N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/data_folder.h"
#include "engine/scanner_parts.h"

namespace n40 {

enum class ReferenceKind { kDark, kWhite };                 // "PixOff", "PixGan"
enum class ReferenceMode { kColour, kGray, kInfrared };     // "", "TrueGray", "IR"
enum class ReferenceSides { kOne, kTwo };                   // "", "Dual"

struct ReferenceId {
    ReferenceKind kind = ReferenceKind::kDark;
    ReferenceMode mode = ReferenceMode::kColour;
    ReferenceSides sides = ReferenceSides::kOne;
    bool pageRiderMark = false;  // the "2" the PageRider engine puts before the resolution code
    int resolutionCode = 0;      // 3, 6 or 12
};

enum class ReferenceLayout {
    kThreeArraysOneSide,   // 6 N bytes
    kThreeArraysTwoSides,  // 12 N bytes
    kOneArrayTwoSides,     // 4 N bytes
};

inline constexpr int ArrayCount(ReferenceLayout layout) { return layout == ReferenceLayout::kOneArrayTwoSides ? 1 : 3; }
inline constexpr std::size_t ValuesPerArray(ReferenceLayout layout, std::size_t n) {
    return layout == ReferenceLayout::kThreeArraysOneSide ? n : 2 * n;
}

// kind word + mode word + side word + engine mark + resolution code + ".dat", e.g.
// "PixOffTrueGrayDual6.dat". Empty for a resolution code outside 0..9999.
std::string ReferenceFileBaseName(const ReferenceId& id);

// The file's full name in the model profile's data folder; false (out empty) when there is no data
// folder or the name does not fit into kMaxPath characters with its terminator.
bool ReferenceFileName(const DataFolder& folder, const ReferenceId& id, char (&out)[kMaxPath]);

// `count` little-endian 16-bit values from the start of the file `name` in the data folder, read
// straight into `out` and put into host order where they lie (no second buffer, so no allocation
// that could fail and pass for a missing file); false when the file is missing or short.
bool ReadReferenceValues(const DataFolder& folder, const char* name, std::uint16_t* out, std::size_t count);

// Writes `arrayCount` arrays of `valuesPerArray` values, one write per array, to a new file under a
// unique name in the same folder (created exclusively, never through a link) and then moves it over
// `path`, so that an earlier file stays as it was until the new one is complete; while a
// CalibrationStaging is in force the file is handed to it instead. Returns 1 on success. When the file cannot be created or written the message
// box "File Error" (caption "Error") is shown (unless `errors` is kSilent: the merged file of a
// joining, whose failure the user is not told of) and 0 returned; a null or empty name fails the same way.
enum class FileErrors { kShown, kSilent };
int WriteReferenceFile(ScannerParts& parts, const char* path, const std::uint16_t* const* arrays, int arrayCount,
                       std::size_t valuesPerArray, FileErrors errors = FileErrors::kShown);

// Shows the "File Error" box.
void ShowFileError();

// Adds the engine's dark bias to every value; a sum above 65535 stays at 65535 (such a dark level
// means a failed measurement; it must not wrap to a near-black reference).
void AddDarkBias(std::uint16_t* values, std::size_t count, std::uint16_t bias);

// A two-sided array of 2N values: each side's values move one place up, so that entry i holds the
// value measured for i - 1 and each side's first value is stored twice.
void ShiftSidesUp(std::uint16_t* values, std::size_t n);

}  // namespace n40
