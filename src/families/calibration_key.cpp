// The key of a merged calibration file.
#include "families/calibration_key.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/scanner_parts.h"
#include "families/eeprom_block.h"
#include "families/scan_hardware.h"

namespace n40 {

namespace {

bool FileNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

int ReadCalibrationKey(ScannerParts& parts, char (&serial)[kCalibrationKeyBytes], char (&productHex)[kCalibrationKeyBytes]) {
    std::memset(serial, 0, sizeof serial);
    std::memset(productHex, 0, sizeof productHex);
    if (!parts.hardware) return -1;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;
    char textA[kCalibrationKeyBytes] = {};
    char textB[kCalibrationKeyBytes] = {};
    char raw[kCalibrationKeyBytes] = {};
    if (!parts.hardware->ReadEEPROMInfo(&vendorId, &productId, textA, textB, raw, 1)) {
        // A memory that holds no block (blank, or its check byte wrong) still scans and calibrates,
        // under product 0000 and no serial; only a block that cannot be read is a device error.
        std::uint8_t id[kInfoIdBytes] = {};
        if (!EepromReadMemory(parts.chip, id, kInfoIdAddress, kInfoIdBytes, 1) || id[4] == EepromCheckByte(id)) return -1;
        productId = 0;
        std::memset(raw, 0, sizeof raw);
    }
    raw[kCalibrationKeyBytes - 1] = 0;
    // The serial becomes part of a file name: it must never name another folder or file.
    const std::size_t length = std::min(std::strlen(raw), kSerialMaxCharacters);
    for (std::size_t i = 0; i < length; ++i) serial[i] = FileNameCharacter(raw[i]) ? raw[i] : '_';
    std::snprintf(productHex, sizeof productHex, "%04x", static_cast<unsigned>(static_cast<std::uint16_t>(productId)));
    return 1;
}

int MergedCalibrationFileName(ScannerParts& parts, char (&out)[kMaxPath]) {
    out[0] = 0;
    char serial[kCalibrationKeyBytes];
    char product[kCalibrationKeyBytes];
    const int key = ReadCalibrationKey(parts, serial, product);
    if (key != 1) return key;
    char base[2 * kCalibrationKeyBytes + 8];
    std::snprintf(base, sizeof base, "%s_%s.dat", product, serial);
    return parts.folder.FileName(base, out) ? 1 : 0;
}

}  // namespace n40
