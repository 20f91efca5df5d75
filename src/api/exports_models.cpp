// The model table for hosts: what each model string's scanner can do.
#include <algorithm>
#include <cstring>

#include "api/guarded.h"
#include "families/model_table.h"
#include "norvex40.h"

namespace {

// The text must not be null, since its length is taken with strlen. At most N - 1 characters are
// copied: ten characters in an 8-byte field leave seven and the zero.
template <std::size_t N>
void CopyText(char (&out)[N], const char* text) {
    const std::size_t n = std::min(std::strlen(text), N - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

int Sides(n40::SheetSides sides) {
    switch (sides) {
        case n40::SheetSides::kFront: return N40_SIDES_FRONT;
        case n40::SheetSides::kEither: return N40_SIDES_EITHER;
        case n40::SheetSides::kBothOnly: return N40_SIDES_BOTH_ONLY;
    }
    // A value outside the enumerators is reported as front only.
    return N40_SIDES_FRONT;
}

ModelCapabilities Describe(const n40::ModelRow& row) {
    const n40::DesignFacts& d = *row.design;
    // Zeroing matters beyond the unused text bytes: resolutionCount and flags are built up from 0
    // below, and unused resolution entries stay 0.
    ModelCapabilities caps{};
    CopyText(caps.name, row.name);
    CopyText(caps.vendor, n40::kVendor);
    CopyText(caps.family, d.family);
    CopyText(caps.simulatorName, d.simulatorName);
    CopyText(caps.simulatedSerial, d.simulatedSerial);
    caps.imageTypes = d.imageTypes;
    // A nativeMax below kMinResolution means the design has no native range. With doubled at 600,
    // the minimum is then 600, the native maximum 0, and the list below holds just 600.
    caps.minResolution = d.nativeMax >= n40::kMinResolution ? n40::kMinResolution : d.doubled;
    caps.maxNativeResolution = d.nativeMax >= n40::kMinResolution ? d.nativeMax : 0;
    caps.doubledResolution = d.doubled;
    caps.defaultResolution = d.defaultResolution;
    // The resolutions front ends usually offer, of those the design scans.
    constexpr int kUsual[] = {50, 75, 100, 150, 200, 300, 600, 1200};
    for (const int dpi : kUsual) {
        // With nativeMax 300 and doubled 600, the list runs from the minimum to 300, then adds 600
        // and leaves out 1200. A doubled value that is not in kUsual shows only in
        // doubledResolution. The resolutions array needs room for all of kUsual.
        if ((dpi >= n40::kMinResolution && dpi <= d.nativeMax) || dpi == d.doubled) {
            caps.resolutions[caps.resolutionCount++] = dpi;
        }
    }
    caps.scanWidth = d.scanWidth;
    caps.longestSheet = d.longestSheet;
    caps.sides = Sides(d.sides);
    const struct {
        bool on;
        unsigned bit;
    } flags[] = {{d.rowsTopFirst, N40_MODEL_ROWS_TOP_FIRST},
                 {d.rgbPixels, N40_MODEL_RGB_PIXELS},
                 {d.programsThreshold, N40_MODEL_PROGRAMS_THRESHOLD},
                 {d.calibrationEjects, N40_MODEL_CALIBRATION_EJECTS},
                 {d.returnsSheet, N40_MODEL_RETURNS_SHEET},
                 {d.flashCalibration, N40_MODEL_FLASH_CALIBRATION},
                 {d.calibrationWindow, N40_MODEL_CALIBRATION_WINDOW},
                 {d.sixteenBits, N40_MODEL_SIXTEEN_BITS},
                 {d.paper.frontFaceDown, N40_MODEL_FRONT_FACE_DOWN}};
    for (const auto& flag : flags) {
        if (flag.on) caps.flags |= flag.bit;
    }
    caps.calibrationPasses = d.calibrationPasses;
    // The factors count start lines of 1/600 inch.
    caps.topStep[0] = d.position.low * 8;
    caps.topStep[1] = d.position.high * 8;
    caps.sheetWidth = d.sheetWidth;
    caps.sheetLength = d.sheetLength;
    return caps;
}

}  // namespace

// Valid indexes for IO_ModelCapabilities run from 0 to this count less one. The call does not pass
// through Guarded, so an earlier failure reason stays.
N40_API int N40_CDECL IO_ModelCount(void) { return static_cast<int>(n40::ModelTable().size()); }

// The size is that of the host's own structure. A smaller one receives only the leading fields,
// and in a larger one the bytes past the library's structure stay as they were. Existing fields
// must therefore keep their offsets, and new ones belong at the end.
N40_API int N40_CDECL IO_ModelCapabilities(int index, ModelCapabilities* caps, int size) {
    const auto table = n40::ModelTable();
    if (!caps || index < 0 || static_cast<std::size_t>(index) >= table.size() || size <= 0) return 0;
    return n40::api::Guarded(0, [&] {
        // Built completely before the copy, so an exception here leaves the host's structure
        // unchanged.
        const ModelCapabilities full = Describe(table[static_cast<std::size_t>(index)]);
        std::memcpy(caps, &full, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof full));
        return 1;
    });
}
