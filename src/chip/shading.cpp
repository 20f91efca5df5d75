// Shading upload: per-pixel dark offsets and white gains into the chip's shading memory.
#include "chip/chip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "chip/chip_state.h"
#include "chip/registers.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// White level the gain brings each channel to (channel 2 is driven a little higher).
constexpr std::uint32_t kShadingTargets[3] = {56320, 56320, 58880};
constexpr std::size_t kStreamHeaderWords = 4;

enum WorkCopy { kDark0, kDark1, kDark2, kWhite0, kWhite1, kWhite2 };

std::uint16_t GainWord(Chip& chip, std::uint16_t dark, std::uint16_t white, int channel) {
    const std::uint64_t d = white > dark ? static_cast<std::uint64_t>(white - dark) : 1;
    const std::uint64_t gain = static_cast<std::uint64_t>(chip.State().chip.shadingGainUnit) * kShadingTargets[channel] / d;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(gain, 0xFFFF));
}

void ClearWorkCopies(Chip& chip) {
    for (auto& copy : chip.State().shadingWork) copy.fill(0);
}

// Writes the three channel streams from the first `entries` entries of the working copies:
// four 0xFFFF words, then an (offset, gain) word pair per entry.
int UploadStreams(Chip& chip, std::size_t entries) {
    const std::size_t words = kStreamHeaderWords + 2 * entries;
    std::unique_ptr<std::uint8_t[]> stream(new (std::nothrow) std::uint8_t[2 * words]);
    if (!stream) return 0;
    for (int k = 0; k < 3; ++k) {
        const auto& dark = chip.State().shadingWork[kDark0 + k];
        const auto& white = chip.State().shadingWork[kWhite0 + k];
        std::uint8_t* out = stream.get();
        std::memset(out, 0xFF, 2 * kStreamHeaderWords);
        out += 2 * kStreamHeaderWords;
        for (std::size_t j = 0; j < entries; ++j) {
            const std::uint16_t offset = dark[j];
            const std::uint16_t gain = GainWord(chip, dark[j], white[j], k);
            out[0] = static_cast<std::uint8_t>(offset);
            out[1] = static_cast<std::uint8_t>(offset >> 8);
            out[2] = static_cast<std::uint8_t>(gain);
            out[3] = static_cast<std::uint8_t>(gain >> 8);
            out += 4;
        }
        if (!chip.Channel().WriteMemory(chip.State().shadingLayout.channelAddress[k], stream.get(),
                             static_cast<std::uint32_t>(2 * words))) {
            return 0;
        }
    }
    // All three streams are in the shading memory: the access bit goes back to 0.
    return chip.WriteField(kShadingMemoryAccess, 0);
}

}  // namespace

int Chip::UploadShading(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                      const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                      std::uint32_t pixels) {
    if (pixels > kShadingWorkEntries) return 0;
    const std::uint16_t* inputs[6] = {dark0, dark1, dark2, white0, white1, white2};
    if (pixels != 0) {
        for (const std::uint16_t* in : inputs) {
            if (!in) return 0;
        }
    }
    ClearWorkCopies(*this);
    for (int c = 0; c < 6; ++c) {
        if (pixels != 0) std::copy(inputs[c], inputs[c] + pixels, state_.shadingWork[c].begin());
    }
    return UploadStreams(*this, pixels);
}

int Chip::UploadShadingPlanar(const std::uint16_t* dark0, const std::uint16_t* dark1, const std::uint16_t* dark2,
                            const std::uint16_t* white0, const std::uint16_t* white1, const std::uint16_t* white2,
                            std::uint32_t pixels, int /*ignored*/, int layoutType) {
    // Every pixel position becomes three entries.
    if (pixels > kShadingWorkEntries / 3) return 0;
    const std::uint16_t* inputs[6] = {dark0, dark1, dark2, white0, white1, white2};
    // Layout types 1 and 2 carry channel 0 only; the other channels stay zero (offset 0, full gain).
    const bool channelZeroOnly = layoutType == 1 || layoutType == 2;
    auto expanded = [&](int c) { return !channelZeroOnly || c == kDark0 || c == kWhite0; };
    if (pixels != 0) {
        for (int c = 0; c < 6; ++c) {
            if (expanded(c) && !inputs[c]) return 0;
        }
    }
    ClearWorkCopies(*this);
    for (int c = 0; c < 6; ++c) {
        if (!expanded(c) || pixels == 0) continue;
        const std::uint16_t* x = inputs[c];
        auto& work = state_.shadingWork[c];
        for (std::uint32_t b = 0; b < pixels; ++b) {
            work[3 * b] = 0;
            work[3 * b + 1] = x[b];
            work[3 * b + 2] = x[pixels + b];
        }
    }
    return UploadStreams(*this, 3 * static_cast<std::size_t>(pixels));
}

}  // namespace n40
