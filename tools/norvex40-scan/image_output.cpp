// Image files of norvex40-scan: BMP in the library's own bitmap layout, the writers by format (the
// encoders are in encoders.cpp), and the temporary-name-then-rename output files.
#include "image_output.h"

#include "page_scan.h"

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace n40::scantool {
namespace fs = std::filesystem;

namespace {

// Pixels per metre for a resolution in dots per inch, truncated as the bitmap header has it.
std::uint32_t PixelsPerMetre(int resolution) {
    // The 1LL widens the product to 64 bits, so a large resolution cannot overflow int. 300 dpi
    // gives 3000000 / 254 = 11811.
    return resolution > 0 ? static_cast<std::uint32_t>(1LL * resolution * 10000 / 254) : 0;
}

void PutLE16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLE32(std::uint8_t* at, std::uint32_t value) {
    PutLE16(at, value & 0xFFFF);
    PutLE16(at + 2, value >> 16);
}

// The 14-byte file header plus the 40-byte info header, whose own size is written at offset 14.
constexpr std::size_t kBmpHeaderBytes = 54;

// The two headers and the palette of a bottom-up bitmap with rows of `stride` bytes.
std::vector<std::uint8_t> BmpHeader(const Image& image, std::uint32_t stride) {
    const std::uint32_t paletteEntries = image.bitsPerPixel == 1 ? 2 : image.bitsPerPixel == 8 ? 256 : 0;
    // Pixel data starts right after the palette: at 54 + 8 = 62 for line art, 54 + 1024 = 1078 for
    // gray and 54 for colour.
    const std::uint32_t offset = static_cast<std::uint32_t>(kBmpHeaderBytes + 4 * paletteEntries);
    // Zero-filled, so the fields not set below, such as compression, read as 0. For 8-bit images
    // the colour count stays 0 too, which means a full palette.
    std::vector<std::uint8_t> header(offset, 0);
    std::uint8_t* h = header.data();
    h[0] = 'B';
    h[1] = 'M';
    // Computed in 32 bits, so BmpFits must have accepted the image first.
    PutLE32(h + 2, static_cast<std::uint32_t>(image.height) * stride + offset);
    PutLE32(h + 10, offset);
    PutLE32(h + 14, 40);
    PutLE32(h + 18, static_cast<std::uint32_t>(image.width));
    // A positive height tells readers that the bottom row comes first, which is the order BmpInto
    // writes.
    PutLE32(h + 22, static_cast<std::uint32_t>(image.height));
    PutLE16(h + 26, 1);
    PutLE16(h + 28, static_cast<std::uint32_t>(image.bitsPerPixel));
    PutLE32(h + 38, PixelsPerMetre(image.resolution));
    PutLE32(h + 42, PixelsPerMetre(image.resolution));
    if (image.bitsPerPixel == 1) {
        PutLE32(h + 46, 2);
        PutLE32(h + 50, 2);
    }
    // Palette entries are blue, green, red, 0: index 0 black, then a ramp up to white.
    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        const std::uint8_t level = static_cast<std::uint8_t>(paletteEntries == 2 ? i * 255 : i);
        std::uint8_t* entry = h + kBmpHeaderBytes + 4 * i;
        entry[0] = entry[1] = entry[2] = level;
    }
    return header;
}

// Always returns false, so callers can set the message and leave in one statement; a null error
// just drops the text.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Reads errno as it stands at the call, so it belongs right after the call that failed.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace

std::size_t PackedRowBytes(int width, int bitsPerPixel) { return frontend::PackedRowBytes(width, bitsPerPixel); }

std::size_t Image::RowBytes() const { return PackedRowBytes(width, bitsPerPixel); }

bool Image::IsValid() const {
    // The test for row > 0 comes first because it guards the division. Dividing also avoids a
    // height * row product that could overflow. With 100-byte rows and height 3, 300 bytes pass;
    // 350 bytes also divide to 3, but the remainder of 50 rejects them.
    const std::size_t row = RowBytes();
    return row > 0 && height > 0 && pixels.size() / row == static_cast<std::size_t>(height) &&
           pixels.size() % row == 0;
}

namespace {

// The size check a bitmap needs before anything is written: its size field holds 31 bits.
bool BmpFits(const Image& image) {
    // Bitmap rows are padded to a multiple of 4 bytes: 15 becomes 16, and 16 stays 16.
    const std::size_t stride = (image.RowBytes() + 3) / 4 * 4;
    // Must agree with the palette that BmpHeader lays out: 2 or 256 entries of 4 bytes.
    const std::size_t paletteBytes = image.bitsPerPixel == 1 ? 8 : image.bitsPerPixel == 8 ? 1024 : 0;
    const std::uint64_t fileSize =
        static_cast<std::uint64_t>(image.height) * stride + kBmpHeaderBytes + paletteBytes;
    return fileSize <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

// Expects an image that has passed IsValid and BmpFits. A failure is reported only as false;
// BmpPageInto turns it into text.
bool BmpInto(std::FILE* file, const Image& image) {
    const std::size_t rowBytes = image.RowBytes();
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const std::vector<std::uint8_t> header = BmpHeader(image, static_cast<std::uint32_t>(stride));
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // One buffer serves every row. Neither branch below writes past rowBytes, so the padding at
    // the end stays zero.
    std::vector<std::uint8_t> row(stride, 0);
    for (int y = image.height - 1; ok && y >= 0; --y) {
        const std::uint8_t* source = image.pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (image.bitsPerPixel == 24) {
            // The image holds red first and a bitmap blue first, so the outer two samples of each
            // pixel change places.
            for (std::size_t x = 0; x + 2 < rowBytes; x += 3) {
                row[x] = source[x + 2];
                row[x + 1] = source[x + 1];
                row[x + 2] = source[x];
            }
        } else {
            std::memcpy(row.data(), source, rowBytes);
        }
        ok = std::fwrite(row.data(), 1, stride, file) == stride;
    }
    // The flush brings out write errors that buffering had held back until now.
    return ok && std::fflush(file) == 0 && !std::ferror(file);
}

// Checks the image and writes it into an open stream; false with the whole message in *error.
bool ImageInto(std::FILE* file, const std::string& path, const Image& image, Format format, std::string* error,
               const EncodeSettings& settings = {}) {
    if (!image.IsValid()) return Fail(error, "no image to write");
    if (image.Wide() && !HoldsSixteenBits(format)) {
        return Fail(error, "cannot write " + path + ": " + FormatName(format) + " holds 8 bits per sample only");
    }
    if (format == Format::kBmp && !BmpFits(image)) return Fail(error, "the image is too large for a bitmap file");
    // A single-page run of the encoder. TIFF and PDF write nothing to the stream until Finish,
    // while the other formats write in AddPage, so both calls are needed whatever the format.
    std::unique_ptr<ImageEncoder> encoder = ImageEncoder::Create(format, settings);
    std::string reason;
    if (!encoder || !encoder->AddPage(file, image, &reason) || !encoder->Finish(file, &reason) ||
        std::fflush(file) != 0 || std::ferror(file)) {
        // An encoder that fails normally leaves a reason; an empty one points to the flush or the
        // stream itself, where errno has the cause.
        if (reason.empty()) reason = SystemReason();
        return Fail(error, "cannot write " + path + ": " + reason);
    }
    return true;
}

// Writes directly under the final name, unlike PendingFile, which keeps the old target in place
// until Commit.
bool WriteNamed(const std::string& path, const Image& image, Format format, std::string* error) {
    // These checks run ahead of fopen, because opening with "wb" empties a file that already
    // exists.
    if (!image.IsValid()) return Fail(error, "no image to write");
    if (format == Format::kBmp && !BmpFits(image)) return Fail(error, "the image is too large for a bitmap file");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail(error, "cannot write " + path + ": " + SystemReason());
    const bool written = ImageInto(file, path, image, format, error);
    // The file is closed after a failed write too, but a close error is reported only if the write
    // succeeded, so the first message survives.
    const bool closed = std::fclose(file) == 0;
    if (written && !closed) return Fail(error, "cannot write " + path + ": " + SystemReason());
    return written;
}

}  // namespace

bool WritePng(const std::string& path, const Image& image, std::string* error) {
    return WriteNamed(path, image, Format::kPng, error);
}

bool WriteBmp(const std::string& path, const Image& image, std::string* error) {
    return WriteNamed(path, image, Format::kBmp, error);
}

bool WriteImage(const std::string& path, const Image& image, Format format, std::string* error) {
    return WriteNamed(path, image, format, error);
}

// Has external linkage because BmpEncoder in encoders.cpp calls it through its own declaration;
// the two signatures must stay the same. The reason carries no path, since ImageInto puts that in
// front.
bool BmpPageInto(std::FILE* file, const Image& image, std::string* reason) {
    if (!BmpFits(image)) {
        *reason = "the image is too large for a bitmap file";
        return false;
    }
    if (BmpInto(file, image)) return true;
    *reason = SystemReason();
    return false;
}

namespace {

// Creates `path` exclusively: fails when anything, a link included, already has that name.
std::FILE* CreateExclusive(const std::string& path) {
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) _close(fd);
#else
    // O_CREAT with O_EXCL makes the existence test and the creation one step. The mode 0666 is
    // narrowed by the umask, and the file keeps the result through the rename in Commit.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds no stream owns the descriptor, so it has to be closed by hand.
    if (!file) ::close(fd);
#endif
    return file;
}

std::string RandomSuffix() {
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 random{std::random_device{}()};
    // Both bounds are inclusive. The array has 36 letters and digits plus the terminator, so the
    // last valid index is 37 - 2 = 35.
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    std::string suffix(6, 'x');
    for (char& c : suffix) c = kLetters[pick(random)];
    return suffix;
}

}  // namespace

std::optional<PendingFile> PendingFile::Create(const std::string& target, std::string* error) {
    const fs::path final(target);
    // A target such as "out/" has an empty file name.
    if (final.filename().empty()) {
        Fail(error, "cannot write " + target + ": not a file name");
        return std::nullopt;
    }
    std::error_code ec;
    if (fs::is_directory(final, ec)) {
        Fail(error, "cannot write " + target + ": it is a folder");
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 32; ++attempt) {
        // The temporary file sits in the target's own folder, so the later rename stays within one
        // file system. For "out/page.png" the name looks like "out/.page.png.k3x9qa.tmp".
        const fs::path temporary =
            final.parent_path() / ("." + final.filename().string() + "." + RandomSuffix() + ".tmp");
        if (std::FILE* file = CreateExclusive(temporary.string())) return PendingFile(target, temporary.string(), file);
        // Only a name collision is worth another suffix; other errors, such as a folder without
        // write permission, would just repeat.
        if (errno != EEXIST) break;
    }
    Fail(error, "cannot write " + target + ": " + SystemReason());
    return std::nullopt;
}

PendingFile::PendingFile(std::string target, std::string temporary, std::FILE* stream)
    : target_(std::move(target)), temporary_(std::move(temporary)), stream_(stream) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), stream_(other.stream_),
      done_(other.done_) {
    // The source is left with no stream and marked done, so its destructor neither closes nor
    // removes what the new object now owns.
    other.stream_ = nullptr;
    other.done_ = true;
}

PendingFile::~PendingFile() {
    if (done_) return;
    // Only our own file is removed: whatever took its name meanwhile is left alone.
    const bool ours = StillOurs();
    // StillOurs needs the open stream, so it is asked before this close; the removal waits until
    // after it, because Windows does not remove an open file.
    if (stream_) std::fclose(stream_);
    std::error_code ec;
    if (ours) fs::remove(temporary_, ec);
}

bool PendingFile::StillOurs() const {
    if (!stream_) return false;
#if defined(_WIN32)
    // An open file cannot be renamed or removed on Windows: the name still holds it.
    return true;
#else
    // Compares the open file with whatever the name now refers to, by device and inode. lstat does
    // not follow a link, so a link under that name fails the regular-file test.
    struct stat opened {};
    struct stat named {};
    if (::fstat(::fileno(stream_), &opened) != 0 || ::lstat(temporary_.c_str(), &named) != 0) return false;
    return S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
#endif
}

bool PendingFile::Write(const Image& image, Format format, std::string* error, const EncodeSettings& settings) {
    // Messages name the target, not the temporary file, since that is the path the caller asked
    // for.
    if (!stream_ || done_) return Fail(error, "cannot write " + target_ + ": the file is closed");
    return ImageInto(stream_, target_, image, format, error, settings);
}

bool PendingFile::CopyFrom(const std::string& path, std::string* error) {
    if (!stream_ || done_) return Fail(error, "cannot write " + target_ + ": the file is closed");
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    std::FILE* in = fd < 0 ? nullptr : _fdopen(fd, "rb");
    if (fd >= 0 && !in) _close(fd);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (fd >= 0 && !in) ::close(fd);
#endif
    if (!in) return Fail(error, "cannot read " + path + ": " + SystemReason());
    std::array<char, 1 << 16> buffer;
    bool ok = true;
    std::size_t got = 0;
    // fread returns 0 both at the end and on an error; ferror tells them apart below and must be
    // asked before the stream is closed.
    while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        ok = std::fwrite(buffer.data(), 1, got, stream_) == got;
    }
    const bool readOk = !std::ferror(in);
    std::fclose(in);
    if (!readOk) return Fail(error, "cannot read " + path + ": " + SystemReason());
    if (!ok || std::fflush(stream_) != 0) return Fail(error, "cannot write " + target_ + ": " + SystemReason());
    return true;
}

// The order matters: flush, check the name while the stream is open, close, then rename. A failure
// in the first two steps leaves done_ false, so the destructor does the clean-up.
bool PendingFile::Commit(std::string* error) {
    if (!stream_ || done_) return Fail(error, "cannot write " + target_ + ": the file is closed");
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        return Fail(error, "cannot write " + target_ + ": " + SystemReason());
    }
    if (!StillOurs()) {
        return Fail(error, "cannot write " + target_ + ": its temporary file " + temporary_ +
                               " was replaced while it was written");
    }
    const bool closed = std::fclose(stream_) == 0;
    // fclose ends the stream even when it fails, so the pointer is dropped either way.
    stream_ = nullptr;
    std::error_code ec;
    if (!closed) {
        fs::remove(temporary_, ec);
        done_ = true;
        return Fail(error, "cannot write " + target_ + ": " + SystemReason());
    }
    // Replaces an existing target, which has kept its old content up to this point.
    fs::rename(temporary_, target_, ec);
    if (ec) {
        fs::remove(temporary_, ec);
        done_ = true;
        return Fail(error, "cannot write " + target_ + ": " + ec.message());
    }
    done_ = true;
    return true;
}

std::optional<ScratchFolder> ScratchFolder::Create(const std::string& besides, std::string* error) {
    const fs::path near(besides);
    // For "out/page.pdf" the folder is named like "out/.page.pdf.k3x9qa.d".
    const std::string base = "." + near.filename().string() + ".";
    for (int attempt = 0; attempt < 32; ++attempt) {
        const std::string path = (near.parent_path() / (base + RandomSuffix() + ".d")).string();
#if defined(_WIN32)
        const bool made = _mkdir(path.c_str()) == 0;
#else
        // mkdir fails if the name is taken, so the folder is newly made; mode 0700 keeps it to the
        // owner.
        const bool made = ::mkdir(path.c_str(), 0700) == 0;
#endif
        if (made) return ScratchFolder(path);
        if (errno != EEXIST) break;
    }
    Fail(error, "cannot write " + besides + ": " + SystemReason());
    return std::nullopt;
}

// An empty path means there is no folder to delete. It is cleared explicitly because a moved-from
// string has no guaranteed value.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // Deletes the folder with all its contents, so results must be copied out, for instance with
    // PendingFile::CopyFrom, while this object lives.
    fs::remove_all(path_, ec);
}

// Only builds the path; no file is created.
std::string ScratchFolder::FilePath(const std::string& name) const { return (fs::path(path_) / name).string(); }

}  // namespace n40::scantool
