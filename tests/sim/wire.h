// Drives the simulator's device files the way the USB channel does: one record per transfer,
// I/O controls with a register record, bulk reads and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/sim.h"

namespace n40::test {

struct Outcome {
    platform::IoStart start = platform::IoStart::kFailed;
    bool ok = false;             // Result() after the transfer completed
    std::uint32_t transferred = 0;
};

class Wire {
public:
    Wire() : files_(sim::Simulator::Get().Files()) {}
    ~Wire() { Close(); }

    platform::DeviceFiles& files() { return files_; }
    platform::DeviceHandle handle() const { return handle_; }

    bool Open(int index) {
        Close();
        handle_ = files_.Open(("\\\\.\\usbscan" + std::to_string(index)).c_str());
        return handle_ != platform::kInvalidDevice;
    }
    void Close() {
        files_.Close(handle_);
        handle_ = platform::kInvalidDevice;
    }

    // One register write request; data from `data`.
    Outcome Write(std::uint16_t value, std::uint16_t index, std::vector<std::uint8_t> data) {
        platform::IoBlock block{value, static_cast<std::uint32_t>(data.size()), data.data(), index};
        return Control(platform::kIoctlWriteRegisters, &block, sizeof block, nullptr, 0);
    }
    // One register read request of `length` bytes; the answer when it succeeded.
    std::optional<std::vector<std::uint8_t>> Read(std::uint16_t value, std::uint16_t index, std::uint16_t length) {
        std::vector<std::uint8_t> out(length);
        platform::IoBlock block{value, length, out.data(), index};
        const Outcome o = Control(platform::kIoctlReadRegisters, &block, sizeof block, out.data(), length);
        if (!o.ok) return std::nullopt;
        out.resize(o.transferred);
        return out;
    }
    // Reads one chip register through request 0x8E / 0x18E; nullopt on failure or a wrong marker.
    std::optional<std::uint8_t> Register(std::uint16_t reg) {
        const auto answer = Read(0x8E | (reg & 0x100), static_cast<std::uint16_t>(((reg & 0xFF) << 8) | 0x22), 2);
        if (!answer || answer->size() != 2 || (*answer)[1] != 0x55) return std::nullopt;
        return (*answer)[0];
    }
    bool SetRegister(std::uint16_t reg, std::uint8_t value) {
        return Write(0x83 | (reg & 0x100), 0, {static_cast<std::uint8_t>(reg & 0xFF), value}).ok;
    }

    // Issues one I/O control and waits for it as the channel does (6000 ms).
    Outcome Control(std::uint32_t code, const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength) {
        platform::IoRecord record;
        files_.BeginIo(record);
        Outcome o;
        o.start = files_.StartIoControl(handle_, code, in, inLength, out, outLength, record);
        Finish(record, o);
        return o;
    }
    Outcome BulkWrite(const std::vector<std::uint8_t>& data) {
        platform::IoRecord record;
        files_.BeginIo(record);
        Outcome o;
        o.start = files_.StartWrite(handle_, data.data(), static_cast<std::uint32_t>(data.size()), record);
        Finish(record, o);
        return o;
    }
    Outcome BulkRead(std::vector<std::uint8_t>* buffer) {
        platform::IoRecord record;
        files_.BeginIo(record);
        Outcome o;
        o.start = files_.StartRead(handle_, buffer->data(), static_cast<std::uint32_t>(buffer->size()), record);
        Finish(record, o);
        return o;
    }

    static constexpr std::uint32_t kTimeoutMs = 6000;

private:
    void Finish(platform::IoRecord& record, Outcome& o) {
        if (o.start == platform::IoStart::kPending && !files_.Wait(record, kTimeoutMs)) {
            files_.CancelIo(handle_, record);
        }
        if (o.start != platform::IoStart::kFailed) o.ok = files_.Result(handle_, record, &o.transferred);
        files_.EndIo(record);
    }

    platform::DeviceFiles& files_;
    platform::DeviceHandle handle_ = platform::kInvalidDevice;
};

}  // namespace n40::test
