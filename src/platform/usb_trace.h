// USB traces: a device-files decorator that records every transfer of a session as a pcap file of
// Linux usbmon events (see usbmon_format.h), in front of whichever device files are in force.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace n40::platform {

class TracingDeviceFiles final : public DeviceFiles {
public:
    // Creates `path` (owner-only, never through a symbolic link) and writes the file header. False with
    // the reason when that fails; nothing is recorded then.
    bool Start(const std::string& path, std::string* why);
    // Writes out what is buffered and closes the file.
    void Stop();
    // The device files every call goes on to.
    void SetInner(DeviceFiles* inner);
    DeviceFiles* Inner();

    DeviceHandle Open(const char* name) override;
    void Close(DeviceHandle device) override;
    bool CreateChannelEvent() override;
    void CloseChannelEvent() override;
    bool BeginIo(IoRecord& record) override;
    void EndIo(IoRecord& record) override;
    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                           void* out, std::uint32_t outLength, IoRecord& record) override;
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override;
    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override;
    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override;
    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override;
    void CancelIo(DeviceHandle device, IoRecord& record) override;
    bool Flush(DeviceHandle device) override;
    bool Location(DeviceHandle device, std::uint16_t* bus, std::uint8_t* address) override;
    bool BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) override;
    bool Refused(const char* name, RefusedDevice* out) override;

private:
    // Where an open device's transfers go.
    struct Where {
        std::uint16_t bus = 0;
        std::uint8_t address = 0;
        std::uint8_t bulkIn = 0;
        std::uint8_t bulkOut = 0;
    };
    enum class What { kControl, kBulk, kDescriptor, kResetPipe };
    // One transfer between its start and the moment its outcome is known.
    struct InFlight {
        What what = What::kControl;
        std::uint64_t id = 0;
        DeviceHandle device = kInvalidDevice;
        Where where;
        std::uint8_t endpoint = 0;  // as usbmon shows it: 0x80 set for IN
        std::uint8_t setup[8] = {};
        bool in = false;
        const std::uint8_t* data = nullptr;  // IN: where the answer lands
        std::uint32_t length = 0;
        bool cancelled = false;
    };

    IoStart Started(IoStart start, InFlight flight, IoRecord& record);
    void Finish(InFlight& flight, bool ok, std::uint32_t count);
    void FinishPending(IoRecord& record);
    void WriteEvent(std::uint8_t type, const InFlight& flight, bool withSetup, std::int32_t status,
                    std::uint32_t length, const std::uint8_t* data, std::uint32_t captured);
    void WriteComposite(const InFlight& flight, const std::uint8_t* setup, bool ok, const std::uint8_t* data,
                        std::uint32_t length);
    void Failed(const char* what);
    std::uint64_t NowUs();

    std::recursive_mutex mu_;
    DeviceFiles* inner_ = nullptr;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool reported_ = false;
    std::map<DeviceHandle, Where> open_;
    std::map<const IoRecord*, InFlight> inFlight_;
    std::uint64_t nextId_ = 1;
    std::uint64_t wallStartUs_ = 0;
    std::uint64_t elapsedUs_ = 0;
    std::uint64_t lastClockUs_ = 0;
};

}  // namespace n40::platform
