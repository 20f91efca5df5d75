// The backend's debug output: SANE_DEBUG_NORVEX40=N writes messages of level N and below to stderr
// (1 failures and their reasons, 2 what happened to sheets and the scanner, 3 every call, 4 details).
#pragma once

#include <string>

namespace n40::sane {

// Reads SANE_DEBUG_NORVEX40 (a number; anything else counts as 0: silent).
void ReadDebugLevel();

void Debug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ": " and the library's reason for its last failure, where the library gives one; else empty.
std::string LibraryReason();

}  // namespace n40::sane
