// The zlib stream of a PNG's filtered rows, written by the tool itself: dynamic-Huffman blocks of
// literals, runs of one repeated byte as matches at distance 1, in strips that compress on threads
// of their own and join into one stream.
//
// A scanned page is noise at the level of single samples: after filtering, the matches that a general
// compressor searches for are short and far apart and cost more bits than the literals they replace,
// so the stream codes literals only, each block with the Huffman code of its own bytes, and keeps
// matches for runs (paper or borders clipped to one value), which cost nothing to find.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace n40::scantool {

// A piece of a compressed stream.
struct ZlibPiece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};

// Compresses `strips` strips of data, in order, into one zlib stream (header, deflate blocks, Adler-32
// of all the bytes) and returns it in pieces, one a strip, whose concatenation is the stream. Strip i
// is made by `fill(i, buffer)`, which writes its bytes (at most maxStripBytes) into the buffer and
// returns their count; it runs on the thread that compresses the strip, and several run at once. The
// pieces do not depend on `threads` (0: as many as the processors this process may run on). False
// when `cancelled` returned true (it is asked before each strip) or memory ran out.
bool ZlibCompressStrips(std::size_t strips, std::size_t maxStripBytes, unsigned threads,
                        const std::function<std::size_t(std::size_t, std::uint8_t*)>& fill,
                        const std::function<bool()>& cancelled, std::vector<ZlibPiece>* pieces);

// The processors this process may run on (at least 1).
unsigned UsableProcessors();

// Bytes per Huffman block: small enough that a block's code follows the page's content (margins,
// text, pictures), large enough that the code's description (about 80 bytes) hardly counts. On a
// noisy Letter colour page 16 KB gives the smallest file with adaptive filters (8 KB to 128 KB
// differ by 0.3 %) and 4 % smaller than 128 KB with Up alone.
inline constexpr std::size_t kDeflateBlockBytes = 16 * 1024;

}  // namespace n40::scantool
