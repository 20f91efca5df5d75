// The resident-ID-card reader of the "RX640": a bridge to the outside ID-card SDK.
//
// The SDK is two shared libraries, the port library with its SDT_ functions and the photo decoder
// with GetBmp. They are loaded from the directory that NORVEX40_IDCARD_SDK_DIR names, or else from
// the directory the driver library itself was loaded from: never by bare name, so that no file
// planted in the current directory or on the library path runs inside the host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/modules.h"

namespace n40 {

// The card record of both reads: 4 bytes without data, 256 bytes of text, 1024 bytes of photo.
inline constexpr std::size_t kCardTextOffset = 4;
inline constexpr std::size_t kCardTextSize = 256;
inline constexpr std::size_t kCardPhotoOffset = kCardTextOffset + kCardTextSize;
inline constexpr std::size_t kCardPhotoSize = 1024;
inline constexpr std::size_t kCardRecordSize = kCardPhotoOffset + kCardPhotoSize;  // 1284
// With fingerprints the record grows by 1024 bytes, which the reader leaves as the caller has them.
inline constexpr std::size_t kFingerprintSize = 1024;
inline constexpr std::size_t kFingerprintRecordSize = kCardRecordSize + kFingerprintSize;  // 2308

using CardRecord = std::span<std::uint8_t, kCardRecordSize>;
using FingerprintRecord = std::span<std::uint8_t, kFingerprintRecordSize>;

// Result codes of the reader.
inline constexpr int kCardOk = 0;
inline constexpr int kCardNoReader = -1;
inline constexpr int kCardNoMemory = -2;
inline constexpr int kCardSdkNotLoaded = -101;
inline constexpr int kCardSdkFunctionMissing = -102;
inline constexpr int kCardNotFound = -103;
inline constexpr int kCardNotSelected = -104;
inline constexpr int kCardNotRead = -105;
inline constexpr int kCardFileNotOpened = -107;

// The SAM ID text needs at most this many bytes with its NUL ("%02d%02d%08d%06d%010d" of two signed
// 16-bit and three signed 32-bit values).
inline constexpr std::size_t kSamIdTextSize = 46;

// Where the SDK libraries are looked for: the setting's directory, else the driver's own.
inline constexpr char kSdkDirectorySetting[] = "NORVEX40_IDCARD_SDK_DIR";
std::string IdCardSdkDirectory();

class CCardReader {
public:
    virtual ~CCardReader() = default;
    virtual int LoadSdk() { return -1; }
    virtual int OpenPort() { return 0; }
    virtual int ClosePort() { return 0; }
    virtual int FindCard() { return -1; }
    virtual int SelectCard() { return -1; }
    virtual int ReadCard(CardRecord) { return -1; }
    virtual int ReadCardWithFingerprints(FingerprintRecord, int*, const char*, char*, const char*, const char*) {
        return -1;
    }
    virtual int SetTakeOffMode(int) { return -1; }
    virtual int GetSamId(char*, int) { return -1; }
};

class CIdCardReader : public CCardReader {
public:
    // Builds the reader folder and loads the SDK (a failed load leaves every entry point null).
    CIdCardReader();
    // Closes the port and unloads the decoder, then the port library.
    ~CIdCardReader() override;
    CIdCardReader(const CIdCardReader&) = delete;
    CIdCardReader& operator=(const CIdCardReader&) = delete;

    // 0, -101 when a library does not load, -102 when a required function is missing.
    int LoadSdk() override;
    // 1 when the port opened: waits for the module's USB device and restarts it when the SDK does
    // not open it, for up to 10 s. 0 otherwise, at once when the open or close function is missing.
    int OpenPort() override;
    // 1 when the SDK's close function was called, 0 when it is missing.
    int ClosePort() override;
    // 0 when a card answered, else -103.
    int FindCard() override;
    // 0 when the card was selected, else -104.
    int SelectCard() override;
    // Reads text and photo through the SDK's result files into `record`: 0, or -105.
    int ReadCard(CardRecord record) override;
    // Reads text, photo and fingerprints into `record` (whose fingerprint part the caller has
    // zeroed), writes the encoded photo to the reader folder, the fingerprints to the given paths
    // and moves the decoded photo to `photoPath`. 0 with `*length` 1284 or 2308, or -105.
    int ReadCardWithFingerprints(FingerprintRecord record, int* length, const char* photoPath, char* fingerprintFlag,
                                 const char* fingerprint1Path, const char* fingerprint2Path) override;
    // Stores the take-off mode (1 = only the strict card answers count); returns 1.
    int SetTakeOffMode(int mode) override;
    // Opens the port, reads the SAM ID into `text` (kSamIdTextSize bytes) and closes the port:
    // 0, or -1.
    int GetSamId(char* text, int ignored) override;

    const std::string& ReaderFolder() const { return folder_; }
    int TakeOffMode() const { return takeOffMode_; }

    // The SDK's entry points, in the order of kSdkEntryPoints.
    enum Entry : std::size_t {
        kGetBmp,
        kGetSamIdToStr,
        kOpenPort,
        kClosePort,
        kGetSamId,
        kStartFindIdCard,
        kSelectIdCard,
        kReadBaseMsg,
        kReadBaseMsgToFile,
        kReadBaseFpMsgToFile,
        kReadBaseFpMsg,
        kResetSam,
        kEntryCount,
    };
    bool HasEntry(Entry entry) const { return entries_[entry] != nullptr; }

private:
    template <typename Fn>
    Fn Sdk(Entry entry) const {
        return reinterpret_cast<Fn>(entries_[entry]);
    }
    void BuildReaderFolder();
    std::string ResultPath(const char* name) const;
    void UnloadSdk();

    std::array<platform::ModuleFunction, kEntryCount> entries_{};
    std::string folder_;
    int takeOffMode_ = 0;
    int port_ = 1001;
    int openFlag_ = 0;
    std::array<std::uint8_t, 32> cardBuffer_{};
    platform::ModuleHandle decoder_ = nullptr;
    platform::ModuleHandle portLibrary_ = nullptr;
};

}  // namespace n40
