// Files that hold personal data: created readable and writable by their owner only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace n40::platform {

// Creates `path` anew (an existing file is truncated) with access for its owner only, and writes
// `size` bytes of `data` into it (size 0 leaves it empty). An existing file's wider permissions are
// narrowed before anything is written. False when the file cannot be created or fully written.
bool CreatePrivateFile(const std::string& path, const void* data, std::size_t size);

// Opens `path` for writing from its start (created when missing, an existing file truncated) with
// access for its owner only, never through a symbolic link planted at that name; the stream is for
// binary writing. Null when it cannot be opened.
std::FILE* OpenPrivateFileForWriting(const std::string& path);

// Narrows an existing file's permissions to its owner only. False when that fails.
bool RestrictToOwner(const std::string& path);

// Moves the file `from` to `to`, failing (and leaving both alone) when `to` already exists. A move
// across file systems copies into a new owner-only file and then removes the source.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

}  // namespace n40::platform
