// The bitmap file of a page scan: staged under a unique name, moved in only when complete.
#include "core/page_file.h"

#include <filesystem>
#include <system_error>

#include "platform/durable_files.h"
#include "platform/unique_files.h"

namespace n40 {

std::FILE* OpenPageFile(const char* path, std::string* staged) {
    staged->clear();
    if (!path || !*path) return nullptr;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return std::fopen(path, "wb");
    return platform::CreateUniqueFile(path, platform::FileAccess::kShared, staged);
}

bool ClosePageFile(std::FILE* file, const std::string& staged, const char* path, bool complete) {
    bool ok = true;
    if (file) {
        // A complete page is on the disk before it takes the host's name, and the name lasts after.
        if (complete && !staged.empty()) ok = platform::FlushFile(file);
        ok = std::fclose(file) == 0 && ok;
    }
    if (staged.empty()) return ok;
    if (ok && complete) {
        if (platform::MoveReplacing(staged, path)) {
            platform::FlushFolder(platform::FolderOf(path));
            return true;
        }
        ok = false;
    }
    std::error_code error;
    std::filesystem::remove(staged, error);
    return ok && !complete;
}

}  // namespace n40
