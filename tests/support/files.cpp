#include "support/files.h"

#include <fstream>

namespace n40::test {
namespace {

// One read of the whole length: the tests read back page images of a hundred megabytes, and
// a byte-by-byte stream iterator is slow without optimisation, as the tests are built.
template <typename Buffer>
Buffer ReadWhole(const std::filesystem::path& path) {
    Buffer out;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return out;
    const std::streamoff size = in.tellg();
    if (size <= 0) return out;
    out.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), size);
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

}  // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    return ReadWhole<std::vector<std::uint8_t>>(path);
}

std::string ReadFileText(const std::filesystem::path& path) { return ReadWhole<std::string>(path); }

}  // namespace n40::test
