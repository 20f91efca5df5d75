// The simulated scanner as front ends offer it (--simulate): one scanner of a model's design with a
// sheet of its own in the feeder, and a data folder of its own so that a simulation never replaces
// the calibration of the user's real scanner.
#pragma once

#include <string>

#include "norvex40.h"

namespace n40::frontend {

struct Simulation {
    // Empty: the built-in test chart on a sheet of the size the model is made for (its back behind it
    // for a two-sided scan); FRONT|BACK two images; else an image FILE[@DPI].
    std::string sheet;
    bool duplex = false;
    bool calibrate = false;      // a white calibration sheet before the page
    int deviceIndex = 0;
};

// The simulator setting for `model`: its design at the device index, the sheets, and the user's own
// setting's serial, EEPROM, flash and entry items (and its sheets, which then take the place of the
// simulation's). The EEPROM holds the design's simulated serial (which
// names its calibration file) unless the user's setting names one; a design that keeps its
// calibration in flash keeps the flash in `dataFolder`, so that a calibration outlives the run.
std::string SimulatorSetting(const ModelCapabilities& model, const Simulation& sim, const std::string& dataFolder);

// Puts a data folder of the simulation's own in force (under the user's state folder, unless
// NORVEX40_APPDATA names one) and leaves the registry stand-in out; false with the reason.
bool UseSimulatedDataFolder(std::string* error);

// The file of a sheet FILE[@DPI].
std::string SheetFileName(const std::string& sheet);
// Empty when the sheet image is a complete PNG or PNM (P5, P6), else why not.
std::string SheetImageProblem(const std::string& path);

// The width of the simulation's sheet (of its front), hundredths of an inch: the built-in sheet's, or
// an image's at its resolution; 0 when the image cannot be read.
int SimulatedSheetWidth(const ModelCapabilities& model, const Simulation& sim);

// Puts the simulation in force: checks the sheet images, the data folder, then NORVEX40_SIM; false
// with the reason.
bool StartSimulation(const ModelCapabilities& model, const Simulation& sim, std::string* error);

}  // namespace n40::frontend
