// Reading a USB trace for replay: a pcap file of Linux usbmon events, checked length by length.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/usbmon_format.h"
#include "sim/replay.h"

namespace n40::sim {
namespace {

namespace mon = platform::usbmon;

// Sets the reason when the caller gave a place for it and returns false, so that a check can
// refuse and leave in one statement; a null `error` only loses the text.
bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::string Packet(std::size_t frame) { return "packet " + std::to_string(frame); }

}  // namespace

// Takes the whole file into memory and leaves the checking to ParseRecording. The reason is
// collected in a local string first, so that the path can be put before it even when the caller
// passed no `error`.
bool LoadRecording(const std::string& path, Recording* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, path + ": cannot be opened");
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail(error, path + ": cannot be read");
    std::string why;
    if (!ParseRecording(std::move(bytes), out, &why)) return Fail(error, path + ": " + why);
    return true;
}

// Builds the result in a local Recording and moves it to `out` only after the last record passed,
// so a failure leaves `out` as it was. Payloads are kept as offsets into `bytes`, not as pointers,
// and so stay right when the Recording is moved or copied.
bool ParseRecording(std::vector<std::uint8_t> bytes, Recording* out, std::string* error) {
    Recording rec;
    rec.bytes = std::move(bytes);
    const std::uint8_t* data = rec.bytes.data();
    const std::size_t size = rec.bytes.size();
    if (size < mon::kPcapFileHeaderSize) {
        return Fail(error, "not a pcap file: " + std::to_string(size) + " bytes, shorter than a pcap file header");
    }
    // The number is read as little-endian, so a file written in the other byte order shows it
    // reversed: 0xA1B2C3D4 arrives as 0xD4C3B2A1. That tells a big-endian capture from a file that
    // is no pcap at all.
    const std::uint32_t magic = mon::Get32(data);
    bool nanoseconds = false;
    if (magic == mon::kPcapMagicNanoseconds) {
        nanoseconds = true;
    } else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) {
        return Fail(error, "a big-endian pcap file: only little-endian USB traces can be replayed");
    } else if (magic == 0x0A0D0D0A) {
        return Fail(error, "a pcapng file: save it in the pcap format (Wireshark: Save As, pcap) to replay it");
    } else if (magic != mon::kPcapMagicMicroseconds) {
        return Fail(error, "not a pcap file (no pcap file header)");
    }
    // The link type is the low 16 bits of the last header field; the upper bits can carry other
    // information and must not take part in the comparison.
    const std::uint32_t linkType = mon::Get32(data + 20) & 0xFFFF;
    std::size_t headerSize = 0;
    if (linkType == mon::kLinkTypeUsbLinuxMmapped) {
        headerSize = mon::kHeaderSize;
    } else if (linkType == mon::kLinkTypeUsbLinux) {
        headerSize = mon::kHeaderSizeUsbLinux;
    } else {
        return Fail(error, "a pcap file of link type " + std::to_string(linkType) +
                               ", not a Linux USB capture (link type 220 or 189)");
    }

    // Holds indexes, not pointers, because push_back on the transfers can move them in memory. An
    // entry exists only between a submission and its outcome, which lets a later request use the
    // same id again.
    std::map<std::uint64_t, std::size_t> inProgress;  // URB id -> transfer awaiting its completion
    bool haveFirst = false;
    std::uint64_t firstUs = 0;
    std::size_t pos = mon::kPcapFileHeaderSize;
    // `frame` advances for skipped records too; otherwise the packet numbers in messages would
    // drift from those Wireshark shows.
    for (std::size_t frame = 1; pos < size; ++frame) {
        if (size - pos < mon::kPcapRecordHeaderSize) {
            return Fail(error, "truncated: " + Packet(frame) + " has only " + std::to_string(size - pos) +
                                   " bytes of its 16-byte record header");
        }
        const std::uint8_t* record = data + pos;
        const std::uint32_t included = mon::Get32(record + 8);
        pos += mon::kPcapRecordHeaderSize;
        // Compared with what is left rather than as `pos + included > size`, so a huge length
        // cannot wrap the sum. The record header was taken off just before, so `size - pos` cannot
        // go below zero.
        if (included > size - pos) {
            return Fail(error, "truncated: " + Packet(frame) + " should hold " + std::to_string(included) +
                                   " bytes, the file has " + std::to_string(size - pos) + " left");
        }
        const std::uint8_t* ev = data + pos;
        const std::size_t evOffset = pos;
        pos += included;
        // The fixed offsets read from `ev` below rely on this check, and so does the subtraction
        // of `headerSize` from `included`.
        if (included < headerSize) {
            return Fail(error, Packet(frame) + ": " + std::to_string(included) +
                                   " bytes, too short for a USB event header");
        }
        const std::uint64_t seconds = mon::Get32(record);
        const std::uint64_t fraction = mon::Get32(record + 4);
        // Both formats end in microseconds: 2 s and 500000 ns give 2000500, and so do 2 s and 500
        // us.
        const std::uint64_t us = seconds * 1000000 + (nanoseconds ? fraction / 1000 : fraction);
        if (!haveFirst) {
            haveFirst = true;
            firstUs = us;
        }
        // A record stamped earlier than the first one counts as time 0; the unsigned difference
        // would otherwise become enormous.
        const std::uint64_t at = us >= firstUs ? us - firstUs : 0;

        const std::uint8_t type = ev[mon::kOffType];
        const std::uint8_t xfer = ev[mon::kOffXferType];
        // The data after the header: no more than the header says was captured nor than the record holds.
        const std::uint32_t captured =
            std::min<std::uint32_t>(mon::Get32(ev + mon::kOffCaptured), included - static_cast<std::uint32_t>(headerSize));
        const std::size_t payload = evOffset + headerSize;
        const std::uint64_t id = mon::Get64(ev + mon::kOffId);
        // This filter follows the length checks and the first time stamp, so other traffic can
        // still fail the file as truncated and can still set time zero.
        if (xfer != mon::kXferControl && xfer != mon::kXferBulk) continue;  // other traffic of the bus

        if (type == mon::kEventSubmit || type == mon::kEventError) {
            RecordedTransfer t;
            t.id = id;
            t.bulk = xfer == mon::kXferBulk;
            t.endpoint = ev[mon::kOffEndpoint];
            t.address = ev[mon::kOffDevice];
            t.bus = mon::Get16(ev + mon::kOffBus);
            t.asked = mon::Get32(ev + mon::kOffLength);
            t.submittedUs = at;
            t.frame = frame;
            if (!t.bulk) {
                // A zero flag means that the setup bytes are present. Without them neither the
                // request nor its direction is known.
                if (ev[mon::kOffFlagSetup] != 0) {
                    return Fail(error, Packet(frame) + ": a control submission without its setup packet");
                }
                std::memcpy(t.setup, ev + mon::kOffSetup, 8);
                // The direction of a control transfer is the setup packet's.
                t.endpoint = static_cast<std::uint8_t>((t.endpoint & 0x7F) | (t.setup[0] & 0x80));
            }
            // In() has to be asked after the direction was corrected from the setup packet, or a
            // control transfer could be filed with data of the wrong direction.
            if (!t.In() && type == mon::kEventSubmit) {
                t.outData = payload;
                t.outLength = captured;
            }
            if (type == mon::kEventError) {
                t.refused = true;
                t.completed = true;
                t.status = static_cast<std::int32_t>(mon::Get32(ev + mon::kOffStatus));
                t.completedUs = at;
                // Without an open submission, the error event becomes a transfer of its own below,
                // already completed and refused.
                const auto open = inProgress.find(id);
                if (open != inProgress.end()) {
                    // An error event after a submission ends that submission.
                    RecordedTransfer& s = rec.transfers[open->second];
                    s.refused = true;
                    s.completed = true;
                    s.status = t.status;
                    s.completedUs = at;
                    inProgress.erase(open);
                    continue;
                }
                rec.transfers.push_back(t);
                continue;
            }
            // Two open transfers with one id would make the next completion ambiguous, so the
            // recording is rejected.
            if (inProgress.count(id)) {
                return Fail(error, Packet(frame) + ": URB " + std::to_string(id) +
                                       " submitted again before it completed");
            }
            // The index is taken before the push_back, when the size is still the position the new
            // transfer will get.
            inProgress[id] = rec.transfers.size();
            rec.transfers.push_back(t);
        } else if (type == mon::kEventComplete) {
            const auto open = inProgress.find(id);
            if (open == inProgress.end()) continue;  // submitted before the recording started
            // The transfer is looked up before the erase, which invalidates `open`.
            RecordedTransfer& t = rec.transfers[open->second];
            inProgress.erase(open);
            t.completed = true;
            t.status = static_cast<std::int32_t>(mon::Get32(ev + mon::kOffStatus));
            t.moved = mon::Get32(ev + mon::kOffLength);
            t.completedUs = at;
            // `moved` is what the bus transferred and `inLength` what the capture kept, and they
            // can differ: 512 bytes moved with 64 captured leaves 448 that the recording cannot
            // supply.
            if (t.In()) {
                t.inData = payload;
                t.inLength = captured;
            }
        } else {
            return Fail(error, Packet(frame) + ": unknown USB event type " + std::to_string(type));
        }
    }
    *out = std::move(rec);
    // Transfers still open at the end stay in the list with `completed` false, and a file with a
    // header but no records succeeds with an empty list.
    return true;
}

}  // namespace n40::sim
