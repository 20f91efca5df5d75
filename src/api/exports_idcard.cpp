// The ID-card exports: check that the open scanner has a card reader, then forward to it.
#include <cstring>
#include <memory>
#include <new>

#include "api/guarded.h"
#include "api/library_state.h"
#include "idcard/id_card_reader.h"
#include "norvex40.h"
#include "platform/platform.h"

namespace n40 {
namespace {

constexpr int kCardTypeResident = 0x20000;
constexpr std::uint32_t kRequestPauseMs = 10;
// The host's buffer receives the card record at this offset.
constexpr std::size_t kHostRecordOffset = 8;
// IO_ReadCardFP's zeroed work record; the reader fills at most kFingerprintRecordSize of it.
constexpr std::size_t kFingerprintWorkSize = 4096;
static_assert(kFingerprintWorkSize >= kFingerprintRecordSize);

// Runs an export's body; nothing may escape across the C boundary. A failed allocation has a result
// of its own.
template <typename Body>
int Guarded(Body body) noexcept {
    return api::Guarded(kCardNoReader, kCardNoMemory, body);
}

}  // namespace
}  // namespace n40


N40_API int N40_CDECL IO_StartRFID(void) {
    return n40::Guarded([] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        return reader->OpenPort() == 1 ? 0 : -1;
    });
}

N40_API int N40_CDECL IO_StopRFID(void) {
    return n40::Guarded([] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        return reader->ClosePort() == 1 ? 0 : -1;
    });
}

N40_API int N40_CDECL IO_RequestCard(int* cardType) {
    return n40::Guarded([cardType] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        const int found = reader->FindCard();
        if (found != 0) return found;
        n40::platform::Clock& clock = n40::platform::SystemClock();
        clock.Sleep(n40::kRequestPauseMs);
        const int selected = reader->SelectCard();
        // A card answered the find, so its type is known whatever the select says.
        if (cardType) *cardType = n40::kCardTypeResident;
        clock.Sleep(n40::kRequestPauseMs);
        return selected;
    });
}

N40_API int N40_CDECL IO_ReadCard(int, uint8_t* buffer, int* length) {
    return n40::Guarded([buffer, length] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        // Zeroed: the record's first four bytes carry no data and must not pass heap contents on.
        std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[n40::kCardRecordSize]());
        if (!work) return n40::kCardNoMemory;
        const int result = reader->ReadCard(n40::CardRecord(work.get(), n40::kCardRecordSize));
        // The record goes to the host whatever the result.
        if (buffer) std::memcpy(buffer + n40::kHostRecordOffset, work.get(), n40::kCardRecordSize);
        if (length) *length = static_cast<int>(n40::kCardRecordSize);
        return result;
    });
}

N40_API int N40_CDECL IO_ReadCardFP(uint8_t* buffer, int* length, const char* photoPath, char* fingerprintFlag,
                                    const char* fingerprint1Path, const char* fingerprint2Path) {
    return n40::Guarded([=] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[n40::kFingerprintWorkSize]());
        if (!work) return n40::kCardNoMemory;
        int recordLength = 0;
        const int result =
            reader->ReadCardWithFingerprints(n40::FingerprintRecord(work.get(), n40::kFingerprintRecordSize),
                                             &recordLength, photoPath, fingerprintFlag, fingerprint1Path,
                                             fingerprint2Path);
        // The reader reports 0, 1284 or 2308; anything else would not be a length of this record.
        if (recordLength < 0 || static_cast<std::size_t>(recordLength) > n40::kFingerprintRecordSize) recordLength = 0;
        if (buffer && recordLength > 0) {
            std::memcpy(buffer + n40::kHostRecordOffset, work.get(), static_cast<std::size_t>(recordLength));
        }
        if (length) *length = recordLength;
        return result;
    });
}

N40_API int N40_CDECL IO_GetSAMInfo(char* text, int ignored) {
    return n40::Guarded([text, ignored] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        return reader->GetSamId(text, ignored);
    });
}

N40_API int N40_CDECL IO_NeedTakeoffCard(int mode) {
    return n40::Guarded([mode] {
        n40::ScannerParts* parts = n40::api::TheLibrary().Parts();
        n40::CIdCardReader* reader = parts ? parts->cardReader : nullptr;
        if (!reader) return n40::kCardNoReader;
        return reader->SetTakeOffMode(mode);
    });
}
