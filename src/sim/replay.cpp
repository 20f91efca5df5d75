// The replay device files and clock: a session answered from a USB trace, request by request.
//
// Each transfer the session starts is matched against the next one of the recording (direction,
// setup packet, length, and the bytes sent); a match is answered with the recorded outcome and
// bytes, the first mismatch is reported once on the debugger output and fails that request and every
// later one. The recording does not show which device index a device had, only its bus and address:
// an index is bound to the device its first request goes to, and an open of an index with no bound
// device succeeds only when the recording's next request goes to a device not yet bound (on bus 0, a
// simulated device, whose address is its index + 1).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/platform.h"
#include "platform/usbmon_format.h"
#include "sim/replay.h"

namespace n40::sim {
namespace {

namespace mon = platform::usbmon;
using platform::DeviceHandle;
using platform::IoRecord;
using platform::IoStart;
using platform::kInvalidDevice;

// Marks the state bytes of an IoRecord as filled in by BeginIo. Find looks an id up only after it
// has seen this value.
constexpr std::uint64_t kRecordMagic = 0x52504C41594E3430ull;  // "RPLAYN40"

// What BeginIo stores in a record's state: a key into Replayer::xfers and not a pointer, so a
// record that outlives its transfer finds nothing instead of reaching freed memory.
struct RecordState {
    std::uint64_t magic;
    std::uint64_t id;
};
static_assert(sizeof(RecordState) <= sizeof(IoRecord::state));

// One transfer's progress. BeginIo and each start put it back to kIdle; Answer moves it to kDone,
// or to kPending where the recording shows a cancel, and CancelIo turns kPending into kDone. A
// start that Answer refuses leaves it idle.
struct Xfer {
    enum class State { kIdle, kPending, kDone } state = State::kIdle;
    DeviceHandle device = kInvalidDevice;
    // Separate from kDone: a transfer that ended with a recorded error is done with ok false, and
    // may still have a count.
    bool ok = false;
    std::uint32_t count = 0;
    // A transfer the recording shows cancelled: pending until the session cancels it too.
    const RecordedTransfer* cancelled = nullptr;
    // The session's own buffer, kept because CancelIo may still copy bytes into it. It must stay
    // valid until a pending read is cancelled or its record is ended.
    std::uint8_t* buffer = nullptr;
};

// What the session asks for, in the terms of the recording.
struct Asked {
    // Match compares setup for a control transfer and length for a bulk one; out is looked at only
    // when in is false.
    bool bulk = false;
    bool in = false;
    std::uint8_t setup[8] = {};
    const std::uint8_t* out = nullptr;
    std::uint32_t length = 0;
};

// The digits are a minimum width, so Hex(4, 2) gives "0x04" and a larger value is not cut short.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string DescribeControl(const std::uint8_t* setup) {
    return std::string("control ") + ((setup[0] & 0x80) ? "in" : "out") + " type " + Hex(setup[0], 2) +
           " request " + Hex(setup[1], 2) + " value " + Hex(mon::Get16(setup + 2), 4) + " index " +
           Hex(mon::Get16(setup + 4), 4) + " length " + std::to_string(mon::Get16(setup + 6));
}

std::string Describe(const Asked& a) {
    if (!a.bulk) return DescribeControl(a.setup);
    return std::string("bulk ") + (a.in ? "in" : "out") + " of " + std::to_string(a.length) + " bytes";
}

std::string Describe(const RecordedTransfer& r) {
    std::string text = r.bulk ? std::string("bulk ") + (r.In() ? "in" : "out") + " of " + std::to_string(r.asked) + " bytes"
                              : DescribeControl(r.setup);
    return text + " to bus " + std::to_string(r.bus) + " device " + std::to_string(r.address) + " (packet " +
           std::to_string(r.frame) + ")";
}

// Returns the number after the prefix, or -1. One to three decimal digits up to 127 are taken:
// "usbscan5" and "usbscan005" both give 5, while "usbscan", "usbscan128", "usbscan0005" and
// "usbscan5x" give -1. The prefix is compared with case.
int IndexOfName(const char* name) {
    static constexpr char kPrefix[] = "\\\\.\\usbscan";
    if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return -1;
    const char* digits = name + sizeof kPrefix - 1;
    int value = 0;
    int n = 0;
    for (; digits[n]; ++n) {
        if (digits[n] < '0' || digits[n] > '9' || n >= 3) return -1;
        value = value * 10 + (digits[n] - '0');
    }
    return n > 0 && value <= 127 ? value : -1;
}

class Replayer;

// The methods that use replay state take r_.mu themselves, and the mutex is not recursive, so they
// must not call one another. Shared work belongs in Replayer, whose helpers expect the lock to be
// held already.
class ReplayFiles final : public platform::DeviceFiles {
public:
    explicit ReplayFiles(Replayer& r) : r_(r) {}
    DeviceHandle Open(const char* name) override;
    void Close(DeviceHandle device) override;
    // No event is needed: Wait decides from the transfer's state alone and never blocks.
    bool CreateChannelEvent() override { return true; }
    void CloseChannelEvent() override {}
    bool BeginIo(IoRecord& record) override;
    void EndIo(IoRecord& record) override;
    IoStart StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                           std::uint32_t outLength, IoRecord& record) override;
    IoStart StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) override;
    IoStart StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) override;
    bool Wait(IoRecord& record, std::uint32_t timeoutMs) override;
    bool Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) override;
    void CancelIo(DeviceHandle device, IoRecord& record) override;
    bool Flush(DeviceHandle device) override;
    bool BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) override;

private:
    Replayer& r_;
};

// Simulated time. Sleep returns at once and only moves nowUs on; the other moves come from Match
// and Wait.
class ReplayClock final : public platform::Clock {
public:
    explicit ReplayClock(Replayer& r) : r_(r) {}
    std::uint32_t TickCount() override;
    void Sleep(std::uint32_t ms) override;
    std::uint64_t Microseconds() override;

private:
    Replayer& r_;
};

// The state that device files and clock share. None of its methods locks mu; the caller must hold
// it.
class Replayer {
public:
    std::mutex mu;
    bool active = false;
    bool loaded = false;
    Recording rec;
    // The next recorded transfer to match. Requests are matched strictly in order, so it moves
    // forward by one per match and goes back only in Reset.
    std::size_t cursor = 0;
    // Equal to cursor as long as there is no difference. Deliver takes one off just before it
    // reports a failure.
    std::size_t answered = 0;
    // Also the latch that ends the replay: once it holds text, Usable is false and Match answers
    // nothing more.
    std::string difference;
    std::uint64_t nowUs = 0;
    std::optional<std::uint64_t> offsetUs;  // replay time minus recording time, from the first request
    std::map<int, std::pair<std::uint16_t, std::uint8_t>> bound;  // device index -> bus, address
    // Open handle -> device index. Several handles may share an index, and through it the same
    // bound device.
    std::map<DeviceHandle, int> files;
    // Reset leaves this and nextXfer alone, so a handle or record kept from an earlier session
    // cannot be taken for one of the new session.
    DeviceHandle nextHandle = 1;
    std::map<std::uint64_t, Xfer> xfers;
    std::uint64_t nextXfer = 1;
    ReplayFiles deviceFiles{*this};
    ReplayClock clock{*this};

    // Transfers must go together with the recording, since Xfer::cancelled points into
    // rec.transfers. The active flag is left to the callers.
    void Reset() {
        rec = Recording{};
        loaded = false;
        cursor = answered = 0;
        difference.clear();
        nowUs = 0;
        offsetUs.reset();
        bound.clear();
        files.clear();
        xfers.clear();
    }

    // Null for a record that was not begun, was ended, or belongs to a session since reset. The
    // pointer stays good while other transfers come and go, as std::map does not move its entries.
    Xfer* Find(IoRecord& record) {
        RecordState s;
        std::memcpy(&s, record.state, sizeof s);
        if (s.magic != kRecordMagic) return nullptr;
        const auto it = xfers.find(s.id);
        return it == xfers.end() ? nullptr : &it->second;
    }

    // Keeps the first difference only, since later ones would merely follow from it. Requests are
    // counted from 1: with 41 answered, the failing one is request 42. The output is called with
    // mu held, so it must not call back into the replay.
    void Differ(const std::string& what) {
        if (!difference.empty()) return;
        difference = "request " + std::to_string(answered + 1) + " differs from the recording: " + what;
        const std::string line = "norvex40: replay: " + difference;
        platform::CurrentServices().notices->DebugOutput(line.c_str());
    }

    bool Usable() const { return loaded && difference.empty(); }

    // The recorded transfer that answers `a` on the device of handle `device`, or null (then reported).
    const RecordedTransfer* Match(DeviceHandle device, const Asked& a) {
        // Null without a new report: either the difference was already told, or no recording is
        // loaded.
        if (!Usable()) return nullptr;
        const auto file = files.find(device);
        if (file == files.end()) return nullptr;
        if (cursor >= rec.transfers.size()) {
            Differ("the session asks for " + Describe(a) + " after the last request of the recording");
            return nullptr;
        }
        const RecordedTransfer& r = rec.transfers[cursor];
        bool same = a.bulk == r.bulk && a.in == r.In();
        // The length is part of the setup packet, so a control transfer needs no separate length
        // check.
        if (same && !a.bulk) same = std::memcmp(a.setup, r.setup, 8) == 0;
        if (same && a.bulk) same = a.length == r.asked;
        if (same && !a.in) {
            // The bytes sent: as far as the recording holds them (every one in a trace of ours).
            same = r.outLength <= a.length && (r.outLength == 0 || (a.out && std::memcmp(a.out, rec.bytes.data() + r.outData, r.outLength) == 0));
            // Kind, direction and setup or length agreed before this block, so only the payload
            // can be at fault, and the message says so.
            if (!same && a.bulk == r.bulk && a.in == r.In()) {
                Differ("the session sends other bytes in " + Describe(a) + " than the recording's " + Describe(r));
                return nullptr;
            }
        }
        if (!same) {
            Differ("the session asks for " + Describe(a) + "; the recording has " + Describe(r));
            return nullptr;
        }
        const auto where = std::make_pair(r.bus, r.address);
        const auto b = bound.find(file->second);
        // First request of this index: it may claim the recorded device unless another index
        // already has it. The cursor has not moved yet, so a refusal here consumes nothing.
        if (b == bound.end()) {
            for (const auto& [index, other] : bound) {
                if (other == where) {
                    Differ("the session asks device index " + std::to_string(file->second) + " for " + Describe(a) +
                           "; the recording has it on the device of index " + std::to_string(index));
                    return nullptr;
                }
            }
            // The binding lasts until Reset. Close does not undo it, so a reopened index still
            // means the same device.
            bound[file->second] = where;
        } else if (b->second != where) {
            Differ("the session asks device index " + std::to_string(file->second) + " for " + Describe(a) +
                   "; the recording has " + Describe(r) + ", another device");
            return nullptr;
        }
        // The clock follows the recording, so that the session's time-outs run as they did.
        const std::uint64_t at = r.completed ? r.completedUs : r.submittedUs;
        // Fixed once, at the first match. With nowUs 5000 and a request submitted at 2000 the
        // offset is 3000, and a completion at 2700 sets the clock to 5700. If the recording's time
        // is ahead, the offset is 0 and the clock jumps to it.
        if (!offsetUs) offsetUs = nowUs >= r.submittedUs ? nowUs - r.submittedUs : 0;
        // The maximum keeps time from running backwards when Sleep or Wait has already moved the
        // clock past the recorded moment.
        nowUs = std::max(nowUs, at + *offsetUs);
        // Counted whatever the recorded outcome was: a transfer that failed in the recording is
        // still a request answered.
        ++cursor;
        ++answered;
        return &r;
    }

    // The recorded bytes an IN transfer delivered, checked against the room the session gave them.
    bool Deliver(const RecordedTransfer& r, std::uint8_t* buffer, std::uint32_t room, std::uint32_t* count) {
        // An OUT count is capped at the length asked. An IN count is left as recorded, because the
        // checks below must see it if it is too large.
        const std::uint32_t moved = r.In() ? r.moved : std::min(r.moved, r.asked);
        // Match has already counted this request, and Differ prints answered + 1. If it was the
        // tenth, answered goes from 10 back to 9 and the message names request 10.
        if (r.In() && (moved > room || r.inLength < moved)) --answered;  // the request that fails here
        if (r.In()) {
            if (moved > room) {
                Differ("the recording's " + Describe(r) + " delivers " + std::to_string(moved) +
                       " bytes, more than the " + std::to_string(room) + " asked for");
                return false;
            }
            if (r.inLength < moved) {
                Differ("the recording holds only " + std::to_string(r.inLength) + " of the " + std::to_string(moved) +
                       " bytes delivered by " + Describe(r));
                return false;
            }
            // A transfer of no bytes may come with a null buffer, which must not reach memcpy.
            if (moved > 0) std::memcpy(buffer, rec.bytes.data() + r.inData, moved);
        }
        *count = moved;
        return true;
    }

    // Answers one matched transfer the way the recording shows it ended.
    IoStart Answer(Xfer& x, const RecordedTransfer& r, std::uint8_t* buffer, std::uint32_t room) {
        // The recording shows the start itself refused, so the call fails and the transfer stays
        // idle, with no result to collect.
        if (r.refused) return IoStart::kFailed;
        x.buffer = buffer;
        if (!r.completed || r.status == mon::kStatusNoEntry || r.status == mon::kStatusReset) {
            // Cancelled in the recording (or never finished): pending past every time-out.
            x.state = Xfer::State::kPending;
            x.cancelled = &r;
            return IoStart::kPending;
        }
        std::uint32_t count = 0;
        if (!Deliver(r, buffer, room, &count)) return IoStart::kFailed;
        x.state = Xfer::State::kDone;
        // A recorded error still completes, with the bytes it moved in count. The session learns
        // of the failure from Result, not from the start.
        x.ok = r.status == mon::kStatusOk;
        x.count = count;
        return IoStart::kCompleted;
    }

    // The bulk pair of the recorded device that the open file `device` talks to (the one its index is
    // bound to, else the one the next request goes to): the endpoints of that device's first bulk IN
    // and bulk OUT transfers, or 0x81 and 0x02 where the recording has none.
    bool BulkPair(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) const {
        // Searches the recording from its beginning and not from the cursor, so the answer does
        // not depend on how far the replay has come. It consumes nothing and binds nothing.
        const auto file = files.find(device);
        if (file == files.end()) return false;
        std::optional<std::pair<std::uint16_t, std::uint8_t>> where;
        if (const auto b = bound.find(file->second); b != bound.end()) {
            where = b->second;
        } else if (cursor < rec.transfers.size()) {
            where = std::make_pair(rec.transfers[cursor].bus, rec.transfers[cursor].address);
        }
        // Zero means not found yet; the loop ends as soon as both are set.
        std::uint8_t bulkIn = 0, bulkOut = 0;
        for (std::size_t i = 0; where && i < rec.transfers.size() && (bulkIn == 0 || bulkOut == 0); ++i) {
            const RecordedTransfer& t = rec.transfers[i];
            if (!t.bulk || std::make_pair(t.bus, t.address) != *where) continue;
            std::uint8_t& slot = t.In() ? bulkIn : bulkOut;
            if (slot == 0) slot = t.endpoint;
        }
        *in = bulkIn != 0 ? bulkIn : mon::kBulkInEndpoint;
        *out = bulkOut != 0 ? bulkOut : mon::kBulkOutEndpoint;
        return true;
    }

    // Start of each transfer: needs a record from BeginIo and an open handle. Clearing the Xfer
    // lets one record serve several transfers in turn without showing an earlier result.
    Xfer* Begin(DeviceHandle device, IoRecord& record) {
        Xfer* x = Find(record);
        if (!x || files.find(device) == files.end()) return nullptr;
        *x = Xfer{};
        x->device = device;
        return x;
    }
};

// Created on first use and kept until the process ends, so the deviceFiles and clock pointers
// given to the platform do not dangle between sessions.
Replayer& TheReplayer() {
    static Replayer* replayer = new Replayer;  // never destroyed, like the simulator
    return *replayer;
}

// Only looks at the next recorded request: the cursor stays and no binding is made, which is left
// to the first Match.
DeviceHandle ReplayFiles::Open(const char* name) {
    std::lock_guard lock(r_.mu);
    const int index = IndexOfName(name);
    if (index < 0 || !r_.Usable()) return kInvalidDevice;
    // An index already bound opens again at any point, even after the last recorded request.
    if (!r_.bound.count(index)) {
        // A device the session has not talked to yet exists when the recording's next request goes to
        // a device that is new too.
        if (r_.cursor >= r_.rec.transfers.size()) return kInvalidDevice;
        const RecordedTransfer& next = r_.rec.transfers[r_.cursor];
        const auto where = std::make_pair(next.bus, next.address);
        for (const auto& entry : r_.bound) {
            if (entry.second == where) return kInvalidDevice;
        }
        // For example, when the next request goes to bus 0, address 3, only index 2 opens. On
        // other buses the recording gives no index, so any unbound one is accepted.
        if (next.bus == 0 && next.address != index + 1) return kInvalidDevice;
    }
    const DeviceHandle handle = r_.nextHandle++;
    r_.files[handle] = index;
    return handle;
}

// Forgets the handle only. Transfers started on it stay until EndIo, and Result and CancelIo still
// work on them, since they compare handles without looking in files.
void ReplayFiles::Close(DeviceHandle device) {
    std::lock_guard lock(r_.mu);
    r_.files.erase(device);
}

bool ReplayFiles::BeginIo(IoRecord& record) {
    std::lock_guard lock(r_.mu);
    // A record begun again without EndIo would otherwise leave its old transfer in the map until
    // the next Reset.
    if (Xfer* old = r_.Find(record)) {
        RecordState s;
        std::memcpy(&s, record.state, sizeof s);
        r_.xfers.erase(s.id);
        (void)old;
    }
    const RecordState s{kRecordMagic, r_.nextXfer++};
    r_.xfers[s.id] = Xfer{};
    std::memcpy(record.state, &s, sizeof s);
    return true;
}

void ReplayFiles::EndIo(IoRecord& record) {
    std::lock_guard lock(r_.mu);
    if (r_.Find(record)) {
        RecordState s;
        std::memcpy(&s, record.state, sizeof s);
        r_.xfers.erase(s.id);
    }
    // Wipes the magic value too, so any later use of the record finds no transfer.
    std::memset(record.state, 0, sizeof record.state);
}

// Turns a driver control code into the USB requests it stands for and matches those. Arguments
// turned down before Match fail the call but leave the cursor alone and report no difference.
IoStart ReplayFiles::StartIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                                    void* out, std::uint32_t outLength, IoRecord& record) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Begin(device, record);
    if (!x) return IoStart::kFailed;
    switch (code) {
    case platform::kIoctlReadRegisters:
    case platform::kIoctlWriteRegisters: {
        platform::IoBlock block{};
        if (!in || inLength != sizeof block) return IoStart::kFailed;
        std::memcpy(&block, in, sizeof block);
        // Each of these goes into a 16-bit field of the setup packet; a larger value would be cut
        // by the casts below and could match a different request.
        if (block.uOffset > 0xFFFF || block.uIndex > 0xFFFF || block.uLength > 0xFFFF) return IoStart::kFailed;
        Asked a;
        a.in = code == platform::kIoctlReadRegisters;
        a.length = block.uLength;
        if (a.in && (a.length > outLength || (a.length > 0 && !out))) return IoStart::kFailed;
        // Vendor request to the device, with the top bit set for a read. The request code depends
        // on the length: a 2-byte read starts C0 04, a 1-byte write 40 0C, and a length of 0 also
        // takes 0C.
        a.setup[0] = a.in ? 0xC0 : 0x40;
        a.setup[1] = a.length > 1 ? 0x04 : 0x0C;
        mon::Put16(a.setup + 2, static_cast<std::uint16_t>(block.uOffset));
        mon::Put16(a.setup + 4, static_cast<std::uint16_t>(block.uIndex));
        mon::Put16(a.setup + 6, static_cast<std::uint16_t>(a.length));
        a.out = a.in ? nullptr : block.pbyData;
        const RecordedTransfer* r = r_.Match(device, a);
        if (!r) return IoStart::kFailed;
        // The room counts only for IN transfers, so a write passes 0 and nothing is copied to out.
        return r_.Answer(*x, *r, static_cast<std::uint8_t*>(out), a.in ? a.length : 0);
    }
    // One call, up to two recorded requests in this order: the device descriptor, then the list of
    // string languages.
    case platform::kIoctlGetDeviceDescriptor: {
        platform::DeviceDescriptor d{};
        if (!out || outLength < sizeof d) return IoStart::kFailed;
        Asked a;
        a.in = true;
        std::memcpy(a.setup, mon::kSetupDeviceDescriptor, 8);
        const RecordedTransfer* r = r_.Match(device, a);
        if (!r) return IoStart::kFailed;
        std::uint8_t descriptor[mon::kDeviceDescriptorSize] = {};
        std::uint32_t count = 0;
        // A recorded failure is not a difference: count stays 0 and the call completes below with
        // ok still false.
        if (!r->refused && r->completed && r->status == mon::kStatusOk) {
            if (!r_.Deliver(*r, descriptor, sizeof descriptor, &count)) return IoStart::kFailed;
        }
        x->state = Xfer::State::kDone;
        // The fields read below end at byte 14. When the descriptor is shorter, the languages are
        // not asked for, so the cursor stays on whatever the recording has next.
        if (count < 14) return IoStart::kCompleted;  // failed, as it did when recorded
        d.usVendorId = mon::Get16(descriptor + 8);
        d.usProductId = mon::Get16(descriptor + 10);
        d.usBcdDevice = mon::Get16(descriptor + 12);
        std::memcpy(a.setup, mon::kSetupLanguages, 8);
        const RecordedTransfer* languages = r_.Match(device, a);
        if (!languages) return IoStart::kFailed;
        std::uint8_t answer[4] = {};
        std::uint32_t got = 0;
        // A device without language strings is still described: usLanguageId stays 0 and the call
        // succeeds. The first language follows two header bytes, hence the four bytes needed.
        if (!languages->refused && languages->completed && languages->status == mon::kStatusOk) {
            if (!r_.Deliver(*languages, answer, sizeof answer, &got)) return IoStart::kFailed;
            if (got >= 4) d.usLanguageId = mon::Get16(answer + 2);
        }
        std::memcpy(out, &d, sizeof d);
        x->ok = true;
        x->count = sizeof d;
        return IoStart::kCompleted;
    }
    // Clears the halt of both bulk endpoints with two standard requests. For 0x81 and 0x02 the
    // setups are 02 01 00 00 81 00 00 00 and then 02 01 00 00 02 00 00 00.
    case platform::kIoctlResetPipe: {
        bool ok = true;
        std::uint8_t bulkIn = 0, bulkOut = 0;
        if (!r_.BulkPair(device, &bulkIn, &bulkOut)) return IoStart::kFailed;
        // IN before OUT, because Match takes requests in recorded order. A recorded failure of the
        // first does not skip the second; it only makes the joint result false.
        for (const std::uint8_t endpoint : {bulkIn, bulkOut}) {
            Asked a;
            const std::uint8_t setup[8] = {0x02, 0x01, 0, 0, endpoint, 0, 0, 0};
            std::memcpy(a.setup, setup, 8);
            const RecordedTransfer* r = r_.Match(device, a);
            if (!r) return IoStart::kFailed;
            ok = ok && r->completed && !r->refused && r->status == mon::kStatusOk;
        }
        x->state = Xfer::State::kDone;
        x->ok = ok;
        return IoStart::kCompleted;
    }
    // Answered without Match: the recording is not consulted and the cursor does not move.
    case platform::kIoctlCancelIo:
        x->state = Xfer::State::kDone;
        x->ok = true;
        return IoStart::kCompleted;
    default:
        return IoStart::kFailed;
    }
}

IoStart ReplayFiles::StartRead(DeviceHandle device, void* buffer, std::uint32_t length, IoRecord& record) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Begin(device, record);
    if (!x || (length > 0 && !buffer)) return IoStart::kFailed;
    Asked a;
    a.bulk = true;
    a.in = true;
    a.length = length;
    const RecordedTransfer* r = r_.Match(device, a);
    if (!r) return IoStart::kFailed;
    // Match has made length equal to the recorded length asked, so the room is what the recorded
    // transfer had.
    return r_.Answer(*x, *r, static_cast<std::uint8_t*>(buffer), length);
}

IoStart ReplayFiles::StartWrite(DeviceHandle device, const void* buffer, std::uint32_t length, IoRecord& record) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Begin(device, record);
    if (!x || (length > 0 && !buffer)) return IoStart::kFailed;
    Asked a;
    a.bulk = true;
    a.length = length;
    a.out = static_cast<const std::uint8_t*>(buffer);
    const RecordedTransfer* r = r_.Match(device, a);
    if (!r) return IoStart::kFailed;
    // Nothing comes back from a write, so there is no buffer to keep and no room to check.
    return r_.Answer(*x, *r, nullptr, 0);
}

// Never blocks. An unfinished transfer uses up the whole time-out at once: waiting 500 ms adds
// 500000 to nowUs and returns false. The product is taken in 64 bits, as 32 would overflow above
// 4294967 ms.
bool ReplayFiles::Wait(IoRecord& record, std::uint32_t timeoutMs) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Find(record);
    if (x && x->state == Xfer::State::kDone) return true;
    r_.nowUs += std::uint64_t{timeoutMs} * 1000;
    return false;
}

// False for a transfer that is pending, failed, or started on another handle. The count is given
// for a failed but finished one too, so a partial transfer can be seen.
bool ReplayFiles::Result(DeviceHandle device, IoRecord& record, std::uint32_t* transferred) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Find(record);
    const bool done = x && x->state == Xfer::State::kDone && x->device == device;
    if (transferred) *transferred = done ? x->count : 0;
    return done && x->ok;
}

// Acts on a pending transfer only; a finished one keeps its result. Afterwards Wait returns true,
// while Result returns false with the count set here.
void ReplayFiles::CancelIo(DeviceHandle device, IoRecord& record) {
    std::lock_guard lock(r_.mu);
    Xfer* x = r_.Find(record);
    if (!x || x->state != Xfer::State::kPending || x->device != device) return;
    x->state = Xfer::State::kDone;
    x->ok = false;
    x->count = 0;
    // What the recorded transfer had moved before it was cancelled.
    if (x->cancelled && x->cancelled->completed) {
        std::uint32_t count = 0;
        // For a bulk read, Match made asked equal to the length of the session's buffer, so it
        // serves as the room. If Deliver reports a difference, the count stays 0.
        if (r_.Deliver(*x->cancelled, x->buffer, x->cancelled->In() ? x->cancelled->asked : 0, &count)) x->count = count;
    }
}

bool ReplayFiles::BulkEndpoints(DeviceHandle device, std::uint8_t* in, std::uint8_t* out) {
    std::lock_guard lock(r_.mu);
    return r_.BulkPair(device, in, out);
}

// Writes are answered when they start, so nothing is left to flush; the result only tells whether
// the handle is open in a replay that still holds.
bool ReplayFiles::Flush(DeviceHandle device) {
    std::lock_guard lock(r_.mu);
    return r_.Usable() && r_.files.count(device) > 0;
}

std::uint32_t ReplayClock::TickCount() {
    std::lock_guard lock(r_.mu);
    // The cast wraps after 2^32 ms, about 49.7 days of replay time, so ticks should be compared by
    // unsigned subtraction.
    return static_cast<std::uint32_t>(r_.nowUs / 1000);
}

void ReplayClock::Sleep(std::uint32_t ms) {
    std::lock_guard lock(r_.mu);
    r_.nowUs += std::uint64_t{ms} * 1000;
}

std::uint64_t ReplayClock::Microseconds() {
    std::lock_guard lock(r_.mu);
    return r_.nowUs;
}

}  // namespace

// The recording is loaded before the lock is taken, so reading the file does not hold up other
// threads. A replay already running is reset and replaced.
bool StartReplay(const std::string& path, std::string* error) {
    Replayer& r = TheReplayer();
    Recording rec;
    std::string why;
    const bool ok = LoadRecording(path, &rec, &why);
    {
        std::lock_guard lock(r.mu);
        r.Reset();
        r.active = true;
        // If loading failed, loaded stays false after Reset, so Usable is false and every Open
        // returns kInvalidDevice.
        if (ok) {
            r.rec = std::move(rec);
            r.loaded = true;
        }
    }
    // Even a recording that cannot be used replaces the device files: the session must not go on to
    // a real scanner it was never meant for.
    platform::UseDeviceFiles(&r.deviceFiles);
    platform::UseClock(&r.clock);
    if (!ok && error) *error = "replay of " + why;
    return ok;
}

void StopReplay() {
    Replayer& r = TheReplayer();
    {
        std::lock_guard lock(r.mu);
        // Without a running replay the platform's device files and clock are left as they are.
        if (!r.active) return;
        r.Reset();
        r.active = false;
    }
    platform::UseDeviceFiles(nullptr);
    platform::UseClock(nullptr);
}

// A copy taken under the lock. After a failed load total is 0; a replay that ran to its end has
// answered equal to total and an empty difference.
ReplayState CurrentReplay() {
    Replayer& r = TheReplayer();
    std::lock_guard lock(r.mu);
    ReplayState s;
    s.active = r.active;
    s.answered = r.answered;
    s.total = r.rec.transfers.size();
    s.difference = r.difference;
    return s;
}

// Accepts "replay:" in any letter case after leading blanks and returns the rest unchanged: "
// Replay:a.pcap" gives "a.pcap". A bare "replay:" is accepted with an empty path. When the word is
// missing, *path is not touched.
bool IsReplaySetting(const std::string& setting, std::string* path) {
    std::size_t start = 0;
    while (start < setting.size() && (setting[start] == ' ' || setting[start] == '\t')) ++start;
    static constexpr char kWord[] = "replay:";
    // start is at most the size, so the subtraction cannot wrap, and the loop below stays inside
    // the string.
    if (setting.size() - start < sizeof kWord - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof kWord; ++i) {
        const char c = setting[start + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower != kWord[i]) return false;
    }
    if (path) *path = setting.substr(start + sizeof kWord - 1);
    return true;
}

}  // namespace n40::sim
