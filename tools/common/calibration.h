// What a front end does with the calibration sheet once the library has calibrated on it: the sheet
// leaves the scanner the way the model lets it go.
#pragma once

#include "norvex40.h"
#include "page_scan.h"

namespace n40::frontend {

// After a successful IO_CalibrateScanner: a model without a forward eject hands the sheet back out
// through the entry (kReturned: it waits there to be taken out before the page goes in); on a model
// whose calibration does not eject it, the sheet waits at the entry before the paper sensor and is
// drawn in and ejected forwards (kEjected; kStuck when the paper sensor still sees it afterwards).
SheetFate ClearCalibrationSheet(const ModelCapabilities& model);

}  // namespace n40::frontend
