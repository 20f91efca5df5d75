// The usability check of the reference set that tells whether calibration is needed.
#include "engine/reference_check.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/data_folder.h"

namespace n40 {

namespace {

// Judges a dark and a white reference file by kind and size, not by their contents. The white name
// is derived from the dark one, and both pass the same plain-file test before their sizes are
// compared. The first failure ends the check and leaves its reason.
constexpr char kDarkWord[] = "PixOff";
constexpr char kWhiteWord[] = "PixGan";

// The size of a plain reference file, or a reason why it is none.
bool PlainFileSize(ScannerParts& parts, const char* baseName, std::uintmax_t* size, std::string* why) {
    namespace fs = std::filesystem;
    char name[kMaxPath];
    if (!parts.folder.FileName(baseName, name)) {
        *why = std::string(baseName) + ": no data folder for it";
        return false;
    }
    std::error_code error;
    // Looks at the link itself; fs::status would follow it and the test below could not see one.
    const fs::file_status status = fs::symlink_status(name, error);
    if (fs::is_symlink(status)) {
        *why = std::string(baseName) + " is a symbolic link, not a reference file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        *why = std::string(baseName) + (fs::exists(status) ? " is not a plain file" : " is missing");
        return false;
    }
    *size = fs::file_size(name, error);
    if (error) {
        *why = std::string(baseName) + " cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool ReferenceSetUsable(ScannerParts& parts, const char* darkBaseName, long minimumSize, std::string* why) {
    std::string reason;
    // Reasons can be written below even when the caller passes null.
    std::string& out = why ? *why : reason;
    out.clear();
    if (!darkBaseName || std::strncmp(darkBaseName, kDarkWord, sizeof kDarkWord - 1) != 0) {
        out = "no dark reference named";
        return false;
    }
    std::uintmax_t dark = 0;
    if (!PlainFileSize(parts, darkBaseName, &dark, &out)) return false;
    // Keeps what follows the six-letter dark word: PixOffDual300.dat gives PixGanDual300.dat.
    const std::string white = std::string(kWhiteWord) + (darkBaseName + sizeof kDarkWord - 1);
    std::uintmax_t whiteSize = 0;
    if (!PlainFileSize(parts, white.c_str(), &whiteSize, &out)) return false;

    // A negative minimum cast to unsigned would become huge, so it counts as 0.
    const std::uintmax_t minimum = minimumSize > 0 ? static_cast<std::uintmax_t>(minimumSize) : 0;
    if (dark < minimum) {
        out = std::string(darkBaseName) + " is too short (" + std::to_string(dark) + " bytes)";
        return false;
    }
    // Equality also holds the white file to the minimum, which is tested on the dark one only.
    if (whiteSize != dark) {
        out = white + " (" + std::to_string(whiteSize) + " bytes) does not match " + darkBaseName + " (" +
              std::to_string(dark) + " bytes)";
        return false;
    }
    return true;
}

}  // namespace n40
