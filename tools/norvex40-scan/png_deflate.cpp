// The tool's zlib stream for PNG: dynamic-Huffman deflate blocks of literals and runs, in strips.
#include "png_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace n40::scantool {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit writer stores its word little-endian");

// ---- Bits -----------------------------------------------------------------------------------------

// Deflate's bit order: the first bit is the lowest of the first byte. Bits gather in a 64-bit word
// that is stored whole and advanced by the bytes completed; after Flush fewer than 8 are held, so up
// to 56 more may be put before the next Flush. The output needs 8 bytes of room past what is written.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void Put(std::uint64_t bits, unsigned count) {
        buffer_ |= bits << held_;
        held_ += count;
    }
    void Flush() {
        std::memcpy(out_, &buffer_, sizeof buffer_);
        out_ += held_ >> 3;
        buffer_ >>= held_ & ~7u;
        held_ &= 7;
    }
    // Pads to the next byte boundary with zero bits and writes out everything held.
    void AlignToByte() {
        Flush();
        if (held_ != 0) {
            held_ = 8;
            Flush();
        }
    }
    // The next byte to write; only meaningful right after AlignToByte.
    std::uint8_t* Position() const { return out_; }
    void Advance(std::size_t bytes) { out_ += bytes; }

private:
    std::uint8_t* out_;
    std::uint64_t buffer_ = 0;
    unsigned held_ = 0;
};

// ---- Prefix codes ---------------------------------------------------------------------------------

constexpr int kLitLenSymbols = 286;  // 0-255 bytes, 256 end of block, 257-285 match lengths
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kCodeLengthSymbols = 19;
constexpr int kMaxCodeLengthBits = 7;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;

struct Code {
    std::uint16_t bits = 0;  // already in the stream's bit order
    std::uint8_t length = 0;
};

// Code lengths of an optimal prefix code for the n frequencies with no code longer than maxBits:
// Huffman's construction, then, where codes came out too long, lengths cut back to maxBits and the
// Kraft sum restored by lengthening shorter codes one at a time. Unused symbols get length 0; when
// only one symbol is used, a second gets a code too, so that every code is complete.
void BuildLengths(const std::uint32_t* freq, int n, int maxBits, std::uint8_t* lengths) {
    std::fill(lengths, lengths + n, std::uint8_t{0});
    std::array<int, kLitLenSymbols> symbols{};
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s] != 0) symbols[used++] = s;
    if (used == 0) return;
    if (used == 1) {
        lengths[symbols[0]] = 1;
        lengths[symbols[0] == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(symbols.begin(), symbols.begin() + used,
              [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    // Leaves in ascending weight, then the inner nodes in the order they are made (their weights never
    // decrease); each step joins the two lightest of both queues.
    std::array<std::uint64_t, 2 * kLitLenSymbols> weight{};
    std::array<int, 2 * kLitLenSymbols> parent{};
    for (int i = 0; i < used; ++i) weight[i] = freq[symbols[i]];
    int leaf = 0, inner = used;
    for (int next = used; next < 2 * used - 1; ++next) {
        int pair[2];
        for (int& k : pair) k = leaf < used && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
        weight[next] = weight[pair[0]] + weight[pair[1]];
        parent[pair[0]] = parent[pair[1]] = next;
    }
    std::array<int, 2 * kLitLenSymbols> depth{};
    const int root = 2 * used - 2;
    depth[root] = 0;
    for (int i = root - 1; i >= 0; --i) depth[i] = depth[parent[i]] + 1;

    std::array<int, kMaxCodeBits + 1> count{};
    bool tooLong = false;
    for (int i = 0; i < used; ++i) {
        tooLong = tooLong || depth[i] > maxBits;
        ++count[std::min(depth[i], maxBits)];
    }
    if (!tooLong) {
        for (int i = 0; i < used; ++i) lengths[symbols[i]] = static_cast<std::uint8_t>(depth[i]);
        return;
    }
    std::uint32_t kraft = 0;
    for (int b = 1; b <= maxBits; ++b) kraft += static_cast<std::uint32_t>(count[b]) << (maxBits - b);
    while (kraft > (1u << maxBits)) {
        --count[maxBits];
        for (int b = maxBits - 1; b > 0; --b) {
            if (count[b] != 0) {
                --count[b];
                count[b + 1] += 2;
                break;
            }
        }
        --kraft;
    }
    // The rarest symbols take the longest codes.
    int i = 0;
    for (int b = maxBits; b >= 1; --b)
        for (int k = 0; k < count[b]; ++k) lengths[symbols[i++]] = static_cast<std::uint8_t>(b);
}

// The canonical code of the lengths, bit-reversed for the stream.
void AssignCodes(const std::uint8_t* lengths, int n, Code* codes) {
    std::array<int, kMaxCodeBits + 2> count{};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (int b = 1; b <= kMaxCodeBits; ++b) {
        code = (code + static_cast<unsigned>(count[b - 1])) << 1;
        next[b] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int length = lengths[s];
        codes[s] = Code{};
        if (length == 0) continue;
        unsigned value = next[length]++, reversed = 0;
        for (int b = 0; b < length; ++b, value >>= 1) reversed = (reversed << 1) | (value & 1);
        codes[s] = Code{static_cast<std::uint16_t>(reversed), static_cast<std::uint8_t>(length)};
    }
}

// Match lengths 3..258: their symbol (257..285), extra bits and the value those bits carry.
struct LengthCode {
    std::uint16_t symbol;
    std::uint8_t extraBits;
    std::uint8_t extra;
};

constexpr std::array<LengthCode, kMaxMatch + 1> MakeLengthCodes() {
    constexpr std::uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, kMaxMatch + 1> codes{};
    for (int length = kMinMatch; length <= kMaxMatch; ++length) {
        int k = 28;
        while (base[k] > length) --k;
        codes[length] = LengthCode{static_cast<std::uint16_t>(257 + k), extra[k],
                                   static_cast<std::uint8_t>(length - base[k])};
    }
    return codes;
}
constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = MakeLengthCodes();
static_assert(kLengthCodes[3].symbol == 257 && kLengthCodes[258].symbol == 285 && kLengthCodes[257].extra == 30);

// The order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// ---- Blocks ---------------------------------------------------------------------------------------

// A run of bytes equal to the one before them, sent as matches at distance 1.
struct Run {
    std::size_t at;
    std::size_t length;
};

// Runs of at least 8 bytes equal to the byte before them in data[begin, end), found 8 bytes at a time
// (a run that starts inside a group of 8 is taken from the next group on); `origin` is the first byte
// a run may repeat.
void FindRuns(const std::uint8_t* data, std::size_t origin, std::size_t begin, std::size_t end, std::vector<Run>* runs) {
    runs->clear();
    std::size_t i = std::max(begin, origin + 1);
    while (i + 8 <= end) {
        std::uint64_t group;
        std::memcpy(&group, data + i, 8);
        const std::uint8_t value = data[i - 1];
        if (group != value * 0x0101010101010101ull) {
            i += 8;
            continue;
        }
        std::size_t j = i + 8;
        while (j < end && data[j] == value) ++j;
        runs->push_back(Run{i, j - i});
        i = j;
    }
}

// The matches a run is sent as: lengths of at most 258, none shorter than 3.
template <class F>
void ForEachMatch(std::size_t length, F&& f) {
    while (length > 0) {
        std::size_t m = std::min<std::size_t>(length, kMaxMatch);
        if (length - m != 0 && length - m < kMinMatch) m = length - kMinMatch;
        f(static_cast<int>(m));
        length -= m;
    }
}

class BlockWriter {
public:
    BlockWriter(const std::uint8_t* data, BitWriter* bits) : data_(data), bits_(*bits) {}

    // One block of data[begin, end) (not empty), the stream's last when `final`.
    void Write(std::size_t begin, std::size_t end, bool final) {
        FindRuns(data_, 0, begin, end, &runs_);
        Count(begin, end);
        BuildLengths(litFreq_.data(), kLitLenSymbols, kMaxCodeBits, litLengths_.data());
        AssignCodes(litLengths_.data(), kLitLenSymbols, litCodes_.data());
        Describe();
        std::uint64_t dynamicBits = 3 + headerBits_;
        for (int s = 0; s < kLitLenSymbols; ++s) dynamicBits += std::uint64_t{litFreq_[s]} * litLengths_[s];
        dynamicBits += matchExtraBits_ + matches_ * kDistanceCodeBits;
        const std::uint64_t storedBits = 3 + 7 + 32 + 8 * std::uint64_t{end - begin};
        if (dynamicBits >= storedBits) return WriteStored(begin, end, final);
        bits_.Put(final ? 1 : 0, 1);
        bits_.Put(2, 2);  // dynamic Huffman codes
        WriteDescription();
        std::size_t at = begin;
        for (const Run& run : runs_) {
            WriteLiterals(at, run.at);
            ForEachMatch(run.length, [&](int m) {
                const LengthCode& l = kLengthCodes[m];
                const Code& c = litCodes_[l.symbol];
                bits_.Put(c.bits, c.length);
                bits_.Put(l.extra, l.extraBits);
                bits_.Put(0, kDistanceCodeBits);  // distance code 0: distance 1
                bits_.Flush();
            });
            at = run.at + run.length;
        }
        WriteLiterals(at, end);
        const Code& eob = litCodes_[kEndOfBlock];
        bits_.Put(eob.bits, eob.length);
        bits_.Flush();
    }

private:
    // Distance codes: 0 (distance 1) and 1, both one bit long, so that the code is complete.
    static constexpr int kDistanceCodes = 2;
    static constexpr unsigned kDistanceCodeBits = 1;

    void Count(std::size_t begin, std::size_t end) {
        for (auto& h : histogram_) h.fill(0);
        litFreq_.fill(0);
        matchExtraBits_ = 0;
        matches_ = 0;
        std::size_t at = begin;
        for (const Run& run : runs_) {
            CountBytes(at, run.at);
            ForEachMatch(run.length, [&](int m) {
                ++litFreq_[kLengthCodes[m].symbol];
                matchExtraBits_ += kLengthCodes[m].extraBits;
                ++matches_;
            });
            at = run.at + run.length;
        }
        CountBytes(at, end);
        for (int v = 0; v < 256; ++v) litFreq_[v] = histogram_[0][v] + histogram_[1][v] + histogram_[2][v] + histogram_[3][v];
        litFreq_[kEndOfBlock] = 1;
    }

    // Four tables, so that equal bytes in a row do not wait on each other's count.
    void CountBytes(std::size_t begin, std::size_t end) {
        const std::uint8_t* p = data_ + begin;
        std::size_t n = end - begin;
        for (; n >= 4; n -= 4, p += 4) {
            ++histogram_[0][p[0]];
            ++histogram_[1][p[1]];
            ++histogram_[2][p[2]];
            ++histogram_[3][p[3]];
        }
        for (; n > 0; --n, ++p) ++histogram_[0][*p];
    }

    void WriteLiterals(std::size_t begin, std::size_t end) {
        const std::uint8_t* p = data_ + begin;
        std::size_t n = end - begin;
        const Code* codes = litCodes_.data();
        BitWriter bits = bits_;  // held in registers: the output's bytes could alias the member
        // Three codes of at most 15 bits fit between two flushes.
        for (; n >= 3; n -= 3, p += 3) {
            bits.Put(codes[p[0]].bits, codes[p[0]].length);
            bits.Put(codes[p[1]].bits, codes[p[1]].length);
            bits.Put(codes[p[2]].bits, codes[p[2]].length);
            bits.Flush();
        }
        for (; n > 0; --n, ++p) {
            bits.Put(codes[*p].bits, codes[*p].length);
            bits.Flush();
        }
        bits_ = bits;
    }

    // The code lengths of both codes, run-length coded with the code-length alphabet, and the
    // description's size in bits.
    void Describe() {
        int litCount = kLitLenSymbols;
        while (litCount > 257 && litLengths_[litCount - 1] == 0) --litCount;
        litCount_ = litCount;
        std::array<std::uint8_t, kLitLenSymbols + kDistanceCodes> sequence{};
        std::copy(litLengths_.begin(), litLengths_.begin() + litCount, sequence.begin());
        for (int d = 0; d < kDistanceCodes; ++d) sequence[litCount + d] = kDistanceCodeBits;
        const int total = litCount + kDistanceCodes;
        items_.clear();
        for (int i = 0; i < total;) {
            const std::uint8_t v = sequence[i];
            int run = 1;
            while (i + run < total && sequence[i + run] == v) ++run;
            i += run;
            if (v == 0) {
                for (; run >= 11; run -= std::min(run, 138)) items_.push_back({18, static_cast<std::uint8_t>(std::min(run, 138) - 11)});
                if (run >= 3) {
                    items_.push_back({17, static_cast<std::uint8_t>(run - 3)});
                    run = 0;
                }
            } else {
                items_.push_back({v, 0});
                --run;
                for (; run >= 3; run -= std::min(run, 6)) items_.push_back({16, static_cast<std::uint8_t>(std::min(run, 6) - 3)});
            }
            for (; run > 0; --run) items_.push_back({v, 0});
        }
        std::array<std::uint32_t, kCodeLengthSymbols> freq{};
        for (const Item& item : items_) ++freq[item.symbol];
        BuildLengths(freq.data(), kCodeLengthSymbols, kMaxCodeLengthBits, clLengths_.data());
        AssignCodes(clLengths_.data(), kCodeLengthSymbols, clCodes_.data());
        clCount_ = kCodeLengthSymbols;
        while (clCount_ > 4 && clLengths_[kCodeLengthOrder[clCount_ - 1]] == 0) --clCount_;
        headerBits_ = 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(clCount_);
        for (const Item& item : items_) headerBits_ += clLengths_[item.symbol] + ExtraBitsOf(item.symbol);
    }

    static unsigned ExtraBitsOf(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

    void WriteDescription() {
        bits_.Put(static_cast<unsigned>(litCount_ - 257), 5);
        bits_.Put(kDistanceCodes - 1, 5);
        bits_.Put(static_cast<unsigned>(clCount_ - 4), 4);
        bits_.Flush();
        for (int i = 0; i < clCount_; ++i) {
            bits_.Put(clLengths_[kCodeLengthOrder[i]], 3);
            bits_.Flush();
        }
        for (const Item& item : items_) {
            const Code& c = clCodes_[item.symbol];
            bits_.Put(c.bits, c.length);
            bits_.Put(item.extra, ExtraBitsOf(item.symbol));
            bits_.Flush();
        }
    }

    // Stored blocks (at most 65535 bytes each) where coding would not make the bytes smaller.
    void WriteStored(std::size_t begin, std::size_t end, bool final) {
        do {
            const std::size_t n = std::min<std::size_t>(end - begin, 65535);
            const bool last = final && begin + n == end;
            bits_.Put(last ? 1 : 0, 1);
            bits_.Put(0, 2);
            bits_.AlignToByte();
            std::uint8_t* at = bits_.Position();
            at[0] = static_cast<std::uint8_t>(n);
            at[1] = static_cast<std::uint8_t>(n >> 8);
            at[2] = static_cast<std::uint8_t>(~n);
            at[3] = static_cast<std::uint8_t>(~n >> 8);
            std::memcpy(at + 4, data_ + begin, n);
            bits_.Advance(4 + n);
            begin += n;
        } while (begin < end);
    }

    struct Item {
        std::uint8_t symbol;
        std::uint8_t extra;
    };

    const std::uint8_t* data_;
    BitWriter& bits_;
    std::vector<Run> runs_;
    std::array<std::array<std::uint32_t, 256>, 4> histogram_{};
    std::array<std::uint32_t, kLitLenSymbols> litFreq_{};
    std::array<std::uint8_t, kLitLenSymbols> litLengths_{};
    std::array<Code, kLitLenSymbols> litCodes_{};
    std::array<std::uint8_t, kCodeLengthSymbols> clLengths_{};
    std::array<Code, kCodeLengthSymbols> clCodes_{};
    std::vector<Item> items_;
    std::uint64_t matchExtraBits_ = 0;
    std::uint64_t matches_ = 0;
    std::uint64_t headerBits_ = 0;
    int litCount_ = 257;
    int clCount_ = 4;
};

// The deflate blocks of one strip, ending on a byte boundary: after the stream's last block, or after
// an empty stored block that closes a strip the next one follows (as a flush in zlib does). The piece
// has room for `headerBytes` before the blocks and `trailerBytes` after them.
ZlibPiece CompressStrip(const std::uint8_t* data, std::size_t size, bool last, std::size_t headerBytes,
                        std::size_t trailerBytes) {
    // A block is coded only when that is shorter than storing it, which costs 6 bytes over its size;
    // then the closing empty block, and 8 bytes for the bit writer's last whole-word store.
    const std::size_t blocks = size / kDeflateBlockBytes + 1;
    ZlibPiece piece;
    piece.bytes.reset(new std::uint8_t[headerBytes + size + 6 * blocks + 6 + trailerBytes + 8]);
    BitWriter bits(piece.bytes.get() + headerBytes);
    auto writer = std::make_unique<BlockWriter>(data, &bits);
    for (std::size_t begin = 0; begin < size; begin += kDeflateBlockBytes) {
        const std::size_t end = std::min(size, begin + kDeflateBlockBytes);
        writer->Write(begin, end, last && end == size);
    }
    if (last && size == 0) {
        bits.Put(1, 1);  // final, fixed codes, and the end-of-block code (7 zero bits)
        bits.Put(1, 2);
        bits.Put(0, 7);
    } else if (!last) {
        bits.Put(0, 3);  // an empty stored block
        bits.AlignToByte();
        std::memcpy(bits.Position(), "\x00\x00\xFF\xFF", 4);
        bits.Advance(4);
    }
    bits.AlignToByte();
    piece.size = static_cast<std::size_t>(bits.Position() - piece.bytes.get()) + trailerBytes;
    return piece;
}

// The Adler-32 of two pieces one after the other, from each one's and the second's length.
std::uint32_t CombineAdler(std::uint32_t first, std::uint32_t second, std::size_t secondLength) {
    constexpr std::uint32_t kBase = 65521;
    const std::uint64_t n = secondLength % kBase;
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + kBase - 1) % kBase;
    const std::uint64_t b = (b1 + b2 + n * a1 + kBase - n) % kBase;
    return static_cast<std::uint32_t>(a | b << 16);
}

}  // namespace

unsigned UsableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

bool ZlibCompressStrips(std::size_t strips, std::size_t maxStripBytes, unsigned threads,
                        const std::function<std::size_t(std::size_t, std::uint8_t*)>& fill,
                        const std::function<bool()>& cancelled, std::vector<ZlibPiece>* pieces) {
    const std::size_t n = std::max<std::size_t>(strips, 1);  // no strip: one empty one
    pieces->clear();
    pieces->resize(n);
    std::vector<std::uint32_t> adlers(n);
    std::vector<std::size_t> sizes(n);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            // One strip buffer a thread, used again for each of its strips (so it stays in the cache).
            std::unique_ptr<std::uint8_t[]> strip(new std::uint8_t[std::max<std::size_t>(maxStripBytes, 1)]);
            for (std::size_t i; !failed && (i = next++) < n;) {
                if (cancelled && cancelled()) {
                    failed = true;
                    break;
                }
                sizes[i] = strips == 0 ? 0 : std::min(fill(i, strip.get()), maxStripBytes);
                const bool last = i + 1 == n;
                (*pieces)[i] = CompressStrip(strip.get(), sizes[i], last, i == 0 ? 2 : 0, last ? 4 : 0);
                adlers[i] = libdeflate_adler32(1, strip.get(), sizes[i]);
            }
        } catch (const std::exception&) {
            failed = true;
        }
    };
    const unsigned helpers = static_cast<unsigned>(
        std::min<std::size_t>(n, threads == 0 ? UsableProcessors() : threads)) - 1;
    std::vector<std::thread> team;
    for (unsigned k = 0; k < helpers; ++k) {
        try {
            team.emplace_back(work);
        } catch (const std::exception&) {
            break;  // the threads there are do the work
        }
    }
    work();
    for (std::thread& t : team) t.join();
    if (failed) return false;

    std::uint8_t* head = pieces->front().bytes.get();
    head[0] = 0x78;  // deflate with a 32 KB window; the fastest kind of compression
    head[1] = 0x01;
    std::uint32_t adler = adlers[0];
    for (std::size_t i = 1; i < n; ++i) adler = CombineAdler(adler, adlers[i], sizes[i]);
    ZlibPiece& last = pieces->back();
    for (int k = 0; k < 4; ++k) last.bytes[last.size - 4 + k] = static_cast<std::uint8_t>(adler >> (24 - 8 * k));
    return true;
}

}  // namespace n40::scantool
