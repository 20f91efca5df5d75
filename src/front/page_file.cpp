// The bitmap file of a page scan: staged under a unique name, moved in only when complete.
#include "front/page_file.h"

#include <filesystem>
#include <system_error>

#include "platform/unique_files.h"

namespace n40 {

std::FILE* OpenPageFile(const char* path, std::string* staged) {
    staged->clear();
    if (!path || !*path) return nullptr;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A path that does not exist yet, or whose status cannot be read, fails this test and is
    // staged like a plain file.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return std::fopen(path, "wb");
    return platform::CreateUniqueFile(path, platform::FileAccess::kShared, staged);
}

bool ClosePageFile(std::FILE* file, const std::string& staged, const char* path, bool complete) {
    // Closing comes before the rename because it writes out the last buffered bytes; if it fails,
    // the page does not take the path.
    bool ok = !file || std::fclose(file) == 0;
    if (staged.empty()) return ok;
    std::error_code error;
    if (ok && complete) {
        std::filesystem::rename(staged, path, error);
        if (!error) return true;
        ok = false;
    }
    std::filesystem::remove(staged, error);
    // A complete page gets here only after a failed close or rename; a failed removal is not
    // reported.
    return ok && !complete;
}

}  // namespace n40
