// A USB trace file as the replay reads it: any bytes must be refused with a reason or parsed into
// transfers whose every offset and length lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    n40::sim::Recording rec;
    std::string error;
    if (!n40::sim::ParseRecording(std::vector<std::uint8_t>(data, data + size), &rec, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const n40::sim::RecordedTransfer& t : rec.transfers) {
        if (t.outData + t.outLength > rec.bytes.size() || t.inData + t.inLength > rec.bytes.size()) std::abort();
    }
    return 0;
}
