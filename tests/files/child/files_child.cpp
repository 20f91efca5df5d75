// The program the file tests run in processes of their own: a host that calibrates, starts the
// library, scans a page into a bitmap file, or holds a data folder's lock, as its arguments say.
// The simulated scanner comes from NORVEX40_SIM and the data folder from NORVEX40_APPDATA, as for
// any host.
//
//   files_child calibrate MODEL        IO_HasScanner, then IO_CalibrateScanner; exit 0 when it gave 1
//   files_child start MODEL            IO_HasScanner only (the start of the library)
//   files_child scan MODEL FILE        IO_HasScanner, then IO_ScanImage of a gray page into FILE
//   files_child hold FOLDER MS         takes FOLDER's lock, prints "held", keeps it MS milliseconds
//
// Exit status 0 done, 1 the library answered failure, 2 usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "norvex40.h"
#include "platform/folder_lock.h"

namespace {

PageRequest GrayPage() {
    PageRequest r{};
    r.imageType = 1;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    for (std::int16_t* group : {r.group2, r.group3, r.group4}) {
        group[2] = 10;
        group[3] = 255;
    }
    r.reserved46 = 1;
    r.reserved58 = 1;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = 200;
    r.bottom = 100;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string action = argv[1];
    if (action == "hold" && argc == 4) {
        n40::platform::FolderLock lock;
        if (lock.Acquire(argv[2], 10000) != n40::platform::FolderLock::Outcome::kHeld) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
        return 0;
    }
    if (IO_HasScanner(argv[2]) != 1) return 1;
    if (action == "start") return 0;
    if (action == "calibrate") return IO_CalibrateScanner(0) == 1 ? 0 : 1;
    if (action == "scan" && argc == 4) {
        PageRequest request = GrayPage();
        int width = 0;
        int height = 0;
        return IO_ScanImage(&request, argv[3], &width, &height) == 1 ? 0 : 1;
    }
    return 2;
}
