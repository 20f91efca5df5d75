// The scanning tool as the tests run it, against the same test bed: its path, and the folder the
// library it loads is taken from (empty: the build tree's, through the tool's own run path).
#pragma once

#include <string>

namespace n40::test {

struct ScanTool {
    std::string path;
    std::string libraryFolder;
};
const ScanTool& TheScanTool();

}  // namespace n40::test
