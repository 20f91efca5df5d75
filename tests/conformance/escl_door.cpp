// The eSCL front door: norvex40-escl on a loopback port with the job's simulator and data folder,
// driven as a network client drives it: the calibration the web page starts, then one ScanJobs POST
// (the colour mode, the resolution, the region in 1/300 inch, both sides, PNG pages) and its pages
// by NextDocument until the job has no more. The tests' eSCL helper runs the server and the
// requests; its PNG pages are read back here.
#include <cmath>
#include <fstream>
#include <string>

#include "door_support.h"
#include "support/image_file.h"

namespace n40::conformance {
namespace {

namespace fs = std::filesystem;

// Turns a Job into an XML settings file and one shell command, runs it, and reads the numbered PNG
// files it leaves back into pages. Scan takes the default window and the sides from the model
// table, so an unknown model ends it before anything is written. Settings, error output and pages
// share one work folder, which each Scan empties first. Unstated has to be asked before Scan,
// which does not repeat its checks. Result::ok is set only once the last page has been read.
constexpr char kScanNamespace[] = "http://schemas.hp.com/imaging/escl/2011/05/03";
constexpr char kPwgNamespace[] = "http://www.pwg.org/schemas/2010/12/sm";
constexpr int kWireUnitsPerInch = 300;

// Rounds to the nearest unit: 210 mm / 25.4 * 300 = 2480.3, so 2480.
long Wire(double mm) { return std::lround(mm / 25.4 * kWireUnitsPerInch); }

// Any depth but 16 gets the 8-bit name, and line art ignores the depth. Infrared falls out of the
// switch to an empty word, which Unstated keeps from being sent by turning such a job down.
const char* ColorMode(Mode mode, int depth) {
    switch (mode) {
    case Mode::kColor: return depth == 16 ? "RGB48" : "RGB24";
    case Mode::kGray: return depth == 16 ? "Grayscale16" : "Grayscale8";
    case Mode::kLineart: return "BlackAndWhite1";
    case Mode::kInfrared: break;
    }
    return "";
}

// A PNG page as a Page: line art (a set bit white, as PNG's one-bit gray holds it) as 0 and 255.
Page PageOfPng(const fs::path& path, std::string* error) {
    test::ImageFile image;
    // The empty page has width 0, which Scan takes as the sign of failure; the reason is in
    // `error`.
    if (!test::ReadPngFile(path, &image, error)) return Page{};
    Page page;
    page.width = image.width;
    page.height = image.height;
    page.channels = image.channels;
    page.bits = image.bitDepth;
    // Each factor is widened before multiplying, so a large page at a high resolution cannot
    // overflow int.
    page.samples.reserve(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) *
                         static_cast<std::size_t>(page.channels));
    for (int y = 0; y < page.height; ++y) {
        const std::uint8_t* row = image.rows.data() + static_cast<std::size_t>(y) * image.rowBytes;
        for (int x = 0; x < page.width; ++x) {
            for (int c = 0; c < page.channels; ++c) {
                if (page.bits == 1) {
                    // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1,
                    // shifted right by 7 - 2 = 5.
                    page.samples.push_back((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0);
                } else if (page.bits == 16) {
                    page.samples.push_back(static_cast<std::uint16_t>(image.Sample16(x, y, c)));
                } else {
                    page.samples.push_back(row[static_cast<std::size_t>(x * page.channels + c)]);
                }
            }
        }
    }
    return page;
}

class EsclDoor final : public FrontDoor {
public:
    EsclDoor(EsclClient client, fs::path work) : client_(std::move(client)), work_(std::move(work)) {}
    const char* Name() const override { return "escl"; }

    std::string Unstated(const Job& job) const override {
        if (job.mode == Mode::kInfrared) return "eSCL has no colour mode for the infrared lamp";
        const std::optional<ModelCapabilities> model = ModelNamed(job.model);
        // Widths are compared in hundredths of an inch, so 215.9 mm equals a model width of 850
        // despite the fraction. A model missing from the table passes here and is reported by
        // Scan.
        if (model && (model->flags & N40_MODEL_FRONT_FACE_DOWN) != 0 && job.sheetWidth > 0 &&
            std::lround(job.sheetWidth * 100 / 25.4) != model->sheetWidth) {
            return "eSCL's settings have no word for the sheet's width, which places the face-down front of a sheet "
                   "narrower than the model's own";
        }
        return {};
    }

    Result Scan(const Job& job) override {
        Result result;
        const std::optional<ModelCapabilities> model = ModelNamed(job.model);
        if (!model) {
            result.error = "the library has no model " + job.model;
            return result;
        }
        std::error_code error;
        // Pages are found by counting files, so a page-2.png left from an earlier job would be
        // taken for this one's. The error code keeps remove_all from throwing.
        fs::remove_all(work_, error);
        fs::create_directories(work_);
        // The region as a client states it: the window, by default the whole scan width from its left
        // edge and the longest sheet (the capabilities' MaxWidth and MaxHeight).
        const long x = Wire(job.left), y = Wire(job.top);
        // The model's sizes are in hundredths of an inch, so they are tripled; taking off the
        // offset keeps the region's far edge at the model's limit. With scanWidth 850 and x = 300
        // the width is 2550 - 300 = 2250.
        const long width = job.width > 0 ? Wire(job.width) : model->scanWidth * kWireUnitsPerInch / 100 - x;
        const long height = job.height > 0 ? Wire(job.height) : model->longestSheet * kWireUnitsPerInch / 100 - y;
        std::string settings = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScanSettings xmlns:scan=\"") +
                               kScanNamespace + "\" xmlns:pwg=\"" + kPwgNamespace +
                               "\"><pwg:Version>2.63</pwg:Version><scan:Intent>Document</scan:Intent>"
                               "<pwg:ScanRegions><pwg:ScanRegion>"
                               "<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
                               "<pwg:XOffset>" + std::to_string(x) + "</pwg:XOffset><pwg:YOffset>" + std::to_string(y) +
                               "</pwg:YOffset><pwg:Width>" + std::to_string(width) + "</pwg:Width><pwg:Height>" +
                               std::to_string(height) + "</pwg:Height></pwg:ScanRegion></pwg:ScanRegions>"
                               "<pwg:InputSource>Feeder</pwg:InputSource><scan:ColorMode>" +
                               ColorMode(job.mode, job.depth) + "</scan:ColorMode><scan:XResolution>" +
                               std::to_string(job.resolution) + "</scan:XResolution><scan:YResolution>" +
                               std::to_string(job.resolution) + "</scan:YResolution>"
                               "<pwg:DocumentFormat>image/png</pwg:DocumentFormat>";
        // A front-only model gets no Duplex element; for the others it is stated either way.
        if (model->sides != N40_SIDES_FRONT) settings += std::string("<scan:Duplex>") + (job.duplex ? "true" : "false") + "</scan:Duplex>";
        settings += "</scan:ScanSettings>\n";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the command reads it.
        std::ofstream(work_ / "settings.xml") << settings;

        const fs::path pages = work_ / "pages";
        // The shell splits this line, so every path and job string goes through Quoted.
        const std::string command = Quoted(client_.python.string()) + " " + Quoted(client_.support.string()) +
                                    " run-job --server " + Quoted(client_.server.string()) + " --sim " +
                                    Quoted(job.simulator) + " --model " + Quoted(job.model) + " --settings " +
                                    Quoted((work_ / "settings.xml").string()) + " --out " + Quoted(pages.string()) +
                                    " --appdata " + Quoted(job.dataFolder.string()) + (job.calibrate ? " --calibrate" : "");
        result.error = RunCommand(command, work_ / "stderr");
        if (!result.error.empty()) return result;
        // Counts up from 1 and stops at the first missing number; without page-1.png the list
        // stays empty.
        for (int n = 1; fs::exists(pages / ("page-" + std::to_string(n) + ".png")); ++n) {
            std::string why;
            Page page = PageOfPng(pages / ("page-" + std::to_string(n) + ".png"), &why);
            if (page.width == 0) {
                // Pages read before the bad one stay in the result, with ok still false.
                result.error = "page " + std::to_string(n) + ": " + why;
                return result;
            }
            result.pages.push_back(std::move(page));
        }
        result.ok = true;
        return result;
    }

private:
    EsclClient client_;
    // Wiped by each Scan, so it must hold nothing else and cannot be shared by scans running at
    // once.
    fs::path work_;
};

}  // namespace

// The door keeps its own copies, so the arguments need not outlive the call.
std::unique_ptr<FrontDoor> MakeEsclDoor(const EsclClient& client, const fs::path& workFolder) {
    return std::make_unique<EsclDoor>(client, workFolder);
}

}  // namespace n40::conformance
