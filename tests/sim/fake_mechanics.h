// A scripted Mechanics for protocol tests: status bits and counters as the test sets them, every
// hook call recorded, and image data that becomes ready at given virtual times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "sim/chip_state.h"

namespace n40::test {

// Lets a test script the mechanics behind a chip: scheduled bytes wait in a queue until Advance
// reaches their time, then move to one ready buffer that ReadImage drains from the front. Register
// writes, soft resets and advances go to a log the test holds. The status and word count are plain
// values the test sets, and do not follow the queued bytes.
struct FakeMechanicsLog {
    struct Write {
        std::uint16_t reg;
        std::uint8_t value;
        std::uint64_t timeUs;
    };
    std::vector<Write> writes;
    std::vector<std::uint64_t> advances;
    int softResets = 0;
};

class FakeMechanics final : public sim::Mechanics {
public:
    explicit FakeMechanics(FakeMechanicsLog* log) : log_(log) {}

    std::uint8_t status = 0;
    std::uint32_t words = 0;

    // `bytes` become ready at virtual time `atUs`.
    void Schedule(std::uint64_t atUs, std::vector<std::uint8_t> bytes) { chunks_.push_back({atUs, std::move(bytes)}); }

    void OnRegisterWritten(sim::ChipState&, std::uint16_t reg, std::uint8_t value, std::uint64_t nowUs) override {
        log_->writes.push_back({reg, value, nowUs});
    }
    void OnSoftReset(sim::ChipState&, std::uint64_t) override { ++log_->softResets; }
    void Advance(sim::ChipState&, std::uint64_t nowUs) override {
        log_->advances.push_back(nowUs);
        now_ = nowUs;
        // Only the front chunk is tested, so chunks must be scheduled in ascending time: one due
        // at 100 queued behind one due at 200 stays hidden until 200.
        while (!chunks_.empty() && chunks_.front().atUs <= now_) {
            ready_.insert(ready_.end(), chunks_.front().bytes.begin(), chunks_.front().bytes.end());
            chunks_.pop_front();
        }
    }
    std::uint8_t StatusBits(const sim::ChipState&) const override { return status; }
    std::uint32_t WordsAvailable(const sim::ChipState&) const override { return words; }
    std::size_t BytesAvailable(const sim::ChipState&) const override { return ready_.size(); }
    std::size_t ReadImage(sim::ChipState&, std::uint8_t* out, std::size_t length) override {
        const std::size_t n = std::min(length, ready_.size());
        std::copy_n(ready_.begin(), n, out);
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // Counts the ready bytes, then adds chunks in queue order. With 2 bytes ready, 3 due at 100
    // and 4 due at 200, a length of 6 gives 200; a length of 10 gives the maximum value, meaning
    // never.
    std::uint64_t TimeWhenAvailable(const sim::ChipState&, std::size_t length) const override {
        std::size_t have = ready_.size();
        if (have >= length) return now_;
        for (const Chunk& c : chunks_) {
            have += c.bytes.size();
            if (have >= length) return c.atUs;
        }
        return std::numeric_limits<std::uint64_t>::max();
    }

private:
    struct Chunk {
        std::uint64_t atUs;
        std::vector<std::uint8_t> bytes;
    };
    // Not owned: the log must outlive this object.
    FakeMechanicsLog* log_;
    std::deque<Chunk> chunks_;
    std::vector<std::uint8_t> ready_;
    std::uint64_t now_ = 0;
};

}  // namespace n40::test
