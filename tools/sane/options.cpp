// The options of one model.
#include "options.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace n40::sane {
namespace {

// Builds a model's SANE option table and turns the chosen values into page settings. The
// constructor fills the constraint lists from the model, points the descriptors at them and sets
// the defaults. After that a frontend's changes go through Set and sensor readings through
// SetSensor, while Get, Settings and Estimate read the same values. The mode decides whether depth
// or threshold is active, so a mode change also updates the descriptors. Lengths are held as
// fixed-point millimetres and leave Settings as hundredths of an inch.
constexpr double kMillimetresPerInch = 25.4;
constexpr int kDefaultThreshold = 128;
// Hundredths of an inch: wider than any sheet the scanners take (norvex40-scan's --sheet-width has
// the same bound).
constexpr int kWidestSheet = 900;

struct ModeName {
    frontend::Mode mode;
    unsigned bit;
    const char* name;
};
// The order here is the order a frontend sees, and it decides the default, since value 0 picks the
// first of these modes that the model has.
constexpr ModeName kModeNames[] = {
    {frontend::Mode::kColor, N40_IMAGE_COLOR, "Color"},
    {frontend::Mode::kGray, N40_IMAGE_GRAY, "Gray"},
    {frontend::Mode::kLineart, N40_IMAGE_LINEART, "Lineart"},
    {frontend::Mode::kInfrared, N40_IMAGE_INFRARED, "Infrared"},
};

constexpr char kSourceFront[] = "ADF";
// Settings recognises duplex by the address of this array, so sources_ must hold this pointer and
// not a copy of the text.
constexpr char kSourceDuplex[] = "ADF Duplex";

SANE_Word Millimetres(int hundredths) { return SANE_FIX(hundredths * kMillimetresPerInch / 100); }
int Hundredths(SANE_Word mm) { return static_cast<int>(std::lround(SANE_UNFIX(mm) * 100 / kMillimetresPerInch)); }

SANE_Option_Descriptor Group(const char* title) {
    SANE_Option_Descriptor d{};
    d.name = "";
    d.title = title;
    d.desc = "";
    d.type = SANE_TYPE_GROUP;
    d.cap = 0;
    return d;
}

// Presets the size of one SANE_Word, which suits numbers and booleans; the constructor overwrites
// it for the two strings and the button.
SANE_Option_Descriptor Value(const char* name, const char* title, const char* desc, SANE_Value_Type type,
                             SANE_Unit unit, SANE_Int cap) {
    SANE_Option_Descriptor d{};
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
    d.size = static_cast<SANE_Int>(sizeof(SANE_Word));
    d.cap = cap;
    return d;
}

constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
// Without SOFT_SELECT, Set turns these options down, so their values come from SetSensor alone.
constexpr SANE_Int kSensor = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;

// The buffer size that fits every entry: the longest text plus its terminator. With "ADF Duplex"
// in the list that is 11.
SANE_Int StringListSize(const std::vector<SANE_String_Const>& list) {
    std::size_t longest = 0;
    for (const char* s : list) {
        if (s) longest = std::max(longest, std::strlen(s));
    }
    return static_cast<SANE_Int>(longest + 1);
}

// The entry of a word list (first element the count) nearest to `value`; the lower one on a tie.
SANE_Word Nearest(const std::vector<SANE_Word>& list, SANE_Word value) {
    // Index 0 holds the count, so the list needs at least one real entry. The strict comparison
    // below keeps the earlier entry on a tie: with 8 and 16 listed, 12 gives 8.
    SANE_Word best = list[1];
    for (std::size_t i = 1; i < list.size(); ++i) {
        // Widened to 64 bits, because the distance between two SANE_Words can exceed an int.
        if (std::llabs(1LL * list[i] - value) < std::llabs(1LL * best - value)) best = list[i];
    }
    return best;
}

}  // namespace

// The order of steps matters: the lists are complete before the descriptors take their data()
// pointers, since a later push_back could move the storage, and the values come last because they
// depend on the lists and ranges.
OptionSet::OptionSet(const ModelCapabilities& model) {
    for (const ModeName& m : kModeNames) {
        if ((model.imageTypes & m.bit) == 0) continue;
        // modes_ and modeValues_ grow together so that one index serves both; only modes_ gets a
        // closing null.
        modes_.push_back(m.name);
        modeValues_.push_back(m.mode);
    }
    modes_.push_back(nullptr);
    // Keeps the place of the count until the entries are in: 200, 300 and 600 end up as 3, 200,
    // 300, 600.
    resolutions_.push_back(0);
    // Reads at most 8 entries whatever the count says, and none for a negative count.
    for (int i = 0; i < std::clamp(model.resolutionCount, 0, 8); ++i) resolutions_.push_back(model.resolutions[i]);
    // A model that lists no resolutions gets its default as the one choice, so Nearest has an
    // entry to return.
    if (resolutions_.size() == 1) resolutions_.push_back(model.defaultResolution);
    resolutions_[0] = static_cast<SANE_Word>(resolutions_.size() - 1);
    depths_ = {1, 8};
    if ((model.flags & N40_MODEL_SIXTEEN_BITS) != 0) depths_ = {2, 8, 16};
    // A model that can only scan both sides has duplex at index 0, so the index alone does not
    // tell front from duplex.
    if (model.sides != N40_SIDES_BOTH_ONLY) sources_.push_back(kSourceFront);
    if (model.sides != N40_SIDES_FRONT) sources_.push_back(kSourceDuplex);
    sources_.push_back(nullptr);
    threshold_ = {0, 255, 1};
    xRange_ = {0, Millimetres(model.scanWidth), 0};
    yRange_ = {0, Millimetres(model.longestSheet), 0};
    sheetWidthRange_ = {Millimetres(1), Millimetres(kWidestSheet), 0};
    frontFaceDown_ = (model.flags & N40_MODEL_FRONT_FACE_DOWN) != 0;

    SANE_Option_Descriptor* d = descriptors_;
    d[kOptionCount] = Value("", "Number of options", "Read-only option that specifies how many options a specific device supports.",
                            SANE_TYPE_INT, SANE_UNIT_NONE, SANE_CAP_SOFT_DETECT);
    d[kGroupScanMode] = Group("Scan Mode");
    d[kOptionMode] = Value("mode", "Scan mode", "Color, gray, line art (one bit a pixel) or, where the scanner has an infrared lamp, infrared",
                           SANE_TYPE_STRING, SANE_UNIT_NONE, kSettable);
    d[kOptionMode].size = StringListSize(modes_);
    d[kOptionMode].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptionMode].constraint.string_list = modes_.data();
    d[kOptionResolution] = Value("resolution", "Scan resolution", "Dots per inch, across and along the sheet",
                                 SANE_TYPE_INT, SANE_UNIT_DPI, kSettable);
    d[kOptionResolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d[kOptionResolution].constraint.word_list = resolutions_.data();
    d[kOptionDepth] = Value("depth", "Bit depth", "Bits per sample of color and gray scans", SANE_TYPE_INT,
                            SANE_UNIT_BIT, kSettable);
    d[kOptionDepth].constraint_type = SANE_CONSTRAINT_WORD_LIST;
    d[kOptionDepth].constraint.word_list = depths_.data();
    d[kOptionSource] = Value("source", "Scan source",
                             "ADF: the front of each sheet; ADF Duplex: its front and then its back, as two images",
                             SANE_TYPE_STRING, SANE_UNIT_NONE, kSettable);
    d[kOptionSource].size = StringListSize(sources_);
    d[kOptionSource].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d[kOptionSource].constraint.string_list = sources_.data();
    d[kOptionThreshold] = Value("threshold", "Threshold", "Line art: gray values above it are white", SANE_TYPE_INT,
                                SANE_UNIT_NONE, kSettable);
    d[kOptionThreshold].constraint_type = SANE_CONSTRAINT_RANGE;
    d[kOptionThreshold].constraint.range = &threshold_;

    d[kGroupGeometry] = Group("Geometry");
    struct Corner {
        Option option;
        const char* name;
        const char* title;
        const char* desc;
        const SANE_Range* range;
    };
    const Corner corners[] = {
        {kOptionTopLeftX, "tl-x", "Top-left x", "Left edge of the scan area, from the sheet's left edge", &xRange_},
        {kOptionTopLeftY, "tl-y", "Top-left y", "Top edge of the scan area, from the sheet's leading edge", &yRange_},
        {kOptionBottomRightX, "br-x", "Bottom-right x", "Right edge of the scan area", &xRange_},
        {kOptionBottomRightY, "br-y", "Bottom-right y",
         "Bottom edge of the scan area; the image ends with the sheet when the sheet is shorter", &yRange_},
    };
    // Both corners of an axis share its range, and nothing here keeps them in order; Settings
    // deals with a crossed window.
    for (const Corner& c : corners) {
        d[c.option] = Value(c.name, c.title, c.desc, SANE_TYPE_FIXED, SANE_UNIT_MM, kSettable);
        d[c.option].constraint_type = SANE_CONSTRAINT_RANGE;
        d[c.option].constraint.range = c.range;
    }
    d[kOptionSheetWidth] = Value("sheet-width", "Sheet width",
                                 "The width of the sheet, where the scanner takes its front face down: the front's "
                                 "left edge lies this far from the guide", SANE_TYPE_FIXED, SANE_UNIT_MM, kSettable);
    d[kOptionSheetWidth].constraint_type = SANE_CONSTRAINT_RANGE;
    d[kOptionSheetWidth].constraint.range = &sheetWidthRange_;

    d[kGroupSensors] = Group("Sensors");
    d[kOptionScanButton] = Value("scan", "Scan button", "A button of the scanner is pressed", SANE_TYPE_BOOL,
                                 SANE_UNIT_NONE, kSensor);
    d[kOptionButton] = Value("button", "Button code",
                             "Which button of the scanner is pressed: the scanner's own number for it, 0 for none",
                             SANE_TYPE_INT, SANE_UNIT_NONE, kSensor);
    d[kOptionPageLoaded] = Value("page-loaded", "Page loaded", "The paper sensor sees a sheet in the scanner",
                                 SANE_TYPE_BOOL, SANE_UNIT_NONE, kSensor);

    d[kGroupMaintenance] = Group("Maintenance");
    d[kOptionCalibrate] = Value("calibrate", "Calibrate",
                                "Calibrates on the white calibration sheet in the feeder, which then leaves the scanner",
                                SANE_TYPE_BUTTON, SANE_UNIT_NONE, kSettable | SANE_CAP_ADVANCED);
    d[kOptionCalibrate].size = 0;

    // The count includes the groups and this option itself, so valid indices run from 0 to
    // kOptions - 1.
    values_[kOptionCount] = kOptions;
    values_[kOptionMode] = 0;  // the first of the model's modes: Color where it has it
    // Snapped to the list, so the starting value meets the constraint even if the model's default
    // is not listed.
    values_[kOptionResolution] = Nearest(resolutions_, model.defaultResolution);
    values_[kOptionDepth] = 8;
    values_[kOptionSource] = 0;
    values_[kOptionThreshold] = kDefaultThreshold;
    // The top-left corner stays at its initial 0, so the default window is the whole scan area.
    values_[kOptionBottomRightX] = xRange_.max;
    values_[kOptionBottomRightY] = yRange_.max;
    values_[kOptionSheetWidth] = Millimetres(model.sheetWidth);
    // Reads the mode value and frontFaceDown_, so it has to run after both are set.
    UpdateActivity();
}

// Relies on the value being a valid index, which takes a model with at least one of the image
// types in kModeNames.
frontend::Mode OptionSet::CurrentMode() const { return modeValues_[static_cast<std::size_t>(values_[kOptionMode])]; }

// Depth and threshold follow the mode; the sheet width follows the model, so its answer stays the
// same after construction.
bool OptionSet::Active(int option) const {
    const frontend::Mode mode = CurrentMode();
    switch (option) {
    case kOptionDepth: return mode == frontend::Mode::kColor || mode == frontend::Mode::kGray;
    case kOptionThreshold: return mode == frontend::Mode::kLineart;
    case kOptionSheetWidth: return frontFaceDown_;
    default: return true;
    }
}

void OptionSet::UpdateActivity() {
    for (int option = 0; option < kOptions; ++option) {
        SANE_Int& cap = descriptors_[option].cap;
        // Changes just the INACTIVE bit, so the other capabilities survive repeated mode changes.
        cap = Active(option) ? cap & ~SANE_CAP_INACTIVE : cap | SANE_CAP_INACTIVE;
    }
}

const SANE_Option_Descriptor* OptionSet::Descriptor(int option) const {
    return option < 0 || option >= kOptions ? nullptr : &descriptors_[option];
}

// The caller's buffer must have the size the descriptor gives. An inactive option can still be
// read, though Set refuses it.
SANE_Status OptionSet::Get(int option, void* value) const {
    if (option < 0 || option >= kOptions || !value) return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = descriptors_[option];
    switch (d.type) {
    case SANE_TYPE_GROUP:
    case SANE_TYPE_BUTTON: return SANE_STATUS_INVAL;
    case SANE_TYPE_STRING: {
        // Mode and source are the only string options, so anything but the mode is the source; a
        // third one would need its own list here and in Set.
        const std::vector<SANE_String_Const>& list = option == kOptionMode ? modes_ : sources_;
        const char* text = list[static_cast<std::size_t>(values_[option])];
        std::memcpy(value, text, std::strlen(text) + 1);
        return SANE_STATUS_GOOD;
    }
    default: std::memcpy(value, &values_[option], sizeof(SANE_Word)); return SANE_STATUS_GOOD;
    }
}

SANE_Status OptionSet::Set(int option, void* value, SANE_Int* info) {
    if (option < 0 || option >= kOptions || !value) return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = descriptors_[option];
    if ((d.cap & SANE_CAP_SOFT_SELECT) == 0 || d.type == SANE_TYPE_BUTTON || !Active(option)) return SANE_STATUS_INVAL;
    SANE_Int flags = 0;
    SANE_Word next = 0;
    if (d.type == SANE_TYPE_STRING) {
        const std::vector<SANE_String_Const>& list = option == kOptionMode ? modes_ : sources_;
        const char* text = static_cast<const char*>(value);
        // The search ignores case and compares the terminator too, so "gray" finds Gray but "Gra"
        // finds nothing and ends at the null entry.
        std::size_t i = 0;
        while (list[i] && strncasecmp(list[i], text, static_cast<std::size_t>(d.size)) != 0) ++i;
        if (!list[i]) return SANE_STATUS_INVAL;
        next = static_cast<SANE_Word>(i);
    } else {
        std::memcpy(&next, value, sizeof next);
        SANE_Word allowed = next;
        if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
            // The extra 1 takes in the count element, which Nearest expects at index 0.
            std::vector<SANE_Word> list(d.constraint.word_list, d.constraint.word_list + d.constraint.word_list[0] + 1);
            allowed = Nearest(list, next);
        } else if (d.constraint_type == SANE_CONSTRAINT_RANGE) {
            // Ranges are clamped and not rounded to a step: a threshold of 300 becomes 255.
            allowed = std::clamp(next, d.constraint.range->min, d.constraint.range->max);
        }
        if (allowed != next) {
            // The frontend reads the value taken back from its own buffer.
            std::memcpy(value, &allowed, sizeof allowed);
            flags |= SANE_INFO_INEXACT;
        }
        next = allowed;
    }
    // Setting the value already held asks for no reload, but a rounded request still reports
    // INEXACT, as with depth 12 while 8 is set.
    if (next != values_[option]) {
        values_[option] = next;
        switch (option) {
        case kOptionMode:
            // Other options become active or inactive with the mode, so the frontend has to fetch
            // the descriptors again as well as the parameters.
            UpdateActivity();
            flags |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            break;
        // These three do not enter into Estimate's result, so no parameter reload is needed.
        case kOptionSource:
        case kOptionThreshold:
        case kOptionSheetWidth: break;
        default: flags |= SANE_INFO_RELOAD_PARAMS; break;
        }
    }
    // Written on success only; a refusal returns earlier and leaves it untouched.
    if (info) *info = flags;
    return SANE_STATUS_GOOD;
}

// Ignores every other option, so this path cannot bypass the checks in Set.
void OptionSet::SetSensor(int option, SANE_Word value) {
    if (option == kOptionScanButton || option == kOptionButton || option == kOptionPageLoaded) values_[option] = value;
}

frontend::PageSettings OptionSet::Settings() const {
    frontend::PageSettings s;
    s.mode = CurrentMode();
    s.resolution = values_[kOptionResolution];
    // A 16 chosen in color or gray stays stored but does not count in line art or infrared, where
    // depth is inactive.
    s.depth = Active(kOptionDepth) && values_[kOptionDepth] == 16 ? 16 : 8;
    s.duplex = sources_[static_cast<std::size_t>(values_[kOptionSource])] == kSourceDuplex;
    s.threshold = values_[kOptionThreshold];
    s.left = Hundredths(values_[kOptionTopLeftX]);
    s.top = Hundredths(values_[kOptionTopLeftY]);
    // Edges at 50.8 mm and 215.9 mm are 200 and 850, a width of 650. A crossed window gives 0 and
    // not a negative size.
    s.width = std::max(0, Hundredths(values_[kOptionBottomRightX]) - s.left);
    s.height = std::max(0, Hundredths(values_[kOptionBottomRightY]) - s.top);
    if (frontFaceDown_) s.sheetWidth = Hundredths(values_[kOptionSheetWidth]);
    // Two-byte samples in the machine's own order.
    s.bigEndianSamples = std::endian::native == std::endian::big;
    return s;
}

SANE_Parameters OptionSet::Estimate() const {
    const frontend::PageSettings s = Settings();
    SANE_Parameters p{};
    p.format = s.mode == frontend::Mode::kColor ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    // Settings gives 8 for line art, while the frontend gets one bit a pixel, so the depth is
    // replaced here.
    p.depth = s.mode == frontend::Mode::kLineart ? 1 : s.depth;
    // Cut to whole pixels: 650 hundredths at 300 dpi make 1950. The product is formed in 64 bits
    // so that it cannot overflow an int before the division.
    p.pixels_per_line = static_cast<SANE_Int>(1LL * s.resolution * s.width / 100);
    p.lines = static_cast<SANE_Int>(1LL * s.resolution * s.height / 100);
    // Bits for a whole pixel: 24 for 8-bit color, 48 for 16-bit color, 1 for line art.
    const int bits = p.depth * (p.format == SANE_FRAME_RGB ? 3 : 1);
    p.bytes_per_line = static_cast<SANE_Int>(frontend::PackedRowBytes(p.pixels_per_line, bits));
    return p;
}

}  // namespace n40::sane
