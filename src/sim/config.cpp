// Parser of the NORVEX40_SIM setting, which says what the simulated device farm holds.
//
// Grammar (items separated by ';', blanks around items and their parts ignored, keywords and family
// names in any letter case, empty items skipped):
//
//   on | 1                          an RX410 scanner at device index 0
//   FAMILY[@N]                      a scanner of FAMILY at device index N (decimal 0..127, default 0);
//                                   FAMILY is rx410, business-card, rx640, rx720p, norvex40, pagerider
//   foreign@N[:VID:PID]             a device of another product at index N that answers the probe and
//                                   the descriptor request only; IDs in hex (default 04B8:0001)
//   dead@N[:VID:PID]                a device whose file opens but that answers no request
//                                   (default IDs: the scanners')
//   serial=TEXT                     the serial number in every scanner's EEPROM (1..14 characters)
//   eeprom=blank                    every scanner's EEPROM blank (all 0xFF); wins over serial=
//   sheets=LIST, page=FILE[@DPI]    sheets in every scanner's feeder (sim/mech.h); a bad one is malformed
//   entry=keep|take                 whether the person at an entry slot takes returned sheets (sim/mech.h)
//   flash=FILE                      every RX640's serial flash kept in FILE (1 MiB, raw; created blank
//                                   when missing), so that its contents survive the process
//   KEY=VALUE                       any other key: ignored, with a warning on stderr
//
// Examples: "on", "rx640@2;foreign@0", "norvex40;serial=NV40-000123", "pagerider@1;dead@0:4e34:5341".
// A malformed item (unknown device word, bad index or ID, an index given twice, a bad serial= or
// eeprom= value) makes the whole setting invalid: Configure returns false with a message and leaves
// the simulator as it was. A valid setting replaces the whole farm (Reset first).
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/chip_map.h"
#include "sim/mech.h"
#include "sim/scanner_model.h"
#include "sim/serial_flash.h"
#include "sim/setting_text.h"
#include "sim/sim.h"

namespace n40::sim {
namespace {

constexpr std::uint16_t kDefaultForeignVendorId = 0x04B8;
constexpr std::uint16_t kDefaultForeignProductId = 0x0001;

std::string Trim(const std::string& text) { return TrimSpace(text); }
std::string Lower(std::string text) { return LowerAscii(std::move(text)); }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::optional<int> ParseIndex(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 127) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> ParseHexId(std::string text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

struct PlannedDevice {
    enum class Kind { kScanner, kForeign, kDead } kind;
    int index;
    Family family = Family::kRX410;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct Plan {
    std::vector<PlannedDevice> devices;
    std::optional<std::string> serial;
    bool blankEeprom = false;
    std::vector<Sheet> sheets;
    std::optional<std::string> flashFile;
    bool keepReturned = false;
};

bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// One device item: WORD[@N][:VID:PID].
bool ParseDevice(const std::string& item, Plan* plan, std::string* error) {
    const std::vector<std::string> fields = Split(item, ':');
    const std::string head = fields[0];
    const std::size_t at = head.find('@');
    const std::string word = Lower(Trim(head.substr(0, at)));
    const bool hasIndex = at != std::string::npos;

    PlannedDevice device{PlannedDevice::Kind::kScanner, 0};
    if (word == "foreign" || word == "dead") {
        device.kind = word == "foreign" ? PlannedDevice::Kind::kForeign : PlannedDevice::Kind::kDead;
        if (!hasIndex) return Fail(error, "'" + item + "': " + word + " needs a device index (" + word + "@N)");
        device.vendorId = word == "foreign" ? kDefaultForeignVendorId : ScannerVendorId();
        device.productId = word == "foreign" ? kDefaultForeignProductId : kScannerProductId;
        if (fields.size() == 3) {
            const auto vid = ParseHexId(fields[1]);
            const auto pid = ParseHexId(fields[2]);
            if (!vid || !pid) return Fail(error, "'" + item + "': IDs must be hexadecimal, 1 to 4 digits");
            device.vendorId = *vid;
            device.productId = *pid;
        } else if (fields.size() != 1) {
            return Fail(error, "'" + item + "': expected " + word + "@N:VID:PID");
        }
    } else {
        if (fields.size() != 1) return Fail(error, "'" + item + "': only foreign and dead devices take IDs");
        if (word == "on" || word == "1") {
            if (hasIndex) return Fail(error, "'" + item + "': 'on' takes no index");
        } else if (!ParseFamily(word, &device.family)) {
            return Fail(error, "'" + item + "': unknown scanner family '" + word +
                                   "' (rx410, business-card, rx640, rx720p, norvex40, pagerider)");
        }
    }
    if (hasIndex) {
        const auto index = ParseIndex(Trim(head.substr(at + 1)));
        if (!index) return Fail(error, "'" + item + "': device index must be a number from 0 to 127");
        device.index = *index;
    }
    for (const PlannedDevice& other : plan->devices) {
        if (other.index == device.index) {
            return Fail(error, "'" + item + "': device index " + std::to_string(device.index) + " given twice");
        }
    }
    plan->devices.push_back(device);
    return true;
}

bool ParseSetting(const std::string& item, Plan* plan, std::string* error) {
    const std::size_t eq = item.find('=');
    const std::string key = Lower(Trim(item.substr(0, eq)));
    const std::string value = Trim(item.substr(eq + 1));
    if (key == "serial") {
        if (value.empty() || value.size() > chipmap::kInfoSerialMax) {
            return Fail(error, "'" + item + "': the serial number must have 1 to 14 characters");
        }
        plan->serial = value;
    } else if (key == "eeprom") {
        if (Lower(value) != "blank") return Fail(error, "'" + item + "': eeprom= accepts only 'blank'");
        plan->blankEeprom = true;
    } else if (key == "flash") {
        // Checked before the farm is replaced: an existing file must have the flash's size.
        if (value.empty()) return Fail(error, "'" + item + "': flash= needs a file name");
        if (std::FILE* f = std::fopen(value.c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            const long size = std::ftell(f);
            std::fclose(f);
            if (size != static_cast<long>(flashmap::kSize)) {
                return Fail(error, "'" + item + "': the flash file must hold " + std::to_string(flashmap::kSize) +
                                       " bytes");
            }
        }
        plan->flashFile = value;
    } else if (key == "entry") {
        if (!ParseEntryItem(value, &plan->keepReturned, error)) return false;
    } else if (IsMechanicsItem(key)) {
        if (!ParseMechanicsItem(key, value, &plan->sheets, error)) return false;
    } else {
        std::fprintf(stderr, "norvex40: NORVEX40_SIM: ignoring unknown setting '%s'\n", item.c_str());
    }
    return true;
}

}  // namespace

bool Simulator::Configure(const std::string& setting, std::string* error) {
    Plan plan;
    for (const std::string& item : Split(setting, ';')) {
        if (item.empty()) continue;
        const bool ok = item.find('=') != std::string::npos ? ParseSetting(item, &plan, error)
                                                            : ParseDevice(item, &plan, error);
        if (!ok) return false;
    }

    Reset();
    for (const PlannedDevice& d : plan.devices) {
        switch (d.kind) {
        case PlannedDevice::Kind::kScanner: {
            ScannerModel& model = AddScanner(d.index, d.family);
            if (plan.serial) model.SetSerial(*plan.serial);
            if (plan.blankEeprom) model.SetEepromBlank();
            LoadFeeder(model, plan.sheets);
            if (ScanMechanics* mechanics = FindScanMechanics(model)) mechanics->SetKeepReturnedSheets(plan.keepReturned);
            if (plan.flashFile && model.Flash()) {
                std::string why;
                if (!model.Flash()->AttachFile(*plan.flashFile, &why)) {
                    std::fprintf(stderr, "norvex40: NORVEX40_SIM: %s\n", why.c_str());
                }
            }
            break;
        }
        case PlannedDevice::Kind::kForeign:
            AddForeignDevice(d.index, d.vendorId, d.productId, true);
            break;
        case PlannedDevice::Kind::kDead:
            AddDeadDevice(d.index, d.vendorId, d.productId);
            break;
        }
    }
    return true;
}

}  // namespace n40::sim
