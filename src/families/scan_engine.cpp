// The scan engine base: tone tables and the gamma upload shared by every engine.
#include "families/scan_engine.h"

namespace n40 {

void CScanEngine::BuildToneTables(const PageRequest& page) {
    const ToneTable tone = BuildToneTable(page.highlight, page.shadow);
    for (ToneTable& table : toneTables_) table = tone;
}

int CScanEngine::LoadGamma(const PageRequest& page, GammaVariant variant, float gamma) {
    BuildToneTables(page);
    const GammaTable table = ComputeGammaTable(variant, gamma, page.highlight, page.shadow, toneTables_[0]);
    return UploadGammaTables(parts_.chip, variant, table);
}

}  // namespace n40
