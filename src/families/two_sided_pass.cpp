// Reading, reduction and writing of two-sided reference passes.
#include "chip/chip.h"
#include "families/two_sided_pass.h"

#include <algorithm>
#include <memory>
#include <new>

#include "chip/data_path.h"
#include "families/two_sided_lines.h"

namespace n40 {

int ReadTwoSidedLines(ScannerParts& parts, std::uint8_t* lineBuffer, int lines, std::size_t pixels, int channels) {
    if (!lineBuffer || lines <= 0 || pixels == 0) return 0;
    const TwoSidedFormat format{pixels, channels == 3 ? 3 : 1, false};
    const std::size_t lineBytes = TwoSidedLineBytes(format);
    const std::size_t delivered = parts.chip.DeliveredLineBytes();
    if (delivered < lineBytes) return -1;
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kPassBlockLines * delivered]);
    if (!block) return -1;
    int done = 0;
    while (done < lines) {
        const int n = std::min(kPassBlockLines, lines - done);
        if (!parts.chip.ReadLines(block.get(), kPassBlockLines * delivered, static_cast<std::uint32_t>(n))) break;
        for (int i = 0; i < n; ++i) {
            JoinSides(block.get() + static_cast<std::size_t>(i) * delivered, format,
                      lineBuffer + static_cast<std::size_t>(done + i) * lineBytes);
        }
        done += n;
    }
    return done;
}

void ReduceTwoSidedPass(const std::uint8_t* lineBuffer, int lines, std::size_t pixels, const PassReduction& reduction,
                        std::uint16_t* scratch, std::uint16_t* result) {
    ReducePass(lineBuffer, lines, static_cast<int>(2 * pixels), reduction, scratch, result);
    // Stored references rely on this: each side's entry i holds the value measured for i - 1.
    for (int c = 0; c < 3; ++c) ShiftSidesUp(result + static_cast<std::size_t>(c) * 2 * pixels, pixels);
}

int WriteTwoSidedReference(ScannerParts& parts, const ReferenceId& id, const std::uint16_t* result, std::size_t pixels, int arrayCount) {
    char name[kMaxPath];
    if (!ReferenceFileName(parts.folder, id, name)) {
        ShowFileError();
        return 0;
    }
    const std::uint16_t* arrays[3] = {result, result + 2 * pixels, result + 4 * pixels};
    return WriteReferenceFile(parts, name, arrays, arrayCount == 1 ? 1 : 3, 2 * pixels);
}

}  // namespace n40
