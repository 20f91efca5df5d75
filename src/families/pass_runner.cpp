// The ASIC-direct reference passes: record, reading in blocks, reduction, reference file.
#include "families/pass_runner.h"
#include "families/scan_hardware.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "chip/chip.h"
#include "chip/chip_state.h"
#include "chip/data_path.h"
#include "chip/registers.h"
#include "engine/calibration_run.h"
#include "engine/data_folder.h"
#include "engine/reduction.h"
#include "engine/scanner_parts.h"
#include "families/scan_params.h"
#include "usb/usb_channel.h"

namespace n40 {

namespace {

// Pixels, lines and line bytes beyond these are not a calibration strip but a broken parameter set.
constexpr int kMaxPassPixels = 65535;
constexpr int kMaxPassLines = 65535;
constexpr std::size_t kMaxDeviceLineBytes = 6 * 65536;
// The limit is 1 GiB for all lines of one pass. A colour pass of 10800 pixels and 960 lines takes
// 10800 x 3 x 960 = 31104000 bytes.
constexpr std::size_t kMaxLineBufferBytes = std::size_t{1} << 30;

// Gives null instead of throwing when memory is short, so each caller has to test the result.
// Without `zero` the elements are left uninitialised and must be written before they are read.
template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count, bool zero) {
    return std::unique_ptr<T[]>(zero ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
}

// The reference points to what the parameter set returns, so it follows the resolution selected
// there at the time of the call.
const TimingSet& TimingFor(CScanParams& params, PassLight light) {
    switch (light) {
        case PassLight::kColour: return params.ColourTiming();
        case PassLight::kInfrared: return params.InfraredTiming();
        case PassLight::kGray: break;
    }
    return params.GrayTiming();
}

ReferenceMode ModeFor(PassLight light) {
    switch (light) {
        case PassLight::kColour: return ReferenceMode::kColour;
        case PassLight::kInfrared: return ReferenceMode::kInfrared;
        case PassLight::kGray: break;
    }
    return ReferenceMode::kGray;
}

}  // namespace

namespace {

// Outside a calibration there is nothing to watch and the answer is 1. Within one, a scanner
// without a hardware object counts as having no paper at the sensor.
int SheetAtSensor(ScannerParts& parts, const std::string& when) {
    if (!parts.calibration) return 1;
    return CalibrationSheetAt(parts, parts.hardware ? parts.hardware->IsPaperOn() : 0, when);
}

}  // namespace

int CalibrationSheetSeen(ScannerParts& parts, const ReferenceId& pass) {
    return SheetAtSensor(parts, "after the " + PassName(pass));
}

int CalibrationSheetDrawnIn(ScannerParts& parts) { return SheetAtSensor(parts, "after the feed-in"); }

bool DeviceHandleOpen(ScannerParts& parts) { return parts.chip.Channel().Device() != platform::kInvalidDevice; }

// Returns the number of lines stored, which is less than `lines` when a read fails part way, so
// the caller has to compare the two. Missing arguments give 0; an unusable device line length or a
// failed allocation gives -1.
int ReadPassLines(std::uint8_t* lineBuffer, int lines, std::size_t lineBytes, std::size_t deviceLineBytes,
                  LineReader read) {
    if (!lineBuffer || !read || lines <= 0) return 0;
    if (deviceLineBytes == 0 || deviceLineBytes > kMaxDeviceLineBytes) return -1;
    auto block = Allocate<std::uint8_t>(kPassBlockLines * deviceLineBytes, false);
    if (!block) return -1;
    // A longer device line is cut to the row of the buffer. A shorter one leaves the rest of the
    // row as it was, which is why RunAsicPass hands in a zeroed buffer.
    const std::size_t copy = std::min(lineBytes, deviceLineBytes);
    int done = 0;
    while (done < lines) {
        const int n = std::min(kPassBlockLines, lines - done);
        if (!read(block.get(), kPassBlockLines * deviceLineBytes, static_cast<std::uint32_t>(n))) break;
        for (int i = 0; i < n; ++i) {
            std::memcpy(lineBuffer + static_cast<std::size_t>(done + i) * lineBytes,
                        block.get() + static_cast<std::size_t>(i) * deviceLineBytes, copy);
        }
        done += n;
    }
    return done;
}

// Turns raw 8-bit lines into three arrays of `pixels` values laid one after another in `result`.
// `scratch` needs pixels x channels entries and `result` 3 x pixels.
void ReducePass(const std::uint8_t* lineBuffer, int rawLines, int pixels, const PassReduction& r,
                std::uint16_t* scratch, std::uint16_t* result) {
    if (!lineBuffer || !scratch || !result || pixels <= 0) return;
    const int channels = r.channels == 3 ? 3 : 1;
    const int columns = pixels * channels;
    const std::size_t stride = static_cast<std::size_t>(columns);
    // With 240 raw lines and a skip of 60, 180 lines are used. A skip beyond the raw lines leaves
    // none, never a negative count.
    const int skip = std::clamp(r.skip, 0, std::max(rawLines, 0));
    const int used = std::max(rawLines - skip, 0);
    const std::uint8_t* first = lineBuffer + static_cast<std::size_t>(skip) * stride;

    // The head is counted in samples, not pixels: in a colour line, 286 samples are 95 whole
    // pixels and one sample of the next.
    int head = std::clamp(r.headBytes, 0, columns);
    std::unique_ptr<std::uint8_t[]> headLines;
    if (head > 0 && used > 0) {
        // The plain order would give other references, so a failed allocation throws up to the
        // entry point: the pass fails.
        headLines.reset(new std::uint8_t[static_cast<std::size_t>(used) * head]);
    }
    if (head > 0 && used > 0) {
        // The head of each used line comes from the first raw lines in rotation.
        const int rotation = std::min(kPassBlockLines, rawLines);
        for (int i = 0; i < used; ++i) {
            std::memcpy(headLines.get() + static_cast<std::size_t>(i) * head,
                        lineBuffer + static_cast<std::size_t>(i % rotation) * stride, static_cast<std::size_t>(head));
        }
        // The head copies are packed, so their stride is `head`, while the rest still steps by
        // whole lines. Both calls fill adjoining parts of `scratch`, which ends up in plain column
        // order.
        ReduceColumns(headLines.get(), static_cast<std::size_t>(head), used, head, r.share, r.lowDropIsW, scratch);
        ReduceColumns(first + head, stride, used, columns - head, r.share, r.lowDropIsW, scratch + head);
    } else {
        ReduceColumns(first, stride, used, columns, r.share, r.lowDropIsW, scratch);
    }

    const std::size_t n = static_cast<std::size_t>(pixels);
    for (std::size_t x = 0; x < n; ++x) {
        // Colour samples lie pixel by pixel and are split by channel: with 2700 pixels, channel 1
        // of pixel 2 moves from scratch[7] to result[2702]. A single channel is repeated in all
        // three arrays.
        for (int c = 0; c < 3; ++c) {
            result[static_cast<std::size_t>(c) * n + x] = channels == 3 ? scratch[x * 3 + c] : scratch[x];
        }
    }
    AddDarkBias(result, 3 * n, r.darkBias);
}

ScanSetupRecord MakePassRecord(CScanParams& params, PassLight light, std::uint8_t channel, bool averageBelow301) {
    ScanSetupRecord record;
    std::memset(&record, 0, sizeof record);
    const int resolution = params.GetResolution();
    const TimingSet& timing = TimingFor(params, light);
    record.startPixel = 0;
    record.startLine = 0;
    record.pixels = params.GetShadingPixels();
    record.lines = params.GetCalibrationLines();
    record.xResolution = static_cast<std::uint16_t>(resolution);
    record.yResolution = static_cast<std::uint16_t>(resolution);
    record.colorMode = light == PassLight::kColour ? 0 : 1;
    record.channel = channel;
    record.bitsPerSample = 8;
    record.lineTime = timing.lineTime;
    for (int c = 0; c < 3; ++c) record.channelExposure[c] = timing.exposure[c];
    // Averaging of 2 needs both the style's flag and a resolution of 300 or less; 600 and 1200 dpi
    // get 1.
    record.averaging = (averageBelow301 && resolution < 301) ? 2 : 1;
    return record;
}

// Gray values serve as the default and are replaced for the other two lights. Returns 1 only when
// both gains and offsets were taken; after failed gains the offsets are not sent.
int SetPassFrontEnd(ScannerParts& parts, CScanParams& params, PassLight light) {
    const FrontEndTriple* gains = &params.GrayGains();
    const FrontEndTriple* offsets = &params.GrayOffsets();
    if (light == PassLight::kColour) {
        gains = &params.ColourGains();
        offsets = &params.ColourOffsets();
    } else if (light == PassLight::kInfrared) {
        gains = &params.InfraredGains();
        offsets = &params.InfraredOffsets();
    }
    if (!parts.chip.SetFrontEndGain((*gains)[0], (*gains)[1], (*gains)[2])) return 0;
    return parts.chip.SetFrontEndOffset((*offsets)[0], (*offsets)[1], (*offsets)[2]) ? 1 : 0;
}

// Runs one reference pass for the resolution already selected in the parameter set and returns 1
// once its file is written. After a successful StartScan, style.end is called before the outcome
// is judged, so a short read ends the scan as well.
int RunAsicPass(ScannerParts& parts, const AsicPassStyle& style, PassLight light, ReferenceKind kind, PassProgram program) {
    CScanParams* params = parts.params;
    if (!params || !program || !style.end) return 0;
    const int pixels = params->GetShadingPixels();
    const int lines = params->GetCalibrationLines();
    const int resolution = params->GetResolution();
    if (pixels <= 0 || pixels > kMaxPassPixels || lines <= 0 || lines > kMaxPassLines) return 0;

    PassReduction reduction;
    reduction.share = style.share;
    reduction.lowDropIsW = style.lowDropIsW;
    reduction.channels = light == PassLight::kColour ? 3 : 1;
    reduction.skip = std::max(params->GetStartLine(), 0);
    const bool lineOrderHead = style.colourWhiteLineOrder && light == PassLight::kColour && kind == ReferenceKind::kWhite;
    // At 300 dpi with a start pixel of 256 the head is 286 samples. Other resolutions, lights and
    // dark passes get 0, which makes ReducePass take all columns in plain order.
    reduction.headBytes = (lineOrderHead && resolution == 300) ? std::max(params->GetStartPixel() + 30, 0) : 0;
    const std::size_t lineBytes = static_cast<std::size_t>(pixels) * static_cast<std::size_t>(reduction.channels);
    const std::size_t n = static_cast<std::size_t>(pixels);
    // Dividing the limit avoids forming a product that could overflow; `lines` is known to be
    // above zero here.
    if (lineBytes > kMaxLineBufferBytes / static_cast<std::size_t>(lines)) return 0;

    // Everything the pass holds is had before the chip is touched, and freed when the pass ends.
    auto lineBuffer = Allocate<std::uint8_t>(lineBytes * static_cast<std::size_t>(lines), true);
    // One reduced value per column is kept, and with 8-bit samples the columns of a line equal its
    // bytes.
    auto scratch = Allocate<std::uint16_t>(lineBytes, false);
    auto result = Allocate<std::uint16_t>(3 * n, false);
    if (!lineBuffer || !scratch || !result) return 0;

    const ReferenceId id{kind, ModeFor(light), ReferenceSides::kOne, false, params->GetResolutionCode()};
    const ScanSetupRecord record = MakePassRecord(*params, light, style.channel, style.averageBelow301);
    if (!program(parts, record, resolution)) {
        return CalibrationFailed(parts, "the scanner did not take the set-up of the " + PassName(id));
    }
    DrivePin(parts.chip, style.scanStart, 0);
    if (!parts.chip.StartScan()) return CalibrationFailed(parts, "the scanner did not start the " + PassName(id));

    // The device line length is taken from the chip's state after the set-up and start, as it may
    // differ from `lineBytes`.
    const int read = ReadPassLines(lineBuffer.get(), lines, lineBytes, parts.chip.State().scan.bytesPerLine, ChipLines(parts.chip));
    // The scan drew the sheet past the paper sensor; it must still be there when the lines are in.
    const int sheet = read == lines ? CalibrationSheetSeen(parts, id) : 1;
    style.end(parts);
    // References measured on lines that never arrived would shade every later scan wrongly.
    if (read != lines) return CalibrationFailed(parts, LinesMissing(id, read, lines));
    if (!sheet) return 0;

    ReducePass(lineBuffer.get(), lines, pixels, reduction, scratch.get(), result.get());
    // Only `result` is needed from here on, so the large line buffer is released before the checks
    // and the file writing.
    lineBuffer.reset();
    scratch.reset();

    const std::uint16_t* arrays[3] = {result.get(), result.get() + n, result.get() + 2 * n};
    // The check comes before any file is written, so references that fail it never reach the
    // reference file.
    if (!CheckCalibrationReferences(parts, id, arrays, 3, n, 0)) return 0;
    char name[kMaxPath];
    if (!ReferenceFileName(parts.folder, id, name)) {
        ShowFileError();  // a name that does not fit cannot be created
        return CalibrationFailed(parts, "the data folder's name is too long for the reference files");
    }
    return WriteReferenceFile(parts, name, arrays, 3, n) ? 1 : CalibrationFailed(parts, ReferenceNotWritten(id));
}

}  // namespace n40
