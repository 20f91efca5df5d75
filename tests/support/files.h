// Whole files read back in by the tests: what the driver and its tools wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace n40::test {

// The file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
// The same as text.
std::string ReadFileText(const std::filesystem::path& path);

}  // namespace n40::test
