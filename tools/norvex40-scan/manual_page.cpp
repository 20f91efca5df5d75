// The manual page of norvex40-scan, made from its help text: the synopsis from the usage lines, an
// entry per option, the closing notes and the exit status, so that the page lists what --help lists.
// Only what a manual page has beyond the help (the environment, the files) is written here.
#include "manual_page.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "options.h"

namespace n40::scantool {
namespace {

// The help's layout: an option line starts with two spaces and a dash; its description, and the
// lines that continue it, start in this column.
constexpr std::size_t kDescriptionColumn = 26;
constexpr std::string_view kUsagePrefix = "usage: ";
constexpr std::string_view kTool = "norvex40-scan ";
constexpr std::string_view kExitStatus = "Exit status: ";

constexpr char kHeader[] = ".TH NORVEX40-SCAN 1 \"2025\" \"Norvex40\" \"User Commands\"\n"
                           ".SH NAME\n"
                           "norvex40-scan \\- scan sheets with a Norvex40-family scanner\n";

constexpr char kClosing[] =
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B NORVEX40_SIM\n"
    "the simulated scanner and what it holds, when \\-\\-simulate does not set it (see the README,\n"
    "/usr/share/doc/libnorvex40-0/README.md.gz, or share/doc/libnorvex40-0 below a private prefix).\n"
    ".TP\n"
    ".B NORVEX40_APPDATA\n"
    "the folder that holds the data folders with the calibration files.\n"
    ".SH FILES\n"
    ".I /usr/lib/udev/rules.d/60-norvex40.rules\n"
    "gives the user at the seat access to the scanner. Without it the library reports\n"
    "\"permission denied on bus B device D\".\n"
    ".SH SEE ALSO\n"
    ".BR norvex40-idcard (1),\n"
    ".BR norvex40 (3)\n";

// Text for roff: a backslash and a minus sign escaped, and nothing that a line start would take for
// a request.
std::string Roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool IsOptionLine(const std::string& line) { return line.size() > 3 && line.starts_with("  -"); }
bool IsContinuation(const std::string& line) {
    return line.size() > kDescriptionColumn && line.find_first_not_of(' ') == kDescriptionColumn;
}

}  // namespace

std::string ManualPage(const std::string& usage, std::string* problem) {
    const std::vector<std::string> lines = Lines(usage);
    std::ostringstream page;
    page << kHeader << ".SH SYNOPSIS\n";
    std::size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string_view raw = lines[i];
        const std::string line = Trimmed(raw.starts_with(kUsagePrefix) ? raw.substr(kUsagePrefix.size()) : raw);
        if (!line.starts_with(kTool)) break;
        if (i > 0) page << ".br\n";
        page << ".B norvex40-scan\n" << Roff(line.substr(kTool.size())) << "\n";
    }
    page << ".SH DESCRIPTION\n";
    for (; i < lines.size() && !lines[i].empty(); ++i) page << Roff(lines[i]) << "\n";

    page << ".SH OPTIONS\n";
    while (i < lines.size() && !IsOptionLine(lines[i])) ++i;
    while (i < lines.size() && IsOptionLine(lines[i])) {
        const std::string& line = lines[i];
        const bool laidOut = line.size() > kDescriptionColumn && line[kDescriptionColumn - 1] == ' ' &&
                             line[kDescriptionColumn] != ' ';
        if (!laidOut) {
            *problem = "the option line \"" + line + "\" does not start its description in column " +
                       std::to_string(kDescriptionColumn + 1);
            return {};
        }
        page << ".TP\n.B " << Roff(Trimmed(line.substr(0, kDescriptionColumn))) << "\n";
        std::string description = Trimmed(line.substr(kDescriptionColumn));
        for (++i; i < lines.size() && IsContinuation(lines[i]); ++i) description.append(" ").append(Trimmed(lines[i]));
        page << Roff(description) << "\n";
    }

    // What follows the options: notes, then the exit status.
    std::string notes;
    std::string status;
    for (; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (lines[i].starts_with(kExitStatus)) {
            status = lines[i].substr(kExitStatus.size());
            continue;
        }
        std::string& into = status.empty() ? notes : status;
        into.append(into.empty() ? "" : " ").append(Trimmed(lines[i]));
    }
    if (status.empty()) {
        *problem = "the help has no \"" + std::string(kExitStatus) + "\" paragraph after the options";
        return {};
    }
    if (!notes.empty()) page << ".SH NOTES\n" << Roff(notes) << "\n";
    page << ".SH EXIT STATUS\n" << Roff(status) << "\n" << kClosing;
    return page.str();
}

}  // namespace n40::scantool
