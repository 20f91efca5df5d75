// Command line of norvex40-scan: the options, their defaults and the strict parser.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "norvex40.h"

namespace n40::scantool {

// Exit codes, as --help documents them.
enum ExitCode {
    kExitOk = 0,
    kExitBadOption = 1,
    kExitUnknownModel = 2,
    kExitNoScanner = 3,
    kExitScanFailed = 4,
    kExitNotWritable = 5,
    kExitInterrupted = 130,  // Ctrl-C or a termination request, as a shell reports a signal
};

// Image types of the page request.
enum class Mode { kColor = 4, kGray = 1, kLineart = 2, kInfrared = 64 };

// The image formats, with scanimage's names; PNM is the format of standard output.
enum class Format { kPnm, kTiff, kPng, kJpeg, kPdf, kBmp };
const char* FormatName(Format format);
// Formats that hold several pages in one file.
bool IsMultiPage(Format format);
// Formats that hold 16 bits per sample (PNG, PNM, TIFF).
bool HoldsSixteenBits(Format format);

// Which sides of a sheet a model scans: the front only, either (--source), or both only.
enum class Sides { kOne, kEither, kBothOnly };

// The image types a model scans, as a set of Mode values (each is one bit).
inline constexpr unsigned kAllModes = 1 | 2 | 4 | 64;
inline constexpr unsigned kNoInfrared = 1 | 2 | 4;

// One entry of the library's model table: the string IO_HasScanner accepts and the resolutions its
// hardware family delivers: every value up to `nativeMax`, and `doubled`, which the family scans at
// half the resolution and enlarges (0: none).
struct ModelInfo {
    const ModelCapabilities* caps;  // the library's record of the model
    const char* name;
    int nativeMax;
    int doubled;
    const char* simulatedFamily;  // the simulator's name for the scanner design
    // The width the scanner sees and calibrates (its shading references), hundredths of an inch.
    int scanWidth;
    // The number of reference passes its calibration runs, and whether the library reports them
    // through the progress callback (the engines with a progress window).
    int calibrationPasses;
    bool calibrationWindow;
    // The family's set-up programs the request's line-art threshold; where it writes fixed threshold
    // registers instead, the tool scans gray and thresholds the image itself.
    bool threshold;
    // The resolution scanned when --resolution is not given.
    int defaultResolution = 300;
    unsigned modes = kAllModes;
    // How its blocks arrive: rows top first (else each block's last row first), colour pixels red,
    // green, blue (else blue, green, red).
    bool rowsTopFirst = false;
    bool rgbPixels = false;
    // It delivers 16 bits per sample (outputMode 2), little-endian.
    bool sixteenBits = false;
    Sides sides = Sides::kOne;
    // The serial number --simulate gives its EEPROM: its calibration file is named from it, and each
    // model's own keeps the simulated models' calibrations apart in the one data folder.
    const char* simulatedSerial = "SIM0001";
    // Its calibration lives in the scanner's flash memory, which --simulate keeps in a file.
    bool flashCalibration = false;
    // It has no forward eject: a scanned sheet goes back out through the entry (IO_FeedBack), and
    // the next one goes in once it has been taken out.
    bool returnsSheet = false;
};

// The model strings in the library's own lookup order.
std::span<const ModelInfo> Models();
// Case-insensitive lookup; null for a string the library does not know.
const ModelInfo* FindModel(std::string_view name);

// The longest window a page takes when -y is not given: the image ends with the sheet, so this is a
// limit only (the longest sheet the feeders take at 300 dpi and below).
inline constexpr int kLongestSheetHundredths = 10400;
inline constexpr int kMinResolution = 50;
// The library's page-start limits on the page size.
inline constexpr int kMaxPixels = 21600;
inline constexpr int kMaxLines = 31200;
// Right edge the library accepts (nine inches).
inline constexpr int kMaxRightHundredths = 900;

struct Options {
    std::string model = "RX410U";
    Mode mode = Mode::kColor;
    int resolution = 300;            // without --resolution: the model's default
    bool resolutionGiven = false;
    // Window in hundredths of an inch.
    int left = 0;
    int top = 0;
    int width = 0;                   // set by the parser: -x, else the model's scan width
    int height = 0;                  // set by the parser: -y, else the longest sheet
    bool heightGiven = false;
    bool widthClipped = false;       // -x reached past the model's scan width and was clipped
    int sheetWidth = 0;              // --sheet-width in hundredths of an inch; 0: not given
    std::string device;              // -d as typed (empty: --model or the default model)
    int deviceIndex = -1;            // -d usbscanN: N; -1: the first scanner found
    bool modelGiven = false;         // --model, or -d with a model name
    std::string output;              // -o; empty or "-": standard output
    std::optional<Format> format;    // --format, else from the output name's extension
    int jpegQuality = 85;
    bool progress = false;
    bool verbose = false;
    bool dontScan = false;
    bool batch = false;
    std::string batchPattern = "out%d.png";
    int batchStart = 1;
    int batchCount = -1;             // -1: every sheet in the feeder
    int batchIncrement = 1;
    bool batchPrompt = false;
    bool crop = false;
    bool rotate180 = false;
    bool mirror = false;
    int threshold = 128;
    int depth = 8;                   // bits per sample: 8, or 16 on a model that delivers them
    bool duplex = false;             // both sides (--source Duplex, the default of a both-sides-only model)
    bool sourceGiven = false;
    bool calibrate = false;
    bool simulate = false;
    std::string simulateSheet;       // empty: the built-in test chart; FRONT|BACK: a two-sided sheet
};

enum class Action { kScan, kHelp, kVersion, kListDevices, kListModels, kAllOptions, kError };

struct ParseResult {
    Action action = Action::kScan;
    Options options;
    std::string error;               // kError: one line, without the program name
    int exitCode = kExitOk;          // kError: kExitBadOption or kExitUnknownModel
};

// Parses argv[1..]. Every value is checked: unknown options, missing or malformed values, values out
// of range and contradictory options give kError with exit code 1; an unknown model gives 2.
ParseResult ParseCommandLine(int argc, const char* const* argv);

// The N of a device name that -L lists ("usbscanN", N 0..127 without leading zeros, any letter
// case); -1 for any other text.
int DeviceIndexOf(std::string_view name);

// The format to write: --format when given, else from the extension of `name` (.pnm .pbm .pgm .ppm,
// .tif .tiff, .png, .jpg .jpeg, .pdf, .bmp; any case).
std::optional<Format> FormatFor(const std::optional<Format>& forced, const std::string& name);
// The output goes to standard output (no -o, or -o -).
bool ToStandardOutput(const Options& o);
// A batch into one multi-page file: a PDF or TIFF name without %d.
bool BatchIntoOneFile(const Options& o);
// The modes of `model` as "Color|Gray|Lineart|Infrared" with `separator` between them.
std::string ModeList(const ModelInfo& model, const char* separator);
// The options of `model` with their ranges, as -A prints them.
std::string AllOptionsText(const ModelInfo& model);

// The file name of sheet `number` of a batch: the pattern's one %d (optionally %0Nd) replaced, %% kept
// as one %. Empty when the pattern is not valid (checked by the parser); a pattern without %d (one
// multi-page file) gives the pattern with %% as %.
std::string BatchFileName(const std::string& pattern, int number);

// Millimetres to hundredths of an inch, rounded to the nearest.
int MillimetresToHundredths(double mm);

std::string UsageText();

}  // namespace n40::scantool
