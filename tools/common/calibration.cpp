// The calibration sheet out of the scanner after a calibration.
#include "calibration.h"

namespace n40::frontend {

SheetFate ClearCalibrationSheet(const ModelCapabilities& model) {
    if ((model.flags & N40_MODEL_RETURNS_SHEET) != 0) {
        IO_FeedBack();
    } else if ((model.flags & N40_MODEL_CALIBRATION_EJECTS) == 0) {
        // The passes leave the calibration sheet at the entry, before the paper sensor: it is drawn in
        // until the sensor sees it, then ejected forwards; the next sheet is the page.
        if (IO_IsPaperOn() != 1) IO_FeedOn();
        IO_FeedPage();
        if (IO_IsPaperOn() == 1) IO_FeedPage();
    }
    if (IO_IsPaperOn() == 1) return SheetFate::kStuck;
    return (model.flags & N40_MODEL_RETURNS_SHEET) != 0 ? SheetFate::kReturned : SheetFate::kEjected;
}

}  // namespace n40::frontend
