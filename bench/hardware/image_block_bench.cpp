// Speed of the RX410 block conversion against a plain memory copy that moves the same bytes the same
// way, interleaved in the same run.
//
// A 600-dpi colour block of an A4-wide page is read at 300 dpi; the conversion reverses its rows,
// exchanges the outer samples of every pixel and doubles it in both directions. Its baseline reads the
// same source rows in the same order and writes the same output bytes with memcpy: each source row
// twice side by side, then that output row once more below it. The ratio is conversion time /
// baseline time; the target is at most 3.33 (at least 0.30 of the baseline's speed).
#include "families/image_block.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr int kReadPixels = 2480;  // 8.27 inches at 300 dpi: the 600-dpi request of 4960 pixels, halved

void RunAgainstBaseline(benchmark::State& state, const std::string& name, int imageType, bool doubled, int outRows) {
    const std::size_t readLines = static_cast<std::size_t>(doubled ? outRows / 2 : outRows);
    const std::size_t rowBytes = n40::BlockRowBytes(imageType, kReadPixels);
    const std::size_t outRow = rowBytes * (doubled ? 2 : 1);
    const std::size_t outBytes = readLines * rowBytes * (doubled ? 4 : 1);
    std::vector<std::uint8_t> read(readLines * rowBytes);
    std::mt19937 rng(7);
    for (auto& b : read) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> out(outBytes);
    n40bench::Interleave(
        state, name,
        [&] { n40::ConvertImageBlock(read.data(), rowBytes, readLines, rowBytes, imageType, doubled, out.data()); },
        {{"copies",
          [&] {
              std::uint8_t* dst = out.data();
              for (std::size_t i = 0; i < readLines; ++i) {
                  const std::uint8_t* src = read.data() + (readLines - 1 - i) * rowBytes;
                  std::memcpy(dst, src, rowBytes);
                  dst += rowBytes;
                  if (!doubled) continue;
                  std::memcpy(dst, src, rowBytes);
                  dst += rowBytes;
                  std::memcpy(dst, dst - outRow, outRow);
                  dst += outRow;
              }
          },
          1 / 0.30}});
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outBytes));
}

void Register(const char* name, int imageType, bool doubled, int outRows) {
    const std::string full = std::string(name) + "/" + std::to_string(outRows) + "rows";
    n40bench::Register(full, [=](benchmark::State& s) { RunAgainstBaseline(s, full, imageType, doubled, outRows); })
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // The target case, in blocks of the sizes hosts ask for, then the other conversions for reference.
    for (int rows : {64, 256}) Register("RX410Block/colour600", n40::kImageColour, true, rows);
    Register("RX410Block/colour300", n40::kImageColour, false, 256);
    Register("RX410Block/gray600", n40::kImageGray, true, 256);
    Register("RX410Block/lineart600", n40::kImageLineArt, true, 256);
    return n40bench::RunAndSummarise(argc, argv, "conversion time in copies of the same bytes:");
}
