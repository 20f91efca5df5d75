// The simulated boards of each scanner family, the family names and the product line's IDs.
#include <array>
#include <cctype>

#include "sim/scanner_model.h"

namespace n40::sim {
namespace {

constexpr std::uint16_t kScannerVendorId = 0x4E34;

// Every family answers EEPROM chip type 1 (reads at 0xE200.., writes at 0xE100.. bracketed by
// 0xE060/0xE000): the identity block is read with chip type 1 on every model. Port 0x31 carries
// the buttons, which read 1 while released; the RX640 has two more on port 0x33 and its second
// sheet sensor on port 0x31 bit 0 (sim/board_rx640.h); the RX720P has a second button on port 0x33
// bit 2.
constexpr std::array<BoardDescription, 6> kBoards{{
    {Family::kRX410, "rx410", "RX410U", 1, {0x07, 0x00, 0x00}},
    {Family::kBusinessCard, "business-card", "Business Card", 1, {0x07, 0x00, 0x00}},
    {Family::kRX640, "rx640", "RX640", 1, {0x0A, 0x00, 0x0C}},
    {Family::kRX720P, "rx720p", "RX720P", 1, {0x07, 0x00, 0x04}},
    {Family::kNorvex40, "norvex40", "Norvex40", 1, {0x07, 0x00, 0x00}},
    {Family::kPageRider, "pagerider", "PageRider e3300", 1, {0x07, 0x00, 0x00}},
}};

}  // namespace

const BoardDescription& Board(Family family) {
    for (const BoardDescription& b : kBoards) {
        if (b.family == family) return b;
    }
    return kBoards[0];
}

bool ParseFamily(const std::string& text, Family* out) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const BoardDescription& b : kBoards) {
        if (lower == b.parseName) {
            if (out) *out = b.family;
            return true;
        }
    }
    return false;
}

const char* FamilyName(Family family) { return Board(family).parseName; }

std::uint16_t ScannerVendorId() { return kScannerVendorId; }

}  // namespace n40::sim
