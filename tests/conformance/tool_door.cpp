// The tool front door: the built norvex40-scan, run as a child process the way a user runs it, with
// the job's simulator setting and data folder in its environment; its PNM pages read back.
#include <string>

#include "door_support.h"

namespace n40::conformance {
namespace {

namespace fs = std::filesystem;

class ToolDoor final : public FrontDoor {
public:
    ToolDoor(fs::path tool, fs::path work) : tool_(std::move(tool)), work_(std::move(work)) {}
    const char* Name() const override { return "tool"; }

    Result Scan(const Job& job) override {
        Result result;
        std::error_code error;
        fs::remove_all(work_, error);
        fs::create_directories(work_);
        std::string arguments = "--model " + Quoted(job.model) + " --mode " + ModeWord(job.mode) + " --resolution " +
                                std::to_string(job.resolution);
        if (job.depth == 16) arguments += " --depth 16";
        if (job.left > 0) arguments += " -l " + Millimetres(job.left);
        if (job.top > 0) arguments += " -t " + Millimetres(job.top);
        if (job.width > 0) arguments += " -x " + Millimetres(job.width);
        if (job.height > 0) arguments += " -y " + Millimetres(job.height);
        if (job.sheetWidth > 0) arguments += " --sheet-width " + Millimetres(job.sheetWidth);
        if (job.calibrate) arguments += " --calibrate";
        // Both sides: a batch of one sheet, its front and back in two files.
        arguments += job.duplex ? " --source Duplex --batch-count 1 --batch=" + Quoted((work_ / "page%d.pnm").string())
                                : " -o " + Quoted((work_ / "page1.pnm").string());
        const std::string command = "NORVEX40_SIM=" + Quoted(job.simulator) + " NORVEX40_APPDATA=" +
                                    Quoted(job.dataFolder.string()) + " " + Quoted(tool_.string()) + " " + arguments;
        result.error = RunCommand(command, work_ / "stderr");
        if (!result.error.empty()) return result;
        for (int side = 1; side <= (job.duplex ? 2 : 1); ++side) {
            Page page = ReadPnm(work_ / ("page" + std::to_string(side) + ".pnm"));
            if (page.width == 0) {
                result.error = "page " + std::to_string(side) + " is not a PNM file";
                return result;
            }
            result.pages.push_back(std::move(page));
        }
        result.ok = true;
        return result;
    }

private:
    fs::path tool_;
    fs::path work_;
};

}  // namespace

std::unique_ptr<FrontDoor> MakeToolDoor(const fs::path& tool, const fs::path& workFolder) {
    return std::make_unique<ToolDoor>(tool, workFolder);
}

}  // namespace n40::conformance
