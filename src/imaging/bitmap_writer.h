// Header writer for the uncompressed bitmap files that file scans produce.
#pragma once

#include <cstdio>

namespace n40 {

// Writes the 14-byte file header, the 40-byte information header and the palette of a bottom-up
// device-independent bitmap to file, which is open for binary writing at its start.
// imageType is the page request's: 2 line art (1 bit), 1 and 64 grey (8 bits), 4 colour (24 bits);
// any other type is refused before anything is written. rowLength is the caller's stored row in
// bytes. With preSize non-zero the file is then extended to its full length (the byte 0x42 at its
// last position) and left positioned at its end, so that the caller can fill the pixel rows from
// the end towards the header.
// Returns 1 on success and 0 on failure: unsupported type, null file, negative sizes, a file size
// beyond 2^31 - 1 bytes, a short write or a failed seek. The file is never closed here.
int WriteBitmapHeader(std::FILE* file, int width, int height, int resolution, int imageType, int rowLength,
                      int preSize);

}  // namespace n40
