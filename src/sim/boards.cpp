// The simulated boards of each scanner family, the family names and the product line's IDs.
#include <cctype>

#include "sim/boards/board.h"
#include "sim/scanner_model.h"

namespace n40::sim {

// The boards, each in its file of sim/boards/.
extern const BoardDescription kRX410Board;
extern const BoardDescription kBusinessCardBoard;
extern const BoardDescription kRX640Board;
extern const BoardDescription kRX720PBoard;
extern const BoardDescription kNorvex40Board;
extern const BoardDescription kPageRiderBoard;

namespace {

constexpr std::uint16_t kScannerVendorId = 0x4E34;

// Every family answers EEPROM chip type 1 (reads at 0xE200.., writes at 0xE100.. bracketed by
// 0xE060/0xE000): the identity block is read with chip type 1 on every model.
const BoardDescription* const kBoards[] = {&kRX410Board,  &kBusinessCardBoard, &kRX640Board,
                                           &kRX720PBoard, &kNorvex40Board,     &kPageRiderBoard};

}  // namespace

const BoardDescription& Board(Family family) {
    for (const BoardDescription* b : kBoards) {
        if (b->family == family) return *b;
    }
    return *kBoards[0];
}

bool ParseFamily(const std::string& text, Family* out) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const BoardDescription* b : kBoards) {
        if (lower == b->parseName) {
            if (out) *out = b->family;
            return true;
        }
    }
    return false;
}

const char* FamilyName(Family family) { return Board(family).parseName; }

std::uint16_t ScannerVendorId() { return kScannerVendorId; }

}  // namespace n40::sim
