// The register writes of a request trace, one per register, as the chip received them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

namespace n40::test {

// One register write (bank 1 registers with 0x100 added).
struct RegisterWrite {
    std::uint16_t reg;
    std::uint8_t value;
};

// Every successful register-write request from trace entry `from` on (requests 0x83 and 0x183 carry
// register and value pairs), in the order the chip received them.
inline std::vector<RegisterWrite> RegisterWrites(const std::vector<sim::TraceEntry>& trace, std::size_t from = 0) {
    std::vector<RegisterWrite> writes;
    for (std::size_t t = from; t < trace.size(); ++t) {
        const sim::TraceEntry& e = trace[t];
        if (e.kind != sim::TraceEntry::Kind::kControlOut || e.index != 0 || !e.ok) continue;
        if (e.value != 0x83 && e.value != 0x183) continue;
        const std::uint16_t bank = e.value & 0x100;
        for (std::size_t i = 0; i + 1 < e.data.size(); i += 2) {
            writes.push_back({static_cast<std::uint16_t>(bank | e.data[i]), e.data[i + 1]});
        }
    }
    return writes;
}

}  // namespace n40::test
