// Module loading on POSIX: dlopen with a full path, dlsym, dladdr.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/modules.h"

namespace n40::platform {

ModuleHandle LoadModuleFrom(const std::string& directory, const char* fileName) {
    // A relative directory would again depend on the current directory, which the user does not
    // control: only absolute ones are accepted.
    if (directory.empty() || directory.front() != '/' || !fileName || !*fileName) return nullptr;
    if (std::strchr(fileName, '/')) return nullptr;
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += fileName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

ModuleFunction ModuleSymbol(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    void* symbol = dlsym(module, name);
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    return reinterpret_cast<ModuleFunction>(symbol);
}

void UnloadModule(ModuleHandle module) {
    if (module) dlclose(module);
}

namespace {

// The program's own file: dladdr names the main program only by argv[0], which may be relative.
std::string ProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string ModuleDirectoryOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (path.empty() || path.front() != '/') {
        // Only the main program is reported by a relative name we can resolve; a library found
        // through a relative search entry cannot be placed any more and is refused.
        if (path.empty() || path != program_invocation_name) return {};
        path = ProgramPath();
        if (path.empty() || path.front() != '/') return {};
    }
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string OwnModuleDirectory() {
    // Any function of this library serves as the anchor; this one is always linked with the rest.
    return ModuleDirectoryOf(reinterpret_cast<const void*>(&OwnModuleDirectory));
}

}  // namespace n40::platform
