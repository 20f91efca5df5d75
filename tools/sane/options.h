// The options a frontend sees for one model, every value from the model table: their descriptors,
// values, constraints and what a change reloads; and the page settings they make.
#pragma once

#include <vector>

#include "norvex40.h"
#include "page_scan.h"
#include "sane_abi.h"

namespace n40::sane {

enum Option {
    kOptionCount,
    kGroupScanMode,
    kOptionMode,
    kOptionResolution,
    kOptionDepth,
    kOptionSource,
    kOptionThreshold,
    kGroupGeometry,
    kOptionTopLeftX,
    kOptionTopLeftY,
    kOptionBottomRightX,
    kOptionBottomRightY,
    kOptionSheetWidth,
    kGroupSensors,
    kOptionScanButton,
    kOptionButton,
    kOptionPageLoaded,
    kGroupMaintenance,
    kOptionCalibrate,
    kOptions
};

class OptionSet {
public:
    explicit OptionSet(const ModelCapabilities& model);
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // Null past the last option.
    const SANE_Option_Descriptor* Descriptor(int option) const;

    // The value of an option that has one (not a group or a button), `size` bytes as its descriptor
    // says. Sensors answer what SetSensor last put there.
    SANE_Status Get(int option, void* value) const;
    // Sets a settable option. A value outside its constraint is rounded to the nearest allowed one
    // (INEXACT) where the option is numeric, and refused (INVAL) where it is a string. `*info`
    // gets the reload flags of a change.
    SANE_Status Set(int option, void* value, SANE_Int* info);  // a rounded value is written back
    // The sensors' values, read from the scanner by the caller.
    void SetSensor(int option, SANE_Word value);

    // The page settings of the current values. Window in hundredths of an inch; a window of no
    // width or height (the bottom-right corner not below and right of the top-left) has 0 there.
    frontend::PageSettings Settings() const;
    // What sane_get_parameters answers before a scan: the page the window makes.
    SANE_Parameters Estimate() const;

private:
    bool Active(int option) const;
    // The INACTIVE bits of the descriptors as the mode makes them.
    void UpdateActivity();
    frontend::Mode CurrentMode() const;

    SANE_Option_Descriptor descriptors_[kOptions] = {};
    // Constraints, owned here for as long as the descriptors point at them.
    std::vector<SANE_String_Const> modes_;
    std::vector<frontend::Mode> modeValues_;
    std::vector<SANE_Word> resolutions_;
    std::vector<SANE_Word> depths_;
    std::vector<SANE_String_Const> sources_;
    SANE_Range threshold_{};
    SANE_Range xRange_{};
    SANE_Range yRange_{};
    SANE_Range sheetWidthRange_{};
    bool frontFaceDown_ = false;  // the front goes in face down: its place depends on the sheet's width
    SANE_Word values_[kOptions] = {};  // numbers; for the two strings the index in their list
};

}  // namespace n40::sane
