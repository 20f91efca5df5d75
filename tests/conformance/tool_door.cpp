// The tool front door: the built norvex40-scan, run as a child process the way a user runs it, with
// the job's simulator setting and data folder in its environment; its PNM pages read back.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "front_door.h"

namespace n40::conformance {
namespace {

namespace fs = std::filesystem;

const char* ModeWord(Mode mode) {
    switch (mode) {
    case Mode::kColor: return "Color";
    case Mode::kGray: return "Gray";
    case Mode::kLineart: return "Lineart";
    case Mode::kInfrared: return "Infrared";
    }
    return "Color";
}

std::string Millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", mm);
    return text;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A PNM page (P4 line art, P5 gray, P6 colour; maxval 255 or 65535), or an empty page.
Page ReadPnm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Page page;
    std::istringstream header(bytes);
    std::string magic;
    int width = 0, height = 0, maxval = 1;
    header >> magic >> width >> height;
    if (magic != "P4") header >> maxval;
    header.get();
    const auto at = static_cast<std::size_t>(header.tellg());
    if (!header || width < 1 || height < 1) return page;
    page.width = width;
    page.height = height;
    page.channels = magic == "P6" ? 3 : 1;
    page.bits = magic == "P4" ? 1 : maxval > 255 ? 16 : 8;
    const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                static_cast<std::size_t>(page.channels);
    page.samples.reserve(samples);
    if (page.bits == 1) {
        const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
        if (bytes.size() < at + rowBytes * static_cast<std::size_t>(height)) return Page{};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto byte = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(y) * rowBytes + (x >> 3)]);
                page.samples.push_back((byte >> (7 - (x & 7))) & 1 ? 0 : 255);  // a set bit is black
            }
        }
        return page;
    }
    const std::size_t size = page.bits == 16 ? 2 : 1;
    if (bytes.size() < at + samples * size) return Page{};
    for (std::size_t i = 0; i < samples; ++i) {
        const auto hi = static_cast<unsigned char>(bytes[at + i * size]);
        page.samples.push_back(size == 2 ? static_cast<std::uint16_t>(hi << 8 | static_cast<unsigned char>(bytes[at + 2 * i + 1]))
                                         : hi);
    }
    return page;
}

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
                                    Quoted(job.dataFolder.string()) + " " + Quoted(tool_.string()) + " " + arguments +
                                    " </dev/null 2>" + Quoted((work_ / "stderr").string());
        const int status = std::system(command.c_str());
        if (status != 0) {
            std::ifstream err(work_ / "stderr");
            std::string line;
            std::getline(err, line);
            result.error = "exit " + std::to_string(WEXITSTATUS(status)) + ": " + line;
            return result;
        }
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
