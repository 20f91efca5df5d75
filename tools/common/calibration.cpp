// The calibration sheet out of the scanner after a calibration.
#include "calibration.h"

namespace n40::frontend {

SheetFate ClearCalibrationSheet(const ModelCapabilities& model) {
    if ((model.flags & N40_MODEL_RETURNS_SHEET) != 0) {
        // Back out through the entry, where it waits to be taken: the paper sensor at the entry may
        // still see it there.
        IO_FeedBack();
        return SheetFate::kReturned;
    }
    if ((model.flags & N40_MODEL_CALIBRATION_EJECTS) == 0) {
        // The passes leave the calibration sheet at the entry, before the paper sensor: it is drawn in
        // until the sensor sees it, then ejected forwards; the next sheet is the page.
        if (IO_IsPaperOn() != 1) IO_FeedOn();
        IO_FeedPage();
        if (IO_IsPaperOn() == 1) IO_FeedPage();
    }
    return IO_IsPaperOn() == 1 ? SheetFate::kStuck : SheetFate::kEjected;
}

}  // namespace n40::frontend
