// The stand-in ID-card SDK used by the tests: the state that steers it and records its calls.
//
// Two small shared libraries of our own, built like the real SDK (a port library with SDT_ functions
// and a photo decoder with GetBmp), answer the reader's calls with the statuses, lengths and files it
// relies on. Tests reach their state through StandinPortState() and StandinDecoderState(), looked up
// in the loaded libraries; a separate process (the command-line tool) steers them through the
// NORVEX40_STANDIN_SDK setting: a comma-separated list of "nocard", "readfail", "nofingerprints",
// "decoderfail".
#pragma once

#include <cstdint>

namespace standin {

// SDK statuses.
inline constexpr int kSuccess = 0x90;
inline constexpr int kCardFound = 0x9F;
inline constexpr int kFoundLenient = 0x80;
inline constexpr int kSelectedLenient = 0x81;
inline constexpr int kFailure = 0x01;
inline constexpr int kPortClosed = 0x02;  // any call but open while the port is closed

// The sizes of the buffers the SDK's contract gives the reader; the stand-in never writes past them,
// whatever lengths it is told to report.
inline constexpr unsigned kTextSize = 256;
inline constexpr unsigned kPhotoSize = 1024;
inline constexpr unsigned kFingerprintSize = 1024;

// The card's content: a pattern per part, so that tests can tell every byte's origin.
inline std::uint8_t TextByte(unsigned i) { return static_cast<std::uint8_t>(0x30 + (i * 7) % 71); }
inline std::uint8_t PhotoByte(unsigned i) { return static_cast<std::uint8_t>(0x5A ^ (i * 13)); }
inline std::uint8_t FingerprintByte(unsigned i) { return static_cast<std::uint8_t>(1 + (i * 29) % 251); }

// The decoded photo: this header followed by the encoded photo's bytes.
inline constexpr char kBmpHeader[] = "BMSTANDIN";
inline constexpr unsigned kBmpSize = sizeof(kBmpHeader) - 1 + kPhotoSize;

struct PortState {
    // --- steering (StandinPortReset sets the defaults noted) ---
    int requireOpenPort;      // 1: calls other than open answer kPortClosed while the port is closed
    int openFailures;         // this many first opens answer kFailure (0)
    int (*openHook)(int port);  // when set, an open succeeds only while it returns non-zero
    int findAnswer;           // kCardFound
    int selectAnswer;         // kSuccess
    int readAnswer;           // SDT_ReadBaseMsgToFile: kSuccess
    unsigned textLength;      // reported: 256
    unsigned photoLength;     // reported: 1024
    int textFileBytes;        // bytes written to the text file: 256; -1 leaves the file alone, -2 removes it
    int photoFileBytes;       // the same for the photo file: 1024
    int fpAnswer;             // SDT_ReadBaseFPMsg: kSuccess
    unsigned fpTextLength;    // 256
    unsigned fpPhotoLength;   // 1024
    unsigned fpLength;        // 1024
    int samAnswer;            // kSuccess
    std::uint8_t samId[16];   // 01 00 02 00 03 00 00 00 04 00 00 00 05 00 00 00

    // --- record of the calls ---
    int portOpen;
    int opens, closes, finds, selects, readsToFile, readsFp, samIds;
    int unusedCalls;          // SDT_GetSAMIDToStr, SDT_ReadBaseMsg, SDT_ReadBaseFPMsgToFile, SDT_ResetSAM
    int lastPort;
    int lastOpenFlag;
    std::uint8_t lastCardBuffer[32];
    char lastTextPath[512];
    char lastPhotoPath[512];
};

struct DecoderState {
    int answer;        // GetBmp's answer when the photo decodes: 1
    int writeBmp;      // 1: the decoded photo is written beside the .wlt file
    int calls;
    int lastMode;
    char lastPath[512];
};

using PortStateFn = PortState* (*)();
using ResetFn = void (*)();
using DecoderStateFn = DecoderState* (*)();

inline constexpr char kPortStateSymbol[] = "StandinPortState";
inline constexpr char kPortResetSymbol[] = "StandinPortReset";
inline constexpr char kDecoderStateSymbol[] = "StandinDecoderState";
inline constexpr char kDecoderResetSymbol[] = "StandinDecoderReset";

}  // namespace standin
