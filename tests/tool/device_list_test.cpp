// The lines -L prints for each state a listed scanner can be in, and the model -d takes from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_list.h"
#include "options.h"

namespace n40::scantool {
namespace {

// Checks the text shown for listed scanners and the model chosen for a device number, using
// hand-built ScannerInfo records instead of hardware. Scanner fills one record, and the two tests
// feed such records to DeviceLine, PermissionProblem and ModelOfDevice and compare complete
// strings, so a change of wording there has to be made here too.
ScannerInfo Scanner(int index, int state, const char* model, const char* family, std::uint16_t bus = 0,
                    std::uint8_t address = 0) {
    ScannerInfo s{};
    s.index = index;
    s.state = state;
    s.vendorId = 0x4E34;
    s.productId = 0x5341;
    s.bus = bus;
    s.address = address;
    // Only a ready scanner gets a manufacturer and a serial; in the other states the zeroed record
    // leaves both empty.
    if (state == N40_SCANNER_READY) {
        std::strcpy(s.manufacturer, "Vantro");
        std::strcpy(s.serial, "SN1");
    }
    std::strcpy(s.model, model);
    std::strcpy(s.family, family);
    return s;
}

TEST(ScanToolDeviceList, EveryStateHasItsLine) {
    struct Case {
        ScannerInfo scanner;
        const char* line;
    };
    // Bus and address default to 0, and the expected lines then have no bus part; otherwise both
    // are padded to three digits, as in bus 003 device 017.
    const Case cases[] = {
        {Scanner(2, N40_SCANNER_READY, "RX720P", "RX720P", 1, 4),
         "device `usbscan2' is a Vantro RX720P scanner (RX720P family, 4e34:5341, serial SN1, bus 001 device 004)"},
        {Scanner(3, N40_SCANNER_READY, "XY-9", ""),
         "device `usbscan3' is a Vantro XY-9 scanner (a model this tool does not know, 4e34:5341, serial SN1)"},
        {Scanner(0, N40_SCANNER_DENIED, "", "", 3, 17),
         "device `usbscan0' is a scanner (4e34:5341, bus 003 device 017) this user may not open"},
        {Scanner(9, N40_SCANNER_NO_INFORMATION, "", ""),
         "device `usbscan9' is a scanner (4e34:5341) that does not say which model it is"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceLine(c.scanner), c.line);
    EXPECT_EQ(PermissionProblem(cases[2].scanner),
              "permission denied on bus 003 device 017: install the udev rule, see README");
}

TEST(ScanToolDeviceList, DTakesTheReportedModelOrSaysWhyNot) {
    const std::vector<ScannerInfo> list = {
        Scanner(0, N40_SCANNER_DENIED, "", "", 1, 2),
        Scanner(1, N40_SCANNER_READY, "pagerider E3300", "PageRider"),
        Scanner(2, N40_SCANNER_READY, "XY-9", ""),
        Scanner(3, N40_SCANNER_NO_INFORMATION, "", ""),
    };
    struct Case {
        int index;
        const char* model;
        int exitCode;
        const char* problem;
    };
    // Device 1 reports "pagerider E3300" but the result is "PageRider e3300", so the match ignores
    // case and returns the tool's own spelling. Device 4 is not in the list at all.
    const Case cases[] = {
        {1, "PageRider e3300", kExitOk, ""},
        {0, "", kExitNoScanner, "permission denied on bus 001 device 002: install the udev rule, see README"},
        {2, "", kExitUnknownModel, "device usbscan2 is a \"XY-9\", a model this tool does not know: give --model NAME"},
        {3, "", kExitUnknownModel, "device usbscan3 does not say which model it is: give --model NAME"},
        {4, "", kExitNoScanner, "no scanner at usbscan4 (-L lists the scanners)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::string problem;
        // Both outputs start at their success values, so the first row also holds if a successful
        // call leaves them untouched.
        int code = kExitOk;
        EXPECT_EQ(ModelOfDevice(list, c.index, &problem, &code), c.model);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(code, c.exitCode);
    }
}

}  // namespace
}  // namespace n40::scantool
