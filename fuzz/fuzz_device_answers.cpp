// Device answers: the library driven through its exports against a device whose every answer comes
// from the fuzz input (register values and markers, EEPROM and flash contents, the device
// descriptor, whether a transfer completes, stalls or times out, and how many bytes a read delivers).
//
// A host's sequence runs: find the scanner, read its EEPROM information and serial number, read
// flash, check the paper and buttons, and scan a small window block by block. Once the input is used
// up, every request fails, so every run ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/model_profile.h"
#include "core/scanner.h"
#include "driver_support.h"
#include "platform/platform.h"

namespace {

using n40::platform::DeviceHandle;
using n40::platform::IoRecord;
using n40::platform::IoStart;

constexpr DeviceHandle kHandle = 7;

// What a transfer ended with, kept in its record.
struct Outcome {
    bool ok = false;
    std::uint32_t transferred = 0;
};
static_assert(sizeof(Outcome) <= sizeof(IoRecord::state));

class FuzzClock : public n40::platform::Clock {
public:
    // Every look at the clock costs a millisecond, so that a wait that only polls still ends.
    std::uint32_t TickCount() override { return now_ += 1; }
    void Sleep(std::uint32_t ms) override { now_ += ms; }
    void Reset() { now_ = 0; }

private:
    std::uint32_t now_ = 0;
};

class FuzzDevice : public n40::platform::DeviceFiles {
public:
    void Reset(FuzzedDataProvider* in) {
        in_ = in;
        index_ = in->ConsumeIntegralInRange(0, 3);
    }

    DeviceHandle Open(const char* name) override {
        char expected[32];
        std::snprintf(expected, sizeof expected, "\\\\.\\usbscan%d", index_);
        return name && std::strcmp(name, expected) == 0 ? kHandle : n40::platform::kInvalidDevice;
    }
    void Close(DeviceHandle) override {}
    bool CreateChannelEvent() override { return true; }
    void CloseChannelEvent() override {}
    bool BeginIo(IoRecord& record) override {
        std::memset(record.state, 0, sizeof record.state);
        return true;
    }
    void EndIo(IoRecord&) override {}

    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void*, std::uint32_t, void* out,
                           std::uint32_t outLength, IoRecord& record) override {
        if (device != kHandle) return IoStart::kFailed;
        if (code == n40::platform::kIoctlGetDeviceDescriptor && out && outLength >= 8 && in_->ConsumeBool()) {
            // Mostly the product line's own IDs, so that the runs get past the device search.
            n40::platform::DeviceDescriptor d{n40::kProductVendorId, n40::kProductId,
                                              in_->ConsumeIntegral<std::uint16_t>(), 0x0409};
            std::memcpy(out, &d, sizeof d);
            return Finish(record, true, sizeof d);
        }
        if (code == n40::platform::kIoctlReadRegisters || code == n40::platform::kIoctlGetDeviceDescriptor) {
            return Answer(out, outLength, record);
        }
        return Answer(nullptr, 0, record);
    }
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override {
        if (device != kHandle) return IoStart::kFailed;
        return Answer(buffer, length, record);
    }
    IoStart StartWrite(DeviceHandle device, const void*, std::uint32_t length, IoRecord& record) override {
        if (device != kHandle) return IoStart::kFailed;
        const IoStart start = Start(record);
        if (start != IoStart::kFailed) Remember(record, true, in_->ConsumeBool() ? length : Count(length));
        return start;
    }
    bool Wait(IoRecord&, std::uint32_t) override { return in_->ConsumeBool(); }
    bool Result(DeviceHandle, IoRecord& record, std::uint32_t* transferred) override {
        Outcome o;
        std::memcpy(&o, record.state, sizeof o);
        if (transferred) *transferred = o.transferred;
        return o.ok;
    }
    void CancelIo(DeviceHandle, IoRecord&) override {}
    bool Flush(DeviceHandle) override { return true; }

private:
    // How the transfer starts: mostly at once, sometimes pending, sometimes refused (and always
    // refused once the input is used up).
    IoStart Start(IoRecord&) {
        if (in_->remaining_bytes() == 0) return IoStart::kFailed;
        switch (in_->ConsumeIntegralInRange(0, 7)) {
        case 0: return IoStart::kFailed;
        case 1: return IoStart::kPending;
        default: return IoStart::kCompleted;
        }
    }
    std::uint32_t Count(std::uint32_t length) { return in_->ConsumeIntegralInRange<std::uint32_t>(0, length); }

    IoStart Answer(void* out, std::uint32_t length, IoRecord& record) {
        const IoStart start = Start(record);
        if (start == IoStart::kFailed) return start;
        const bool ok = in_->ConsumeIntegralInRange(0, 15) != 0;
        const std::uint32_t count = in_->ConsumeBool() ? length : Count(length);
        if (out && count > 0) {
            // Bulk image data may be long: the input's bytes first, then a repeating pattern.
            const std::vector<std::uint8_t> bytes = in_->ConsumeBytes<std::uint8_t>(std::min<std::uint32_t>(count, 64));
            auto* o = static_cast<std::uint8_t*>(out);
            for (std::uint32_t i = 0; i < count; ++i) {
                o[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
            }
        }
        Remember(record, ok, count);
        return start;
    }
    IoStart Finish(IoRecord& record, bool ok, std::uint32_t count) {
        Remember(record, ok, count);
        return IoStart::kCompleted;
    }
    static void Remember(IoRecord& record, bool ok, std::uint32_t count) {
        const Outcome o{ok, count};
        std::memcpy(record.state, &o, sizeof o);
    }

    FuzzedDataProvider* in_ = nullptr;
    int index_ = 0;
};

FuzzDevice g_device;
FuzzClock g_clock;

// A model string the library accepts, as hosts learn them: through the capability export.
std::string PickModel(FuzzedDataProvider& in) {
    ModelCapabilities caps{};
    const int count = IO_ModelCount();
    if (count < 1 || IO_ModelCapabilities(in.ConsumeIntegralInRange(0, count - 1), &caps, sizeof caps) != 1) return {};
    return caps.name;
}

// A page request with the library's defaults and a small window, as the scanning tool builds it.
PageRequest SmallWindow(FuzzedDataProvider& in) {
    PageRequest r{};
    r.imageType = in.PickValueInArray<std::int16_t>({4, 1, 2, 64, 65});
    r.resolution = in.PickValueInArray<std::int16_t>({75, 150, 200, 300, 600, 1200});
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    r.monoChannel = 2;
    r.top = 0;
    r.left = in.ConsumeIntegralInRange<std::int16_t>(0, 800);
    r.bottom = static_cast<std::int16_t>(18 + in.ConsumeIntegralInRange(1, 20));
    r.right = static_cast<std::int16_t>(r.left + in.ConsumeIntegralInRange(1, 100));
    return r;
}

void ScanSmallWindow(FuzzedDataProvider& in) {
    if (IO_StartScan() != 1) return;
    PageRequest request = SmallWindow(in);
    int width = 0;
    int height = 0;
    if (IO_GetPageDimension(&request, &width, &height) == 1 && width > 0 && width <= 21600 && height > 0 &&
        IO_StartScanPage(&request, &width, &height) != 0) {
        // Room for a family that doubles: twice the rows and twice the bytes per row asked for.
        constexpr int kLines = 16;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(width) * 3 * kLines * 4);
        for (int done = 0, blocks = 0; done < height && blocks < 64; ++blocks) {
            const int got = IO_GetImageBlock(block.data(), std::min(kLines, height - done), &request, width, height);
            if (got <= 0) break;
            done += got;
        }
        IO_IsPaperOn();
        IO_EndScanPage();
    }
    IO_EndScan();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    n40::fuzz::UseDataFolder();
    n40::platform::UseDeviceFiles(&g_device);
    n40::platform::UseClock(&g_clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    n40::fuzz::ResetDriver();
    g_clock.Reset();
    g_device.Reset(&in);

    if (IO_HasScanner(PickModel(in).c_str()) == 1) {
        short vendorId = 0;
        short productId = 0;
        char text1[64] = {};
        char text2[64] = {};
        char serial[64] = {};
        IO_ReadEEPROMInfo(&vendorId, &productId, text1, text2, serial, in.ConsumeIntegralInRange(0, 3),
                          n40::kDefaultEepromAccessTag);
        n40::fuzz::Require(std::memchr(text1, 0, 47) && std::memchr(text2, 0, 47) && std::memchr(serial, 0, 15),
                           "EEPROM texts end within their buffers");
        char sn[64] = {};
        IO_GetSN(sn);
        n40::fuzz::Require(std::memchr(sn, 0, 15) != nullptr, "the serial number ends within its 15 bytes");
        std::uint8_t flash[256];
        IO_ReadFlash(flash, in.ConsumeIntegralInRange(0, 0x10000), in.ConsumeIntegralInRange(0, 256));
        IO_IsButtonDown();
        IO_IsCalibrationNeeded();
        ScanSmallWindow(in);
    }
    n40::fuzz::ResetDriver();
    return 0;
}
