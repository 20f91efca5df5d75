// The NORVEX40_SIM items of the simulated mechanics: what sheets lie in a scanner's feeder.
#include <cctype>
#include <cstdlib>

#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/setting_text.h"

namespace n40::sim {
namespace {

// Turns the text of a setting into sheets and puts them into a scanner's feeder, in two stages.
// ParseMechanicsItem splits the value at commas, then at a bar for two sides, and tries each piece
// as a sized sheet, a fixed word and last an image file. Parsers append to the vector they are
// given and may leave it half filled on failure, so callers that must not change anything pass a
// local one. LoadFeeder touches the model only after that.
constexpr double kDefaultImageDpi = 300;

std::string Trim(const std::string& text) { return TrimSpace(text); }
std::string Lower(std::string text) { return LowerAscii(std::move(text)); }

// Returns false so that a parser can report and leave in one statement; a null `error` drops the
// message.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// FILE[@DPI]: an image sheet.
bool ParseImageSheet(const std::string& item, std::vector<Sheet>* out, std::string* error) {
    std::string path = item;
    double dpi = kDefaultImageDpi;
    const std::size_t at = item.rfind('@');
    if (at != std::string::npos) {
        const std::string number = Trim(item.substr(at + 1));
        char* end = nullptr;
        const long value = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || value < 10 || value > 4800) {
            return Fail(error, "'" + item + "': the image resolution must be a number of dpi from 10 to 4800");
        }
        dpi = static_cast<double>(value);
        path = Trim(item.substr(0, at));
    }
    if (path.empty()) return Fail(error, "'" + item + "': no image file named");
    std::optional<Sheet> sheet = Sheet::FromFile(path, dpi, error);
    if (!sheet) return false;
    out->push_back(std::move(*sheet));
    return true;
}

// "W" "x" "H" in inches, each a plain decimal number.
bool ParseSize(const std::string& text, double* width, double* length) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    const auto number = [](const std::string& t, double* v) {
        // strtod alone would also take signs, exponents, hex, "inf" and "nan"; the character
        // filter keeps them out. The end check below then catches "1.2.3" and a lone dot.
        if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return false;
        char* end = nullptr;
        *v = std::strtod(t.c_str(), &end);
        return *end == '\0';
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), length);
}

// chart-WxH, back-WxH, white-WxH. False when `word` is none of them; `error` set when it is one with
// an unusable size.
bool ParseSizedSheet(const std::string& word, std::vector<Sheet>* out, std::string* error) {
    const std::size_t dash = word.find('-');
    if (dash == std::string::npos) return false;
    const std::string kind = word.substr(0, dash);
    if (kind != "chart" && kind != "back" && kind != "white") return false;
    // Only a digit after the dash makes it a size, so "chart-a4" and "white-page.png" fall through
    // to the later forms. "chart-2.png" counts as a bad size and is refused; "./chart-2.png"
    // reaches the image loader.
    if (dash + 1 >= word.size() || !std::isdigit(static_cast<unsigned char>(word[dash + 1]))) return false;
    double w = 0;
    double h = 0;
    if (!ParseSize(word.substr(dash + 1), &w, &h) || w < 1 || w > 20 || h < 1 || h > 60) {
        *error = "'" + word + "': a sheet's size is WxH inches, 1 to 20 wide and 1 to 60 long";
        return false;
    }
    out->push_back(kind == "chart" ? Sheet::Chart(w, h) : kind == "back" ? Sheet::ChartBack(w, h) : Sheet::White(w, h));
    return true;
}

// Keywords are matched in lower case, but the image loader gets `item` as written because file
// names can be case-sensitive. Success appends exactly one sheet, which ParseSheetItem relies on.
bool ParseOneSheet(const std::string& list, const std::string& item, std::vector<Sheet>* out, std::string* error) {
    const std::string word = Lower(item);
    if (item.empty()) return Fail(error, "'sheets=" + list + "': empty sheet item");
    std::string sizeError;
    if (ParseSizedSheet(word, out, &sizeError)) return true;
    // An empty message means the word was not a sized sheet at all and the other forms are still
    // to be tried.
    if (!sizeError.empty()) return Fail(error, sizeError);
    if (word == "chart") {
        out->push_back(Sheet::Chart(8.5, 11.0));
    } else if (word == "chart-a4") {
        out->push_back(Sheet::Chart(8.27, 11.69));
    } else if (word == "card") {
        out->push_back(Sheet::Chart(3.5, 2.0));
    } else if (word == "white") {
        out->push_back(Sheet::White(8.5, 11.0));
    } else if (!ParseImageSheet(item, out, error)) {
        return false;
    }
    return true;
}

// One feeder item: a sheet, or FRONT|BACK.
bool ParseSheetItem(const std::string& list, const std::string& item, std::vector<Sheet>* out, std::string* error) {
    const std::size_t bar = item.find('|');
    if (bar == std::string::npos) return ParseOneSheet(list, item, out, error);
    if (item.find('|', bar + 1) != std::string::npos) {
        return Fail(error, "'" + item + "': a sheet has two sides, FRONT|BACK");
    }
    // Both sides are collected apart, so a bad back leaves no lone front in `out`.
    std::vector<Sheet> sides;
    if (!ParseOneSheet(list, Trim(item.substr(0, bar)), &sides, error)) return false;
    if (!ParseOneSheet(list, Trim(item.substr(bar + 1)), &sides, error)) return false;
    out->push_back(Sheet::TwoSided(std::move(sides[0]), std::move(sides[1])));
    return true;
}

bool ParseSheetList(const std::string& list, std::vector<Sheet>* out, std::string* error) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // An empty list or a trailing comma gives an empty last item, which is refused: for
        // "chart," the second pass starts at 6, the string's length, where substr still yields "".
        const std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!ParseSheetItem(list, item, out, error)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

}  // namespace

// Must normalise and accept the same keys as ParseMechanicsItem. An entry key gives false here;
// its value goes through ParseEntryItem.
bool IsMechanicsItem(const std::string& key) {
    const std::string k = Lower(Trim(key));
    return k == "sheets" || k == "page";
}

// `keep` is written only on success.
bool ParseEntryItem(const std::string& value, bool* keep, std::string* error) {
    const std::string v = Lower(Trim(value));
    if (v != "keep" && v != "take") return Fail(error, "'entry=" + value + "': entry= accepts keep or take");
    *keep = v == "keep";
    return true;
}

bool ParseMechanicsItem(const std::string& key, const std::string& value, std::vector<Sheet>* sheets,
                        std::string* error) {
    const std::string k = Lower(Trim(key));
    std::vector<Sheet> parsed;
    if (k == "sheets") {
        if (!ParseSheetList(value, &parsed, error)) return false;
    } else if (k == "page") {
        if (!ParseImageSheet(Trim(value), &parsed, error)) return false;
    } else {
        return Fail(error, "'" + key + "': not a mechanics setting (sheets=, page=)");
    }
    // Reached only when the whole value parsed, so a failure leaves the caller's list as it was. A
    // null `sheets` just checks the value, though image files are still loaded.
    if (sheets) sheets->insert(sheets->end(), parsed.begin(), parsed.end());
    return true;
}

void LoadFeeder(ScannerModel& model, const std::vector<Sheet>& sheets) {
    ScanMechanics* mechanics = FindScanMechanics(model);
    if (!mechanics) mechanics = &InstallScanMechanics(model);
    // Adds to the feeder without clearing it. Each push copies the Sheet, whose page source is
    // shared, so one parsed list can fill several scanners without duplicating image pixels.
    for (const Sheet& s : sheets) mechanics->feeder().Push(s);
}

bool ConfigureMechanicsItem(ScannerModel& model, const std::string& key, const std::string& value,
                            std::string* error) {
    std::vector<Sheet> sheets;
    // Parsing comes first so that a bad value neither installs mechanics nor feeds a sheet.
    if (!ParseMechanicsItem(key, value, &sheets, error)) return false;
    LoadFeeder(model, sheets);
    return true;
}

}  // namespace n40::sim
