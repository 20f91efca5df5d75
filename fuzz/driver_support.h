// Driver helpers of the fuzz targets that drive the library through its exports: every process-wide
// state back to that of a freshly loaded library, and a data folder of the process.
#pragma once

#include <stdlib.h>

#include <string>

#include "api/library_state.h"
#include "fuzz_support.h"
#include "norvex40.h"

namespace n40::fuzz {

// IO_HasScanner with no model deletes the front object and the profile with its collaborators; the
// library's one object then gets back the state of a freshly loaded library.
inline void ResetDriver() {
    IO_HasScanner(nullptr);
    api::Library& library = api::TheLibrary();
    library.CloseScanner();
    library.channel.Close();
    library.pinned = -1;
    library.chipState = ChipState{};
    library.settings = HostSettings{};
}

// The open scanner's collaborators (a scanner must be selected).
inline ScannerParts& Parts() { return *api::TheLibrary().Parts(); }

// The common application-data folder the library uses: a folder in the scratch folder.
inline const std::string& UseDataFolder() {
    static const std::string folder = [] {
        const std::string path = ScratchPath("appdata");
        std::filesystem::create_directories(path);
        setenv("NORVEX40_APPDATA", path.c_str(), 1);
        return path;
    }();
    return folder;
}

}  // namespace n40::fuzz
