// Command line of norvex40-scan: strict parsing of the options and the checks between them.
#include "options.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace n40::scantool {
namespace {

// The library's model table, in its lookup order; the RX410 family scans up to 300 dpi and doubles a
// 600-dpi request, the RX720P and the Norvex40 double 1200, the PageRider scans 1200 itself.
constexpr ModelInfo kModelTable[] = {
    {"RX410-U", 300, 600, "rx410"},
    {"RX410U", 300, 600, "rx410"},
    {"RX411-U", 300, 600, "rx410"},
    {"RX412-U", 300, 600, "rx410"},
    {"RX413-U", 300, 600, "rx410"},
    {"RX414-U", 300, 600, "rx410"},
    {"RX415-U", 300, 600, "rx410"},
    {"RX416-U", 300, 600, "rx410"},
    {"RX417-U", 300, 600, "rx410"},
    {"LN410U", 300, 600, "rx410"},
    {"PV2200B", 300, 600, "rx410"},
    {"PV2200NB", 300, 600, "rx410"},
    {"Business Card", 300, 600, "business-card"},
    {"Kestrel7 RX410", 300, 600, "rx410"},
    {"RX720P", 600, 1200, "rx720p"},
    {"PageRider e3300", 1200, 0, "pagerider"},
    {"Norvex40", 600, 1200, "norvex40"},
    {"RX640", 600, 0, "rx640"},
};

struct ModeName {
    const char* name;
    Mode mode;
};
constexpr ModeName kModeNames[] = {
    {"Color", Mode::kColor}, {"Gray", Mode::kGray}, {"Lineart", Mode::kLineart}, {"Infrared", Mode::kInfrared}};

constexpr double kMillimetresPerInch = 25.4;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool ParseInt(std::string_view text, int* out) {
    if (text.empty()) return false;
    if (text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseMillimetres(std::string_view text, double* out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*out);
}

// Walks argv; an option's value is either attached (--name=VALUE, -xVALUE) or the next argument.
class ArgumentReader {
public:
    ArgumentReader(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    bool Next() {
        if (++index_ >= argc_) return false;
        const std::string_view arg = argv_[index_] ? argv_[index_] : "";
        attached_.reset();
        if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            name_ = arg.substr(0, eq);
            if (eq != std::string_view::npos) attached_ = arg.substr(eq + 1);
        } else if (arg.size() > 2 && arg[0] == '-') {
            name_ = arg.substr(0, 2);
            attached_ = arg.substr(2);
        } else {
            name_ = arg;
        }
        return true;
    }
    std::string_view Name() const { return name_; }
    bool HasAttached() const { return attached_.has_value(); }
    // The value of an option that needs one; false when none follows.
    bool Value(std::string_view* out) {
        if (attached_) {
            *out = *attached_;
            return true;
        }
        if (index_ + 1 >= argc_ || !argv_[index_ + 1]) return false;
        *out = argv_[++index_];
        return true;
    }
    // The value of an option whose value may be left out: attached, or a following argument that is
    // not an option.
    std::optional<std::string_view> OptionalValue() {
        if (attached_) return attached_;
        if (index_ + 1 < argc_ && argv_[index_ + 1] && argv_[index_ + 1][0] != '-' && argv_[index_ + 1][0] != 0) {
            return std::string_view(argv_[++index_]);
        }
        return std::nullopt;
    }

private:
    int argc_;
    const char* const* argv_;
    int index_ = 0;
    std::string_view name_;
    std::optional<std::string_view> attached_;
};

// Messages quote what the user typed; control characters in it are shown as \xHH, so that the
// message stays one line and no terminal control sequence reaches stderr.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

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
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            i = j;
            continue;
        }
        std::size_t digits = 0;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
            ++j;
            ++digits;
        }
        if (digits > 2 || j >= pattern.size() || pattern[j] != 'd') return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

struct Geometry {
    std::optional<double> left, top, width, height;  // millimetres
};

// A millimetre value in hundredths of an inch, at least `minimum` and within the page request's range.
// Empty on success, else the error.
std::string GeometryValue(const char* option, const char* what, const std::optional<double>& mm, int fallback,
                          int minimum, int* out) {
    *out = fallback;
    if (!mm) return {};
    const std::string prefix = std::string(option) + ": the " + what;
    if (*mm < 0) return prefix + " must be 0 mm or more";
    if (*mm > 32767 * kMillimetresPerInch / 100) return prefix + " is beyond the scanner's reach";
    *out = MillimetresToHundredths(*mm);
    if (*out < minimum) return prefix + " must be at least 0.3 mm";
    return {};
}

std::string FormatMillimetres(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", hundredths * kMillimetresPerInch / 100);
    return text;
}

// The checks that need all options: window, resolution, output names, model.
ParseResult Validate(ParseResult parsed, const Geometry& geometry) {
    Options& o = parsed.options;
    for (const std::string& problem :
         {GeometryValue("-l", "left edge", geometry.left, 0, 0, &o.left),
          GeometryValue("-t", "top edge", geometry.top, 0, 0, &o.top),
          GeometryValue("-x", "width", geometry.width, kDefaultWidthHundredths, 1, &o.width),
          GeometryValue("-y", "height", geometry.height, kDefaultHeightHundredths, 1, &o.height)}) {
        if (!problem.empty()) return Error(problem);
    }
    if (o.left + o.width > kMaxRightHundredths) {
        return Error("the window's right edge (-l plus -x) is " + FormatMillimetres(o.left + o.width) +
                     "; the scanner's window ends at " + FormatMillimetres(kMaxRightHundredths));
    }
    if (o.top + o.height > 32767) return Error("the window's bottom edge (-t plus -y) is too far down");

    const ModelInfo* model = FindModel(o.model);
    if (model) {
        const bool available = (o.resolution >= kMinResolution && o.resolution <= model->nativeMax) ||
                               (model->doubled != 0 && o.resolution == model->doubled);
        if (!available) {
            std::string range = std::to_string(kMinResolution) + " to " + std::to_string(model->nativeMax);
            if (model->doubled) range += ", or " + std::to_string(model->doubled);
            return Error("--resolution " + std::to_string(o.resolution) + ": the " + model->name + " scans at " +
                         range + " dpi");
        }
        const long long pixels = 1LL * o.resolution * o.width / 100;
        const long long lines = 1LL * o.resolution * o.height / 100;
        if (pixels < 1 || lines < 1) return Error("the window is too small for one pixel at this resolution");
        if (pixels > kMaxPixels) return Error("the window is wider than " + std::to_string(kMaxPixels) + " pixels");
        if (lines > kMaxLines) {
            return Error("the window is longer than " + std::to_string(kMaxLines) + " lines at " +
                         std::to_string(o.resolution) + " dpi");
        }
    }
    if (o.crop && o.mode == Mode::kLineart) return Error("--crop works on Color, Gray and Infrared scans only");

    if (o.batch) {
        if (!o.output.empty()) return Error("-o and --batch exclude each other (--batch=PATTERN names the files)");
        if (!ValidBatchPattern(o.batchPattern)) {
            return Error("--batch=" + o.batchPattern + ": the pattern needs exactly one %d (use %% for a %)");
        }
        if (!FormatFor(o.format, o.batchPattern)) {
            return Error("--batch=" + o.batchPattern + ": name a .png or .bmp file, or give --format png|bmp");
        }
    } else {
        if (o.output.empty()) return Error("no output file: give -o FILE (or --batch)");
        if (!FormatFor(o.format, o.output)) {
            return Error("-o " + o.output + ": name a .png or .bmp file, or give --format png|bmp");
        }
    }
    if (o.simulate && o.simulateSheet.find_first_of(";,") != std::string::npos) {
        return Error("--simulate: the sheet's file name must not contain ';' or ','");
    }
    if (!model) return Error("unknown model \"" + o.model + "\" (-L lists the models)", kExitUnknownModel);
    return parsed;
}

}  // namespace

std::span<const ModelInfo> Models() { return kModelTable; }

const ModelInfo* FindModel(std::string_view name) {
    for (const ModelInfo& model : kModelTable) {
        if (EqualsIgnoringCase(model.name, name)) return &model;
    }
    return nullptr;
}

int MillimetresToHundredths(double mm) { return static_cast<int>(std::lround(mm * 100 / kMillimetresPerInch)); }

std::optional<Format> FormatFor(const std::optional<Format>& forced, const std::string& name) {
    if (forced) return forced;
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot);
    if (EqualsIgnoringCase(extension, ".png")) return Format::kPng;
    if (EqualsIgnoringCase(extension, ".bmp")) return Format::kBmp;
    return std::nullopt;
}

std::string BatchFileName(const std::string& pattern, int number) {
    if (!ValidBatchPattern(pattern)) return {};
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        if (pattern[i + 1] == '%') {
            name += '%';
            ++i;
            continue;
        }
        const std::size_t d = pattern.find('d', i);
        const std::string conversion = "%" + pattern.substr(i + 1, d - i - 1) + "d";
        char digits[48];
        std::snprintf(digits, sizeof digits, conversion.c_str(), number);
        name += digits;
        i = d;
    }
    return name;
}

ParseResult ParseCommandLine(int argc, const char* const* argv) {
    ParseResult parsed;
    Options& o = parsed.options;
    Geometry geometry;
    ArgumentReader args(argc, argv);
    while (args.Next()) {
        const std::string_view name = args.Name();
        std::string_view value;
        auto needValue = [&]() { return args.Value(&value); };
        const std::string option(name);

        auto flag = [&](bool* target) {
            if (args.HasAttached()) return false;
            *target = true;
            return true;
        };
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
        if (name == "-L" || name == "--list-models") {
            if (args.HasAttached()) return Error(option + " takes no value");
            parsed.action = Action::kListModels;
            return parsed;
        }
        if (name == "--model") {
            if (!needValue() || value.empty()) return Error("--model needs a model name");
            o.model = value;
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
            if (!needValue() || !ParseInt(value, &o.resolution)) {
                return Error("--resolution needs a whole number of dots per inch");
            }
        } else if (name == "-l" || name == "-t" || name == "-x" || name == "-y") {
            double mm = 0;
            if (!needValue() || !ParseMillimetres(value, &mm)) {
                return Error(option + " needs a length in millimetres");
            }
            (name == "-l" ? geometry.left : name == "-t" ? geometry.top : name == "-x" ? geometry.width
                                                                                       : geometry.height) = mm;
        } else if (name == "-o" || name == "--output-file") {
            if (!needValue() || value.empty()) return Error(option + " needs a file name");
            o.output = value;
        } else if (name == "--format") {
            if (!needValue()) return Error("--format needs png or bmp");
            if (EqualsIgnoringCase(value, "png")) {
                o.format = Format::kPng;
            } else if (EqualsIgnoringCase(value, "bmp")) {
                o.format = Format::kBmp;
            } else {
                return Error("--format " + std::string(value) + ": use png or bmp");
            }
        } else if (name == "--threshold") {
            if (!needValue() || !ParseInt(value, &o.threshold) || o.threshold < 0 || o.threshold > 255) {
                return Error("--threshold needs a number from 0 to 255");
            }
        } else if (name == "--batch") {
            o.batch = true;
            if (args.HasAttached()) {
                args.Value(&value);
                if (value.empty()) return Error("--batch=: the pattern is empty");
                o.batchPattern = value;
            }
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
        } else if (name.starts_with("-")) {
            return Error("unknown option " + std::string(name) + " (--help lists the options)");
        } else {
            return Error("unexpected argument '" + std::string(name) + "' (--help lists the options)");
        }
    }
    return Validate(std::move(parsed), geometry);
}

std::string UsageText() {
    return "usage: norvex40-scan [options] -o FILE\n"
           "       norvex40-scan [options] --batch[=PATTERN]\n"
           "Scans one sheet (or every sheet, with --batch) into PNG or BMP files.\n"
           "\n"
           "  --model NAME           scanner model (default RX410U; -L lists them, any letter case)\n"
           "  -L, --list-models      print the model names and exit\n"
           "  --mode MODE            Color (24-bit), Gray (8-bit), Lineart (1-bit) or Infrared (8-bit);\n"
           "                         default Color\n"
           "  --resolution DPI       default 300; the RX410 family scans 50 to 300, or 600\n"
           "  -l MM, -t MM           left and top edge of the window in millimetres (default 0)\n"
           "  -x MM, -y MM           width and height of the window in millimetres\n"
           "                         (default 215.9 x 296.9, the whole 8.5 x 11.69 inch window;\n"
           "                         the window ends 228.6 mm from the left)\n"
           "  -o, --output-file FILE the image file; the format follows the extension (.png, .bmp)\n"
           "  --format png|bmp       the format, whatever the extension\n"
           "  --batch[=PATTERN]      scan every sheet in the feeder into files named by PATTERN, whose %d\n"
           "                         is the sheet number from 1 (default out%d.png; %03d pads)\n"
           "  -p, --progress         show a progress bar on stderr\n"
           "  --crop                 remove the dark borders left and right of the sheet\n"
           "  --rotate180            turn the image by 180 degrees\n"
           "  --mirror               mirror the image left to right\n"
           "  --threshold N          line-art threshold, 0 to 255 (default 128)\n"
           "  --calibrate            calibrate the scanner before scanning\n"
           "  --simulate [FILE]      use a simulated scanner of the model, with the built-in test chart as\n"
           "                         the sheet or the image FILE\n"
           "  -h, --help             print this help and exit\n"
           "  -V, --version          print the version and exit\n"
           "\n"
           "Exit status: 0 done, 1 bad option, 2 unknown model, 3 no scanner found, 4 scan failed,\n"
           "5 output file not writable. A file appears under its name only when it is complete.\n";
}

}  // namespace n40::scantool
