// Command line of norvex40-scan: strict parsing of the options and the checks between them.
#include "options.h"

#include <array>
#include <cctype>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "norvex40.h"
#include "usage_text.h"

namespace n40::scantool {
namespace {

// The library's model table, read once through its capability export, in its lookup order.
struct LoadedModels {
    // ModelInfo::caps points at the elements of this vector, so it must not be resized once models
    // has been filled.
    std::vector<ModelCapabilities> caps;
    std::vector<ModelInfo> models;
};

// A value that is neither of the two named constants counts as a one-sided scanner.
Sides SidesOf(int sides) {
    return sides == N40_SIDES_EITHER ? Sides::kEither : sides == N40_SIDES_BOTH_ONLY ? Sides::kBothOnly : Sides::kOne;
}

// The table is built on the first call and kept until the program ends, so pointers and spans into
// it stay valid for callers. Initialisation of a local static is thread-safe in C++. Moving the
// two vectors out of the lambda keeps their elements where they are, so the caps pointers survive
// the return.
const LoadedModels& Loaded() {
    static const LoadedModels loaded = [] {
        LoadedModels l;
        const int count = IO_ModelCount();
        // A negative count gives an empty table. Without the max, the cast to size_t would turn -1
        // into a huge size.
        l.caps.resize(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) IO_ModelCapabilities(i, &l.caps[static_cast<std::size_t>(i)], sizeof l.caps[0]);
        // The loop variable has to be a reference: its address is stored in m.caps, and a copy
        // would be gone after the iteration.
        for (const ModelCapabilities& c : l.caps) {
            ModelInfo m;
            m.caps = &c;
            m.name = c.name;
            m.nativeMax = c.maxNativeResolution;
            m.doubled = c.doubledResolution;
            m.simulatedFamily = c.simulatorName;
            m.scanWidth = c.scanWidth;
            m.calibrationPasses = c.calibrationPasses;
            m.calibrationWindow = (c.flags & N40_MODEL_CALIBRATION_WINDOW) != 0;
            m.threshold = (c.flags & N40_MODEL_PROGRAMS_THRESHOLD) != 0;
            m.defaultResolution = c.defaultResolution;
            m.modes = c.imageTypes;
            m.rowsTopFirst = (c.flags & N40_MODEL_ROWS_TOP_FIRST) != 0;
            m.rgbPixels = (c.flags & N40_MODEL_RGB_PIXELS) != 0;
            m.sixteenBits = (c.flags & N40_MODEL_SIXTEEN_BITS) != 0;
            m.sides = SidesOf(c.sides);
            m.simulatedSerial = c.simulatedSerial;
            m.flashCalibration = (c.flags & N40_MODEL_FLASH_CALIBRATION) != 0;
            m.returnsSheet = (c.flags & N40_MODEL_RETURNS_SHEET) != 0;
            l.models.push_back(m);
        }
        return l;
    }();
    return loaded;
}

// One table serves both directions: --mode looks up a mode by its name, ModeWord() and ModeList()
// look up names by mode.
struct ModeName {
    const char* name;
    Mode mode;
};
// The order here is the order in which ModeList() names a model's modes. The Mode values are also
// used as bits, tested against ModelInfo::modes.
constexpr ModeName kModeNames[] = {
    {"Color", Mode::kColor}, {"Gray", Mode::kGray}, {"Lineart", Mode::kLineart}, {"Infrared", Mode::kInfrared}};

constexpr double kMillimetresPerInch = 25.4;

// Letters are compared in lower case. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which a plain char can hold.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The whole text has to be the number: "12x" stops before the end and fails, as do leading blanks
// and values that do not fit an int. from_chars takes a minus sign but no plus sign, so a leading
// plus is removed first. After a failure *out may already hold the digits read, so callers must
// not use it.
bool ParseInt(std::string_view text, int* out) {
    if (text.empty()) return false;
    if (text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// from_chars reads a decimal point whatever the locale is. It also accepts "inf" and "nan", which
// the isfinite test turns away before they can reach the window arithmetic.
bool ParseMillimetres(std::string_view text, double* out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out);
}

// Walks argv; an option's value is either attached (--name=VALUE, -xVALUE) or the next argument.
class ArgumentReader {
public:
    // Only the pointers are kept, and names and values are views into the argument strings, so
    // argv must outlive the reader and the views taken from it.
    ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument and splits it. The increment comes first, which skips argv[0],
    // the program's name. The attached value and the '=' mark are reset on each call, otherwise a
    // value of the previous option would seem to belong to this one.
    bool Next() {
        if (++index_ >= argc_) return false;
        const std::string_view arg = argv_[index_] ? argv_[index_] : "";
        attached_.reset();
        shortWithEquals_ = false;
        if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            // Only the first '=' splits: "--batch=a=b" gives the name "--batch" and the value
            // "a=b". Without an '=', find returns npos and substr takes the whole argument.
            name_ = arg.substr(0, eq);
            if (eq != std::string_view::npos) attached_ = arg.substr(eq + 1);
        } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
            // "-x50" becomes the name "-x" with the value "50". Short flags can therefore not be
            // bundled: "-vp" is -v with the value "p", which the flag handling refuses.
            name_ = arg.substr(0, 2);
            attached_ = arg.substr(2);
            shortWithEquals_ = arg[2] == '=';
        } else {
            name_ = arg;
        }
        return true;
    }
    std::string_view Name() const { return name_; }
    bool HasAttached() const { return attached_.has_value(); }
    // A short option written as -x=50, which getopt would read as the value "=50".
    bool ShortWithEquals() const { return shortWithEquals_; }
    // The value of an option that needs one; false when none follows.
    bool Value(std::string_view* out) {
        // An attached value may be empty, as in "--model=". That still counts as a value here;
        // callers that need text test for it themselves.
        if (attached_) {
            *out = *attached_;
            return true;
        }
        // The next argument is taken even when it starts with a dash, so "-l -5" reaches the range
        // check with -5 and gets its message rather than a complaint about an unknown option -5.
        if (index_ + 1 >= argc_ || !argv_[index_ + 1]) return false;
        *out = argv_[++index_];
        // Advancing the index consumes the value, so that Next() does not read it again as an
        // option.
        return true;
    }
    // The value of an option whose value may be left out: attached, or a following argument that is
    // not an option.
    std::optional<std::string_view> OptionalValue() {
        if (attached_) return attached_;
        // In "--batch -p" the -p stays an option, so a value that starts with a dash has to be
        // attached with '='. An empty argument is not taken either; Next() then returns it as an
        // argument of its own.
        if (index_ + 1 < argc_ && argv_[index_ + 1] && argv_[index_ + 1][0] != '-' && argv_[index_ + 1][0] != 0) {
            return std::string_view(argv_[++index_]);
        }
        return std::nullopt;
    }

private:
    int argc_;
    const char* const* argv_;
    // Index of the argument read last. Both Next() and the two value methods move it.
    int index_ = 0;
    std::string_view name_;
    // Unset means no value was attached, which differs from an attached empty value.
    std::optional<std::string_view> attached_;
    bool shortWithEquals_ = false;
};

// Messages quote what the user typed; control characters in it are shown as \xHH, so that the
// message stays one line and no terminal control sequence reaches stderr.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes above 0x7F would be negative and pass for control
        // characters. As unsigned values they are copied unchanged, which keeps UTF-8 names
        // readable.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            // The high four bits give the first digit, the low four the second: a line feed, 0x0A,
            // becomes \x0A.
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// The errors of parsing and validation are built here, so callers can put typed text into a
// message as it is. The result is a new one: options parsed so far are not carried along.
ParseResult Error(const std::string& message, int code = kExitBadOption) {
    ParseResult result;
    result.action = Action::kError;
    result.error = Printable(message);
    result.exitCode = code;
    return result;
}

// Checks a batch pattern: exactly one %d (with an optional 0 flag and width up to 2 digits); any
// other % only as %%.
bool ValidBatchPattern(const std::string& pattern) {
    // Counts the %d conversions. BatchFileName() hands the conversion to snprintf with one int, so
    // another conversion, such as %s, must not get past this check.
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            // The loop's own increment then steps over the second percent sign. "%%d" is thus a
            // literal percent sign and a letter d, and counts as no conversion.
            i = j;
            continue;
        }
        std::size_t digits = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            ++j;
            ++digits;
        }
        // "scan%03d.png" passes with the two digits 03; "%123d" has three and fails, as does a
        // pattern that ends before its d.
        if (digits > 2 || j >= pattern.size() || pattern[j] != 'd') return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// The values wait here in millimetres until all arguments are read, because their limits depend on
// the model, which may be named after them. Unset means not given, which is not the same as 0.
struct Geometry {
    std::optional<double> left, top, width, height, sheetWidth;  // millimetres
};

// A millimetre value in hundredths of an inch, at least `minimum` and within the page request's range.
// Empty on success, else the error.
std::string GeometryValue(const char* option, const char* what, const std::optional<double>& mm, int fallback,
                          int minimum, int* out) {
    *out = fallback;
    // Without a value the fallback stands, and it is not checked against the minimum.
    if (!mm) return {};
    const std::string prefix = std::string(option) + ": the " + what;
    if (*mm < 0) return prefix + " must be 0 mm or more";
    // The limit is 32767 hundredths of an inch, about 8322.8 mm. It is tested before the
    // conversion, so the rounded number fits an int.
    if (*mm > 32767 * kMillimetresPerInch / 100) return prefix + " is beyond the scanner's reach";
    *out = MillimetresToHundredths(*mm);
    // A length can round down to nothing: 0.1 mm is 0.39 hundredths, becomes 0 and is refused
    // where the minimum is 1.
    if (*out < minimum) return prefix + " must be at least 0.3 mm";
    return {};
}

// For messages: 850 hundredths of an inch give "215.9 mm".
std::string FormatMillimetres(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", hundredths * kMillimetresPerInch / 100);
    return text;
}

// True for any percent sign that is not doubled, even one that starts no valid conversion.
// ValidBatchPattern() judges whether it is valid; this only separates numbered files from one
// file.
bool HasConversion(const std::string& pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

// A pattern without any conversion, only %% (the name of one multi-page file).
bool ValidSingleName(const std::string& pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 >= pattern.size() || pattern[i + 1] != '%') return false;
        ++i;
    }
    return true;
}

// The resolutions of the model: "50 to 300, or 600" (with the given words), or "600" alone.
std::string ResolutionRange(const ModelInfo& model, const char* to, const char* orAlso) {
    std::string range;
    // A native maximum below the minimum leaves this part out, and only the doubled resolution is
    // listed. A doubled value of 0 means the model has none.
    if (model.nativeMax >= kMinResolution) range = std::to_string(kMinResolution) + to + std::to_string(model.nativeMax);
    if (model.doubled) range += (range.empty() ? "" : orAlso) + std::to_string(model.doubled);
    return range;
}

const char* ModeWord(Mode mode) {
    for (const ModeName& m : kModeNames) {
        if (m.mode == mode) return m.name;
    }
    return "?";
}

// Why the chosen depth cannot be written in `format`; empty when it can.
std::string DepthProblem(const Options& o, Format format) {
    // The three formats named below are the ones HoldsSixteenBits() refuses, so a new 8-bit format
    // needs its own name here or it would be reported as BMP.
    if (o.depth != 16 || HoldsSixteenBits(format)) return {};
    return std::string("--depth 16: ") + (format == Format::kJpeg ? "JPEG" : format == Format::kPdf ? "PDF" : "BMP") +
           " holds 8 bits per sample only; write PNG, PNM or TIFF";
}

// The checks that need all options: window, resolution, output names, model.
ParseResult Validate(ParseResult parsed, const Geometry& geometry) {
    // Defaults that depend on the model are written through this reference into the result that is
    // returned. The order of the checks matters: the model comes first, the width needs the left
    // edge, and the line and pixel counts need the final resolution.
    Options& o = parsed.options;
    const ModelInfo* model = FindModel(o.model);
    if (!model) return Error("unknown model \"" + o.model + "\" (-L lists the models)", kExitUnknownModel);
    const int scanWidth = model->scanWidth;
    int width = 0;
    // The four conversions run before the loop body, in the order written, so the first faulty
    // option in that order is reported. The width goes to a local variable because its default
    // depends on the left edge and the model.
    for (const std::string& problem :
         {GeometryValue("-l", "left edge", geometry.left, 0, 0, &o.left),
          GeometryValue("-t", "top edge", geometry.top, 0, 0, &o.top),
          GeometryValue("-x", "width", geometry.width, 0, 1, &width),
          GeometryValue("-y", "height", geometry.height, 0, 1, &o.height)}) {
        if (!problem.empty()) return Error(problem);
    }
    // An edge exactly at the scan width is refused too, since it would leave a window of width 0.
    if (o.left >= scanWidth) {
        return Error("-l: the left edge " + FormatMillimetres(o.left) + " lies past the " + model->name +
                     "'s scan width of " + FormatMillimetres(scanWidth));
    }
    if (o.top >= kLongestSheetHundredths) {
        return Error("-t: the top edge " + FormatMillimetres(o.top) + " lies past the longest sheet the " + model->name +
                     " takes (0 to " + FormatMillimetres(kLongestSheetHundredths) + ")");
    }
    if (geometry.sheetWidth) {
        const std::string problem = GeometryValue("--sheet-width", "sheet width", geometry.sheetWidth, 0, 1, &o.sheetWidth);
        if (!problem.empty()) return Error(problem);
        if (o.sheetWidth > kMaxRightHundredths) {
            return Error("--sheet-width: " + FormatMillimetres(o.sheetWidth) + " is wider than any sheet the scanners take (" +
                         FormatMillimetres(kMaxRightHundredths) + ")");
        }
    }
    // The default window is the model's own width; a wider one is clipped to it.
    o.width = geometry.width ? width : scanWidth - o.left;
    // With a scan width of 850, a left edge of 100 and a width of 800, the right edge would be
    // 900, so the width becomes 750 and widthClipped records the change.
    if (o.left + o.width > scanWidth) {
        o.width = scanWidth - o.left;
        o.widthClipped = true;
    }
    o.heightGiven = geometry.height.has_value();

    if (!o.resolutionGiven) o.resolution = model->defaultResolution;
    // Two ways to be valid: within the native range, or equal to the single doubled value. Values
    // between the two are refused. The test also covers the model's default and has to precede the
    // division by the resolution below.
    const bool available = (o.resolution >= kMinResolution && o.resolution <= model->nativeMax) ||
                           (model->doubled != 0 && o.resolution == model->doubled);
    if (!available) {
        return Error("--resolution " + std::to_string(o.resolution) + ": the " + model->name + " scans at " +
                     ResolutionRange(*model, " to ", ", or ") + " dpi");
    }
    // Without -y the window reaches as far as the longest sheet; the image ends with the sheet.
    const int longest = static_cast<int>(std::min<long long>(
        {kLongestSheetHundredths, 100LL * kMaxLines / o.resolution, 32767LL - 100 - o.top}));
    // The default height is the smallest of three limits: the longest sheet, the line limit at
    // this resolution, and what is left of the coordinate range below the top edge.
    if (!o.heightGiven) o.height = longest;
    if (o.top + o.height > 32767 - 100) return Error("the window's bottom edge (-t plus -y) is too far down");
    // The 1LL makes the product 64 bits wide. At 300 dpi a width of 850 gives 300 * 850 / 100 =
    // 2550 pixels.
    const long long pixels = 1LL * o.resolution * o.width / 100;
    const long long lines = 1LL * o.resolution * o.height / 100;
    // The division rounds down: a width of 1 hundredth at 50 dpi gives 50 / 100 = 0 pixels, which
    // is refused.
    if (pixels < 1 || lines < 1) return Error("the window is too small for one pixel at this resolution");
    if (pixels > kMaxPixels) return Error("the window is wider than " + std::to_string(kMaxPixels) + " pixels");
    if (lines > kMaxLines) {
        return Error("the window is longer than " + std::to_string(kMaxLines) + " lines at " +
                     std::to_string(o.resolution) + " dpi");
    }
    if (o.crop && o.mode == Mode::kLineart) return Error("--crop works on Color, Gray and Infrared scans only");
    // Each Mode value is a bit in the model's mask of image types; a clear bit means the model
    // does not offer that mode.
    if ((model->modes & static_cast<unsigned>(o.mode)) == 0) {
        return Error("--mode " + std::string(ModeWord(o.mode)) + ": the " + model->name + " scans " +
                     ModeList(*model, ", ") + " only");
    }
    if (o.depth == 16) {
        if (!model->sixteenBits) return Error("--depth 16: the " + std::string(model->name) + " scans 8 bits per sample only");
        if (o.mode != Mode::kColor && o.mode != Mode::kGray) return Error("--depth 16 works on Color and Gray scans only");
        if (o.crop) return Error("--crop works on 8-bit scans only");
    }
    // Only a side choice that was typed can conflict with the model; without --source the choice
    // is made below.
    if (o.sourceGiven && o.duplex && model->sides == Sides::kOne) {
        return Error("--source Duplex: the " + std::string(model->name) + " scans one side only (Simplex)");
    }
    if (o.sourceGiven && !o.duplex && model->sides == Sides::kBothOnly) {
        return Error("--source Simplex: the " + std::string(model->name) +
                     " scans both sides of a sheet only; use --source Duplex (its default)");
    }
    // A model that can do either scans one side unless told otherwise; one that does both sides
    // only gets duplex, which the page check below relies on.
    if (!o.sourceGiven) o.duplex = model->sides == Sides::kBothOnly;

    if (o.batch) {
        if (!o.output.empty()) return Error("-o and --batch exclude each other (--batch=PATTERN names the files)");
        // --format decides if it is given, otherwise the extension of the pattern does.
        const std::optional<Format> format = FormatFor(o.format, o.batchPattern);
        if (!format) {
            return Error("--batch " + o.batchPattern +
                         ": name a .pnm, .tiff, .png, .jpeg, .pdf or .bmp file, or give --format");
        }
        // A name without a conversion means one file for all pages, so its format has to hold
        // several. "all.pdf" passes, "all.png" does not, and "page%d.png" passes as a numbered
        // pattern.
        const bool single = !HasConversion(o.batchPattern);
        if (single ? !(IsMultiPage(*format) && ValidSingleName(o.batchPattern)) : !ValidBatchPattern(o.batchPattern)) {
            return Error("--batch " + o.batchPattern +
                         ": the pattern needs exactly one %d (use %% for a %); only a .pdf or .tiff name "
                         "may leave it out (one file of all pages)");
        }
        if (o.batchCount == 0) return Error("--batch-count: at least one sheet");
        if (const std::string problem = DepthProblem(o, *format); !problem.empty()) return Error(problem);
    } else {
        // A count of -1 and a start and increment of 1 stand for options that were not given.
        if (o.batchCount != -1 || o.batchStart != 1 || o.batchIncrement != 1 || o.batchPrompt) {
            return Error("--batch-start, --batch-count, --batch-increment and --batch-prompt need --batch");
        }
        // This check has to come before the next statement, which dereferences the result of the
        // same FormatFor() call.
        if (!ToStandardOutput(o) && !FormatFor(o.format, o.output)) {
            return Error("-o " + o.output + ": name a .pnm, .tiff, .png, .jpeg, .pdf or .bmp file, or give --format");
        }
        // Standard output has no extension to go by, so it gets PNM unless --format says
        // otherwise.
        const Format format = ToStandardOutput(o) ? o.format.value_or(Format::kPnm) : *FormatFor(o.format, o.output);
        if (const std::string problem = DepthProblem(o, format); !problem.empty()) return Error(problem);
        // Two pages need two files or a format that holds several. With --dont-scan no page is
        // written, so the check is skipped.
        if (o.duplex && !IsMultiPage(format) && !o.dontScan) {
            return Error(std::string(o.sourceGiven ? "--source Duplex" : "the " + std::string(model->name) + " scans both sides:") +
                         " a sheet gives two pages; use --batch[=PATTERN], or write a .pdf or .tiff file");
        }
    }
    if (o.simulate && o.simulateSheet.find_first_of(";,") != std::string::npos) {
        return Error("--simulate: the sheet's file name must not contain ';' or ','");
    }
    if (o.simulate) {
        const std::size_t bar = o.simulateSheet.find('|');
        // A bar at either end would leave one side without a name, and a second bar would make
        // three parts. "a.png|b.png" passes, and a name without a bar is not split.
        if (bar != std::string::npos && (bar == 0 || bar + 1 == o.simulateSheet.size() ||
                                         o.simulateSheet.find('|', bar + 1) != std::string::npos)) {
            return Error("--simulate: a two-sided sheet is FRONT|BACK, two image files");
        }
    }
    return parsed;
}

// The function FormatName() has the same name. Outside this unnamed namespace the bare name would
// be ambiguous, so loops over these tables declare their entries with auto.
struct FormatName {
    const char* name;
    Format format;
};
// --format accepts these names and FormatName() returns them, so there is one entry per format;
// the short forms "tif" and "jpg" are handled in the parser.
constexpr FormatName kFormatNames[] = {
    {"pnm", Format::kPnm}, {"tiff", Format::kTiff}, {"png", Format::kPng},
    {"jpeg", Format::kJpeg}, {"pdf", Format::kPdf}, {"bmp", Format::kBmp},
};
// The dot is part of each entry because FormatFor() compares the name from its last dot on. A
// format may have several extensions.
constexpr FormatName kExtensions[] = {
    {".pnm", Format::kPnm}, {".pbm", Format::kPnm}, {".pgm", Format::kPnm}, {".ppm", Format::kPnm},
    {".tif", Format::kTiff}, {".tiff", Format::kTiff}, {".png", Format::kPng}, {".jpg", Format::kJpeg},
    {".jpeg", Format::kJpeg}, {".pdf", Format::kPdf}, {".bmp", Format::kBmp},
};

// The minimum is compared only after a successful parse. A number below it has already been stored
// in *out, so the caller has to stop with an error.
bool ParseCount(std::string_view text, int minimum, int* out) {
    return ParseInt(text, out) && *out >= minimum;
}

}  // namespace

std::span<const ModelInfo> Models() { return Loaded().models; }

// Upper and lower case do not matter. The result points into the static table and needs no
// freeing; it is null for an unknown name.
const ModelInfo* FindModel(std::string_view name) {
    for (const ModelInfo& model : Loaded().models) {
        if (EqualsIgnoringCase(model.name, name)) return &model;
    }
    return nullptr;
}

const char* FormatName(Format format) {
    for (const auto& f : kFormatNames) {
        if (f.format == format) return f.name;
    }
    return "?";
}

bool IsMultiPage(Format format) { return format == Format::kPdf || format == Format::kTiff; }

bool HoldsSixteenBits(Format format) {
    return format == Format::kPng || format == Format::kPnm || format == Format::kTiff;
}

// Rounds to the nearest hundredth of an inch: 210 mm is 826.77 and becomes 827.
int MillimetresToHundredths(double mm) { return static_cast<int>(std::lround(mm * 100 / kMillimetresPerInch)); }

std::optional<Format> FormatFor(const std::optional<Format>& forced, const std::string& name) {
    // A forced format is returned before the name is looked at, so the name needs no extension
    // then.
    if (forced) return forced;
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "scans.d/page" has no extension and gives
    // no format.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot);
    for (const auto& e : kExtensions) {
        if (EqualsIgnoringCase(extension, e.name)) return e.format;
    }
    return std::nullopt;
}

// A batch writes to named files, so an empty output name does not mean standard output there.
bool ToStandardOutput(const Options& o) { return !o.batch && (o.output.empty() || o.output == "-"); }

bool BatchIntoOneFile(const Options& o) { return o.batch && !HasConversion(o.batchPattern); }

// Builds the file name for one page number. The pattern is checked again here because a part of it
// becomes a printf format; an invalid pattern gives an empty name.
std::string BatchFileName(const std::string& pattern, int number) {
    if (!HasConversion(pattern)) {
        if (!ValidSingleName(pattern)) return {};
        std::string name;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // Copies one percent sign of each pair and skips the other: "100%%.pdf" becomes
            // "100%.pdf". The check above made sure that each one has a partner.
            name += pattern[i];
            if (pattern[i] == '%') ++i;
        }
        return name;
    }
    if (!ValidBatchPattern(pattern)) return {};
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        // Reading the next character is within the string, because in a valid pattern no percent
        // sign comes last.
        if (pattern[i + 1] == '%') {
            name += '%';
            ++i;
            continue;
        }
        // Only digits can stand between the percent sign and its d, so the next d ends the
        // conversion. In "p%03d.png" i is 1 and d is 4, the two characters between are "03", and
        // number 7 gives "p007.png".
        const std::size_t d = pattern.find('d', i);
        const std::string conversion = "%" + pattern.substr(i + 1, d - i - 1) + "d";
        char digits[48];
        std::snprintf(digits, sizeof digits, conversion.c_str(), number);
        name += digits;
        i = d;
    }
    return name;
}

// Reads the arguments from left to right and stops at the first error. A repeated option
// overwrites the earlier value. Checks of one value happen in the loop; those that involve several
// options or the model wait for Validate(), so the order of options does not matter to them.
ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult parsed;
    Options& o = parsed.options;
    Geometry geometry;
    ArgumentReader args(argc, argv);
    // The two listings are only noted in the loop and carried out after it, so a --model that
    // follows them still counts.
    bool allOptions = false;
    bool listDevices = false;
    while (args.Next()) {
        const std::string_view name = args.Name();
        std::string_view value;
        auto needValue = [&]() { return args.Value(&value); };
        const std::string option(name);
        // Tested before any name is compared, so it holds for each short option, also for flags
        // and unknown ones.
        if (args.ShortWithEquals()) {
            return Error(option + "=" + ": write " + option + " VALUE or " + option + "VALUE, without '='");
        }

        // Sets the target only when no value is attached, so "--crop=1" is refused rather than
        // taken as on.
        auto flag = [&](bool* target) {
            if (args.HasAttached()) return false;
            *target = true;
            return true;
        };
        // Help, version and the model list return at once: arguments after them are not read,
        // while an error before them has already ended the parsing.
        if (name == "-h" || name == "--help") {
            if (args.HasAttached()) return Error(option + " takes no value");
            parsed.action = Action::kHelp;
            return parsed;
        }
        if (name == "-V" || name == "--version") {
            if (args.HasAttached()) return Error(option + " takes no value");
            parsed.action = Action::kVersion;
            return parsed;
        }
        if (name == "--list-models") {
            if (args.HasAttached()) return Error(option + " takes no value");
            parsed.action = Action::kListModels;
            return parsed;
        }
        if (name == "--model") {
            if (!needValue() || value.empty()) return Error(option + " needs a model name (-L lists them)");
            o.model = value;
            o.modelGiven = true;
        } else if (name == "-d" || name == "--device-name") {
            if (!needValue() || value.empty()) return Error(option + " needs a device or model name (-L lists them)");
            o.device = value;
            // A name such as "usbscan0" selects a device by its number. Anything else gives -1 and
            // is taken as a model name, which is looked up only after all arguments are read.
            o.deviceIndex = DeviceIndexOf(value);
            if (o.deviceIndex < 0) {
                o.model = value;
                o.modelGiven = true;
            }
        } else if (name == "-L" || name == "--list-devices") {
            if (!flag(&listDevices)) return Error(option + " takes no value");
        } else if (name == "-A" || name == "--all-options") {
            if (!flag(&allOptions)) return Error(option + " takes no value");
        } else if (name == "-n" || name == "--dont-scan") {
            if (!flag(&o.dontScan)) return Error(option + " takes no value");
        } else if (name == "-v" || name == "--verbose") {
            if (!flag(&o.verbose)) return Error(option + " takes no value");
        } else if (name == "--mode") {
            if (!needValue()) return Error("--mode needs Color, Gray, Lineart or Infrared");
            bool known = false;
            for (const ModeName& m : kModeNames) {
                if (EqualsIgnoringCase(m.name, value)) {
                    o.mode = m.mode;
                    known = true;
                }
            }
            if (!known) return Error("--mode " + std::string(value) + ": use Color, Gray, Lineart or Infrared");
        } else if (name == "--resolution") {
            o.resolutionGiven = true;
            if (!needValue() || !ParseInt(value, &o.resolution)) {
                return Error("--resolution needs a whole number of dots per inch");
            }
        } else if (name == "-l" || name == "-t" || name == "-x" || name == "-y") {
            // The value is parsed into a local first, so a geometry field is set only on success.
            // The chained conditional then picks the field that is assigned.
            double mm = 0;
            if (!needValue() || !ParseMillimetres(value, &mm)) {
                return Error(option + " needs a length in millimetres");
            }
            (name == "-l" ? geometry.left : name == "-t" ? geometry.top : name == "-x" ? geometry.width
                                                                                       : geometry.height) = mm;
        } else if (name == "--sheet-width") {
            double mm = 0;
            if (!needValue() || !ParseMillimetres(value, &mm)) return Error(option + " needs a length in millimetres");
            geometry.sheetWidth = mm;
        } else if (name == "-o" || name == "--output-file") {
            if (!needValue() || value.empty()) return Error(option + " needs a file name (- for standard output)");
            o.output = value;
        } else if (name == "--format") {
            if (!needValue()) return Error("--format needs pnm, tiff, png, jpeg, pdf or bmp");
            bool known = false;
            for (const auto& f : kFormatNames) {
                if (EqualsIgnoringCase(value, f.name)) {
                    o.format = f.format;
                    known = true;
                }
            }
            // These spellings are not in the table, where FormatName() would have two names for
            // one format. The comma puts both assignments under the one condition.
            if (EqualsIgnoringCase(value, "tif")) o.format = Format::kTiff, known = true;
            if (EqualsIgnoringCase(value, "jpg")) o.format = Format::kJpeg, known = true;
            if (!known) return Error("--format " + std::string(value) + ": use pnm, tiff, png, jpeg, pdf or bmp");
        } else if (name == "--jpeg-quality") {
            // The number goes straight into the options, even when it is out of range. That has no
            // effect, because Error() returns a fresh result.
            if (!needValue() || !ParseInt(value, &o.jpegQuality) || o.jpegQuality < 1 || o.jpegQuality > 100) {
                return Error("--jpeg-quality needs a number from 1 to 100");
            }
        } else if (name == "--threshold") {
            if (!needValue() || !ParseInt(value, &o.threshold) || o.threshold < 0 || o.threshold > 255) {
                return Error("--threshold needs a number from 0 to 255");
            }
        } else if (name == "--depth") {
            if (!needValue() || !ParseInt(value, &o.depth) || (o.depth != 8 && o.depth != 16)) {
                return Error("--depth needs 8 or 16 (bits per sample)");
            }
        } else if (name == "--source") {
            if (!needValue()) return Error("--source needs Simplex or Duplex");
            if (EqualsIgnoringCase(value, "Simplex")) {
                o.duplex = false;
            } else if (EqualsIgnoringCase(value, "Duplex")) {
                o.duplex = true;
            } else {
                return Error("--source " + std::string(value) + ": use Simplex (one side) or Duplex (both sides)");
            }
            // Validate() needs to tell a typed Simplex from the default, as only the typed one is
            // an error on a model that scans both sides.
            o.sourceGiven = true;
        } else if (name == "--batch") {
            o.batch = true;
            // Without a value the preset pattern stays. A following argument that does not start
            // with a dash is taken as the pattern.
            if (const auto pattern = args.OptionalValue()) {
                // Only the attached form "--batch=" can get here empty, since OptionalValue() does
                // not take an empty following argument.
                if (pattern->empty()) return Error("--batch=: the pattern is empty");
                o.batchPattern = *pattern;
            }
        } else if (name == "--batch-start") {
            // The first number may be 0, while the count and the increment below have to be at
            // least 1.
            if (!needValue() || !ParseCount(value, 0, &o.batchStart)) {
                return Error("--batch-start needs a whole number, 0 or more");
            }
        } else if (name == "--batch-count") {
            if (!needValue() || !ParseCount(value, 1, &o.batchCount)) {
                return Error("--batch-count needs a whole number of sheets, 1 or more");
            }
        } else if (name == "--batch-increment") {
            if (!needValue() || !ParseCount(value, 1, &o.batchIncrement)) {
                return Error("--batch-increment needs a whole number, 1 or more");
            }
        } else if (name == "--batch-prompt") {
            if (!flag(&o.batchPrompt)) return Error(option + " takes no value");
        } else if (name == "--simulate") {
            o.simulate = true;
            if (const auto sheet = args.OptionalValue()) {
                if (sheet->empty()) return Error("--simulate=: the sheet's file name is empty");
                o.simulateSheet = *sheet;
            }
        } else if (name == "-p" || name == "--progress") {
            if (!flag(&o.progress)) return Error(option + " takes no value");
        } else if (name == "--crop") {
            if (!flag(&o.crop)) return Error(option + " takes no value");
        } else if (name == "--rotate180") {
            if (!flag(&o.rotate180)) return Error(option + " takes no value");
        } else if (name == "--mirror") {
            if (!flag(&o.mirror)) return Error(option + " takes no value");
        } else if (name == "--calibrate") {
            if (!flag(&o.calibrate)) return Error(option + " takes no value");
        } else if (name.starts_with("-") && name != "-") {
            // A lone "-" is excluded and gets the other message. As the value of -o it never comes
            // here, because Value() has consumed it. There are no positional arguments.
            return Error("unknown option " + std::string(name) + " (--help lists the options)");
        } else {
            return Error("unexpected argument '" + std::string(name) + "' (--help lists the options)");
        }
    }
    // When both listings are asked for, this one wins. Neither goes through Validate(), so window
    // or output options that do not fit are not reported.
    if (listDevices) {
        // Only the model matters: it is the simulated scanner of --simulate.
        if (!FindModel(o.model)) return Error("unknown model \"" + o.model + "\" (-L lists the models)", kExitUnknownModel);
        parsed.action = Action::kListDevices;
        return parsed;
    }
    if (allOptions) {
        if (!FindModel(o.model)) return Error("unknown model \"" + o.model + "\" (-L lists the models)", kExitUnknownModel);
        parsed.action = Action::kAllOptions;
        return parsed;
    }
    // The checks that need the whole command line run last and fill in the defaults that depend on
    // the model.
    return Validate(std::move(parsed), geometry);
}

// Returns 0 to 127 for "usbscan" with a number, in any letter case, and -1 for everything else,
// which the parser takes as a model name.
int DeviceIndexOf(std::string_view name) {
    constexpr std::string_view kPrefix = "usbscan";
    // One to three digits have to follow the prefix. The length limit also keeps the number below
    // 1000, so the sum cannot overflow.
    if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 3) return -1;
    if (!EqualsIgnoringCase(name.substr(0, kPrefix.size()), kPrefix)) return -1;
    const std::string_view digits = name.substr(kPrefix.size());
    // "usbscan0" is accepted but "usbscan07" is not, so each device has one spelling of its
    // number.
    if (digits.size() > 1 && digits[0] == '0') return -1;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value < 128 ? value : -1;
}

// Lists the modes whose bit is set, in table order; with "|" a model that has the first two gives
// "Color|Gray". The separator goes before each name but the first.
std::string ModeList(const ModelInfo& model, const char* separator) {
    std::string list;
    for (const ModeName& m : kModeNames) {
        if ((model.modes & static_cast<unsigned>(m.mode)) == 0) continue;
        if (!list.empty()) list += separator;
        list += m.name;
    }
    return list;
}

std::string AllOptionsText(const ModelInfo& model) {
    // The text has to fit in here with its final zero, because snprintf cuts off what is too long.
    // Keep that in mind when adding option lines.
    char text[1024];
    const double widthMm = model.scanWidth * kMillimetresPerInch / 100;
    // With these separators the range reads like "50..300|600".
    const std::string resolutions = ResolutionRange(model, "..", "|");
    const std::string depth = model.sixteenBits ? "  --depth 8|16 [8] (16: Color and Gray)\n" : "  --depth 8 [8]\n";
    std::string sheetWidth;
    // The line appears only for models with this flag; for the others the string stays empty and
    // its place in the text below vanishes.
    if ((model.caps->flags & N40_MODEL_FRONT_FACE_DOWN) != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "  --sheet-width 0.3..%.1fmm [%.1f] (the front goes in face down)\n",
                      kMaxRightHundredths * kMillimetresPerInch / 100, model.caps->sheetWidth * kMillimetresPerInch / 100);
        // Copied into the string because the buffer ends with this block.
        sheetWidth = line;
    }
    const std::string source = model.sides == Sides::kOne      ? "  --source Simplex [Simplex]\n"
                               : model.sides == Sides::kEither ? "  --source Simplex|Duplex [Simplex]\n"
                                                               : "  --source Duplex [Duplex] (both sides only)\n";
    // The arguments have to follow the order of the conversions, so a new line needs its value at
    // the same place in the list. The temporary string from ModeList() lives until the call ends,
    // which keeps its c_str() valid.
    std::snprintf(text, sizeof text,
                  "Options of the %s:\n"
                  "  --mode %s [Color]\n"
                  "  --resolution %sdpi [%d]\n"
                  "%s"
                  "%s"
                  "  -l 0..%.1fmm [0]\n"
                  "  -t 0..%.1fmm [0]\n"
                  "  -x 0.3..%.1fmm [%.1f]\n"
                  "  -y 0.3..%.1fmm [the sheet's length]\n"
                  "%s"
                  "  --threshold 0..255 [128]\n"
                  "  --calibrate (%d reference passes)\n",
                  model.name, ModeList(model, "|").c_str(), resolutions.c_str(), model.defaultResolution,
                  depth.c_str(), source.c_str(), widthMm, kLongestSheetHundredths * kMillimetresPerInch / 100,
                  widthMm, widthMm, kLongestSheetHundredths * kMillimetresPerInch / 100, sheetWidth.c_str(),
                  model.calibrationPasses);
    return text;
}

// ManualPage() expects this text in a fixed layout, with option descriptions starting in column 27
// and an exit status paragraph after them, so changes to the help must keep to it.
std::string UsageText() { return kUsageText; }

}  // namespace n40::scantool
