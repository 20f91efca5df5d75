// Files that must still be there, whole, after a crash or a power loss: flushed to the disk before
// the rename that puts them in place, and the rename itself made lasting; and the listing of a
// folder that the recovery after such a crash looks through.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace n40::platform {

// Pushes the stream's buffered bytes to the system and the system's cached data of the file to the
// disk. The stream stays open. False when either fails (the file's content may then be lost).
bool FlushFile(std::FILE* file);

// Renames `from` to `to` in one step, replacing a file (or a link) of that name. On Windows the move
// is written through to the disk before this returns; on POSIX the folder of `to` must be flushed
// (FlushFolder) for the new name to last. False when the move fails; both names are as they were.
bool MoveReplacing(const std::string& from, const std::string& to);

// Makes the names created, renamed or removed in `folder` lasting (POSIX: fsync of the folder). A
// file system that cannot flush a folder counts as done, as does Windows, whose moves are written
// through. False when the folder cannot be opened or the flush fails.
bool FlushFolder(const std::string& folder);

// The names in `folder` (without "." and ".."), into `names`. False when the folder cannot be read;
// a failed allocation throws std::bad_alloc, as the standard library's listing cannot be relied on to.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);

// The folder `path` lies in ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace n40::platform
