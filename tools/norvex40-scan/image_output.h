// Image files of norvex40-scan: the scanned page in memory, PNG and BMP writers, and output files that
// appear under their name only once complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "png_filters.h"

namespace n40::scantool {

// A page, top row first, rows packed without padding. 24 bits: red, green, blue per pixel; 8 bits:
// grey, 0 black; 1 bit: leftmost pixel in the most significant bit, a set bit white. 48 and 16
// bits: the same with samples of two bytes, the most significant first (as PNG and PNM hold them).
struct Image {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;  // 1, 8, 16, 24 or 48
    int resolution = 0;    // dots per inch, recorded in the file
    std::vector<std::uint8_t> pixels;

    // Bytes per packed row; 0 for a depth other than 1, 8, 16, 24, 48 or a width below 1.
    std::size_t RowBytes() const;
    // Width, height and depth are usable and pixels holds exactly height packed rows.
    bool IsValid() const;
    // Two bytes per sample.
    bool Wide() const { return bitsPerPixel == 16 || bitsPerPixel == 48; }
};

// Bytes per packed row of `width` pixels at `bitsPerPixel`; 0 when either is not usable.
std::size_t PackedRowBytes(int width, int bitsPerPixel);

// Write the image to the file at `path` (created or replaced); false with a one-line reason.
bool WritePng(const std::string& path, const Image& image, std::string* error);
// A bottom-up Windows bitmap: 1 bit with a black/white palette, 8 bits with a grey ramp, 24 bits
// blue-green-red; rows padded to 4 bytes; the resolution in pixels per metre.
bool WriteBmp(const std::string& path, const Image& image, std::string* error);
bool WriteImage(const std::string& path, const Image& image, Format format, std::string* error);

// How the encoders work: JPEG quality (also of the PDF's colour and gray pages), and a flag that,
// once set (by Ctrl-C), makes every encoder stop between rows and fail with "interrupted".
struct EncodeSettings {
    int jpegQuality = 85;
    const volatile std::sig_atomic_t* cancel = nullptr;
    // PNG: the threads that filter and compress strips of the page (0: one for every processor the
    // process may run on; the file is the same whatever the number), and the filter choice.
    unsigned pngThreads = 0;
    PngFilters pngFilters = PngFilters::kAdaptive;
};

// Encodes the pages of one file into an open stream. PNM, PNG, JPEG and BMP hold one page; TIFF and
// PDF any number, each with its own resolution (line art as CCITT G4 in both). AddPage writes what it
// can at once; Finish completes the file (the multi-page formats write everything there).
class ImageEncoder {
public:
    static std::unique_ptr<ImageEncoder> Create(Format format, const EncodeSettings& settings);
    virtual ~ImageEncoder() = default;
    // False with a one-line reason; the file is then unusable.
    virtual bool AddPage(std::FILE* out, const Image& image, std::string* reason) = 0;
    virtual bool Finish(std::FILE* out, std::string* reason) = 0;
    int Pages() const { return pages_; }

protected:
    int pages_ = 0;
};

// A file being written: it lives under a temporary name beside its final name (".NAME.XXXXXX.tmp" in
// the same folder) until Commit renames it; if it is never committed, the destructor removes it.
// The temporary file is created exclusively (never through a link) and written only through the
// descriptor that created it: the name is not opened again, so nothing put in its place in between
// receives the image. Commit refuses to rename a name that no longer holds the file written.
class PendingFile {
public:
    // Creates the (empty) temporary file, so that an unwritable folder is found before scanning.
    static std::optional<PendingFile> Create(const std::string& target, std::string* error);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    const std::string& TemporaryPath() const { return temporary_; }
    const std::string& Target() const { return target_; }
    // Writes the image into the temporary file (once).
    bool Write(const Image& image, Format format, std::string* error, const EncodeSettings& settings = {});
    // The open temporary file, for an encoder that writes several pages.
    std::FILE* Stream() const { return done_ ? nullptr : stream_; }
    // Copies the complete file at `path` (opened without following a link) into the temporary file.
    bool CopyFrom(const std::string& path, std::string* error);
    // Renames the temporary file to the target, replacing a file of that name.
    bool Commit(std::string* error);

private:
    PendingFile(std::string target, std::string temporary, std::FILE* stream);
    // The temporary name still refers to the file this object created.
    bool StillOurs() const;
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    bool done_ = false;
};

// A folder of its own, readable and writable by its owner only, created beside `besides` for a file
// that something else (the library's own file scan) writes by name; removed with what it holds.
class ScratchFolder {
public:
    static std::optional<ScratchFolder> Create(const std::string& besides, std::string* error);

    ScratchFolder(ScratchFolder&& other) noexcept;
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ~ScratchFolder();

    const std::string& Path() const { return path_; }
    std::string FilePath(const std::string& name) const;

private:
    explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace n40::scantool
