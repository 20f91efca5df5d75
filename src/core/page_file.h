// The bitmap file of a page scan, written in full under a temporary name before it takes the
// host's path, so that a scan that fails leaves no half-written page behind (and an earlier file
// at the path as it was).
#pragma once

#include <cstdio>
#include <string>

namespace n40 {

// Opens the file a page is written into: a new file beside `path` under a unique name, whose name is
// returned in `staged`. A path that names something other than a plain file (a device) is opened
// itself and `staged` stays empty. Null when nothing can be opened.
std::FILE* OpenPageFile(const char* path, std::string* staged);

// Closes `file` (null is allowed). With `complete` the staged file replaces `path`; otherwise it is
// removed. False when closing or replacing fails (the staged file is removed then too).
bool ClosePageFile(std::FILE* file, const std::string& staged, const char* path, bool complete);

}  // namespace n40
