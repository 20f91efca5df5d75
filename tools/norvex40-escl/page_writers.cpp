// Page files written row by row: PNG, JPEG and PDF.
#include "page_writers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <hpdf.h>
#include <jpeglib.h>
#include <zlib.h>

namespace n40::escl {
namespace {

void Put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// ---- PNG -----------------------------------------------------------------------------------------

void Chunk(Bytes& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    Put32(out, static_cast<std::uint32_t>(size));
    // The CRC starts at the type, after the length, and so covers size + 4 bytes; the length
    // written above counts the data alone.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    Put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// IDAT chunks of at most this size: readers stream them, and one chunk per megabyte is plenty.
constexpr std::size_t kIdatChunk = 1 << 20;

// Rows are filtered and compressed as they come, but the file is put together in Finish, because
// the header ahead of the data needs the height, known only after the last row. The compressed
// page stays in memory until then. The first failure clears ok_, after which Rows returns false
// and Finish gives no bytes.
class PngWriter final : public PageWriter {
public:
    explicit PngWriter(const RowFormat& format) : format_(format), rowBytes_(format.RowBytes()) {
        // The sub filter for whole-byte samples (the difference to the pixel on the left suits the
        // smooth tones of a scan), none for line art. Level 3: most of the size gain at a third
        // of the default level's time.
        pixelBytes_ = format.bitsPerPixel >= 8 ? static_cast<std::size_t>(format.bitsPerPixel / 8) : 0;
        ok_ = rowBytes_ > 0 && deflateInit(&z_, 3) == Z_OK;
        initialised_ = ok_;
        filtered_.resize(rowBytes_ + 1);
    }
    ~PngWriter() override {
        if (initialised_) deflateEnd(&z_);
    }

    bool Rows(const std::uint8_t* rows, int count) override {
        for (int i = 0; ok_ && i < count; ++i) {
            const std::uint8_t* row = rows + static_cast<std::size_t>(i) * rowBytes_;
            filtered_[0] = pixelBytes_ ? 1 : 0;
            if (pixelBytes_) {
                std::copy(row, row + pixelBytes_, filtered_.begin() + 1);
                for (std::size_t x = pixelBytes_; x < rowBytes_; ++x) {
                    // The difference wraps modulo 256, and a reader's addition wraps back: 10
                    // after 250 is stored as 16, and 250 + 16 is 10 again.
                    filtered_[x + 1] = static_cast<std::uint8_t>(row[x] - row[x - pixelBytes_]);
                }
            } else {
                std::copy(row, row + rowBytes_, filtered_.begin() + 1);
            }
            ok_ = Deflate(filtered_.data(), filtered_.size(), Z_NO_FLUSH);
            ++rows_;
        }
        return ok_;
    }

    Bytes Finish() override {
        if (!ok_ || rows_ == 0 || !Deflate(nullptr, 0, Z_FINISH)) return {};
        Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const bool wide = format_.bitsPerPixel == 16 || format_.bitsPerPixel == 48;
        const bool colour = format_.bitsPerPixel == 24 || format_.bitsPerPixel == 48;
        Bytes header;
        Put32(header, static_cast<std::uint32_t>(format_.width));
        Put32(header, static_cast<std::uint32_t>(rows_));
        header.push_back(static_cast<std::uint8_t>(format_.bitsPerPixel == 1 ? 1 : wide ? 16 : 8));
        header.push_back(colour ? 2 : 0);
        header.insert(header.end(), {0, 0, 0});
        Chunk(out, "IHDR", header.data(), header.size());
        if (format_.resolution > 0) {
            Bytes phys;
            // PNG states density in pixels per metre, here rounded to the nearest: 300 per inch /
            // 0.0254 is 11811.02, stored as 11811.
            const auto perMetre = static_cast<std::uint32_t>(format_.resolution / 0.0254 + 0.5);
            Put32(phys, perMetre);
            Put32(phys, perMetre);
            phys.push_back(1);
            Chunk(out, "pHYs", phys.data(), phys.size());
        }
        out.reserve(out.size() + compressed_.size() + compressed_.size() / kIdatChunk * 12 + 24);
        for (std::size_t at = 0; at < compressed_.size(); at += kIdatChunk) {
            Chunk(out, "IDAT", compressed_.data() + at, std::min(kIdatChunk, compressed_.size() - at));
        }
        Chunk(out, "IEND", nullptr, 0);
        Bytes().swap(compressed_);
        return out;
    }

private:
    bool Deflate(const std::uint8_t* data, std::size_t size, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            std::uint8_t buffer[1 << 15];
            z_.next_out = buffer;
            z_.avail_out = sizeof buffer;
            const int result = deflate(&z_, flush);
            // Z_BUF_ERROR is let through: it can follow when the output before just filled the
            // buffer, and means merely that there was nothing left to do.
            if (result == Z_STREAM_ERROR) return false;
            compressed_.insert(compressed_.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
            // While rows come in, room left in the buffer shows that all input has been taken; at
            // the end only Z_STREAM_END shows that the last bytes are out.
            if (flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_out != 0) return true;
        }
    }

    RowFormat format_;
    std::size_t rowBytes_;
    std::size_t pixelBytes_ = 0;
    z_stream z_{};
    bool initialised_ = false;
    bool ok_ = false;
    int rows_ = 0;
    Bytes filtered_;
    Bytes compressed_;
};

// ---- JPEG ----------------------------------------------------------------------------------------

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the call
// that failed.
struct JpegError {
    // Has to stay the first member: libjpeg knows only the manager's address, and OnJpegError
    // casts it back to the whole struct. JpegDestination keeps its manager first for the same
    // reason.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

extern "C" void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
extern "C" void OnJpegMessage(j_common_ptr) {}

// Compressed bytes land in a growing vector.
struct JpegDestination {
    jpeg_destination_mgr manager;
    Bytes* out;
};
constexpr std::size_t kJpegBlock = 1 << 16;

// Called by jpeg_start_compress. The vector's size is the room handed to libjpeg, not the bytes
// written; those are the size less free_in_buffer.
extern "C" void JpegStart(j_compress_ptr info) {
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    d->out->resize(kJpegBlock);
    d->manager.next_output_byte = d->out->data();
    d->manager.free_in_buffer = d->out->size();
}
// Called when the block is full, so the whole vector holds data and the new block starts at its
// old end. Resizing may move the vector, so the write pointer is taken from it afresh.
extern "C" boolean JpegGrow(j_compress_ptr info) {
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    const std::size_t used = d->out->size();
    d->out->resize(used + kJpegBlock);
    d->manager.next_output_byte = d->out->data() + used;
    d->manager.free_in_buffer = kJpegBlock;
    return TRUE;
}
// Trims the unused tail. jpeg_finish_compress calls this; an aborted compression does not, so
// Finish trims for itself there.
extern "C" void JpegTerm(j_compress_ptr info) {
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    d->out->resize(d->out->size() - d->manager.free_in_buffer);
    d->manager.free_in_buffer = 0;
}

// Blocks of 8 x 8 pixels with every component at full resolution, so that a row of blocks is 8
// image rows; a restart marker after every row of blocks. The stream can then be cut after any row
// of blocks: the decoder's state starts afresh at each marker.
constexpr int kBlockRows = 8;

// A JPEG names its height in a header written before the first row, so the stream is begun for
// maxRows and shortened at the end. For a page of 20 rows with maxRows 3000, Finish adds copies of
// the last row up to 40 rows, and Cut ends the stream after the third row of blocks and puts 20 in
// the header.
class JpegWriter final : public PageWriter {
public:
    JpegWriter(const RowFormat& format, int maxRows, int quality)
        : format_(format), rowBytes_(format.RowBytes()), maxRows_(maxRows) {
        const bool colour = format.bitsPerPixel == 24;
        ok_ = (colour || format.bitsPerPixel == 8 || format.bitsPerPixel == 1) && maxRows > 0 && maxRows <= 65535 &&
              format.width > 0 && format.width <= 65535;
        if (!ok_) return;
        line_.resize(static_cast<std::size_t>(format.width) * (colour ? 3 : 1));
        info_.err = jpeg_std_error(&error_.manager);
        error_.manager.error_exit = OnJpegError;
        error_.manager.output_message = OnJpegMessage;
        // An error in a libjpeg call of this constructor comes back here. Write and Finish set
        // jump points of their own, since one set in a function that has returned must not be
        // jumped to.
        if (setjmp(error_.jump)) {
            Fail();
            return;
        }
        jpeg_create_compress(&info_);
        created_ = true;
        destination_.manager.init_destination = JpegStart;
        destination_.manager.empty_output_buffer = JpegGrow;
        destination_.manager.term_destination = JpegTerm;
        destination_.out = &out_;
        info_.dest = &destination_.manager;
        info_.image_width = static_cast<JDIMENSION>(format.width);
        info_.image_height = static_cast<JDIMENSION>(maxRows);
        info_.input_components = colour ? 3 : 1;
        info_.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
        // Needs the colour space set above, and overwrites the sampling, restart and density
        // settings, so those follow it.
        jpeg_set_defaults(&info_);
        jpeg_set_quality(&info_, std::clamp(quality, 1, 100), TRUE);
        for (int c = 0; c < info_.num_components; ++c) {
            // By default libjpeg halves the colour-difference components of an RGB image, which
            // makes a row of blocks 16 image rows high; 1 x 1 throughout keeps it at the 8 that
            // kBlockRows counts on.
            info_.comp_info[c].h_samp_factor = 1;
            info_.comp_info[c].v_samp_factor = 1;
        }
        info_.restart_in_rows = 1;
        info_.density_unit = 1;
        info_.X_density = info_.Y_density = static_cast<UINT16>(std::clamp(format.resolution, 1, 65535));
        jpeg_start_compress(&info_, TRUE);
    }
    ~JpegWriter() override {
        if (created_) jpeg_destroy_compress(&info_);
    }

    bool Rows(const std::uint8_t* rows, int count) override {
        // Rows past maxRows_ are dropped without an error: the header allows no more, and the
        // result stays true.
        for (int i = 0; ok_ && i < count && rows_ < maxRows_; ++i) {
            Expand(rows + static_cast<std::size_t>(i) * rowBytes_);
            if (!Write()) return false;
            ++rows_;
        }
        return ok_;
    }

    Bytes Finish() override {
        if (!ok_ || rows_ == 0) return {};
        const int height = rows_;
        const int blockRows = (height + kBlockRows - 1) / kBlockRows;
        if (height < maxRows_) {
            // The last row is repeated to fill its row of blocks and the next one, whose restart
            // marker closes the rows to keep (libjpeg writes a marker when the next row begins).
            const int fill = std::min(maxRows_, (blockRows + 2) * kBlockRows);
            while (ok_ && rows_ < fill) {
                if (!Write()) return {};
                ++rows_;
            }
        }
        if (setjmp(error_.jump)) {
            Fail();
            return {};
        }
        // jpeg_finish_compress accepts only an image with all its rows. A shorter one is aborted,
        // which leaves the bytes already in out_; how many those are is worked out first.
        if (rows_ == maxRows_) {
            jpeg_finish_compress(&info_);
        } else {
            const std::size_t written = out_.size() - destination_.manager.free_in_buffer;
            jpeg_abort_compress(&info_);
            out_.resize(written);
        }
        return height == maxRows_ ? std::move(out_) : Cut(blockRows, height);
    }

private:
    void Expand(const std::uint8_t* row) {
        if (format_.bitsPerPixel != 1) {
            std::copy(row, row + line_.size(), line_.begin());
            return;
        }
        // The leftmost pixel is the top bit, and a set bit becomes white: for x = 10, byte 1 is
        // tested with 0x80 >> 2 = 0x20.
        for (int x = 0; x < format_.width; ++x) line_[static_cast<std::size_t>(x)] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    bool Write() {
        if (setjmp(error_.jump)) {
            Fail();
            return false;
        }
        JSAMPROW row = line_.data();
        jpeg_write_scanlines(&info_, &row, 1);
        return true;
    }
    void Fail() {
        ok_ = false;
        Bytes().swap(out_);
    }

    // The stream up to the restart marker after row of blocks `blockRows`, closed, with the height
    // in the frame header set to the page's.
    Bytes Cut(int blockRows, int height) {
        // Starts after the two-byte start marker and steps from segment to segment. A segment's
        // length counts its own two bytes but not the marker's, hence 2 + length.
        std::size_t at = 2;
        std::size_t frame = 0;
        std::size_t scan = 0;
        while (at + 4 <= out_.size() && out_[at] == 0xFF) {
            const int marker = out_[at + 1];
            const std::size_t length = static_cast<std::size_t>(out_[at + 2]) << 8 | out_[at + 3];
            if (marker == 0xC0) frame = at;
            if (marker == 0xDA) {
                scan = at + 2 + length;
                break;
            }
            at += 2 + length;
        }
        if (frame == 0 || scan == 0 || frame + 9 > out_.size()) return {};
        // The height follows the marker, the length and one byte of precision, so it is at offset
        // 5, high byte first: 3508 is 0x0DB4, stored as 0D B4.
        out_[frame + 5] = static_cast<std::uint8_t>(height >> 8);
        out_[frame + 6] = static_cast<std::uint8_t>(height);
        int markers = 0;
        for (std::size_t i = scan; i + 1 < out_.size(); ++i) {
            // Inside compressed data a byte 0xFF is followed by 0x00, so 0xFF with 0xD0 to 0xD7 is
            // a real restart marker. Their numbers repeat after eight, so they are counted instead
            // of read.
            if (out_[i] != 0xFF || out_[i + 1] < 0xD0 || out_[i + 1] > 0xD7) continue;
            if (++markers == blockRows) {
                out_.resize(i);
                out_.insert(out_.end(), {0xFF, 0xD9});
                return std::move(out_);
            }
        }
        // No marker after it: the last row of blocks is the image's last.
        if (!out_.empty() && out_.size() >= 2 && out_[out_.size() - 2] == 0xFF && out_.back() == 0xD9) return std::move(out_);
        return {};
    }

    RowFormat format_;
    std::size_t rowBytes_;
    int maxRows_;
    bool ok_ = false;
    bool created_ = false;
    int rows_ = 0;
    std::vector<JSAMPLE> line_;
    jpeg_compress_struct info_{};
    JpegError error_{};
    JpegDestination destination_{};
    Bytes out_;
};

// ---- PDF -----------------------------------------------------------------------------------------

extern "C" void OnPdfError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
    char text[64];
    std::snprintf(text, sizeof text, "PDF error 0x%04X (%u)", static_cast<unsigned>(error), static_cast<unsigned>(detail));
    auto* reason = static_cast<std::string*>(user);
    // Keeps the first error, as later ones may only follow from it. Returning lets the failing
    // call give back its own error result, and MakePdf takes a non-empty reason as failure.
    if (reason->empty()) *reason = text;
}

}  // namespace

// 0 marks a width or depth that cannot be handled, and PngWriter refuses to start on it. A 1-bit
// row is padded to whole bytes: 2550 pixels take (2550 + 7) / 8 = 319.
std::size_t RowFormat::RowBytes() const {
    if (width < 1) return 0;
    switch (bitsPerPixel) {
    case 1: return (static_cast<std::size_t>(width) + 7) / 8;
    case 8: case 16: case 24: case 48: return static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel / 8);
    default: return 0;
    }
}

// Never null: a format the writer cannot take shows as false from Rows and no bytes from Finish.
// The same holds for the JPEG writer below.
std::unique_ptr<PageWriter> NewPngWriter(const RowFormat& format) { return std::make_unique<PngWriter>(format); }

std::unique_ptr<PageWriter> NewJpegWriter(const RowFormat& format, int maxRows, int quality) {
    return std::make_unique<JpegWriter>(format, maxRows, quality);
}

Bytes MakePdf(const std::vector<PdfPage>& pages, std::string* reason) {
    reason->clear();
    if (pages.empty()) {
        *reason = "no pages";
        return {};
    }
    HPDF_Doc pdf = HPDF_New(OnPdfError, reason);
    if (!pdf) {
        *reason = "out of memory";
        return {};
    }
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    for (const PdfPage& p : pages) {
        if (!p.data || p.data->empty() || p.resolution <= 0) {
            *reason = "a page is missing";
            break;
        }
        const Bytes& d = *p.data;
        const auto size = static_cast<HPDF_UINT>(d.size());
        HPDF_Image image = nullptr;
        switch (p.kind) {
        case PdfPage::Kind::kJpeg: image = HPDF_LoadJpegImageFromMem(pdf, d.data(), size); break;
        case PdfPage::Kind::kPng: image = HPDF_LoadPngImageFromMem(pdf, d.data(), size); break;
        case PdfPage::Kind::kBits:
            // The raw loader is given only a pointer and the dimensions, so the size is checked
            // here: 2550 x 3300 pixels need 319 * 3300 = 1052700 bytes. A short buffer leaves
            // image null and ends as an unreadable page.
            if (d.size() < (static_cast<std::size_t>(p.width) + 7) / 8 * static_cast<std::size_t>(p.height)) break;
            image = HPDF_LoadRawImageFromMem(pdf, d.data(), static_cast<HPDF_UINT>(p.width), static_cast<HPDF_UINT>(p.height),
                                             HPDF_CS_DEVICE_GRAY, 1);
            break;
        }
        HPDF_Page page = image ? HPDF_AddPage(pdf) : nullptr;
        if (!page) {
            if (reason->empty()) *reason = "a page's image cannot be read";
            break;
        }
        // PDF measures in points, 72 to the inch: 2550 pixels at 300 per inch give 612. The size
        // comes from the loaded image, since the page's own width and height are read here only
        // for kBits.
        const float w = static_cast<float>(HPDF_Image_GetWidth(image)) * 72.0f / static_cast<float>(p.resolution);
        const float h = static_cast<float>(HPDF_Image_GetHeight(image)) * 72.0f / static_cast<float>(p.resolution);
        HPDF_Page_SetWidth(page, w);
        HPDF_Page_SetHeight(page, h);
        HPDF_Page_DrawImage(page, image, 0, 0, w, h);
    }
    Bytes out;
    // After a failed page nothing is saved and the result is empty, so a caller never gets a
    // document that lacks pages.
    if (reason->empty() && HPDF_SaveToStream(pdf) == HPDF_OK) {
        out.resize(HPDF_GetStreamSize(pdf));
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
        HPDF_ResetStream(pdf);
        if (HPDF_ReadFromStream(pdf, out.data(), &size) != HPDF_OK && size != out.size()) out.clear();
        out.resize(size);
    }
    HPDF_Free(pdf);
    if (out.empty() && reason->empty()) *reason = "the PDF could not be written";
    return out;
}

}  // namespace n40::escl
