// norvex40-idcard: reads one resident ID card on a real or simulated "RX640" into a folder, through
// the library's public C interface only.
//
//   norvex40-idcard --read DIR [--simulate]
//
// --simulate reads the simulated RX640's reader through the simulated ID-card SDK that is built with
// the tool into simulated-sdk/ beside it: a made-up card, for trying the tool without hardware.
//
// Leaves in DIR the card's text record (card_text.dat), its photo (photo.bmp, or the encoded
// photo.wlt when the SDK could not decode it) and, when the card carries them, its two fingerprints
// (fingerprint1.dat, fingerprint2.dat). The files are readable by their owner only. The card's
// content is personal data: only file names and sizes are printed.
//
// DIR is created owner-only when missing; when the read fails, the files of this run are removed, and
// so is DIR when this run created it.
//
// Exit codes: 0 card read, 1 usage, 2 no reader, 3 no card, 4 read failed, 5 output folder unusable.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr char kSdkDirectorySetting[] = "NORVEX40_IDCARD_SDK_DIR";
constexpr char kSimulatedSdkFolder[] = "simulated-sdk";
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

constexpr char kUsage[] =
    "usage: norvex40-idcard --read DIR [--simulate]\n"
    "  --read DIR   read one ID card into DIR (created owner-only when missing, and removed again\n"
    "               when the read fails)\n"
    "  --simulate   use a simulated RX640 (unless NORVEX40_SIM already names a device farm) and the\n"
    "               simulated ID-card SDK installed beside the tool (unless NORVEX40_IDCARD_SDK_DIR\n"
    "               names an SDK folder): a made-up card, no personal data\n"
    "  -h, --help   print this help and exit\n"
    "exit status: 0 card read, 1 usage, 2 no reader, 3 no card, 4 read failed,\n"
    "             5 output folder unusable\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The folder of the tool's own executable, absolute; empty when it cannot be told.
fs::path OwnDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute()) return {};
    return self.parent_path();
}

// The simulated scanner, and the simulated SDK from the tool's own installation: the library loads
// an SDK only from the absolute folder this setting names (never from the current directory or a
// search path), so the folder is the one beside this executable. Settings the user made win.
bool UseSimulator(std::string* error) {
    if (!IsSet("NORVEX40_SIM")) SetEnvironment("NORVEX40_SIM", kSimulatedFarm);
    if (IsSet(kSdkDirectorySetting)) return true;
    const fs::path own = OwnDirectory();
    std::error_code ec;
    // Beside the tool in the build tree; below the installation's library folder once installed.
    fs::path sdk = own.empty() ? fs::path() : own / kSimulatedSdkFolder;
#ifdef N40_SIMULATED_SDK_INSTALLED
    if (!own.empty() && !fs::is_directory(sdk, ec)) sdk = own.parent_path() / N40_SIMULATED_SDK_INSTALLED;
#endif
    if (sdk.empty() || !fs::is_directory(sdk, ec)) {
        *error = "the simulated ID-card SDK is not installed beside the tool" +
                 (sdk.empty() ? std::string() : " (" + sdk.string() + ")");
        return false;
    }
    SetEnvironment(kSdkDirectorySetting, sdk.string());
    return true;
}

// Makes DIR and any missing folders above it, each owner-only from the start. Returns the topmost
// folder made (empty when DIR existed), or nullopt when DIR cannot be made.
std::optional<fs::path> MakeFolder(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return fs::path();
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    if (missing.empty()) return std::nullopt;  // it exists, but is no folder
    // Outermost first; on a failure the folders made so far are removed again, innermost first.
    for (std::size_t i = missing.size(); i-- > 0;) {
        if (::mkdir(missing[i].c_str(), 0700) != 0 && errno != EEXIST) {
            for (std::size_t j = i + 1; j < missing.size(); ++j) fs::remove(missing[j], ec);
            return std::nullopt;
        }
    }
    return missing.back();
}

// After a failed read: the output files of this run go (none of them existed before it), and the
// folders this run made, when nothing else has been put into them. The names are formed before the
// read, so that removing them needs no memory: a read that ran out of it still leaves nothing behind.
class OutputCleanup {
public:
    OutputCleanup(const fs::path& dir, const fs::path& madeTop) {
        for (const char* name : kOutputNames) files_.push_back((dir / name).string());
        if (madeTop.empty()) return;
        for (fs::path p = dir;; p = p.parent_path()) {
            folders_.push_back(p.string());
            if (p == madeTop || p == p.parent_path()) break;
        }
    }
    void Run() const {
        for (const std::string& file : files_) ::unlink(file.c_str());
        for (const std::string& folder : folders_) {
            if (::rmdir(folder.c_str()) != 0) break;
        }
    }

private:
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};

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

// Reads one card into `out` (DIR); the exit code. A failure leaves the removal of this run's files to
// the caller.
int ReadCard(const fs::path& out, const std::string& dir, bool simulate) {
    std::error_code ec;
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

    std::printf("card read into %s%s:\n", dir.c_str(), simulate ? " (simulated reader and card)" : "");
    for (const fs::path& p : written) Report(p);
    return kExitOk;
}

int Main(int argc, char** argv) {
    std::string dir;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (std::strcmp(argv[i], "--read") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = true;
        } else {
            return Usage();
        }
    }
    if (dir.empty()) return Usage();

    if (simulate) {
        std::string error;
        if (!UseSimulator(&error)) {
            std::fprintf(stderr, "norvex40-idcard: no reader: %s\n", error.c_str());
            return kExitNoReader;
        }
    }

    const fs::path out(dir);
    std::error_code ec;
    const std::optional<fs::path> made = MakeFolder(out);
    if (!made || !fs::is_directory(out, ec)) {
        std::fprintf(stderr, "norvex40-idcard: %s is not a usable folder\n", dir.c_str());
        return kExitOutput;
    }
    for (const char* name : kOutputNames) {
        if (fs::exists(fs::symlink_status(out / name, ec))) {
            std::fprintf(stderr, "norvex40-idcard: %s already exists in %s; not overwritten\n", name, dir.c_str());
            // Nothing of this run's is in the folder; one this run made holds nothing (and is not there).
            return kExitOutput;
        }
    }
    // Every failure from here on leaves no card data and no folder of this run's behind.
    const OutputCleanup cleanup(out, *made);
    int code = kExitOk;
    try {
        code = ReadCard(out, dir, simulate);
    } catch (const std::bad_alloc&) {
        std::fputs("norvex40-idcard: read failed: out of memory\n", stderr);
        code = kExitReadFailed;
    }
    if (code != kExitOk) cleanup.Run();
    return code;
}

}  // namespace

// Out of memory anywhere, the run ends as a failed read with the reason (the card's files are
// removed where the read had begun), never with an abort.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("norvex40-idcard: read failed: out of memory\n", stderr);
        return kExitReadFailed;
    }
}
