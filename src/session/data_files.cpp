// The data folder in force and the file names formed in it.
#include "session/data_files.h"

#include <cstring>

namespace n40 {
namespace {

// Both pointers are borrowed; the folder text is read afresh on each call, so later changes in the
// owner's buffer count.
struct DataFolderInForce {
    const void* owner = nullptr;
    const char* folder = nullptr;
};

DataFolderInForce g_dataFolder;

}  // namespace

void AnnounceDataFolder(const void* owner, const char* folder) { g_dataFolder = {owner, folder}; }

void WithdrawDataFolder(const void* owner) {
    // A late withdrawal by an earlier owner leaves a newer announcement standing.
    if (g_dataFolder.owner == owner) g_dataFolder = {};
}

const char* DataFolder() { return g_dataFolder.folder ? g_dataFolder.folder : ""; }

bool DataFileName(const char* name, char (&out)[kMaxPath]) {
    // Cleared first, so that a false return leaves an empty name.
    out[0] = 0;
    if (!g_dataFolder.folder || !name) return false;
    const std::size_t folderLength = std::strlen(g_dataFolder.folder);
    const std::size_t nameLength = std::strlen(name);
    if (folderLength == 0 || folderLength + nameLength + 1 > kMaxPath) return false;
    std::memcpy(out, g_dataFolder.folder, folderLength);
    std::memcpy(out + folderLength, name, nameLength + 1);
    return true;
}

}  // namespace n40
