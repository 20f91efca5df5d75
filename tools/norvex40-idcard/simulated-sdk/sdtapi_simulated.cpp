// The simulated SDK's port library (libsdtapi.so): one port that opens, one card that is always on the
// reader, and its made-up text, encoded photo and two fingerprints.
#include <cstdio>
#include <cstring>

#include "simulated_sdk.h"

namespace {

using namespace simulated_sdk;

bool g_portOpen = false;

// The card's text as the SDK delivers it: UTF-16LE, padded with spaces to the record's size.
void FillText(std::uint8_t* out) {
    static constexpr char kText[] = "SIMULATED CARD - norvex40-idcard --simulate";
    for (unsigned i = 0; i < kTextSize / 2; ++i) {
        const char c = i < sizeof kText - 1 ? kText[i] : ' ';
        out[2 * i] = static_cast<std::uint8_t>(c);
        out[2 * i + 1] = 0;
    }
}

// The encoded photo and the fingerprints: fixed patterns (the SDK's encodings are its own).
void FillPattern(std::uint8_t* out, unsigned size, unsigned step) {
    for (unsigned i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(0x53 ^ (i * step));
}

bool WriteFile(const char* path, const std::uint8_t* data, unsigned size) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

SIMULATED_SDK_EXPORT int SDT_OpenPort(int) {
    g_portOpen = true;
    return kSuccess;
}

SIMULATED_SDK_EXPORT int SDT_ClosePort(int) {
    g_portOpen = false;
    return kSuccess;
}

SIMULATED_SDK_EXPORT int SDT_GetSAMID(int, std::uint8_t* buffer, int) {
    if (!g_portOpen || !buffer) return kFailure;
    // 16 bytes: two 16-bit and three 32-bit little-endian numbers.
    static constexpr std::uint8_t kSamId[16] = {9, 0, 9, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0};
    std::memcpy(buffer, kSamId, sizeof kSamId);
    return kSuccess;
}

SIMULATED_SDK_EXPORT int SDT_StartFindIDCard(int, std::uint8_t*, int) { return g_portOpen ? kCardFound : kFailure; }

SIMULATED_SDK_EXPORT int SDT_SelectIDCard(int, std::uint8_t*, int) { return g_portOpen ? kSuccess : kFailure; }

SIMULATED_SDK_EXPORT int SDT_ReadBaseMsgToFile(int, const char* textPath, unsigned* textLength, const char* photoPath,
                                               unsigned* photoLength, int) {
    if (!g_portOpen || !textLength || !photoLength) return kFailure;
    std::uint8_t text[kTextSize];
    std::uint8_t photo[kPhotoSize];
    FillText(text);
    FillPattern(photo, kPhotoSize, 13);
    if (!WriteFile(textPath, text, kTextSize) || !WriteFile(photoPath, photo, kPhotoSize)) return kFailure;
    *textLength = kTextSize;
    *photoLength = kPhotoSize;
    return kSuccess;
}

SIMULATED_SDK_EXPORT int SDT_ReadBaseFPMsg(int, std::uint8_t* text, unsigned* textLength, std::uint8_t* photo,
                                           unsigned* photoLength, std::uint8_t* fingerprints,
                                           unsigned* fingerprintLength, int) {
    if (!g_portOpen || !text || !textLength || !photo || !photoLength || !fingerprints || !fingerprintLength) {
        return kFailure;
    }
    FillText(text);
    FillPattern(photo, kPhotoSize, 13);
    FillPattern(fingerprints, kFingerprintSize, 29);
    *textLength = kTextSize;
    *photoLength = kPhotoSize;
    *fingerprintLength = kFingerprintSize;
    return kSuccess;
}

// The file form of the fingerprint read; the library reads fingerprints through SDT_ReadBaseFPMsg,
// but the SDK's interface is complete only with this one.
SIMULATED_SDK_EXPORT int SDT_ReadBaseFPMsgToFile(int port, const char* textPath, unsigned* textLength,
                                                 const char* photoPath, unsigned* photoLength,
                                                 const char* fingerprintPath, unsigned* fingerprintLength,
                                                 int openFlag) {
    if (!fingerprintLength) return kFailure;
    const int status = SDT_ReadBaseMsgToFile(port, textPath, textLength, photoPath, photoLength, openFlag);
    if (status != kSuccess) return status;
    std::uint8_t fingerprints[kFingerprintSize];
    FillPattern(fingerprints, kFingerprintSize, 29);
    if (!WriteFile(fingerprintPath, fingerprints, kFingerprintSize)) return kFailure;
    *fingerprintLength = kFingerprintSize;
    return kSuccess;
}
