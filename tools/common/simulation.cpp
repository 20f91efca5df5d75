// The simulated scanner as front ends offer it.
#include "simulation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace n40::frontend {
namespace {

namespace fs = std::filesystem;

// The built-in sheets are of the size the model is made for: the test chart, on a two-sided sheet
// with the chart's back (other text, a second square in its mark) behind it.
std::string SizedSheet(const char* kind, const ModelCapabilities& model) {
    char size[64];
    // Sizes are held in hundredths of an inch and written in inches, so a model with sheetWidth
    // 850 and sheetLength 1100 gives "chart-8.50x11.00" for the kind "chart".
    std::snprintf(size, sizeof size, "%s-%.2fx%.2f", kind, model.sheetWidth / 100.0, model.sheetLength / 100.0);
    return size;
}

// The white sheet to calibrate on: a Letter sheet, or longer when the model's sheet is, so that it
// covers every pixel the calibration measures, beyond the model's scan width too, and lasts for all
// of its passes (the Business Card's four take 5.5 in of paper, the Norvex40's eight 4 in).
std::string CalibrationSheet(const ModelCapabilities& model) {
    char size[64];
    // The length never drops below 11 inches: a sheetLength of 350 still gives "white-8.50x11.00",
    // while 1400 gives "white-8.50x14.00".
    std::snprintf(size, sizeof size, "white-8.50x%.2f", std::max(model.sheetLength, 1100) / 100.0);
    return size;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset name, and a std::string must not be built from null.
    // Callers therefore see unset and empty as the same thing.
    return value ? value : "";
}

// With an empty value Windows removes the variable while setenv keeps it with empty text;
// Environment reads both as "".
void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string LowerAscii(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    // For a text of blanks only, the line before has already emptied it; find_last_not_of then
    // gives npos, and npos + 1 wraps to 0, a valid position to erase from.
    text.erase(text.find_last_not_of(" \t") + 1);
    return text;
}

// The items of the user's own NORVEX40_SIM setting that a simulation keeps: the EEPROM's serial (or
// a blank EEPROM), the flash file, the person at an entry slot, and the sheets in the feeder.
std::vector<std::string> KeptSimulatorItems() {
    std::vector<std::string> kept;
    const std::string setting = Environment("NORVEX40_SIM");
    std::size_t start = 0;
    while (start <= setting.size()) {
        // find gives npos after the last ';', and min turns that into the end of the text, so the
        // last item is taken too and the next start lies past the end, which stops the loop.
        const std::size_t end = std::min(setting.find(';', start), setting.size());
        const std::string item = setting.substr(start, end - start);
        const std::size_t eq = item.find('=');
        // A part without '=', such as a leading NAME@INDEX, is dropped here; SimulatorSetting
        // writes its own in that place.
        if (eq != std::string::npos) {
            const std::string key = LowerAscii(Trimmed(item.substr(0, eq)));
            if (key == "serial" || key == "eeprom" || key == "flash" || key == "entry" || key == "sheets" ||
                key == "page") {
                // The item is kept as the user wrote it, case and blanks included, which is why
                // HasItem trims and lowers the key again.
                kept.push_back(item);
            }
        }
        start = end + 1;
    }
    return kept;
}

bool HasItem(const std::vector<std::string>& items, const char* key) {
    for (const std::string& item : items) {
        if (LowerAscii(Trimmed(item.substr(0, item.find('=')))) == key) return true;
    }
    return false;
}

std::uint32_t BE32(const unsigned char* p) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 00 00 09 F6 give 2550.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::string SimulatorSetting(const ModelCapabilities& model, const Simulation& sim, const std::string& dataFolder) {
    const std::string chart = SizedSheet("chart", model);
    const std::string sheet = !sim.sheet.empty() ? sim.sheet
                              : sim.duplex      ? chart + "|" + SizedSheet("back", model)
                                                : chart;
    // At the device index asked for, so that the device a user chose is the one that answers; the
    // user's own sheets, when the setting names them, instead of the simulation's.
    const std::vector<std::string> kept = KeptSimulatorItems();
    std::string setting = std::string(model.simulatorName) + "@" + std::to_string(std::max(0, sim.deviceIndex));
    if (!HasItem(kept, "sheets") && !HasItem(kept, "page")) {
        // Commas separate sheets and '|' the two sides of one, so a two-sided scan with
        // calibration gives ";sheets=white-...,chart-...|back-...". When the user names sheets,
        // the calibration sheet is left out as well.
        setting += ";sheets=" + (sim.calibrate ? CalibrationSheet(model) + "," : "") + sheet;
    }
    for (const std::string& item : kept) setting += ";" + item;
    if (!HasItem(kept, "serial") && !HasItem(kept, "eeprom")) setting += std::string(";serial=") + model.simulatedSerial;
    // The flash path is the one place where dataFolder enters the setting; StartSimulation checks
    // the folder's name for separators under the same model flag.
    if ((model.flags & N40_MODEL_FLASH_CALIBRATION) != 0 && !HasItem(kept, "flash")) {
        std::error_code made;
        fs::create_directories(dataFolder, made);
        setting += ";flash=" + (fs::path(dataFolder) / (std::string(model.simulatorName) + "-flash.bin")).string();
    }
    return setting;
}

bool UseSimulatedDataFolder(std::string* error) {
    // A folder already named is taken as it is. After a first successful call the variable is set,
    // so a second call ends here.
    if (!Environment("NORVEX40_APPDATA").empty()) return true;
    std::string base = Environment("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules ask, and the folder
    // under HOME is used instead.
    if (base.empty() || base.front() != '/') {
        const std::string home = Environment("HOME");
        if (home.empty()) {
            *error = "--simulate: neither HOME nor NORVEX40_APPDATA names a folder for the simulated scanner's data";
            return false;
        }
        base = home + "/.local/state";
    }
    const fs::path folder = fs::path(base) / "norvex40-scan" / "simulated";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The test is whether the folder is there now, not what create_directories returned, which is
    // false for a folder that already existed.
    if (!fs::is_directory(folder, ec)) {
        *error = "--simulate: cannot create the simulated scanner's data folder " + folder.string();
        return false;
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Set only once the folder exists, so a failure above leaves the environment unchanged.
    SetEnvironment("NORVEX40_APPDATA", folder.string());
    SetEnvironment("NORVEX40_REGISTRY", "");
    return true;
}

std::string SheetFileName(const std::string& sheet) {
    std::error_code ec;
    // A file whose whole name exists wins, so an image really called "scan@300" is not split.
    // Otherwise "page.png@200" gives "page.png", while "page.png@" or "page.png@x" stays whole.
    if (fs::exists(sheet, ec)) return sheet;
    const std::size_t at = sheet.rfind('@');
    if (at == std::string::npos || at + 1 == sheet.size()) return sheet;
    if (sheet.find_first_not_of("0123456789", at + 1) != std::string::npos) return sheet;
    return sheet.substr(0, at);
}

std::string SheetImageProblem(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return "no such file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "it cannot be opened";
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin())) {
        std::size_t at = 8;
        bool header = false;
        // A PNG chunk takes 12 bytes besides its data: length, type and checksum, 4 each. The loop
        // condition also keeps the subtraction in the length test from wrapping. An IHDR with 13
        // data bytes moves the position from 8 to 33.
        while (at + 12 <= bytes.size()) {
            const std::uint32_t length = BE32(&bytes[at]);
            const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
            if (length > bytes.size() - at - 12) return "the PNG file is truncated";
            if (type == "IHDR") header = true;
            if (type == "IEND") return header ? "" : "the PNG file has no header";
            at += 12 + length;
        }
        return "the PNG file is truncated";
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) {
        std::size_t at = 2;
        long values[3] = {};
        for (long& v : values) {
            // Blanks and '#' comment lines may alternate before each of the three numbers (width,
            // height, largest sample), so both are skipped until neither follows.
            for (;;) {
                while (at < bytes.size() && std::isspace(bytes[at])) ++at;
                if (at < bytes.size() && bytes[at] == '#') {
                    while (at < bytes.size() && bytes[at] != '\n') ++at;
                    continue;
                }
                break;
            }
            if (at >= bytes.size() || !std::isdigit(bytes[at])) return "the PNM header is not complete";
            while (at < bytes.size() && std::isdigit(bytes[at]) && v < 1000000) v = v * 10 + (bytes[at++] - '0');
        }
        if (values[0] < 1 || values[1] < 1 || values[2] < 1 || values[2] > 65535) return "the PNM header is not valid";
        ++at;  // the one white-space character before the samples
        // The leading 1LL makes the whole product 64 bits wide. A P6 image of 2 x 3 pixels needs
        // 18 bytes with a largest value of 255, and 36 once it is above 255.
        const long long samples = 1LL * values[0] * values[1] * (bytes[1] == '6' ? 3 : 1) * (values[2] > 255 ? 2 : 1);
        // The position is compared first: a file ending right after the header leaves it one past
        // the end, and the unsigned difference would wrap to a huge size.
        if (at > bytes.size() || static_cast<long long>(bytes.size() - at) < samples) return "the PNM file is truncated";
        return "";
    }
    return "it is not a PNG or PNM (P5, P6) image";
}

int SimulatedSheetWidth(const ModelCapabilities& model, const Simulation& sim) {
    if (sim.sheet.empty()) return model.sheetWidth;
    const std::string front = sim.sheet.substr(0, sim.sheet.find('|'));
    const std::string file = SheetFileName(front);
    double dpi = 300;
    // The names differ only when SheetFileName cut off "@DPI", so the number starts one character
    // after the file name.
    if (file != front) dpi = std::atof(front.c_str() + file.size() + 1);
    std::ifstream in(file, std::ios::binary);
    unsigned char head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    long width = 0;
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The width is the first field of the IHDR data: 8 signature bytes, 4 of length and 4 of type
    // put it at offset 16.
    if (in.gcount() >= 24 && std::equal(kPng, kPng + 8, head)) {
        width = static_cast<long>(BE32(head + 16));
    } else if (in.gcount() >= 3 && head[0] == 'P') {
        // The first number after the magic, past blanks and comments.
        std::size_t at = 2;
        while (at < sizeof head) {
            while (at < sizeof head && std::isspace(head[at])) ++at;
            if (at < sizeof head && head[at] == '#') {
                while (at < sizeof head && head[at] != '\n') ++at;
                continue;
            }
            break;
        }
        while (at < sizeof head && std::isdigit(head[at]) && width < 1000000) width = width * 10 + (head[at++] - '0');
    }
    // 2550 pixels at 300 dpi give 850, or 8.5 inches. A resolution of 0, as from "@0", gives 0
    // instead of a division by zero.
    return width > 0 && dpi > 0 ? static_cast<int>(std::lround(width * 100.0 / dpi)) : 0;
}

bool StartSimulation(const ModelCapabilities& model, const Simulation& sim, std::string* error) {
    if (!sim.sheet.empty()) {
        const std::size_t bar = sim.sheet.find('|');
        const std::vector<std::string> sides =
            bar == std::string::npos ? std::vector<std::string>{sim.sheet}
                                     : std::vector<std::string>{sim.sheet.substr(0, bar), sim.sheet.substr(bar + 1)};
        // Both sides are checked before any environment variable is touched, so an unreadable
        // image changes nothing.
        for (const std::string& side : sides) {
            const std::string file = SheetFileName(side);
            const std::string problem = SheetImageProblem(file);
            if (!problem.empty()) {
                *error = "--simulate: cannot read the sheet image " + file + ": " + problem;
                return false;
            }
        }
    }
    // This must come before the folder is read back below, as it may be what sets
    // NORVEX40_APPDATA.
    if (!UseSimulatedDataFolder(error)) return false;
    const std::string dataFolder = Environment("NORVEX40_APPDATA");
    if ((model.flags & N40_MODEL_FLASH_CALIBRATION) != 0 && dataFolder.find_first_of(";|,") != std::string::npos) {
        *error = "--simulate: the data folder's name " + dataFolder +
                 " contains ';', ',' or '|', which the simulator setting cannot hold";
        return false;
    }
    SetEnvironment("NORVEX40_SIM", SimulatorSetting(model, sim, dataFolder));
    return true;
}

}  // namespace n40::frontend
