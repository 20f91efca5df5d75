// norvex40-scan's manual page, made from its help text (usage.txt).
#pragma once

#include <string>

namespace n40::scantool {

// The manual page (roff) of the help text `usage` (UsageText()); empty, with *problem set, when the
// text does not have the help's layout (option lines with their description in column 27, an exit
// status paragraph after them).
std::string ManualPage(const std::string& usage, std::string* problem);

}  // namespace n40::scantool
