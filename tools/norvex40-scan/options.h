// Command line of norvex40-scan: the options, their defaults and the strict parser.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace n40::scantool {

// Exit codes, as --help documents them.
enum ExitCode {
    kExitOk = 0,
    kExitBadOption = 1,
    kExitUnknownModel = 2,
    kExitNoScanner = 3,
    kExitScanFailed = 4,
    kExitNotWritable = 5,
};

// Image types of the page request.
enum class Mode { kColor = 4, kGray = 1, kLineart = 2, kInfrared = 64 };

enum class Format { kPng, kBmp };

// One entry of the library's model table: the string IO_HasScanner accepts and the resolutions its
// hardware family delivers: every value up to `nativeMax`, and `doubled`, which the family scans at
// half the resolution and enlarges (0: none).
struct ModelInfo {
    const char* name;
    int nativeMax;
    int doubled;
    const char* simulatedFamily;  // the simulator's name for the scanner design
};

// The model strings in the library's own lookup order.
std::span<const ModelInfo> Models();
// Case-insensitive lookup; null for a string the library does not know.
const ModelInfo* FindModel(std::string_view name);

// The defaults: the whole 8.5 x 11.69 inch window, in hundredths of an inch.
inline constexpr int kDefaultWidthHundredths = 850;
inline constexpr int kDefaultHeightHundredths = 1169;
inline constexpr int kMinResolution = 50;
// The library's page-start limits on the page size.
inline constexpr int kMaxPixels = 21600;
inline constexpr int kMaxLines = 31200;
// Right edge the library accepts (nine inches).
inline constexpr int kMaxRightHundredths = 900;

struct Options {
    std::string model = "RX410U";
    Mode mode = Mode::kColor;
    int resolution = 300;
    // Window in hundredths of an inch.
    int left = 0;
    int top = 0;
    int width = kDefaultWidthHundredths;
    int height = kDefaultHeightHundredths;
    std::string output;              // -o
    std::optional<Format> format;    // --format, else from the output name's extension
    bool progress = false;
    bool batch = false;
    std::string batchPattern = "out%d.png";
    bool crop = false;
    bool rotate180 = false;
    bool mirror = false;
    int threshold = 128;
    bool calibrate = false;
    bool simulate = false;
    std::string simulateSheet;       // empty: the built-in test chart
};

enum class Action { kScan, kHelp, kVersion, kListModels, kError };

struct ParseResult {
    Action action = Action::kScan;
    Options options;
    std::string error;               // kError: one line, without the program name
    int exitCode = kExitOk;          // kError: kExitBadOption or kExitUnknownModel
};

// Parses argv[1..]. Every value is checked: unknown options, missing or malformed values, values out
// of range and contradictory options give kError with exit code 1; an unknown model gives 2.
ParseResult ParseCommandLine(int argc, const char* const* argv);

// The format to write: --format when given, else from the extension of `name` (.png or .bmp, any case).
std::optional<Format> FormatFor(const std::optional<Format>& forced, const std::string& name);

// The file name of sheet `number` of a batch: the pattern's one %d (optionally %0Nd) replaced, %% kept
// as one %. Empty when the pattern is not valid (checked by the parser).
std::string BatchFileName(const std::string& pattern, int number);

// Millimetres to hundredths of an inch, rounded to the nearest.
int MillimetresToHundredths(double mm);

std::string UsageText();

}  // namespace n40::scantool
