// The image encoders of norvex40-scan: PNM, PNG (filtered rows in the tool's own deflate stream), JPEG
// (libjpeg-turbo), TIFF (libtiff; line art CCITT G4) and PDF (libharu; line art CCITT G4, colour and
// gray as JPEG).
#include <cstdio>  // jpeglib.h needs FILE declared first

#include <hpdf.h>
#include <jpeglib.h>
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_output.h"
#include "png_deflate.h"

namespace n40::scantool {
namespace {

// Encodes scanned pages as PNM, PNG, JPEG, TIFF, PDF or BMP behind one interface: Create picks the
// encoder, AddPage takes the pages and Finish ends the file. PNM, PNG, JPEG and BMP take a single
// page and write it within AddPage, while TIFF and PDF gather their pages in memory and write the
// file in Finish, so it must be called for them. Failures come back as false with a one-line
// reason. A cancel flag set from outside is polled between blocks of rows or between stages, and
// ends the page with "interrupted". PDF pages that aren't line art share the JPEG encoder's
// compression.
bool Cancelled(const EncodeSettings& s) { return s.cancel && *s.cancel; }

// An empty write succeeds without touching the stream, which lets PutChunk pass a null pointer for
// a chunk that has no data.
bool Put(std::FILE* out, const void* data, std::size_t size, std::string* reason) {
    if (size == 0 || std::fwrite(data, 1, size, out) == size) return true;
    *reason = std::strerror(errno);
    return false;
}

// Line art keeps a set bit for white; the formats that store black as 1 (PBM, G4 in PDF) get the
// inverted rows.
std::vector<std::uint8_t> InvertedBits(const Image& image) {
    std::vector<std::uint8_t> inverted(image.pixels);
    // The whole byte is flipped, so unused bits at the end of a row are flipped along with the
    // pixels.
    for (std::uint8_t& b : inverted) b = static_cast<std::uint8_t>(~b);
    return inverted;
}

// Line art as 8-bit gray, for the formats that have no 1-bit pages (JPEG).
Image GrayFromBits(const Image& image) {
    Image gray;
    gray.width = image.width;
    gray.height = image.height;
    gray.bitsPerPixel = 8;
    gray.resolution = image.resolution;
    // The width is widened before multiplying, so that a large page's pixel count isn't computed
    // in int.
    gray.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    const std::size_t rowBytes = image.RowBytes();
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixels.data() + y * rowBytes;
        std::uint8_t* to = gray.pixels.data() + static_cast<std::size_t>(y) * image.width;
        // The leftmost pixel is the highest bit of its byte. For x = 10 this reads byte 1 and
        // shifts by 5, which is the third bit from the left; a set bit becomes 255, white.
        for (int x = 0; x < image.width; ++x) to[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    }
    return gray;
}

// ---- PNM ------------------------------------------------------------------------------------------

class PnmEncoder final : public ImageEncoder {
public:
    explicit PnmEncoder(const EncodeSettings& s) : settings_(s) {}
    bool AddPage(std::FILE* out, const Image& image, std::string* reason) override {
        // The count is raised after the comparison, so the first page passes and a second one is
        // refused before anything of it is written.
        if (pages_++ > 0) return (*reason = "a PNM file holds one page", false);
        char header[64];
        const int bits = image.bitsPerPixel;
        // P4 is a packed bitmap, P5 is gray and P6 is RGB; 24-bit and 48-bit pages both end up as
        // P6. P4 has no maxval line, which is why the header's last part is empty for line art.
        const char* magic = bits == 1 ? "P4" : bits == 8 || bits == 16 ? "P5" : "P6";
        // Two-byte samples: maxval 65535, most significant byte first, as the image holds them.
        const int n = std::snprintf(header, sizeof header, "%s\n%d %d\n%s", magic, image.width, image.height,
                                    bits == 1 ? "" : image.Wide() ? "65535\n" : "255\n");
        if (!Put(out, header, static_cast<std::size_t>(n), reason)) return false;
        // PBM counts a set bit as black, the opposite of the image's rows. The copy is made for
        // line art only; other pages are written straight from the image.
        const std::vector<std::uint8_t> inverted = image.bitsPerPixel == 1 ? InvertedBits(image) : std::vector<std::uint8_t>{};
        const std::uint8_t* data = image.bitsPerPixel == 1 ? inverted.data() : image.pixels.data();
        const std::size_t rowBytes = image.RowBytes();
        // Rows go out in blocks so that the cancel flag is seen during a long write. A page of 150
        // rows is written as 64, 64 and 22.
        constexpr int kRowsPerWrite = 64;
        for (int y = 0; y < image.height; y += kRowsPerWrite) {
            if (Cancelled(settings_)) return (*reason = "interrupted", false);
            const int rows = std::min(kRowsPerWrite, image.height - y);
            if (!Put(out, data + y * rowBytes, rows * rowBytes, reason)) return false;
        }
        return true;
    }
    bool Finish(std::FILE*, std::string*) override { return true; }

private:
    EncodeSettings settings_;
};

// ---- PNG ------------------------------------------------------------------------------------------

void PutBE32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

// A chunk is its data length, a four-letter type, the data and a CRC. The CRC covers the type and
// the data but not the length, so it starts over the type and is carried on over the data.
bool PutChunk(std::FILE* out, const char type[4], const std::uint8_t* data, std::size_t size, std::string* reason) {
    std::uint8_t head[8];
    PutBE32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, type, 4);
    // (libdeflate_crc32 with no buffer returns the initial value, not the CRC so far.)
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    std::uint8_t tail[4];
    PutBE32(tail, crc);
    return Put(out, head, 8, reason) && Put(out, data, size, reason) && Put(out, tail, 4, reason);
}

class PngEncoder final : public ImageEncoder {
public:
    explicit PngEncoder(const EncodeSettings& s) : settings_(s) {}
    bool AddPage(std::FILE* out, const Image& image, std::string* reason) override {
        if (pages_++ > 0) return (*reason = "a PNG file holds one page", false);
        const std::size_t rowBytes = image.RowBytes();
        const int bpp = static_cast<int>(rowBytes / static_cast<std::size_t>(image.width));  // bytes per pixel (1 bit: 1)
        const std::size_t filteredRow = rowBytes + 1;
        // Strips of a few hundred KB: enough of them to keep every processor busy on a page, small
        // enough that a strip stays in the cache between its filtering and its compression.
        const std::size_t rowsPerStrip = std::max<std::size_t>(1, kStripBytes / filteredRow);
        const auto height = static_cast<std::size_t>(image.height);
        const std::size_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        const auto filterStrip = [&](std::size_t strip, std::uint8_t* to) {
            std::vector<std::uint8_t> scratch(2 * rowBytes);
            const std::size_t first = strip * rowsPerStrip;
            const std::size_t end = std::min(first + rowsPerStrip, height);
            for (std::size_t y = first; y < end; ++y) {
                const std::uint8_t* row = image.pixels.data() + y * rowBytes;
                FilterPngRow(settings_.pngFilters, row, y > 0 ? row - rowBytes : nullptr, rowBytes, bpp,
                             image.bitsPerPixel == 1, to + (y - first) * filteredRow, scratch.data());
            }
            return (end - first) * filteredRow;
        };
        std::vector<ZlibPiece> stream;
        if (!ZlibCompressStrips(strips, rowsPerStrip * filteredRow, settings_.pngThreads, filterStrip,
                                [&] { return Cancelled(settings_); }, &stream)) {
            if (Cancelled(settings_)) return (*reason = "interrupted", false);
            // Out of memory is a failed scan, not a failed write: the run ends as one.
            throw std::bad_alloc();
        }
        if (Cancelled(settings_)) return (*reason = "interrupted", false);

        static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::uint8_t ihdr[13];
        PutBE32(ihdr, static_cast<std::uint32_t>(image.width));
        PutBE32(ihdr + 4, static_cast<std::uint32_t>(image.height));
        ihdr[8] = image.bitsPerPixel == 1 ? 1 : image.Wide() ? 16 : 8;
        ihdr[9] = image.bitsPerPixel == 24 || image.bitsPerPixel == 48 ? 2 : 0;
        ihdr[10] = ihdr[11] = ihdr[12] = 0;
        if (!Put(out, kSignature, 8, reason) || !PutChunk(out, "IHDR", ihdr, sizeof ihdr, reason)) return false;
        if (image.resolution > 0) {
            std::uint8_t phys[9];
            const auto ppm = static_cast<std::uint32_t>(1LL * image.resolution * 10000 / 254);
            PutBE32(phys, ppm);
            PutBE32(phys + 4, ppm);
            phys[8] = 1;  // metre
            if (!PutChunk(out, "pHYs", phys, sizeof phys, reason)) return false;
        }
        // One IDAT chunk a strip.
        for (const ZlibPiece& piece : stream) {
            if (!PutChunk(out, "IDAT", piece.bytes.get(), piece.size, reason)) return false;
        }
        return PutChunk(out, "IEND", nullptr, 0, reason);
    }
    bool Finish(std::FILE*, std::string*) override { return true; }

    static constexpr std::size_t kStripBytes = 256 * 1024;

private:
    EncodeSettings settings_;
};

// ---- JPEG -----------------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: JpegFail gets a pointer to this manager from libjpeg and casts
    // it to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's standard error exit, which would end the process. The message is formatted
// before the jump, while the compressor still holds the error's details. Control returns to the
// setjmp in RunJpeg, never to libjpeg.
void JpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// One compression: what libjpeg needs and what it leaves, reached through one pointer so that
// nothing the jump back out of libjpeg could clobber is read after it.
struct JpegJob {
    const Image* image = nullptr;
    int quality = 85;
    const volatile std::sig_atomic_t* cancel = nullptr;
    // Allocated by libjpeg's memory destination and released with free in JpegInto, after success
    // and failure alike.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Tells a user's interruption from a libjpeg error, as RunJpeg returns false for both.
    bool cancelled = false;
    JpegError error{};
    // Starts zeroed, so AbandonJpeg finds a null destination when an error strikes before one was
    // set up.
    jpeg_compress_struct info{};
};

// The memory destination hands its current buffer back only when it terminates: a compression that
// stops early terminates it first, or the job would free the first buffer, which libjpeg already
// freed when it grew, and lose the current one.
void AbandonJpeg(JpegJob* job) {
    if (job->info.dest && job->info.dest->term_destination) job->info.dest->term_destination(&job->info);
    jpeg_destroy_compress(&job->info);
}

// No object with a destructor lives here: libjpeg reports errors by a long jump.
bool RunJpeg(JpegJob* job) {
    jpeg_compress_struct& info = job->info;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&job->error.manager);
    job->error.manager.error_exit = JpegFail;
    // Reached a second time, with a nonzero value, when JpegFail jumps. It has to come before the
    // first libjpeg call that can fail, or the jump would have no valid target.
    if (setjmp(job->error.jump)) {
        AbandonJpeg(job);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &job->buffer, &job->size);
    const Image& image = *job->image;
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = image.bitsPerPixel == 24 ? 3 : 1;
    info.in_color_space = image.bitsPerPixel == 24 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space set above, and they also reset the density, so
    // the quality and density settings must follow this call.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, job->quality, TRUE);
    info.density_unit = 1;  // dots per inch
    // The JPEG header holds the density in 16 bits, hence the range; an unset resolution of 0 is
    // written as 1.
    info.X_density = info.Y_density = static_cast<UINT16>(std::clamp(image.resolution, 1, 65535));
    jpeg_start_compress(&info, TRUE);
    const std::size_t rowBytes = image.RowBytes();
    // libjpeg advances next_scanline with each row it accepts, so this is both the loop counter
    // and the row to send.
    while (info.next_scanline < info.image_height) {
        if ((info.next_scanline & 63) == 0 && job->cancel && *job->cancel) {
            job->cancelled = true;
            AbandonJpeg(job);
            return false;
        }
        // The cast only satisfies libjpeg's non-const row type; the compressor reads the pixels
        // and doesn't change them.
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Compresses one page into memory (for the JPEG file and for PDF pages); line art as gray.
bool JpegInto(const Image& page, int quality, const EncodeSettings& settings, std::vector<std::uint8_t>* out,
              std::string* reason) {
    const Image gray = page.bitsPerPixel == 1 ? GrayFromBits(page) : Image{};
    // The job lives on the heap, so what RunJpeg stores in it is still valid after a long jump,
    // unlike changed locals of the function that called setjmp.
    auto job = std::make_unique<JpegJob>();
    job->image = page.bitsPerPixel == 1 ? &gray : &page;
    job->quality = quality;
    job->cancel = settings.cancel;
    const bool done = RunJpeg(job.get());
    // The bytes are copied out before the buffer is freed. On failure the output vector is left as
    // it was, and freeing a buffer that was never allocated is a harmless free of null.
    if (done) out->assign(job->buffer, job->buffer + job->size);
    std::free(job->buffer);
    if (!done) *reason = job->cancelled ? "interrupted" : job->error.message;
    return done;
}

// The page is compressed into memory first, so a libjpeg error or an interruption writes nothing
// to the file.
class JpegEncoder final : public ImageEncoder {
public:
    explicit JpegEncoder(const EncodeSettings& s) : settings_(s) {}
    bool AddPage(std::FILE* out, const Image& image, std::string* reason) override {
        if (pages_++ > 0) return (*reason = "a JPEG file holds one page", false);
        if (image.Wide()) return (*reason = "JPEG holds 8 bits per sample only", false);
        std::vector<std::uint8_t> data;
        return JpegInto(image, settings_.jpegQuality, settings_, &data, reason) &&
               Put(out, data.data(), data.size(), reason);
    }
    bool Finish(std::FILE*, std::string*) override { return true; }

private:
    EncodeSettings settings_;
};

// ---- TIFF -----------------------------------------------------------------------------------------

// libtiff writes through these procedures into memory: a TIFF's directories are patched after the
// fact, which a pipe cannot take, so the file goes out whole at the end.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    bool outOfMemory = false;  // a write found no memory: the file is not whole
};

tmsize_t MemRead(thandle_t h, void* data, tmsize_t size) {
    auto* m = static_cast<MemoryFile*>(h);
    if (m->position >= m->bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes.size() - m->position);
    std::memcpy(data, m->bytes.data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}
// No exception may leave a procedure that libtiff calls: running out of memory is a failed write.
tmsize_t MemWrite(thandle_t h, void* data, tmsize_t size) {
    auto* m = static_cast<MemoryFile*>(h);
    const std::uint64_t end = m->position + static_cast<std::uint64_t>(size);
    try {
        if (end > m->bytes.size()) m->bytes.resize(end);
    } catch (const std::bad_alloc&) {
        m->outOfMemory = true;
        return -1;
    }
    std::memcpy(m->bytes.data() + m->position, data, static_cast<std::size_t>(size));
    m->position = end;
    return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<MemoryFile*>(h);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : m->bytes.size();
    m->position = base + offset;
    return m->position;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages would go to stderr on their own; they are kept for the one-line reason.
thread_local std::string gTiffMessage;
void TiffMessage(const char* module, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    try {
        gTiffMessage = std::string(module ? module : "libtiff") + ": " + text;
    } catch (const std::bad_alloc&) {
        gTiffMessage.clear();
    }
}

class TiffEncoder final : public ImageEncoder {
public:
    explicit TiffEncoder(const EncodeSettings& s) : settings_(s) {
        TIFFSetErrorHandler(TiffMessage);
        TIFFSetWarningHandler(nullptr);
        tiff_ = TIFFClientOpen("image.tiff", "w", &file_, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                               MemUnmap);
    }
    ~TiffEncoder() override {
        if (tiff_) TIFFCleanup(tiff_);
    }
    bool AddPage(std::FILE*, const Image& image, std::string* reason) override {
        if (!tiff_) return (*reason = "libtiff did not start", false);
        ++pages_;
        const bool bits = image.bitsPerPixel == 1;
        const bool colour = image.bitsPerPixel == 24 || image.bitsPerPixel == 48;
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, bits ? 1 : image.Wide() ? 16 : 8);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, static_cast<float>(image.resolution));
        TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, static_cast<float>(image.resolution));
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "norvex40-scan");
        if (bits) {
            TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
        } else {
            // Deflate at its fastest level and without the horizontal predictor: on a scan's sensor
            // noise the predictor makes the strips larger, not smaller, and level 1 writes a Letter
            // colour page over 4 times faster than libtiff's default level for about 4 % more bytes
            // (bench_tool_png measures both).
            TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tiff_, TIFFTAG_ZIPQUALITY, 1);
            TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        }
        TIFFSetField(tiff_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        const std::size_t rowBytes = image.RowBytes();
        std::vector<std::uint8_t> row(rowBytes);
        for (int y = 0; y < image.height; ++y) {
            if ((y & 63) == 0 && Cancelled(settings_)) return (*reason = "interrupted", false);
            const std::uint8_t* from = image.pixels.data() + y * rowBytes;
            if (image.Wide()) {
                // libtiff takes two-byte samples in the host's order and writes them in the file's.
                for (std::size_t i = 0; i + 1 < rowBytes; i += 2) {
                    const auto sample = static_cast<std::uint16_t>(from[i] << 8 | from[i + 1]);
                    std::memcpy(row.data() + i, &sample, 2);
                }
            } else {
                std::memcpy(row.data(), from, rowBytes);
            }
            if (TIFFWriteScanline(tiff_, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return Failed(reason);
        }
        if (!TIFFWriteDirectory(tiff_)) return Failed(reason);
        return true;
    }
    bool Finish(std::FILE* out, std::string* reason) override {
        if (!tiff_) return (*reason = "libtiff did not start", false);
        TIFFClose(tiff_);  // flushes into the memory file; the close procedure frees nothing
        tiff_ = nullptr;
        if (file_.outOfMemory) throw std::bad_alloc();
        return Put(out, file_.bytes.data(), file_.bytes.size(), reason);
    }

private:
    // A write that libtiff could not do; out of memory it is what it is, outside libtiff's frames.
    bool Failed(std::string* reason) {
        if (file_.outOfMemory) throw std::bad_alloc();
        *reason = gTiffMessage.empty() ? "libtiff could not write the page" : gTiffMessage;
        return false;
    }

    EncodeSettings settings_;
    MemoryFile file_;
    TIFF* tiff_ = nullptr;
};

// ---- PDF ------------------------------------------------------------------------------------------

void HaruError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    auto* text = static_cast<std::string*>(data);
    char message[96];
    std::snprintf(message, sizeof message, "libharu error 0x%04X (detail %u)", static_cast<unsigned>(error),
                  static_cast<unsigned>(detail));
    try {
        *text = message;
    } catch (const std::bad_alloc&) {
        text->clear();
    }
}

class PdfEncoder final : public ImageEncoder {
public:
    // error_ is declared before pdf_ and so is already constructed when libharu receives its
    // address; swapping the two members would break that.
    explicit PdfEncoder(const EncodeSettings& s) : settings_(s), pdf_(HPDF_New(HaruError, &error_)) {
        if (pdf_) HPDF_SetCompressionMode(pdf_, HPDF_COMP_ALL);
    }
    ~PdfEncoder() override {
        if (pdf_) HPDF_Free(pdf_);
    }
    bool AddPage(std::FILE*, const Image& image, std::string* reason) override {
        if (!pdf_) return (*reason = "libharu did not start", false);
        if (image.Wide()) return (*reason = "PDF pages hold 8 bits per sample only", false);
        ++pages_;
        if (Cancelled(settings_)) return (*reason = "interrupted", false);
        HPDF_Image picture = nullptr;
        std::vector<std::uint8_t> jpeg;
        if (image.bitsPerPixel == 1) {
            // Line art as CCITT G4: libharu stores black as 1.
            const std::vector<std::uint8_t> inverted = InvertedBits(image);
            // The last two arguments say that a set bit is black and that the first row is the top
            // one.
            picture = HPDF_Image_LoadRaw1BitImageFromMem(pdf_, inverted.data(), static_cast<HPDF_UINT>(image.width),
                                                         static_cast<HPDF_UINT>(image.height),
                                                         static_cast<HPDF_UINT>(image.RowBytes()), HPDF_TRUE, HPDF_TRUE);
        } else {
            if (!JpegInto(image, settings_.jpegQuality, settings_, &jpeg, reason)) return false;
            picture = HPDF_LoadJpegImageFromMem(pdf_, jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
        }
        if (!picture) return (*reason = error_.empty() ? "libharu could not take the page" : error_, false);
        // PDF measures in points, 72 to the inch: 2550 pixels at 300 dpi give a page 612 points
        // wide, which is 8.5 inches.
        const float width = 72.0f * image.width / image.resolution;
        const float height = 72.0f * image.height / image.resolution;
        HPDF_Page page = HPDF_AddPage(pdf_);
        // The picture is drawn from the lower left corner over the full page, so the page has no
        // margins.
        if (!page || HPDF_Page_SetWidth(page, width) != HPDF_OK || HPDF_Page_SetHeight(page, height) != HPDF_OK ||
            HPDF_Page_DrawImage(page, picture, 0, 0, width, height) != HPDF_OK) {
            *reason = error_.empty() ? "libharu could not add the page" : error_;
            return false;
        }
        return true;
    }
    bool Finish(std::FILE* out, std::string* reason) override {
        if (!pdf_ || pages_ == 0) return (*reason = "no page to write", false);
        if (HPDF_SaveToStream(pdf_) != HPDF_OK) return (*reason = error_.empty() ? "libharu could not save" : error_, false);
        // Reading must start at the beginning of the saved document.
        HPDF_ResetStream(pdf_);
        std::array<HPDF_BYTE, 1 << 16> buffer;
        for (;;) {
            // The size goes in as the buffer's room and comes back as the bytes read, so it has to
            // be set again for each round.
            HPDF_UINT32 size = buffer.size();
            const HPDF_STATUS status = HPDF_ReadFromStream(pdf_, buffer.data(), &size);
            // The bytes are written before the status is looked at, because the read that reports
            // the end can still deliver the last part.
            if (size > 0 && !Put(out, buffer.data(), size, reason)) return false;
            if (status == HPDF_STREAM_EOF) return true;
            if (status != HPDF_OK) return (*reason = error_.empty() ? "libharu could not save" : error_, false);
        }
    }

private:
    EncodeSettings settings_;
    std::string error_;
    HPDF_Doc pdf_;
};

}  // namespace

// Defined with the bitmap writer in image_output.cpp.
bool BmpPageInto(std::FILE* file, const Image& image, std::string* reason);

namespace {
// Takes no settings, so it doesn't poll the cancel flag itself; the writing is left to
// BmpPageInto.
class BmpEncoder final : public ImageEncoder {
public:
    bool AddPage(std::FILE* out, const Image& image, std::string* reason) override {
        if (pages_++ > 0) return (*reason = "a bitmap holds one page", false);
        if (image.Wide()) return (*reason = "a bitmap holds 8 bits per sample only", false);
        return BmpPageInto(out, image, reason);
    }
    bool Finish(std::FILE*, std::string*) override { return true; }
};
}  // namespace

// The caller owns the encoder. A format value outside the listed ones gives null.
std::unique_ptr<ImageEncoder> ImageEncoder::Create(Format format, const EncodeSettings& settings) {
    switch (format) {
    case Format::kPnm: return std::make_unique<PnmEncoder>(settings);
    case Format::kPng: return std::make_unique<PngEncoder>(settings);
    case Format::kJpeg: return std::make_unique<JpegEncoder>(settings);
    case Format::kTiff: return std::make_unique<TiffEncoder>(settings);
    case Format::kPdf: return std::make_unique<PdfEncoder>(settings);
    case Format::kBmp: return std::make_unique<BmpEncoder>();
    }
    return nullptr;
}

}  // namespace n40::scantool
