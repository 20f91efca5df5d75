// Calibration reference files: names, layouts, writing.
#include "engine/reference_files.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "engine/calibration_folder.h"
#include "engine/calibration_staging.h"
#include "platform/durable_files.h"
#include "platform/platform.h"
#include "platform/unique_files.h"

namespace n40 {

namespace {

constexpr const char* kKindWords[] = {"PixOff", "PixGan"};
constexpr const char* kModeWords[] = {"", "TrueGray", "IR"};
constexpr const char* kSideWords[] = {"", "Dual"};
constexpr const char kPageRiderMark[] = "2";
constexpr const char kReferenceExtension[] = ".dat";

// One array as little-endian bytes, whatever the host's byte order.
bool WriteArray(std::FILE* file, const std::uint16_t* values, std::size_t count) {
    if (count == 0) return true;
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(values, sizeof(std::uint16_t), count, file) == count;
    } else {
        std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[2 * count]);
        if (!bytes) return false;
        for (std::size_t i = 0; i < count; ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
        }
        return std::fwrite(bytes.get(), 1, 2 * count, file) == 2 * count;
    }
}

}  // namespace

std::string ReferenceFileBaseName(const ReferenceId& id) {
    if (id.resolutionCode < 0 || id.resolutionCode > 9999) return {};
    std::string name = kKindWords[static_cast<int>(id.kind)];
    name += kModeWords[static_cast<int>(id.mode)];
    name += kSideWords[static_cast<int>(id.sides)];
    if (id.pageRiderMark) name += kPageRiderMark;
    name += std::to_string(id.resolutionCode);
    name += kReferenceExtension;
    return name;
}

bool ReadReferenceValues(const DataFolder& folder, const char* name, std::uint16_t* out, std::size_t count) {
    char path[kMaxPath];
    if (!out || !folder.FileName(name, path)) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    const std::size_t bytes = 2 * count;
    auto* raw = reinterpret_cast<unsigned char*>(out);
    const bool complete = std::fread(raw, 1, bytes, file) == bytes;
    std::fclose(file);
    if (!complete) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned low = raw[2 * i];
        const unsigned high = raw[2 * i + 1];
        out[i] = static_cast<std::uint16_t>(low | (high << 8));
    }
    return true;
}

bool ReferenceFileName(const DataFolder& folder, const ReferenceId& id, char (&out)[kMaxPath]) {
    out[0] = 0;
    const std::string base = ReferenceFileBaseName(id);
    if (base.empty()) return false;
    return folder.FileName(base.c_str(), out);
}

void ShowFileError() { platform::CurrentServices().notices->MessageBox("File Error", "Error"); }

int WriteReferenceFile(ScannerParts& parts, const char* path, const std::uint16_t* const* arrays, int arrayCount,
                       std::size_t valuesPerArray, FileErrors errors) {
    const auto fail = [errors] {
        if (errors == FileErrors::kShown) ShowFileError();
        return 0;
    };
    if (!path || !*path || arrayCount < 0 || (arrayCount > 0 && !arrays)) return fail();
    CalibrationStaging* staging = parts.staging;
    // A file written on its own holds the data folder for itself (inside a staging, the staging's
    // hold covers it): no other process's recovery takes its temporary file for a leftover.
    const DataFolderHold hold(parts.folder, staging ? 0 : kDataFolderWaitMs, "reference file");
    if (!hold.Held()) return fail();
    // A new file under a name nobody else can have chosen, never through a planted link: the
    // earlier file stays complete until the new one replaces it.
    std::string temporary;
    std::FILE* file = platform::CreateUniqueFile(path, platform::FileAccess::kShared, &temporary);
    if (!file) return fail();
    bool ok = true;
    for (int a = 0; a < arrayCount && ok; ++a) ok = arrays[a] && WriteArray(file, arrays[a], valuesPerArray);
    // On the disk before anything renames it into place.
    ok = ok && platform::FlushFile(file);
    if (std::fclose(file) != 0) ok = false;
    if (ok) {
        if (staging) {
            // A calibration in progress puts its files in place together, once all have succeeded.
            staging->Add(temporary, path);
            return 1;
        }
        // Replaces an existing file (or a link in its place) in one step.
        ok = platform::MoveReplacing(temporary, path);
        if (ok) platform::FlushFolder(platform::FolderOf(path));
    }
    if (!ok) {
        std::error_code error;
        std::filesystem::remove(temporary, error);
        return fail();
    }
    return 1;
}

void AddDarkBias(std::uint16_t* values, std::size_t count, std::uint16_t bias) {
    if (!values || bias == 0) return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t sum = static_cast<std::uint32_t>(values[i]) + bias;
        values[i] = static_cast<std::uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
    }
}

void ShiftSidesUp(std::uint16_t* values, std::size_t n) {
    if (!values || n < 2) return;
    for (std::size_t i = n - 1; i >= 1; --i) values[i] = values[i - 1];
    for (std::size_t i = 2 * n - 1; i >= n + 1; --i) values[i] = values[i - 1];
}

}  // namespace n40
