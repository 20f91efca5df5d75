// The scanning tool as the tests run it, against the same test bed: its path, and the folder the
// library it loads is taken from (empty: the build tree's, through the tool's own run path).
#pragma once

#include <string>

namespace n40::test {

struct ScanTool {
    std::string path;
    std::string libraryFolder;
    // The real scanimage and the folder with the SANE backend and its libsane.so.1, where this user
    // reaches them; empty when the build has no scanimage.
    std::string scanimage;
    std::string saneLibraryFolder;
    // The plug-in host that loads and unloads the library, and the library it loads.
    std::string unloadHost;
    std::string library;
};
const ScanTool& TheScanTool();

}  // namespace n40::test
