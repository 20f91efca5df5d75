// Lasting files on Windows: FlushFileBuffers before the move, the move written through.
#include <windows.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/durable_files.h"

namespace n40::platform {

bool FlushFile(std::FILE* file) {
    if (!file || std::fflush(file) != 0) return false;
    const std::intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) return false;
    return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The moves were written through; a removal has no such flag and lasts as the file system has it.
bool FlushFolder(const std::string&) { return true; }

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    try {
        do {
            if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) continue;
            names->emplace_back(found.cFileName);
        } while (FindNextFileA(search, &found));
    } catch (...) {
        FindClose(search);
        throw;
    }
    FindClose(search);
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace n40::platform
