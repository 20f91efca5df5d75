// The SANE front door: the real scanimage, loaded with the test's libsane.so.1 that hands every call
// to the SANE backend, as a frontend drives it: the mode, resolution, depth and source options, the
// window in millimetres, the sheet's width, the calibrate button, and a batch until the feeder is
// empty, each page a PNM file read back.
#include <string>

#include "door_support.h"

namespace n40::conformance {
namespace {

namespace fs = std::filesystem;

class SaneDoor final : public FrontDoor {
public:
    SaneDoor(SaneFrontend frontend, fs::path work) : frontend_(std::move(frontend)), work_(std::move(work)) {}
    const char* Name() const override { return "sane"; }

    Result Scan(const Job& job) override {
        Result result;
        std::error_code error;
        fs::remove_all(work_, error);
        fs::create_directories(work_);
        std::string arguments = std::string(" --mode ") + ModeWord(job.mode) + " --resolution " + std::to_string(job.resolution);
        if (job.depth == 16) arguments += " --depth 16";
        arguments += job.duplex ? " --source 'ADF Duplex'" : " --source ADF";
        if (job.left > 0) arguments += " -l " + Millimetres(job.left);
        if (job.top > 0) arguments += " -t " + Millimetres(job.top);
        if (job.width > 0) arguments += " -x " + Millimetres(job.width);
        if (job.height > 0) arguments += " -y " + Millimetres(job.height);
        // The sheet's width places a front that goes in face down; the option is inactive elsewhere.
        const std::optional<ModelCapabilities> model = ModelNamed(job.model);
        if (job.sheetWidth > 0 && model && (model->flags & N40_MODEL_FRONT_FACE_DOWN) != 0) {
            arguments += " --sheet-width " + Millimetres(job.sheetWidth);
        }
        if (job.calibrate) arguments += " --calibrate";
        const fs::path pages = work_ / "pages";
        const std::string command = "NORVEX40_SIM=" + Quoted(job.simulator) + " NORVEX40_APPDATA=" +
                                    Quoted(job.dataFolder.string()) + " N40_SCANIMAGE=" +
                                    Quoted(frontend_.scanimage.string()) + " N40_SANE_LIBDIR=" +
                                    Quoted(frontend_.libraryFolder.string()) + " N40_SANE_PRELOAD=" +
                                    Quoted(frontend_.preload) + " " + Quoted(frontend_.runScanimage.string()) +
                                    " --pages " + Quoted(pages.string()) + arguments;
        result.error = RunCommand(command, work_ / "stderr");
        if (!result.error.empty()) return result;
        for (int n = 1; fs::exists(pages / ("page" + std::to_string(n) + ".pnm")); ++n) {
            Page page = ReadPnm(pages / ("page" + std::to_string(n) + ".pnm"));
            if (page.width == 0) {
                result.error = "page " + std::to_string(n) + " is not a whole PNM file";
                return result;
            }
            result.pages.push_back(std::move(page));
        }
        result.ok = true;
        return result;
    }

private:
    SaneFrontend frontend_;
    fs::path work_;
};

}  // namespace

std::unique_ptr<FrontDoor> MakeSaneDoor(const SaneFrontend& frontend, const fs::path& workFolder) {
    return std::make_unique<SaneDoor>(frontend, workFolder);
}

}  // namespace n40::conformance
