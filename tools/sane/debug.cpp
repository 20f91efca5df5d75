// The backend's debug output on stderr, and the library's reason for a failure.
#include "debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "norvex40.h"

namespace n40::sane {
namespace {

// Holds one process-wide level, which ReadDebugLevel takes from the environment and Debug compares
// each message with; until it is read the level is 0, so messages of level 1 and up are dropped.
std::atomic<int> gLevel{0};

}  // namespace

void ReadDebugLevel() {
    const char* text = std::getenv("SANE_DEBUG_NORVEX40");
    char* end = nullptr;
    const long level = text ? std::strtol(text, &end, 10) : 0;
    // The whole text must be a number: "3" gives 3, while "3x", "" and "-1" give 0; 999 is capped
    // at 255.
    gLevel = text && end != text && *end == '\0' && level > 0 ? static_cast<int>(level > 255 ? 255 : level) : 0;
}

void Debug(int level, const char* format, ...) {
    if (level > gLevel.load(std::memory_order_relaxed)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "[norvex40] %s\n", line);
}

std::string LibraryReason() {
    char reason[256] = {};
    IO_LastErrorText(reason, sizeof reason);
    reason[sizeof reason - 1] = '\0';
    return reason[0] ? std::string(": ") + reason : std::string();
}

}  // namespace n40::sane
