// A simulated scanner with its mechanics and optics opened through IO_HasScanner, a recorder of the
// message boxes, and helpers for the reference files; the register writes of the request trace come
// from support/register_writes.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "norvex40.h"
#include "platform/platform.h"
#include "sim/mech.h"
#include "support/driver_fixture.h"
#include "support/files.h"
#include "support/register_writes.h"

namespace n40::test {

// The 16-bit little-endian values of a reference file.
inline std::vector<std::uint16_t> ReadValues(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    std::vector<std::uint16_t> values(bytes.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return values;
}

inline void WriteValues(const std::filesystem::path& path, const std::vector<std::uint16_t>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint16_t v : values) {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        out.write(b, 2);
    }
}

class CalibrationFixture : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        platform::SetNoticeHooks({[this](const char* text, const char* caption) {
                                      boxes_.push_back(std::string(caption) + ": " + text);
                                  },
                                  {}});
    }
    void TearDown() override {
        platform::SetNoticeHooks({});
        DriverFixture::TearDown();
    }

    // A scanner of `family` with the simulated mechanics and optics, and `sheets` in its feeder.
    sim::ScanMechanics& AddMechanicalScanner(sim::Family family, int sheets) {
        sim::ScannerModel& model = AddScanner(0, family);
        sim::ScanMechanics& mech = sim::InstallScanMechanics(model);
        for (int i = 0; i < sheets; ++i) mech.feeder().Push(sim::Sheet::White());
        return mech;
    }

    std::filesystem::path Folder() const { return dataFolder_.path() / "vantro" / "scanner" / "RX410U"; }

    // Name and size of every file in the data folder.
    std::map<std::string, std::uintmax_t> Files() const {
        std::map<std::string, std::uintmax_t> files;
        std::error_code error;
        for (const auto& e : std::filesystem::directory_iterator(Folder(), error)) {
            files[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
        }
        return files;
    }
    std::map<std::string, std::vector<std::uint8_t>> Contents() const {
        std::map<std::string, std::vector<std::uint8_t>> contents;
        for (const auto& [name, size] : Files()) {
            // A folder in the data folder shows as its name only.
            if (std::filesystem::is_regular_file(Folder() / name)) contents[name] = test::ReadFileBytes(Folder() / name);
            else contents[name] = {'d', 'i', 'r'};
        }
        return contents;
    }

    std::vector<std::string> boxes_;
};

}  // namespace n40::test
