// Module loading on Windows: LoadLibraryEx of a full path with the safe search flags, never by bare
// name, so neither the current directory nor the PATH can put another module in its place.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/modules.h"

namespace n40::platform {
namespace {

bool IsAbsolute(const std::string& directory) {
    // "C:\..." or "\\server\share\..."; a drive-relative "C:dir" or a rooted "\dir" still depends on
    // the current drive or directory.
    if (directory.size() >= 3 && std::isalpha(static_cast<unsigned char>(directory[0])) && directory[1] == ':' &&
        (directory[2] == '\\' || directory[2] == '/')) {
        return true;
    }
    return directory.size() >= 3 && (directory[0] == '\\' || directory[0] == '/') &&
           (directory[1] == '\\' || directory[1] == '/');
}

}  // namespace

ModuleHandle LoadModuleFrom(const std::string& directory, const char* fileName) {
    if (directory.empty() || !IsAbsolute(directory) || !fileName || !*fileName) return nullptr;
    if (std::strpbrk(fileName, "\\/:")) return nullptr;
    std::string path = directory;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += fileName;
    // The module's own dependencies come from its folder and the system folder only; no message box
    // for a module that cannot be loaded.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems without the safe search flags: the altered search path looks in the module's folder
        // first; the path is absolute, so the module itself is never searched for.
        module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    SetErrorMode(oldMode);
    return module;
}

ModuleFunction ModuleSymbol(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<ModuleFunction>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

std::string ModuleDirectoryOf(const void* address) {
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                            GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<const char*>(address), &module)) {
        return {};
    }
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const std::string::size_type slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    return path.substr(0, slash);
}

std::string OwnModuleDirectory() {
    return ModuleDirectoryOf(reinterpret_cast<const void*>(&OwnModuleDirectory));
}

}  // namespace n40::platform
