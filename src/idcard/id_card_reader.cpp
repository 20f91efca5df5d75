// The ID-card reader: SDK loading, port opening with its waits, card find, select and reads.
#include "idcard/id_card_reader.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "norvex40.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "usb/card_module.h"

namespace n40 {
namespace {

// The SDK's file names, in the platform's usual form.
#if defined(_WIN32)
constexpr char kDecoderLibrary[] = "WltRS.dll";
constexpr char kPortLibrary[] = "sdtapi.dll";
#else
constexpr char kDecoderLibrary[] = "libWltRS.so";
constexpr char kPortLibrary[] = "libsdtapi.so";
#endif

struct SdkEntryPoint {
    CIdCardReader::Entry entry;
    const char* name;
    bool inDecoder;  // GetBmp lives in the decoder library, the rest in the port library
    bool required;   // LoadSdk reports -102 unless all of these were found
};

constexpr std::array<SdkEntryPoint, CIdCardReader::kEntryCount> kSdkEntryPoints = {{
    {CIdCardReader::kGetBmp, "GetBmp", true, false},
    {CIdCardReader::kGetSamIdToStr, "SDT_GetSAMIDToStr", false, false},
    {CIdCardReader::kOpenPort, "SDT_OpenPort", false, true},
    {CIdCardReader::kClosePort, "SDT_ClosePort", false, true},
    {CIdCardReader::kGetSamId, "SDT_GetSAMID", false, true},
    {CIdCardReader::kStartFindIdCard, "SDT_StartFindIDCard", false, true},
    {CIdCardReader::kSelectIdCard, "SDT_SelectIDCard", false, true},
    {CIdCardReader::kReadBaseMsg, "SDT_ReadBaseMsg", false, false},
    {CIdCardReader::kReadBaseMsgToFile, "SDT_ReadBaseMsgToFile", false, true},
    {CIdCardReader::kReadBaseFpMsgToFile, "SDT_ReadBaseFPMsgToFile", false, false},
    {CIdCardReader::kReadBaseFpMsg, "SDT_ReadBaseFPMsg", false, true},
    {CIdCardReader::kResetSam, "SDT_ResetSAM", false, false},
}};

constexpr bool EntryPointsInOrder() {
    for (std::size_t i = 0; i < kSdkEntryPoints.size(); ++i) {
        if (kSdkEntryPoints[i].entry != i) return false;
    }
    return true;
}
static_assert(EntryPointsInOrder(), "kSdkEntryPoints follows the Entry enumeration");

// SDK statuses.
constexpr int kSdkSuccess = 0x90;         // open, select, read, SAM ID
constexpr int kSdkCardFound = 0x9F;       // find
constexpr int kSdkFoundLenient = 0x80;    // find, accepted unless the take-off mode is 1
constexpr int kSdkSelectedLenient = 0x81; // select, accepted unless the take-off mode is 1
constexpr int kGetBmpDecoded = 1;
constexpr int kGetBmpMode = 2;
constexpr int kStrictTakeOffMode = 1;

constexpr int kPortNumber = 1001;
constexpr std::uint32_t kPortOpenWindowMs = 10000;
constexpr std::uint32_t kAbsentRetryMs = 1000;
constexpr std::uint32_t kRestartSettleMs = 2000;
constexpr std::uint32_t kSamIdPauseMs = 10;
constexpr std::size_t kSamIdBufferSize = 64;
// Host paths this short name no file (a drive and a separator at most).
constexpr std::size_t kShortestHostPath = 4;

constexpr char kTextFile[] = "\\ID_result.dat";
constexpr char kPhotoFile[] = "\\ID_result.wlt";
constexpr char kDecodedPhotoFile[] = "\\ID_result.bmp";

// The SDK's functions, with the Windows API calling convention.
using OpenPortFn = int(N40_WINAPI*)(int port);
using ClosePortFn = int(N40_WINAPI*)(int port);
using FindCardFn = int(N40_WINAPI*)(int port, std::uint8_t* cardBuffer, int openFlag);
using SelectCardFn = int(N40_WINAPI*)(int port, std::uint8_t* cardBuffer, int openFlag);
using ReadToFileFn = int(N40_WINAPI*)(int port, const char* textPath, unsigned int* textLength, const char* photoPath,
                                      unsigned int* photoLength, int openFlag);
using ReadFingerprintsFn = int(N40_WINAPI*)(int port, std::uint8_t* text, unsigned int* textLength,
                                            std::uint8_t* photo, unsigned int* photoLength,
                                            std::uint8_t* fingerprints, unsigned int* fingerprintLength,
                                            int openFlag);
using GetSamIdFn = int(N40_WINAPI*)(int port, std::uint8_t* buffer, int openFlag);
using GetBmpFn = int(N40_WINAPI*)(const char* wltPath, int mode);

bool LongEnough(const char* hostPath) {
    return hostPath && std::strlen(hostPath) > kShortestHostPath;
}

// Reads a result file back into `out`: the SDK must have reported exactly the size of `out`, and the
// file must hold exactly that many bytes. `out` is written only on success.
int ReadResultFile(const std::string& path, unsigned int reported, std::span<std::uint8_t> out) {
    if (reported != out.size()) return kCardNotRead;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kCardFileNotOpened;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != out.size()) return kCardNotRead;
    std::array<std::uint8_t, kCardPhotoSize> buffer;
    static_assert(kCardTextSize <= kCardPhotoSize);
    if (out.size() > buffer.size()) return kCardNotRead;
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(out.size()));
    if (static_cast<std::size_t>(in.gcount()) != out.size()) return kCardNotRead;
    // A file that grew since its size was taken is not what the SDK reported either.
    if (in.peek() != std::ifstream::traits_type::eof()) return kCardNotRead;
    std::memcpy(out.data(), buffer.data(), out.size());
    return kCardOk;
}

std::int32_t LittleEndian32(const std::uint8_t* p) {
    const std::uint32_t v = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                            (std::uint32_t{p[3]} << 24);
    return static_cast<std::int32_t>(v);
}

std::int16_t LittleEndian16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

}  // namespace

std::string IdCardSdkDirectory() {
    std::string directory = platform::Setting(kSdkDirectorySetting);
    if (!directory.empty()) return directory;
    return platform::OwnModuleDirectory();
}

CIdCardReader::CIdCardReader() {
    // The profile creates the reader with a non-throwing allocation; nothing may escape from here.
    try {
        BuildReaderFolder();
        LoadSdk();
    } catch (const std::bad_alloc&) {
        folder_.clear();
    }
}

void CIdCardReader::BuildReaderFolder() {
    // The common application-data folder, then "\vantro\scanner\RX410U", each directory created in
    // turn (failures, such as an existing directory, are ignored). Without a known common folder the
    // reader keeps no folder and its file-based reads fail.
    char common[260] = {};
    if (!platform::CurrentServices().shell->CommonAppDataFolder(common, sizeof common) || !common[0]) return;
    std::string folder = common;
    for (const char* part : {"\\vantro", "\\scanner", "\\RX410U"}) {
        folder += platform::NativePath(part);
        std::error_code ec;
        std::filesystem::create_directory(folder, ec);
    }
    folder_ = folder;
}

CIdCardReader::~CIdCardReader() {
    ClosePort();
    UnloadSdk();
    takeOffMode_ = 0;
}

void CIdCardReader::UnloadSdk() {
    entries_.fill(nullptr);
    platform::UnloadModule(decoder_);
    decoder_ = nullptr;
    platform::UnloadModule(portLibrary_);
    portLibrary_ = nullptr;
}

int CIdCardReader::LoadSdk() {
    UnloadSdk();
    const std::string directory = IdCardSdkDirectory();

    // Without the decoder the port library is not loaded either.
    decoder_ = platform::LoadModuleFrom(directory, kDecoderLibrary);
    if (!decoder_) return kCardSdkNotLoaded;
    for (const SdkEntryPoint& e : kSdkEntryPoints) {
        if (e.inDecoder) entries_[e.entry] = platform::ModuleSymbol(decoder_, e.name);
    }

    portLibrary_ = platform::LoadModuleFrom(directory, kPortLibrary);
    if (!portLibrary_) return kCardSdkNotLoaded;
    bool complete = true;
    for (const SdkEntryPoint& e : kSdkEntryPoints) {
        if (e.inDecoder) continue;
        entries_[e.entry] = platform::ModuleSymbol(portLibrary_, e.name);
        if (e.required && !entries_[e.entry]) complete = false;
    }
    return complete ? kCardOk : kCardSdkFunctionMissing;
}

int CIdCardReader::OpenPort() {
    port_ = kPortNumber;
    platform::Clock& clock = platform::SystemClock();
    const std::uint32_t start = clock.TickCount();
    if (!HasEntry(kOpenPort) || !HasEntry(kClosePort)) return 0;

    while (clock.TickCount() - start <= kPortOpenWindowMs) {
        if (WaitForCardReader() != 1) {
            clock.Sleep(kAbsentRetryMs);
            continue;
        }
        if (Sdk<OpenPortFn>(kOpenPort)(port_) == kSdkSuccess) return 1;
        // The module is there but its port does not answer: restart its USB device and give it
        // time to come back before the next attempt.
        RestartCardReader();
        clock.Sleep(kRestartSettleMs);
    }
    return 0;
}

int CIdCardReader::ClosePort() {
    if (!HasEntry(kClosePort)) return 0;
    Sdk<ClosePortFn>(kClosePort)(port_);
    return 1;
}

int CIdCardReader::FindCard() {
    if (!HasEntry(kStartFindIdCard)) return kCardNotFound;
    const int status = Sdk<FindCardFn>(kStartFindIdCard)(port_, cardBuffer_.data(), openFlag_);
    const bool found =
        status == kSdkCardFound || (takeOffMode_ != kStrictTakeOffMode && status == kSdkFoundLenient);
    return found ? kCardOk : kCardNotFound;
}

int CIdCardReader::SelectCard() {
    if (!HasEntry(kSelectIdCard)) return kCardNotSelected;
    const int status = Sdk<SelectCardFn>(kSelectIdCard)(port_, cardBuffer_.data(), openFlag_);
    const bool selected =
        status == kSdkSuccess || (takeOffMode_ != kStrictTakeOffMode && status == kSdkSelectedLenient);
    return selected ? kCardOk : kCardNotSelected;
}

std::string CIdCardReader::ResultPath(const char* name) const { return folder_ + platform::NativePath(name); }

int CIdCardReader::ReadCard(CardRecord record) {
    if (!HasEntry(kReadBaseMsgToFile) || folder_.empty()) return kCardNotRead;
    const std::string textPath = ResultPath(kTextFile);
    const std::string photoPath = ResultPath(kPhotoFile);

    // The SDK writes the card's data into these files: start them empty and owner-only, so that the
    // data is never readable by others and a previous card's files are never taken for this card.
    platform::CreatePrivateFile(textPath, nullptr, 0);
    platform::CreatePrivateFile(photoPath, nullptr, 0);

    unsigned int textLength = 0;
    unsigned int photoLength = 0;
    const int status = Sdk<ReadToFileFn>(kReadBaseMsgToFile)(port_, textPath.c_str(), &textLength, photoPath.c_str(),
                                                             &photoLength, openFlag_);
    if (status != kSdkSuccess) return kCardNotRead;
    // In case the SDK replaced the files instead of writing into them.
    platform::RestrictToOwner(textPath);
    platform::RestrictToOwner(photoPath);

    const int text = ReadResultFile(textPath, textLength, record.subspan<kCardTextOffset, kCardTextSize>());
    const int photo = ReadResultFile(photoPath, photoLength, record.subspan<kCardPhotoOffset, kCardPhotoSize>());
    return (text == kCardOk && photo == kCardOk) ? kCardOk : kCardNotRead;
}

int CIdCardReader::ReadCardWithFingerprints(FingerprintRecord record, int* length, const char* photoPath,
                                            char* fingerprintFlag, const char* fingerprint1Path,
                                            const char* fingerprint2Path) {
    if (!HasEntry(kReadBaseFpMsgToFile) || !HasEntry(kReadBaseFpMsg)) return kCardNotRead;

    std::array<std::uint8_t, kCardTextSize> text{};
    std::array<std::uint8_t, kCardPhotoSize> photo{};
    std::array<std::uint8_t, kFingerprintSize> fingerprints{};
    unsigned int textLength = 0;
    unsigned int photoLength = 0;
    unsigned int fingerprintLength = 0;
    const int status = Sdk<ReadFingerprintsFn>(kReadBaseFpMsg)(port_, text.data(), &textLength, photo.data(),
                                                               &photoLength, fingerprints.data(),
                                                               &fingerprintLength, openFlag_);
    if (status != kSdkSuccess || textLength != kCardTextSize) return kCardNotRead;
    std::memcpy(record.data() + kCardTextOffset, text.data(), kCardTextSize);
    if (photoLength != kCardPhotoSize) return kCardNotRead;
    std::memcpy(record.data() + kCardPhotoOffset, photo.data(), kCardPhotoSize);

    // The encoded photo goes to the reader folder for the decoder (skipped when it cannot be made).
    const std::string wltPath = ResultPath(kPhotoFile);
    const bool haveWlt = !folder_.empty() && platform::CreatePrivateFile(wltPath, photo.data(), photo.size());
    int recordLength = static_cast<int>(kCardRecordSize);

    // 1024 bytes are two fingerprints of 512 bytes each.
    if (fingerprintLength == kFingerprintSize) {
        if (fingerprintFlag) *fingerprintFlag = 1;
        constexpr std::size_t kOne = kFingerprintSize / 2;
        if (LongEnough(fingerprint1Path)) platform::CreatePrivateFile(fingerprint1Path, fingerprints.data(), kOne);
        if (LongEnough(fingerprint2Path)) {
            platform::CreatePrivateFile(fingerprint2Path, fingerprints.data() + kOne, kOne);
        }
        recordLength = static_cast<int>(kFingerprintRecordSize);
    } else if (fingerprintFlag) {
        *fingerprintFlag = 0;
    }

    if (HasEntry(kGetBmp) && haveWlt) {
        const std::string bmpPath = ResultPath(kDecodedPhotoFile);
        // A decoded photo of an earlier card must not pass for this one's.
        std::error_code ec;
        std::filesystem::remove(bmpPath, ec);
        if (Sdk<GetBmpFn>(kGetBmp)(wltPath.c_str(), kGetBmpMode) == kGetBmpDecoded) {
            platform::RestrictToOwner(bmpPath);
            if (LongEnough(photoPath)) platform::MoveFileNoReplace(bmpPath, photoPath);
        }
    }

    if (length) *length = recordLength;
    return kCardOk;
}

int CIdCardReader::SetTakeOffMode(int mode) {
    takeOffMode_ = mode;
    return 1;
}

int CIdCardReader::GetSamId(char* text, int) {
    if (!HasEntry(kGetSamId)) return kCardNoReader;
    platform::Clock& clock = platform::SystemClock();
    int result = kCardNoReader;
    if (OpenPort() == 1) {
        clock.Sleep(kSamIdPauseMs);
        std::array<std::uint8_t, kSamIdBufferSize> id{};
        if (Sdk<GetSamIdFn>(kGetSamId)(port_, id.data(), openFlag_) == kSdkSuccess) {
            char formatted[64];
            std::snprintf(formatted, sizeof formatted, "%02d%02d%08d%06d%010d", LittleEndian16(&id[0]),
                          LittleEndian16(&id[2]), LittleEndian32(&id[4]), LittleEndian32(&id[8]),
                          LittleEndian32(&id[12]));
            if (text) std::memcpy(text, formatted, std::strlen(formatted) + 1);
            result = kCardOk;
        }
    }
    clock.Sleep(kSamIdPauseMs);
    ClosePort();
    return result;
}

}  // namespace n40
