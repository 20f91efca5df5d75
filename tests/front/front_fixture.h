// A recording hardware control and scan engine that stand in for the real ones behind an opened
// simulated scanner, so that the front object's call order, arguments and state values can be
// asserted exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/scanner.h"
#include "families/scan_engine.h"
#include "families/scan_hardware.h"
#include "support/driver_fixture.h"

namespace n40::test {

// One recorded call: its name with its arguments ("GetImageBlock 64"), and the front object's state
// value while it ran.
struct RecordedCall {
    std::string text;
    int state = -1;
};

inline int FrontState() {
    const CScanner* front = api::TheLibrary().Front();
    return front ? front->StateValue() : -1;
}

class FakeHardware : public CScanHardware {
public:
    using CScanHardware::CScanHardware;
    std::vector<RecordedCall> calls;
    std::function<void()> during;  // runs inside every recorded operation

    int startScanResult = 1;
    int startScanPageResult = 1;
    std::int16_t buttonResult = 0;
    int eepromResult = 1;
    int flashResult = 1;
    // Results of successive GetImageBlock calls; past the end every call delivers what it is asked.
    std::vector<int> blockResults;
    // Bytes per delivered line; each line is filled with its page line number (low 8 bits), and a
    // block arrives last line first, as the RX410 family delivers it.
    int rowBytes = 0;
    int nextLine = 0;

    PageRequest startRequest{};
    int startWidth = 0;
    int startHeight = 0;
    std::string eepromTexts;

    // Back to a fresh double: no calls, default results, no script.
    void Reset() {
        calls.clear();
        during = nullptr;
        startScanResult = 1;
        startScanPageResult = 1;
        buttonResult = 0;
        eepromResult = 1;
        flashResult = 1;
        blockResults.clear();
        rowBytes = 0;
        nextLine = 0;
        startRequest = PageRequest{};
        startWidth = 0;
        startHeight = 0;
        eepromTexts.clear();
        blockIndex_ = 0;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.text);
        return out;
    }
    // The same without the paper sensor's reads, with which a composite scan watches for the end of
    // the sheet between its blocks.
    std::vector<std::string> PageCalls() const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.text != "IsPaperOn") out.push_back(c.text);
        }
        return out;
    }

    int IsPaperOn() override { return Record("IsPaperOn"), 1; }
    std::int16_t IsButtonDown() override { return Record("IsButtonDown"), buttonResult; }
    int FeedPage() override { return Record("FeedPage"), 1; }
    int FeedBack() override { return Record("FeedBack"), 1; }
    int Beeps() override { return Record("Beeps"), 1; }
    int StopFeed() override { return Record("StopFeed"), 1; }
    int FeedOn() override { return Record("FeedOn"), 1; }
    int FeedOn_S(int amount) override { return Record("FeedOn_S " + std::to_string(amount)), 1; }
    int FeedBack_S(int amount) override { return Record("FeedBack_S " + std::to_string(amount)), 1; }
    int Clean() override { return Record("Clean"), 1; }
    int EndScan() override { return Record("EndScan"), 1; }
    int EndScanPage() override { return Record("EndScanPage"), 1; }
    int StartScan() override { return Record("StartScan"), startScanResult; }
    int ResetHardware() override { return Record("ResetHardware"), 1; }
    int MoveMotor(int direction, int steps, int fast, float speed) override {
        return Record("MoveMotor " + std::to_string(direction) + " " + std::to_string(steps) + " " +
                      std::to_string(fast) + " " + std::to_string(static_cast<int>(speed))),
               1;
    }

    int StartScanPage(const PageRequest& request, int* pixels, int* lines, int calibration) override {
        startRequest = request;
        startWidth = *pixels;
        startHeight = *lines;
        Record("StartScanPage " + std::to_string(*pixels) + "x" + std::to_string(*lines) + " " +
               std::to_string(calibration));
        return startScanPageResult;
    }

    std::int16_t GetImageBlock(std::uint8_t* buffer, int lines, const PageRequest&, int pixels) override {
        Record("GetImageBlock " + std::to_string(lines));
        int got = lines;
        if (blockIndex_ < blockResults.size()) got = blockResults[blockIndex_];
        ++blockIndex_;
        (void)pixels;
        for (int r = 0; r < got && r < lines && rowBytes > 0; ++r) {
            std::memset(buffer + static_cast<std::size_t>(r) * rowBytes, (nextLine + got - 1 - r) & 0xFF,
                        static_cast<std::size_t>(rowBytes));
        }
        if (got > 0) nextLine += got;
        return static_cast<std::int16_t>(got);
    }

    int ReadEEPROMInfo(std::int16_t* vid, std::int16_t* pid, char* a, char* b, char* serial, int chip) override {
        Record("ReadEEPROMInfo " + std::to_string(chip));
        *vid = 0x4E34;
        *pid = 0x5341;
        std::strcpy(a, "text A");
        std::strcpy(b, "text B");
        std::strcpy(serial, "SN0042");
        return eepromResult;
    }
    int WriteEEPROMInfo(int vid, int pid, const char* a, const char* b, const char* serial, int chip) override {
        Record("WriteEEPROMInfo " + std::to_string(vid) + " " + std::to_string(pid) + " " + std::to_string(chip));
        eepromTexts = std::string(a) + "|" + b + "|" + serial;
        return eepromResult;
    }
    int ReadFlash(std::uint8_t* buffer, int address, int length) override {
        Record("ReadFlash " + std::to_string(address) + " " + std::to_string(length));
        if (length > 0) buffer[0] = 0x5A;
        return flashResult;
    }
    int WriteFlash(const std::uint8_t* data, int address, int length) override {
        Record("WriteFlash " + std::to_string(address) + " " + std::to_string(length) + " " +
               std::to_string(length > 0 ? data[0] : -1));
        return flashResult;
    }

private:
    void Record(std::string text) {
        calls.push_back({std::move(text), FrontState()});
        if (during) during();
    }
    std::size_t blockIndex_ = 0;
};

class FakeEngine : public CScanEngine {
public:
    using CScanEngine::CScanEngine;
    std::vector<RecordedCall> calls;
    std::function<void()> during;
    int calibrateResult = 1;

    int Calibrate() override {
        calls.push_back({"Calibrate", FrontState()});
        if (during) during();
        return calibrateResult;
    }
};

// An RX410U opened against the simulator, with the recording hardware and engine put into their slots
// (the real ones are put back before the profile is torn down).
class FrontFixture : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        AddScanner(0);
        ASSERT_EQ(IO_HasScanner("RX410U"), 1);
        ASSERT_NE(Front(), nullptr);
        realHardware_ = Parts().hardware;
        realEngine_ = Parts().engine;
        Parts().hardware = &hw_;
        Parts().engine = &engine_;
        swapped_ = true;
        Sim().ClearTrace();
    }
    void TearDown() override {
        if (swapped_) {
            Parts().hardware = realHardware_;
            Parts().engine = realEngine_;
        }
        DriverFixture::TearDown();
    }

    // The recording stand-ins work with nothing of the scanner: parts of their own.
    UsbChannel fakeChannel_;
    ChipState fakeChipState_;
    Chip fakeChip_{fakeChannel_, fakeChipState_};
    HostSettings fakeSettings_;
    DataFolder fakeFolder_;
    ScannerParts fakeParts_{fakeChip_, fakeSettings_, fakeFolder_};
    FakeHardware hw_{fakeParts_};
    FakeEngine engine_{fakeParts_};

private:
    CScanHardware* realHardware_ = nullptr;
    CScanEngine* realEngine_ = nullptr;
    bool swapped_ = false;
};

}  // namespace n40::test
