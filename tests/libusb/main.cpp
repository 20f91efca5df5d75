// The test program's entry: run as an ordinary user, so that a device node's permissions apply as
// they do on a user's machine (as root every node opens).
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "libusb/scan_tool.h"

namespace n40::test {
namespace {

constexpr uid_t kNobody = 65534;

namespace fs = std::filesystem;

ScanTool g_tool{N40_SCAN_TOOL, "", N40_SCANIMAGE, N40_SANE_LIBDIR, N40_UNLOAD_HOST, N40_LIBRARY};
fs::path g_copies;  // the folder of the copies below, while it exists

// The build tree may lie where the ordinary user cannot reach it (a checkout in root's home, mode
// 0700): the scanning tool the tests run, and the library it loads, are copied to a folder of that
// user's own.
bool CopyToolFor(uid_t uid, gid_t gid) {
    std::string pattern = (fs::temp_directory_path() / "n40-libusb-tool-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("cannot make a folder for the scanning tool");
        return false;
    }
    g_copies = pattern;
    const fs::path tool = g_copies / "norvex40-scan";
    const fs::path library = g_copies / N40_LIBRARY_SONAME;
    const fs::path host = g_copies / "unload-host";
    std::error_code error;
    fs::copy_file(N40_SCAN_TOOL, tool, error);
    if (!error) fs::copy_file(N40_LIBRARY, library, error);
    if (!error) fs::copy_file(N40_UNLOAD_HOST, host, error);
    bool ok = !error;
    for (const fs::path& p : {g_copies, tool, library, host}) ok = ok && chown(p.c_str(), uid, gid) == 0;
    ok = ok && chmod(tool.c_str(), 0755) == 0 && chmod(library.c_str(), 0644) == 0 && chmod(host.c_str(), 0755) == 0;
    if (!ok) {
        std::fprintf(stderr, "cannot copy the scanning tool to %s: %s\n", g_copies.c_str(),
                     error ? error.message().c_str() : std::strerror(errno));
        fs::remove_all(g_copies, error);
        g_copies.clear();
        return false;
    }
    g_tool = {tool.string(), g_copies.string(), "", "", host.string(), library.string()};
    // scanimage and the SANE backend too, when the build has them (the backend loads the library
    // copied above through the same library path).
    const fs::path sane = g_copies / "sane";
    if (fs::exists(N40_SCANIMAGE, error) && fs::create_directory(sane, error)) {
        const fs::path scanimage = g_copies / "scanimage";
        bool copied = true;
        fs::copy_file(N40_SCANIMAGE, scanimage, error);
        copied = copied && !error;
        for (const char* name : {"libsane.so.1", "libsane-norvex40.so.1"}) {
            fs::copy_file(fs::canonical(fs::path(N40_SANE_LIBDIR) / name, error), sane / name, error);
            copied = copied && !error && chown((sane / name).c_str(), uid, gid) == 0 && chmod((sane / name).c_str(), 0644) == 0;
        }
        copied = copied && chown(sane.c_str(), uid, gid) == 0 && chown(scanimage.c_str(), uid, gid) == 0 &&
                 chmod(scanimage.c_str(), 0755) == 0;
        if (copied) {
            g_tool.scanimage = scanimage.string();
            g_tool.saneLibraryFolder = sane.string();
        }
    }
    return true;
}

bool RunAsUser() {
    if (geteuid() != 0) return true;
    if (!CopyToolFor(kNobody, kNobody)) return false;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        std::perror("cannot leave the root account");
        return false;
    }
    return true;
}

}  // namespace

const ScanTool& TheScanTool() { return g_tool; }

}  // namespace n40::test

int main(int argc, char** argv) {
    if (!n40::test::RunAsUser()) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!n40::test::g_copies.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(n40::test::g_copies, ignored);
    }
    return result;
}
