// Helpers shared by the fuzz targets: a scratch folder of the process, files written into it, the
// driver back to the state of a freshly loaded library, and a stop that every sanitizer reports.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace n40::fuzz {

// A folder of this process under the system's temporary folder, removed when the process exits.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "n40-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return folder;
}

inline std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }

// Writes `bytes` to `path`, replacing it; aborts when that fails (the target could test nothing).
inline void WriteFileOrDie(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) std::abort();
}

// A broken promise of the code under test: reported as a crash with the message.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void Require(bool holds, const char* what) {
    if (!holds) Broken(what);
}

}  // namespace n40::fuzz
