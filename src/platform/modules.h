// Loading code modules (shared libraries) at run time: from a named directory only, never by bare name.
#pragma once

#include <string>

namespace n40::platform {

// An opaque loaded module; null when none.
using ModuleHandle = void*;
// The generic type of a function looked up in a module; callers cast it to the real signature.
using ModuleFunction = void (*)();

// Loads the module file `fileName` from `directory`. The file name is joined to the directory, so the
// system's own search (current directory, library path) is never consulted. Null when `directory` is
// empty or not absolute, when `fileName` contains a separator, or when the module cannot be loaded.
ModuleHandle LoadModuleFrom(const std::string& directory, const char* fileName);

// Looks up the exported function `name`; null when the handle is null or the module lacks it.
ModuleFunction ModuleSymbol(ModuleHandle module, const char* name);

// Unloads a module returned by LoadModuleFrom. Null does nothing.
void UnloadModule(ModuleHandle module);

// The directory (absolute, without a final separator) of the module that holds the code at `address`,
// or empty when it cannot be told.
std::string ModuleDirectoryOf(const void* address);

// The directory of the module this library's code was loaded from: the driver's shared library, or
// the program itself when the library is linked in statically.
std::string OwnModuleDirectory();

}  // namespace n40::platform
