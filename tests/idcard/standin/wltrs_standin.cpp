// Stand-in photo decoder of the ID-card SDK (libWltRS.so): GetBmp turns "X.wlt" into "X.bmp".
//
// STANDIN_WITHOUT_GETBMP builds a decoder without GetBmp; STANDIN_DECOY one that only announces
// that it was loaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin_sdk.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
// The SDK's functions use the Windows API calling convention (the callee removes the arguments).
#if defined(_WIN32) && defined(__i386__)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_CALL
#endif

namespace {

standin::DecoderState g_state;

void Reset() {
    g_state = standin::DecoderState{};
    g_state.answer = 1;
    g_state.writeBmp = 1;
    const char* steer = std::getenv("NORVEX40_STANDIN_SDK");
    if (steer && std::string(",").append(steer).append(",").find(",decoderfail,") != std::string::npos) {
        g_state.answer = 0;
    }
}

struct Init {
    Init() { Reset(); }
} g_init;

#if defined(STANDIN_DECOY)
struct Announce {
    Announce() {
        const char* marker = std::getenv("NORVEX40_STANDIN_DECOY_MARKER");
        if (!marker) return;
        if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
    }
} g_announce;
#endif

}  // namespace

STANDIN_EXPORT standin::DecoderState* StandinDecoderState() { return &g_state; }
STANDIN_EXPORT void StandinDecoderReset() { Reset(); }

#if !defined(STANDIN_WITHOUT_GETBMP)
// 1 when the photo decoded and the bitmap was written beside it; -2 when the .wlt file is missing or
// is not one encoded photo.
STANDIN_EXPORT int STANDIN_CALL GetBmp(const char* wltPath, int mode) {
    ++g_state.calls;
    g_state.lastMode = mode;
    std::snprintf(g_state.lastPath, sizeof g_state.lastPath, "%s", wltPath ? wltPath : "");
    if (!wltPath) return -2;
    std::string path = wltPath;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".wlt") != 0) return -2;

    FILE* in = std::fopen(wltPath, "rb");
    if (!in) return -2;
    std::vector<unsigned char> photo(standin::kPhotoSize + 1);
    const std::size_t got = std::fread(photo.data(), 1, photo.size(), in);
    std::fclose(in);
    if (got != standin::kPhotoSize) return -2;
    if (g_state.answer != 1) return g_state.answer;

    if (g_state.writeBmp) {
        path.replace(path.size() - 4, 4, ".bmp");
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return -2;
        std::fwrite(standin::kBmpHeader, 1, sizeof(standin::kBmpHeader) - 1, out);
        std::fwrite(photo.data(), 1, standin::kPhotoSize, out);
        std::fclose(out);
    }
    return g_state.answer;
}
#endif
