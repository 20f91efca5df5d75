// Test helpers around the simulated scanner: fixture, trace formatting, temporary data folder.
#include "support/sim_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace n40::test {
namespace {

// Turns recorded simulator requests into lines of text and gives each test a clean simulator and
// folders of its own. The trace formatter and the builders of expected lines share the same number
// and byte helpers, so equal requests give equal strings. The data folder redirects a process-wide
// environment variable, so two such objects must end in the reverse order of their creation.
constexpr char kAppDataSetting[] = "NORVEX40_APPDATA";

// The digit count is a minimum width, so nothing is cut: 0x83 with 2 digits gives "0x83" and 0x183
// gives "0x183".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string Index(std::uint16_t index) { return index == 0 ? "0" : Hex(index, 4); }

std::string Bytes(const std::uint8_t* data, std::size_t size) {
    std::string out = "[";
    for (std::size_t i = 0; i < size; ++i) {
        char byte[4];
        // The space goes before every byte but the first; four characters hold it, two digits and
        // the terminator.
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        out += byte;
    }
    return out + "]";
}

}  // namespace

std::string FormatTraceEntry(const sim::TraceEntry& e) {
    using Kind = sim::TraceEntry::Kind;
    std::string line;
    switch (e.kind) {
    case Kind::kOpen: line = "OPEN " + std::to_string(e.device); break;
    case Kind::kClose: line = "CLOSE " + std::to_string(e.device); break;
    case Kind::kControlOut:
        line = "OUT " + Hex(e.value, 2) + " idx " + Index(e.index) + " " + Bytes(e.data.data(), e.data.size());
        break;
    case Kind::kControlIn:
        line = "IN " + Hex(e.value, 2) + " idx " + Index(e.index) + " len " + std::to_string(e.length);
        break;
    case Kind::kDescriptor: line = "DESCRIPTOR"; break;
    case Kind::kBulkOut: line = "BULK OUT len " + std::to_string(e.length); break;
    case Kind::kBulkIn: line = "BULK IN len " + std::to_string(e.length); break;
    }
    // Out and In never add this ending, so a failed request cannot match an expected line.
    return e.ok ? line : line + " FAIL";
}

std::string Out(std::uint16_t value, std::uint16_t index, std::initializer_list<std::uint8_t> data) {
    // The conversion to a vector picks the other overload; passing the list on as it is would call
    // this function again without end.
    return Out(value, index, std::vector<std::uint8_t>(data));
}

std::string Out(std::uint16_t value, std::uint16_t index, const std::vector<std::uint8_t>& data) {
    return "OUT " + Hex(value, 2) + " idx " + Index(index) + " " + Bytes(data.data(), data.size());
}

std::string In(std::uint16_t value, std::uint16_t index, std::uint32_t length) {
    return "IN " + Hex(value, 2) + " idx " + Index(index) + " len " + std::to_string(length);
}

std::vector<std::string> FormatTrace(const std::vector<sim::TraceEntry>& trace, TraceFilter filter) {
    using Kind = sim::TraceEntry::Kind;
    std::vector<std::string> lines;
    for (const sim::TraceEntry& e : trace) {
        const bool control = e.kind == Kind::kControlOut || e.kind == Kind::kControlIn;
        const bool file = e.kind == Kind::kOpen || e.kind == Kind::kClose;
        if (filter == TraceFilter::kControl && !control) continue;
        if (filter == TraceFilter::kRequests && file) continue;
        lines.push_back(FormatTraceEntry(e));
    }
    return lines;
}

void SimFixture::SetUp() {
    Sim().Reset();
    Sim().RecordTrace(true);
    Sim().Activate();
}

void SimFixture::TearDown() {
    Sim().Reset();
    Sim().RecordTrace(false);
}

TempFolder::TempFolder(const std::string& tag) {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        // The tag is cut to 24 characters, so the longest name is 45 characters and fits the
        // buffer.
        std::snprintf(name, sizeof name, "n40-%.24s-%08x%08x", tag.c_str(), static_cast<unsigned>(random()),
                      static_cast<unsigned>(random()));
        std::error_code error;
        // The call also returns false for a folder that already exists, so only one created here
        // is taken.
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
    }
    // path_ stays empty here, and the destructor and TempDataFolder test for that.
    ADD_FAILURE() << "cannot create a temporary folder under " << base;
}

TempFolder::~TempFolder() {
    const char* keep = std::getenv("N40_KEEP_TEMP");
    if (!path_.empty() && keep && std::string(keep) == "1" && testing::Test::HasFailure()) {
        std::fprintf(stderr, "kept for a look: %s\n", path_.c_str());
        return;
    }
    if (!path_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
}

TempDataFolder::TempDataFolder() {
    if (const char* previous = std::getenv(kAppDataSetting)) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    // Without a folder the setting keeps its old value.
    if (!path().empty()) setenv(kAppDataSetting, path().c_str(), 1);
}

TempDataFolder::~TempDataFolder() {
    // The flag tells an unset variable from an empty one. The folder itself is removed after this
    // body, once the setting no longer names it.
    if (hadPrevious_) {
        setenv(kAppDataSetting, previous_.c_str(), 1);
    } else {
        unsetenv(kAppDataSetting);
    }
}

}  // namespace n40::test
