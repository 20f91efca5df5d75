// The hot paths that OpenCV also has, against OpenCV in the same run: the colour line conversion
// (channel planes to pixels, in place) against cv::merge into a line of scratch and a copy back, and
// the in-place 180-degree turn and left-right mirror of an A4 colour page against cv::flip in place.
// Each is timed interleaved with its peer and with a plain in-place pass over the same bytes; the
// page-sized transforms also with the page out of the cache, as a page from the bus is.
//
// Built only where OpenCV is installed (libopencv-dev); nothing else in the build needs it.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chip/data_path.h"
#include "imaging/image_transforms.h"

namespace {

// ---- Planes to pixels -----------------------------------------------------------------------------

constexpr std::uint32_t kLines = 64;
constexpr std::uint32_t kPixels = 5100;  // 8.5 inches at 600 dpi

void ConvertPlanes(benchmark::State& state, bool sample16, n40::InterleavePath path, const std::string& name) {
    const std::uint32_t sampleBytes = sample16 ? 2 : 1;
    const std::uint32_t bytesPerLine = kPixels * 3 * sampleBytes;
    // The same buffers for every variant: how a plane, its output and the scratch lie to each other in
    // memory changes both sides' speed (loads that seem to depend on earlier stores 4 KB apart).
    static std::vector<std::uint8_t> data(static_cast<std::size_t>(kPixels) * 6 * kLines);
    static std::vector<std::uint8_t> scratch(static_cast<std::size_t>(kPixels) * 6);
    std::mt19937 random(3);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const int type = sample16 ? CV_16UC1 : CV_8UC1;
    cv::Mat merged(1, static_cast<int>(kPixels), sample16 ? CV_16UC3 : CV_8UC3, scratch.data());
    const auto merge = [&] {
        for (std::uint32_t l = 0; l < kLines; ++l) {
            std::uint8_t* line = data.data() + static_cast<std::size_t>(l) * bytesPerLine;
            const std::size_t plane = static_cast<std::size_t>(kPixels) * sampleBytes;
            const cv::Mat planes[3] = {cv::Mat(1, static_cast<int>(kPixels), type, line),
                                       cv::Mat(1, static_cast<int>(kPixels), type, line + plane),
                                       cv::Mat(1, static_cast<int>(kPixels), type, line + 2 * plane)};
            cv::merge(planes, 3, merged);
            std::memcpy(line, scratch.data(), bytesPerLine);
        }
    };
    n40bench::Interleave(
        state, name, [&] { n40::ConvertPlanesToPixels(data.data(), kLines, bytesPerLine, sample16, scratch.data(), path); },
        {{"cv::merge + copies back", merge, 1.0},
         {"in-place passes", [&] { n40bench::InPlacePass(data.data(), std::size_t{bytesPerLine} * kLines); }, 0}});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerLine * kLines));
}

// ---- Rotation and mirror --------------------------------------------------------------------------

constexpr int kA4Width = 2480;   // 8.27 inches at 300 dpi
constexpr int kA4Height = 3508;  // 11.69 inches

void Flip(benchmark::State& state, bool rotate, bool cold, const std::string& name) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kA4Width) * kA4Height * 3);
    std::mt19937 random(4);
    for (auto& b : page) b = static_cast<std::uint8_t>(random());
    cv::Mat mat(kA4Height, kA4Width, CV_8UC3, page.data());
    const std::function<void()> evict = [&] { n40bench::EvictFromCaches(page.data(), page.size()); };
    n40bench::Interleave(
        state, name,
        [&] {
            if (rotate)
                n40::RotateImage180(page.data(), kA4Width, kA4Height, 24);
            else
                n40::MirrorColumns(page.data(), kA4Width, kA4Height, 24);
        },
        // Ahead of cv::flip by at least 1.5 times: at most 1 / 1.5 of its time.
        {{"cv::flip in place", [&] { cv::flip(mat, mat, rotate ? -1 : 1); }, 1 / 1.5},
         {"in-place passes", [&] { n40bench::InPlacePass(page.data(), page.size()); }, 0}},
        cold ? evict : nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    using n40::InterleavePath;
    for (bool sample16 : {false, true}) {
        const std::string depth = sample16 ? "16-bit" : "8-bit";
        for (auto [path, label] : {std::pair{InterleavePath::kAuto, ""}, std::pair{InterleavePath::kSsse3, "/ssse3"}}) {
            const std::string name = "ConvertPlanes/" + depth + label;
            n40bench::Register(name, [=](benchmark::State& s) { ConvertPlanes(s, sample16, path, name); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (bool rotate : {true, false}) {
        for (bool cold : {false, true}) {
            const std::string name = std::string(rotate ? "RotateImage180" : "MirrorColumns") + "/colour" + (cold ? "/cold" : "");
            n40bench::Register(name, [=](benchmark::State& s) { Flip(s, rotate, cold, name); })->Unit(benchmark::kMillisecond);
        }
    }
    return n40bench::RunAndSummarise(
        argc, argv,
        "time against OpenCV and against plain passes over the same bytes (goals: the conversion no slower than "
        "cv::merge + copy back, the transforms at least 1.5x ahead of cv::flip):");
}
