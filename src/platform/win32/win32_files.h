// File helpers shared by the Windows side of the seam.
#pragma once

#include <windows.h>

namespace n40::platform {

// Gives the open file `file` (opened with WRITE_DAC and WRITE_OWNER) a protected access list with one
// entry: full access for the process's user. False when that fails.
bool RestrictHandleToOwner(HANDLE file);

}  // namespace n40::platform
