// Page files written row by row while the sheet is scanned: PNG through zlib's streaming deflate,
// JPEG through libjpeg's scanline interface, and PDF documents of such pages.
//
// A page's height is known only when it ends (a page ends with its sheet), and PNG and JPEG state it
// in their header. Both writers therefore compress every row as it arrives and put the header in
// front once the page is complete: memory holds the compressed page, never the raw one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace n40::escl {

using Bytes = std::vector<std::uint8_t>;

// A page's rows as the scanner delivers them (see frontend::PageFormat): top row first, packed;
// 24/48 bits red, green, blue; 8/16 bits gray, 0 black; 1 bit, the leftmost pixel in the most
// significant bit, a set bit white; two-byte samples most significant byte first.
struct RowFormat {
    int width = 0;
    int bitsPerPixel = 0;  // 1, 8, 16, 24 or 48
    int resolution = 0;
    std::size_t RowBytes() const;
};

class PageWriter {
public:
    virtual ~PageWriter() = default;
    // `count` packed rows of the page's format; false when the writer failed.
    virtual bool Rows(const std::uint8_t* rows, int count) = 0;
    // The complete file of the rows given so far (at least one); empty when it failed.
    virtual Bytes Finish() = 0;
};

// PNG: 1-bit and 8/16-bit gray, 8/16-bit RGB; the resolution in its pHYs chunk.
std::unique_ptr<PageWriter> NewPngWriter(const RowFormat& format);

// Baseline JPEG: 8-bit gray or RGB (a 1-bit page is written as gray of black and white; 16-bit
// samples are not taken). `maxRows` bounds the page's height (the window's lines, at most 65535):
// a page that ends before it is cut at the end of its last row of blocks.
std::unique_ptr<PageWriter> NewJpegWriter(const RowFormat& format, int maxRows, int quality);

// A page of a PDF document: a JPEG file or a PNG file as written above, or packed 1-bit rows.
struct PdfPage {
    enum class Kind { kJpeg, kPng, kBits } kind = Kind::kJpeg;
    std::shared_ptr<const Bytes> data;
    int width = 0;
    int height = 0;
    int resolution = 0;
};

// A PDF document of the pages in order, each page the size of its image at its resolution; empty
// with `*reason` when it cannot be made.
Bytes MakePdf(const std::vector<PdfPage>& pages, std::string* reason);

}  // namespace n40::escl
