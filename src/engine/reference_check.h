// Whether the reference set in the data folder can be used by a scan, and if not, why.
#pragma once

#include <string>

#include "engine/scanner_parts.h"

namespace n40 {

// Checks the dark reference `darkBaseName` ("PixOff3.dat") in the data folder and the white one
// beside it ("PixGan3.dat"): each must be a plain file (a symbolic link is not a reference the
// calibration wrote) of at least `minimumSize` bytes, and both the same size (a scan loads the two
// together, each in full). False with the reason in `why` when the set cannot be used.
bool ReferenceSetUsable(ScannerParts& parts, const char* darkBaseName, long minimumSize, std::string* why);

}  // namespace n40
