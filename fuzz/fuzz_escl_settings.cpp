// The network scanner server's scan settings: the input as the XML body of a job, read, then checked
// against every model; what passes the check must be a window and a resolution the model has.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "norvex40.h"
#include "settings.h"

using namespace n40::escl;

namespace {

const std::vector<ModelCapabilities>& Models() {
    static const std::vector<ModelCapabilities> models = [] {
        std::vector<ModelCapabilities> m(static_cast<std::size_t>(IO_ModelCount()));
        for (std::size_t i = 0; i < m.size(); ++i) IO_ModelCapabilities(static_cast<int>(i), &m[i], sizeof m[i]);
        return m;
    }();
    return models;
}

void Check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;  // the server refuses larger bodies before reading them
    RequestedSettings requested;
    std::string reason;
    if (!ParseScanSettings(std::string_view(reinterpret_cast<const char*>(data), size), &requested, &reason)) {
        Check(!reason.empty());
        return 0;
    }
    for (const ModelCapabilities& model : Models()) {
        JobSettings job;
        if (!ResolveSettings(model, requested, &job, &reason)) {
            Check(!reason.empty());
            continue;
        }
        const auto& p = job.page;
        const bool native = p.resolution >= model.minResolution && p.resolution <= model.maxNativeResolution;
        Check(native || (model.doubledResolution != 0 && p.resolution == model.doubledResolution));
        Check(p.left >= 0 && p.width >= 1 && p.left + p.width <= model.scanWidth);
        Check(p.top >= 0 && p.height >= 1 && p.top + p.height <= model.longestSheet);
        Check(!job.duplex || model.sides != N40_SIDES_FRONT);
        Check(Offers(model, job.mode));
        Check(p.depth == 8 || (p.depth == 16 && job.format == DocumentFormat::kPng));
    }
    return 0;
}
