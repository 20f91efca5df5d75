// Replay of a USB trace: device files that answer a session request by request from a recording made
// with NORVEX40_TRACE, and report the first request that differs from it (NORVEX40_SIM=replay:FILE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace n40::sim {

// One transfer of a recording: its submission and, when the recording has it, its outcome.
struct RecordedTransfer {
    std::uint64_t id = 0;
    bool bulk = false;
    std::uint8_t endpoint = 0;  // 0x80 set for IN
    std::uint16_t bus = 0;
    std::uint8_t address = 0;
    std::uint8_t setup[8] = {};     // control transfers
    std::uint32_t asked = 0;        // URB length at submission
    std::size_t outData = 0;        // offset of the bytes sent (OUT) in the file image
    std::uint32_t outLength = 0;
    bool refused = false;           // a submission error: the request never reached the bus
    bool completed = false;
    std::int32_t status = 0;
    std::uint32_t moved = 0;        // URB length at completion
    std::size_t inData = 0;         // offset of the bytes delivered (IN)
    std::uint32_t inLength = 0;     // bytes of them the recording holds
    std::uint64_t submittedUs = 0;  // time stamps from the recording's first event
    std::uint64_t completedUs = 0;
    std::size_t frame = 0;          // 1-based packet number of the submission (as Wireshark counts)

    bool In() const { return (endpoint & 0x80) != 0; }
};

struct Recording {
    std::vector<std::uint8_t> bytes;  // the whole file
    std::vector<RecordedTransfer> transfers;  // in the order they were submitted
};

// Reads and checks a recording. Every length in the file is checked against what is left of it; a
// file that is not a pcap of USB events, is truncated or whose events do not pair up fails with the
// reason. The file is outside input.
bool LoadRecording(const std::string& path, Recording* out, std::string* error);
bool ParseRecording(std::vector<std::uint8_t> bytes, Recording* out, std::string* error);

// Puts replay device files and their clock in force, answering from the recording in `path`. False
// with the reason when the recording cannot be used; the device files in force then hold no device,
// so that a session meant for the recording never reaches a real scanner.
bool StartReplay(const std::string& path, std::string* error);
// Puts the system's device files and clock back.
void StopReplay();

// How far the replay got: the requests answered, and the first difference (empty while there is none).
struct ReplayState {
    bool active = false;
    std::size_t answered = 0;
    std::size_t total = 0;
    std::string difference;
};
ReplayState CurrentReplay();

// True for a NORVEX40_SIM value of the form "replay:FILE"; sets `path`.
bool IsReplaySetting(const std::string& setting, std::string* path);

}  // namespace n40::sim
