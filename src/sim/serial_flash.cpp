// The simulated serial NOR flash of the RX640 board.
#include "sim/serial_flash.h"

#include <algorithm>

namespace n40::sim {

using namespace flashmap;

// A new part starts fully erased, every byte 0xFF, with its interface disabled.
SerialFlash::SerialFlash() : bytes_(kSize, 0xFF) {}

SerialFlash::~SerialFlash() {
    if (file_) std::fclose(file_);
}

// Arguments are checked before the write-enable level, so a malformed erase or program stalls even
// while the pin is low. `why` is written only on failure, must not be null then, and receives a
// string literal that needs no freeing.
bool SerialFlash::Write(std::uint16_t index, const std::uint8_t* data, std::uint16_t length, bool writeEnabled,
                        const char** why) {
    const auto fail = [why](const char* reason) {
        *why = reason;
        return false;
    };
    // Handled ahead of the enabled check, as otherwise the interface could never be switched on. A
    // byte other than 1 switches it off again; the address and contents stay.
    if (index == kIndexEnable) {
        if (length != 1) return fail("flash interface enable takes one byte");
        enabled_ = data[0] == 1;
        return true;
    }
    if (!enabled_) return fail("flash request before the flash interface was enabled");
    switch (index) {
    case kIndexMode:
        if (length != 4) return fail("flash mode takes four bytes");
        return true;
    case kIndexAddress: {
        if (length != 4) return fail("flash address takes four bytes, little-endian");
        const std::uint32_t a = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                                (static_cast<std::uint32_t>(data[2]) << 16) |
                                (static_cast<std::uint32_t>(data[3]) << 24);
        if (a >= kSize) return fail("flash address beyond the part");
        address_ = a;
        // Splits the address for programming: 0x12345 gives page start 0x12300 and offset 0x45.
        pageStart_ = a - a % kPage;
        pageOffset_ = a % kPage;
        return true;
    }
    case kIndexErase: {
        if (length != 3) return fail("sector erase takes three address bytes, most significant first");
        const std::uint32_t a = (static_cast<std::uint32_t>(data[0]) << 16) |
                                (static_cast<std::uint32_t>(data[1]) << 8) | data[2];
        if (a >= kSize) return fail("sector erase beyond the part");
        if (!writeEnabled) {
            ++ignored_;
            return true;
        }
        // Rounds down to the sector start, so bytes 01 23 45 erase 0x10000..0x1FFFF. The address
        // set for reads and programs is untouched.
        const std::uint32_t sector = a - a % kSector;
        std::fill_n(bytes_.begin() + sector, kSector, std::uint8_t{0xFF});
        ++erases_;
        Persist(sector, kSector);
        return true;
    }
    case kIndexData: {
        if (length == 0 || length > kMaxPiece) return fail("flash program piece must be 1..64 bytes");
        if (!writeEnabled) {
            ++ignored_;
            return true;
        }
        // Bounds of the touched offsets, so that one Persist call covers the piece. Ten bytes from
        // offset 250 land on 250..255 and 0..3, giving lo = 0 and hi = 256: the whole page is
        // rewritten.
        std::uint32_t lo = kPage, hi = 0;
        for (std::uint16_t i = 0; i < length; ++i) {
            const std::uint32_t offset = pageOffset_ % kPage;
            // Bits can only be cleared: 0xF0 programmed with 0x3C becomes 0x30.
            bytes_[pageStart_ + offset] &= data[i];
            lo = std::min(lo, offset);
            hi = std::max(hi, offset + 1);
            // Keeps counting across requests, so successive pieces continue in the same page until
            // a new address is set. Reads advance address_ instead; neither moves the other.
            ++pageOffset_;
        }
        Persist(pageStart_ + lo, hi - lo);
        return true;
    }
    default: return fail("unknown flash write index");
    }
}

bool SerialFlash::Read(std::uint16_t index, std::uint8_t* out, std::uint16_t length, const char** why) {
    if (!enabled_) {
        *why = "flash read before the flash interface was enabled";
        return false;
    }
    if (index != kIndexData || length == 0 || length > kMaxPiece) {
        *why = "flash read is index 0x0F, 1..64 bytes";
        return false;
    }
    for (std::uint16_t i = 0; i < length; ++i) {
        out[i] = bytes_[address_];
        // Wraps from 0xFFFFF to 0, which keeps address_ a valid index into bytes_.
        address_ = (address_ + 1) % kSize;
    }
    return true;
}

// Overwrites directly, without the AND rule or the write-enable pin. Bytes past the end are
// dropped: 32 bytes at 0xFFFF0 store 16.
void SerialFlash::SetContents(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    if (address >= kSize) return;
    const std::size_t n = std::min<std::size_t>(bytes.size(), kSize - address);
    std::copy_n(bytes.begin(), n, bytes_.begin() + address);
    Persist(address, static_cast<std::uint32_t>(n));
}

bool SerialFlash::AttachFile(const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = "flash file '" + path + "': " + why;
        return false;
    };
    if (path.empty()) return fail("no name");
    std::vector<std::uint8_t> loaded;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f) {
        // The extra byte exposes a file that is too large, since reading exactly kSize could not
        // tell it from a fitting one.
        loaded.resize(kSize + 1);
        const std::size_t got = std::fread(loaded.data(), 1, loaded.size(), f);
        if (got != kSize) {
            std::fclose(f);
            return fail("holds " + std::to_string(got) + " bytes, not the flash's " + std::to_string(kSize));
        }
        loaded.resize(kSize);
    } else {
        f = std::fopen(path.c_str(), "w+b");
        if (!f) return fail("cannot be created");
        // The flush makes buffered write errors show up here, before the file is adopted.
        if (std::fwrite(bytes_.data(), 1, bytes_.size(), f) != bytes_.size() || std::fflush(f) != 0) {
            std::fclose(f);
            return fail("cannot be written");
        }
    }
    // The earlier file is released only once the new one has passed its checks, so a failed attach
    // leaves it in use.
    if (file_) std::fclose(file_);
    file_ = f;
    path_ = path;
    // Empty means the file was just created from bytes_, which therefore stay as they are.
    if (!loaded.empty()) bytes_ = std::move(loaded);
    return true;
}

// Call after bytes_ has changed: the range is copied from there to the same offset in the file.
void SerialFlash::Persist(std::uint32_t address, std::uint32_t length) {
    if (!file_ || length == 0) return;
    // Written through at once: a process that ends without closing keeps every completed request.
    if (std::fseek(file_, static_cast<long>(address), SEEK_SET) != 0) return;
    std::fwrite(bytes_.data() + address, 1, length, file_);
    std::fflush(file_);
}

}  // namespace n40::sim
