// norvex40-scan's command line: the input split at NUL bytes into arguments, parsed, and a parsed
// batch pattern expanded, as the tool does before it scans.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "options.h"

using namespace n40::scantool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"norvex40-scan"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        // A NUL closes the current word even when it is empty, so the bytes a, 0, 0, b become "a",
        // "" and "b" after the program name.
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    // The last word needs no NUL after it, and a trailing NUL adds no empty word: "a" and "a" plus
    // NUL parse alike.
    if (!word.empty()) words.push_back(word);
    // The count includes the program name, so at most 63 arguments reach the parser.
    if (words.size() > 64) return 0;
    std::vector<const char*> argv;
    // These pointers borrow the strings' own buffers, so words must not change from here on.
    for (const std::string& w : words) argv.push_back(w.c_str());
    // As with main's argv, a null pointer ends the array and is left out of the count passed on.
    argv.push_back(nullptr);

    const ParseResult parsed = ParseCommandLine(static_cast<int>(words.size()), argv.data());
    if (parsed.action == Action::kError) {
        n40::fuzz::Require(!parsed.error.empty() && parsed.error.find('\n') == std::string::npos,
                           "a refused command line gets one line of reason");
        n40::fuzz::Require(parsed.exitCode == kExitBadOption || parsed.exitCode == kExitUnknownModel,
                           "a refused command line exits with 1 or 2");
        return 0;
    }
    if (parsed.action != Action::kScan) return 0;
    const Options& o = parsed.options;
    n40::fuzz::Require(FindModel(o.model) != nullptr, "an accepted model is known");
    n40::fuzz::Require(o.resolution >= kMinResolution, "an accepted resolution is at least the minimum");
    n40::fuzz::Require(o.width > 0 && o.height > 0 && o.left >= 0 && o.top >= 0, "an accepted window has a size");
    if (o.batch && !BatchIntoOneFile(o)) {
        // The numbers run from one digit to ten, ending at the largest 32-bit int.
        for (const int n : {1, 2, 10, 99999, 2147483647}) {
            n40::fuzz::Require(!BatchFileName(o.batchPattern, n).empty(), "an accepted batch pattern names every sheet");
        }
    } else {
        // Standard output takes PNM unless a format is named; a file's format follows its name.
        if (!ToStandardOutput(o)) {
            n40::fuzz::Require(FormatFor(o.format, o.output).has_value(), "a single scan's output file has a format");
        }
    }
    return 0;
}
