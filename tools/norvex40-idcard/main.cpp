// norvex40-idcard: reads one resident ID card on a real or simulated "RX640" into a folder, through
// the library's public C interface only.
//
//   norvex40-idcard --read DIR [--simulate]
//
// Leaves in DIR the card's text record (card_text.dat), its photo (photo.bmp, or the encoded
// photo.wlt when the SDK could not decode it) and, when the card carries them, its two fingerprints
// (fingerprint1.dat, fingerprint2.dat). The files are readable by their owner only. The card's
// content is personal data: only file names and sizes are printed.
//
// Exit codes: 0 card read, 1 usage, 2 no reader, 3 no card, 4 read failed, 5 output folder unusable.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "norvex40.h"

namespace fs = std::filesystem;

namespace {

enum Exit {
    kExitOk = 0,
    kExitUsage = 1,
    kExitNoReader = 2,
    kExitNoCard = 3,
    kExitReadFailed = 4,
    kExitOutput = 5,
};

constexpr char kModel[] = "RX640";
constexpr char kSimulatedFarm[] = "rx640@0";
constexpr int kRequestAttempts = 3;
// The host buffer: 8 bytes before the record, then up to 4096 bytes of it.
constexpr std::size_t kRecordOffset = 8;
constexpr std::size_t kBufferSize = kRecordOffset + 4096;
constexpr std::size_t kTextOffset = 4;
constexpr std::size_t kTextSize = 256;
constexpr std::size_t kPhotoOffset = kTextOffset + kTextSize;
constexpr std::size_t kPhotoSize = 1024;

constexpr const char* kOutputNames[] = {"card_text.dat", "photo.bmp", "photo.wlt", "fingerprint1.dat",
                                        "fingerprint2.dat"};

int Usage() {
    std::fprintf(stderr,
                 "usage: norvex40-idcard --read DIR [--simulate]\n"
                 "  --read DIR   read one ID card into DIR (created when missing)\n"
                 "  --simulate   use a simulated RX640 (unless NORVEX40_SIM already names a device farm)\n");
    return kExitUsage;
}

void UseSimulator() {
    const char* current = std::getenv("NORVEX40_SIM");
    if (current && *current) return;
#if defined(_WIN32)
    _putenv_s("NORVEX40_SIM", kSimulatedFarm);
#else
    setenv("NORVEX40_SIM", kSimulatedFarm, 1);
#endif
}

// Writes personal data: the file is made owner-only while still empty, before any byte goes in.
bool WritePrivate(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        if (!create) return false;
    }
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) return false;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

void Report(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return;
    std::printf("  %s  %ju bytes\n", path.filename().string().c_str(), static_cast<std::uintmax_t>(size));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--read") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = true;
        } else {
            return Usage();
        }
    }
    if (dir.empty()) return Usage();

    const fs::path out(dir);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        std::fprintf(stderr, "norvex40-idcard: %s is not a usable folder\n", dir.c_str());
        return kExitOutput;
    }
    for (const char* name : kOutputNames) {
        if (fs::exists(out / name, ec)) {
            std::fprintf(stderr, "norvex40-idcard: %s already exists in %s; not overwritten\n", name, dir.c_str());
            return kExitOutput;
        }
    }

    if (simulate) UseSimulator();

    // The reader belongs to the RX640's profile, which exists even when the scanner part is absent.
    const int scanner = IO_HasScanner(kModel);
    if (IO_StartRFID() != 0) {
        std::fprintf(stderr, "norvex40-idcard: no reader: the %s's ID-card reader did not open%s\n", kModel,
                     scanner ? "" : " (and no scanner answered)");
        return kExitNoReader;
    }

    int cardType = 0;
    int request = -1;
    for (int attempt = 0; attempt < kRequestAttempts && request != 0; ++attempt) request = IO_RequestCard(&cardType);
    if (request != 0) {
        IO_StopRFID();
        std::fprintf(stderr, "norvex40-idcard: no card: no ID card answered on the reader (code %d)\n", request);
        return kExitNoCard;
    }

    std::vector<std::uint8_t> buffer(kBufferSize, 0);
    const fs::path photo = out / "photo.bmp";
    const fs::path fingerprint1 = out / "fingerprint1.dat";
    const fs::path fingerprint2 = out / "fingerprint2.dat";
    int length = 0;
    char fingerprintFlag = 0;
    int result = IO_ReadCardFP(buffer.data(), &length, photo.string().c_str(), &fingerprintFlag,
                               fingerprint1.string().c_str(), fingerprint2.string().c_str());
    if (result != 0) {
        // Without the fingerprint read the plain read still gives text and encoded photo.
        fingerprintFlag = 0;
        result = IO_ReadCard(0, buffer.data(), &length);
    }
    IO_StopRFID();
    if (result != 0 || length < static_cast<int>(kPhotoOffset + kPhotoSize)) {
        std::fprintf(stderr, "norvex40-idcard: read failed: the card could not be read (code %d)\n", result);
        return kExitReadFailed;
    }

    const std::uint8_t* record = buffer.data() + kRecordOffset;
    std::vector<fs::path> written;
    const fs::path text = out / "card_text.dat";
    if (!WritePrivate(text, record + kTextOffset, kTextSize)) {
        std::fprintf(stderr, "norvex40-idcard: cannot write %s\n", text.string().c_str());
        return kExitOutput;
    }
    written.push_back(text);
    if (fs::exists(photo, ec)) {
        written.push_back(photo);
    } else {
        const fs::path encoded = out / "photo.wlt";
        if (!WritePrivate(encoded, record + kPhotoOffset, kPhotoSize)) {
            std::fprintf(stderr, "norvex40-idcard: cannot write %s\n", encoded.string().c_str());
            return kExitOutput;
        }
        std::printf("photo not decoded; the encoded photo is kept\n");
        written.push_back(encoded);
    }
    if (fingerprintFlag == 1) {
        for (const fs::path& p : {fingerprint1, fingerprint2}) {
            if (fs::exists(p, ec)) written.push_back(p);
        }
    }

    std::printf("card read into %s:\n", dir.c_str());
    for (const fs::path& p : written) Report(p);
    return kExitOk;
}
