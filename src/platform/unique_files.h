// New files under names nobody else can have chosen: for writing a file in full before it takes the
// place of another.
#pragma once

#include <cstdio>
#include <string>

namespace n40::platform {

enum class FileAccess {
    kOwnerOnly,  // readable and writable by the owner alone
    kShared,     // what a plain new file gets (the process's default permissions)
};

// Creates a new file beside `path`: in the same folder, named after `path` with a unique suffix. The
// file is created exclusively, so an existing file is never opened, and never through a symbolic
// link planted at that name. Returns it opened for binary writing and its name in `created`; null
// (and `created` empty) when no such file can be created.
std::FILE* CreateUniqueFile(const std::string& path, FileAccess access, std::string* created);

}  // namespace n40::platform
