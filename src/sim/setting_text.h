// Small text helpers for parsing the simulator's setting.
#pragma once

#include <cctype>
#include <string>

namespace n40::sim {

// Blank or empty text gives an empty string, because b stops at e; whitespace between words stays.
inline std::string TrimSpace(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

inline std::string LowerAscii(std::string text) {
    // Without the cast to unsigned char, a negative char would be undefined behaviour in
    // std::tolower.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace n40::sim
