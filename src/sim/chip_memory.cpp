// Sparse chip memory of the simulated controller: 4 KiB pages created on first write.
#include <algorithm>

#include "sim/chip_state.h"

namespace n40::sim {

void ChipMemory::Write(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    // The address space is 32 bits wide; a write running past its end wraps to 0.
    while (length > 0) {
        const std::uint32_t offset = address % kPage;
        const std::size_t n = std::min<std::size_t>(length, kPage - offset);
        auto& page = pages_[address - offset];  // value-initialised (zero) when new
        std::copy_n(data, n, page.begin() + offset);
        data += n;
        length -= n;
        address += static_cast<std::uint32_t>(n);
    }
}

std::uint8_t ChipMemory::Read(std::uint32_t address) const {
    const std::uint32_t offset = address % kPage;
    const auto it = pages_.find(address - offset);
    return it == pages_.end() ? 0 : it->second[offset];
}

std::uint16_t ChipMemory::Word(std::uint32_t address) const {
    return static_cast<std::uint16_t>(Read(address) | (Read(address + 1) << 8));
}

}  // namespace n40::sim
