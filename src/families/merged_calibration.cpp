// Name and sections of the merged calibration file.
#include "families/merged_calibration.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/scanner_parts.h"
#include "families/scan_hardware.h"
#include "usb/usb_device.h"

namespace n40 {

bool ReadMergedFile(const char* path, std::size_t bytes, std::vector<std::uint8_t>* out) {
    namespace fs = std::filesystem;
    out->clear();
    if (!path || !*path) return false;
    std::error_code error;
    // Only the file the calibration wrote; a link put in its place is not read.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    // The calibration writes the whole file at once: one of another size was cut short or is not
    // this model's, and none of its sections can be trusted.
    ok = ok && size > 9 && static_cast<unsigned long>(size) == bytes && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<std::size_t>(size));
        ok = std::fread(out->data(), 1, out->size(), file) == out->size();
    }
    std::fclose(file);
    if (!ok) out->clear();
    return ok;
}

bool ReadSectionValues(const std::vector<std::uint8_t>& file, std::uint64_t byteOffset, std::size_t count,
                       std::uint16_t* out) {
    if (!out) return false;
    const std::uint64_t bytes = 2ull * count;
    if (byteOffset > file.size() || bytes > file.size() - byteOffset) return false;
    const std::uint8_t* p = file.data() + byteOffset;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return true;
}

}  // namespace n40
