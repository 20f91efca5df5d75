// The scan engine base: tone tables and the gamma upload shared by every engine.
#include "engine/scan_engine.h"

#include "session/scan_area.h"
#include "session/slots.h"

namespace n40 {

namespace {

// Turns the current page request's highlight and shadow into the engine's tone tables and the
// chip's gamma upload, with 255 and 0 standing in while no scan area is set.
struct Levels {
    int highlight = 255;
    int shadow = 0;
};

Levels CurrentLevels() {
    Levels levels;
    if (g_slots.scanArea) {
        const PageRequest* request = g_slots.scanArea->Request();
        levels.highlight = request->highlight;
        levels.shadow = request->shadow;
    }
    return levels;
}

}  // namespace

void CScanEngine::BuildToneTables() {
    const Levels levels = CurrentLevels();
    const ToneTable tone = BuildToneTable(levels.highlight, levels.shadow);
    for (ToneTable& table : toneTables_) table = tone;
}

int CScanEngine::LoadGamma(GammaVariant variant, float gamma) {
    // The rebuild comes first because the gamma table below is computed from toneTables_[0], which
    // could still hold an earlier page's levels.
    BuildToneTables();
    const Levels levels = CurrentLevels();
    const GammaTable table = ComputeGammaTable(variant, gamma, levels.highlight, levels.shadow, toneTables_[0]);
    return UploadGammaTables(variant, table);
}

}  // namespace n40
