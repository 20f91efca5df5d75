// Stand-in port library of the ID-card SDK (libsdtapi.so): port, card find and select, reads, SAM ID.
//
// Built in variants: STANDIN_WITHOUT_FP_TO_FILE leaves out SDT_ReadBaseFPMsgToFile, STANDIN_WITHOUT_CORE
// leaves out SDT_ClosePort, SDT_SelectIDCard and SDT_GetSAMID. STANDIN_DECOY builds a library that
// only announces that it was loaded (it creates the file NORVEX40_STANDIN_DECOY_MARKER names).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin_sdk.h"

// C linkage keeps the exported names unmangled, so a lookup by a plain string such as
// "StandinPortState" can find them. Default visibility keeps them exported even in a build that
// hides symbols.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
// The SDK's functions use the Windows API calling convention (the callee removes the arguments).
#if defined(_WIN32) && defined(__i386__)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_CALL
#endif

namespace {

standin::PortState g_state;

// Wrapping both the list and the word in commas makes only whole entries match: "nocard,readfail"
// becomes ",nocard,readfail,", which contains ",readfail," but not ",read,". Blanks around a comma
// are not trimmed. A null list, which is what getenv gives for an unset variable, matches nothing.
bool HasWord(const char* list, const char* word) {
    if (!list) return false;
    const std::string text = std::string(",") + list + ",";
    return text.find(std::string(",") + word + ",") != std::string::npos;
}

// Value-initialising first clears the counters, the recorded arguments, the hook and the open
// flag, so only the non-zero defaults need setting. The environment is read again on each reset,
// after the defaults, so its words still apply after StandinPortReset.
void Reset() {
    g_state = standin::PortState{};
    g_state.requireOpenPort = 1;
    g_state.findAnswer = standin::kCardFound;
    g_state.selectAnswer = standin::kSuccess;
    g_state.readAnswer = standin::kSuccess;
    g_state.textLength = standin::kTextSize;
    g_state.photoLength = standin::kPhotoSize;
    g_state.textFileBytes = static_cast<int>(standin::kTextSize);
    g_state.photoFileBytes = static_cast<int>(standin::kPhotoSize);
    g_state.fpAnswer = standin::kSuccess;
    g_state.fpTextLength = standin::kTextSize;
    g_state.fpPhotoLength = standin::kPhotoSize;
    g_state.fpLength = standin::kFingerprintSize;
    g_state.samAnswer = standin::kSuccess;
    const std::uint8_t sam[16] = {1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    std::memcpy(g_state.samId, sam, sizeof sam);

    // A separate process is steered through the setting.
    const char* steer = std::getenv("NORVEX40_STANDIN_SDK");
    if (HasWord(steer, "nocard")) g_state.findAnswer = standin::kFailure;
    // One word fails both the read to files and the fingerprint read.
    if (HasWord(steer, "readfail")) g_state.readAnswer = g_state.fpAnswer = standin::kFailure;
    // The fingerprint read still succeeds here; it reports length 0 and leaves the fingerprint
    // buffer untouched.
    if (HasWord(steer, "nofingerprints")) g_state.fpLength = 0;
}

// The constructor runs while the library loads, so a process that never calls StandinPortReset
// still finds the defaults in place. It must stay below g_state in this file, since Reset writes
// to it.
struct Init {
    Init() { Reset(); }
} g_init;

// Taking the array by reference keeps sizeof at 512 rather than a pointer's size. Longer paths are
// cut to 511 characters plus the terminator, and a null path is recorded as an empty string.
void Remember(char (&out)[512], const char* path) {
    std::snprintf(out, sizeof out, "%s", path ? path : "");
}

// -1 leaves the file alone, -2 removes it, otherwise writes that many pattern bytes.
void WriteFile(const char* path, int bytes, std::uint8_t (*pattern)(unsigned)) {
    // This test for -1 must come before the next one, which removes the file for any other
    // negative count.
    if (!path || bytes == -1) return;
    if (bytes < 0) {
        std::remove(path);
        return;
    }
    // A count of 0 gets this far and leaves an empty file. Opening with "wb" also drops old
    // content, so a shorter write leaves no earlier tail.
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    for (int i = 0; i < bytes; ++i) std::fputc(pattern(static_cast<unsigned>(i)), f);
    std::fclose(f);
}

// With requireOpenPort cleared, calls go through whether or not the port was opened.
bool Closed() { return g_state.requireOpenPort && !g_state.portOpen; }

// Writes the smaller of the two sizes and leaves the rest of the buffer as it was. With
// fpTextLength at 300, the text buffer gets 256 bytes while the caller is still told 300.
void Fill(std::uint8_t* out, unsigned capacity, unsigned wanted, std::uint8_t (*pattern)(unsigned)) {
    if (!out) return;
    const unsigned n = std::min(capacity, wanted);
    for (unsigned i = 0; i < n; ++i) out[i] = pattern(i);
}

}  // namespace

STANDIN_EXPORT standin::PortState* StandinPortState() { return &g_state; }
STANDIN_EXPORT void StandinPortReset() { Reset(); }

#if defined(STANDIN_DECOY)

namespace {
// Runs at load, so the marker file appears even if no function of the library is ever called.
struct Announce {
    Announce() {
        const char* marker = std::getenv("NORVEX40_STANDIN_DECOY_MARKER");
        if (!marker) return;
        if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
    }
} g_announce;
}  // namespace

#endif

STANDIN_EXPORT int STANDIN_CALL SDT_OpenPort(int port) {
    ++g_state.opens;
    g_state.lastPort = port;
    // The count already includes this call: with openFailures at 2, the first and second opens
    // fail and the third goes on to the hook. A failed open leaves portOpen as it was.
    if (g_state.opens <= g_state.openFailures) return standin::kFailure;
    if (g_state.openHook && !g_state.openHook(port)) return standin::kFailure;
    g_state.portOpen = 1;
    return standin::kSuccess;
}

#if !defined(STANDIN_WITHOUT_CORE)
// Succeeds even when nothing was open. One flag serves all port numbers; the number is only
// recorded.
STANDIN_EXPORT int STANDIN_CALL SDT_ClosePort(int port) {
    ++g_state.closes;
    g_state.lastPort = port;
    g_state.portOpen = 0;
    return standin::kSuccess;
}
#endif

STANDIN_EXPORT int STANDIN_CALL SDT_StartFindIDCard(int port, std::uint8_t* cardBuffer, int openFlag) {
    ++g_state.finds;
    g_state.lastPort = port;
    g_state.lastOpenFlag = openFlag;
    // Copies 32 bytes whatever the caller holds, so a non-null buffer must be at least that long.
    // It is only read, never filled. The call is recorded before the port check, so a refused one
    // still shows in the state.
    if (cardBuffer) std::memcpy(g_state.lastCardBuffer, cardBuffer, sizeof g_state.lastCardBuffer);
    if (Closed()) return standin::kPortClosed;
    return g_state.findAnswer;
}

#if !defined(STANDIN_WITHOUT_CORE)
// Does not depend on an earlier find; only the port state and selectAnswer decide the result.
STANDIN_EXPORT int STANDIN_CALL SDT_SelectIDCard(int port, std::uint8_t* cardBuffer, int openFlag) {
    ++g_state.selects;
    g_state.lastPort = port;
    g_state.lastOpenFlag = openFlag;
    if (cardBuffer) std::memcpy(g_state.lastCardBuffer, cardBuffer, sizeof g_state.lastCardBuffer);
    if (Closed()) return standin::kPortClosed;
    return g_state.selectAnswer;
}
#endif

// The paths are recorded first, so they are known even for a refused call. On a refusal or a
// failing readAnswer, neither files nor lengths are touched. The reported lengths are independent
// of the bytes written: textFileBytes at 100 with textLength at 256 gives a short file with a full
// reported length.
STANDIN_EXPORT int STANDIN_CALL SDT_ReadBaseMsgToFile(int port, const char* textPath, unsigned* textLength, const char* photoPath,
                                         unsigned* photoLength, int openFlag) {
    ++g_state.readsToFile;
    g_state.lastPort = port;
    g_state.lastOpenFlag = openFlag;
    Remember(g_state.lastTextPath, textPath);
    Remember(g_state.lastPhotoPath, photoPath);
    if (Closed()) return standin::kPortClosed;
    if (g_state.readAnswer != standin::kSuccess) return g_state.readAnswer;
    WriteFile(textPath, g_state.textFileBytes, standin::TextByte);
    WriteFile(photoPath, g_state.photoFileBytes, standin::PhotoByte);
    if (textLength) *textLength = g_state.textLength;
    if (photoLength) *photoLength = g_state.photoLength;
    return standin::kSuccess;
}

STANDIN_EXPORT int STANDIN_CALL SDT_ReadBaseFPMsg(int port, std::uint8_t* text, unsigned* textLength, std::uint8_t* photo,
                                     unsigned* photoLength, std::uint8_t* fingerprints, unsigned* fingerprintLength,
                                     int openFlag) {
    ++g_state.readsFp;
    g_state.lastPort = port;
    g_state.lastOpenFlag = openFlag;
    if (Closed()) return standin::kPortClosed;
    if (g_state.fpAnswer != standin::kSuccess) return g_state.fpAnswer;
    // Non-null buffers must hold the full 256, 1024 and 1024 bytes, because Fill knows only these
    // capacities and not the caller's real sizes.
    Fill(text, standin::kTextSize, g_state.fpTextLength, standin::TextByte);
    Fill(photo, standin::kPhotoSize, g_state.fpPhotoLength, standin::PhotoByte);
    Fill(fingerprints, standin::kFingerprintSize, g_state.fpLength, standin::FingerprintByte);
    if (textLength) *textLength = g_state.fpTextLength;
    if (photoLength) *photoLength = g_state.fpPhotoLength;
    if (fingerprintLength) *fingerprintLength = g_state.fpLength;
    return standin::kSuccess;
}

#if !defined(STANDIN_WITHOUT_CORE)
STANDIN_EXPORT int STANDIN_CALL SDT_GetSAMID(int port, std::uint8_t* buffer, int openFlag) {
    ++g_state.samIds;
    g_state.lastPort = port;
    g_state.lastOpenFlag = openFlag;
    if (Closed()) return standin::kPortClosed;
    if (g_state.samAnswer != standin::kSuccess) return g_state.samAnswer;
    // Needs room for 16 bytes. A closed port or a failing samAnswer returns earlier and leaves the
    // buffer unchanged.
    if (buffer) std::memcpy(buffer, g_state.samId, sizeof g_state.samId);
    return standin::kSuccess;
}
#endif

// Looked up by the reader but never called: each answers a failure and is counted.
STANDIN_EXPORT int STANDIN_CALL SDT_GetSAMIDToStr(int, char*, int) {
    // The functions from here on share this one counter, so a non-zero value does not tell which
    // was called. They leave lastPort and lastOpenFlag alone.
    ++g_state.unusedCalls;
    return standin::kFailure;
}
STANDIN_EXPORT int STANDIN_CALL SDT_ReadBaseMsg(int, std::uint8_t*, unsigned*, std::uint8_t*, unsigned*, int) {
    ++g_state.unusedCalls;
    return standin::kFailure;
}
#if !defined(STANDIN_WITHOUT_FP_TO_FILE)
STANDIN_EXPORT int STANDIN_CALL SDT_ReadBaseFPMsgToFile(int, const char*, unsigned*, const char*, unsigned*, const char*,
                                           unsigned*, int) {
    ++g_state.unusedCalls;
    return standin::kFailure;
}
#endif
STANDIN_EXPORT int STANDIN_CALL SDT_ResetSAM(int, int) {
    ++g_state.unusedCalls;
    return standin::kFailure;
}
