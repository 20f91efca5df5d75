// What the child-process front doors share.
#include "door_support.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace n40::conformance {

namespace fs = std::filesystem;

// Helpers for driving a program through the shell and reading back the image it leaves. Arguments
// are turned into shell-ready text, the command is run with its error output kept in a file, and a
// PNM file becomes a Page of 8- or 16-bit levels. Failures come back as values: a message from the
// run, a default Page from the reader, an empty optional from the model lookup.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    // A single quote can't stand inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

const char* ModeWord(Mode mode) {
    switch (mode) {
    case Mode::kColor: return "Color";
    case Mode::kGray: return "Gray";
    case Mode::kLineart: return "Lineart";
    case Mode::kInfrared: return "Infrared";
    }
    return "Color";
}

std::string Millimetres(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", mm);
    return text;
}

// Returns an empty string on success, otherwise the exit status and the end of the error text. The
// command goes to the shell as it stands, so its arguments must already be quoted.
std::string RunCommand(const std::string& command, const fs::path& errors) {
    const int status = std::system((command + " </dev/null >/dev/null 2>" + Quoted(errors.string())).c_str());
    if (status == 0) return "";
    std::ifstream in(errors);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The errors' last lines say what went wrong (scanimage tells its progress before them).
    constexpr std::size_t kKept = 600;
    if (text.size() > kKept) text = "..." + text.substr(text.size() - kKept);
    // Newlines become bars so that the message stays on one line.
    for (char& c : text) {
        if (c == '\n') c = '|';
    }
    // system() gives a wait status, not the exit code itself, hence the macros.
    const std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "killed";
    return how + ": " + text;
}

Page ReadPnm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5' && bytes[1] != '6')) return Page{};
    const char kind = bytes[1];
    // The header's numbers, each after white space and any comment lines.
    std::size_t at = 2;
    long values[3] = {0, 0, 0};
    // A P4 header has only width and height; P5 and P6 add the maximum value.
    for (int v = 0; v < (kind == '4' ? 2 : 3); ++v) {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at >= bytes.size() || bytes[at] != '#') break;
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        }
        const std::size_t start = at;
        // Seven digits at most keep a value at 9999999 or below, which fits an int.
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && at - start < 7) {
            values[v] = values[v] * 10 + (bytes[at++] - '0');
        }
        if (at == start) return Page{};
    }
    ++at;  // the one white space character before the samples
    if (kind == '4') values[2] = 1;
    Page page;
    page.width = static_cast<int>(values[0]);
    page.height = static_cast<int>(values[1]);
    if (page.width < 1 || page.height < 1 || values[2] < 1 || values[2] > 65535) return Page{};
    page.channels = kind == '6' ? 3 : 1;
    // A maximum above 255 means two bytes a sample.
    page.bits = kind == '4' ? 1 : values[2] > 255 ? 16 : 8;
    const std::size_t samples = static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) *
                                static_cast<std::size_t>(page.channels);
    if (page.bits == 1) {
        // Bitmap rows are padded to whole bytes: 10 pixels take 2 bytes.
        const std::size_t rowBytes = (static_cast<std::size_t>(page.width) + 7) / 8;
        if (bytes.size() < at + rowBytes * static_cast<std::size_t>(page.height)) return Page{};
        page.samples.reserve(samples);
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                // The leftmost pixel is the top bit: x = 10 reads bit 5 of the row's second byte.
                const auto byte = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(y) * rowBytes + (x >> 3)]);
                page.samples.push_back((byte >> (7 - (x & 7))) & 1 ? 0 : 255);  // a set bit is black
            }
        }
        return page;
    }
    const std::size_t size = page.bits == 16 ? 2 : 1;
    if (bytes.size() < at + samples * size) return Page{};
    page.samples.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const auto hi = static_cast<unsigned char>(bytes[at + i * size]);
        // Two-byte samples have the high byte first: 0x12, 0x34 gives 0x1234.
        page.samples.push_back(size == 2 ? static_cast<std::uint16_t>(hi << 8 | static_cast<unsigned char>(bytes[at + 2 * i + 1]))
                                         : hi);
    }
    return page;
}

std::optional<ModelCapabilities> ModelNamed(const std::string& name) {
    ModelCapabilities model{};
    for (int i = 0; i < IO_ModelCount(); ++i) {
        // The struct's size goes along with the call, and an entry counts only if the call returns
        // 1 and the name matches exactly.
        if (IO_ModelCapabilities(i, &model, static_cast<int>(sizeof model)) == 1 && name == model.name) return model;
    }
    return std::nullopt;
}

}  // namespace n40::conformance
