// The simulator decodes the still-image driver's I/O controls from its own declarations; the driver's
// seam declares them too. Both sets must agree, so that a wrong code or field on either side fails.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/platform.h"
#include "sim/usbscan_codes.h"

namespace n40 {
namespace {

namespace usbscan = sim::usbscan;

// A record sent through the seam is decoded by the simulator purely by its number, so a code that
// differs on one side would be taken for another request or for none. Comparing the constants
// directly names the culprit.
TEST(UsbscanCodesTest, TheSeamAndTheSimulatorUseTheSameControlCodes) {
    struct Case {
        const char* name;
        std::uint32_t seam;
        std::uint32_t simulator;
    };
    // Each row pairs the two declarations of one request. A control code added to both sides is
    // compared only once it has a row here.
    const Case cases[] = {
        {"cancel I/O", platform::kIoctlCancelIo, usbscan::kIoctlCancelIo},
        {"read registers", platform::kIoctlReadRegisters, usbscan::kIoctlReadRegisters},
        {"write registers", platform::kIoctlWriteRegisters, usbscan::kIoctlWriteRegisters},
        {"get device descriptor", platform::kIoctlGetDeviceDescriptor, usbscan::kIoctlGetDeviceDescriptor},
        {"reset pipe", platform::kIoctlResetPipe, usbscan::kIoctlResetPipe},
    };
    // EXPECT lets the loop run on after a mismatch, so one run names every code that differs.
    for (const Case& c : cases) EXPECT_EQ(c.seam, c.simulator) << c.name;
}

// Equal total sizes alone would miss two fields of the same width that had traded places; the
// offsets catch that.
TEST(UsbscanCodesTest, TheSeamAndTheSimulatorLayOutTheRecordsAlike) {
    EXPECT_EQ(sizeof(platform::IoBlock), sizeof(usbscan::IoBlock));
    EXPECT_EQ(offsetof(platform::IoBlock, uOffset), offsetof(usbscan::IoBlock, uOffset));
    EXPECT_EQ(offsetof(platform::IoBlock, uLength), offsetof(usbscan::IoBlock, uLength));
    EXPECT_EQ(offsetof(platform::IoBlock, pbyData), offsetof(usbscan::IoBlock, pbyData));
    EXPECT_EQ(offsetof(platform::IoBlock, uIndex), offsetof(usbscan::IoBlock, uIndex));
    // Widths are compared too, because padding can hide a change: a last field widened from 4 to 8
    // bytes may leave every offset and the total size as they were.
    EXPECT_EQ(sizeof(platform::IoBlock::uOffset), sizeof(usbscan::IoBlock::uOffset));
    EXPECT_EQ(sizeof(platform::IoBlock::uLength), sizeof(usbscan::IoBlock::uLength));
    EXPECT_EQ(sizeof(platform::IoBlock::uIndex), sizeof(usbscan::IoBlock::uIndex));

    EXPECT_EQ(sizeof(platform::DeviceDescriptor), sizeof(usbscan::DeviceDescriptor));
    EXPECT_EQ(offsetof(platform::DeviceDescriptor, usVendorId), offsetof(usbscan::DeviceDescriptor, usVendorId));
    EXPECT_EQ(offsetof(platform::DeviceDescriptor, usProductId), offsetof(usbscan::DeviceDescriptor, usProductId));
    EXPECT_EQ(offsetof(platform::DeviceDescriptor, usBcdDevice), offsetof(usbscan::DeviceDescriptor, usBcdDevice));
    EXPECT_EQ(offsetof(platform::DeviceDescriptor, usLanguageId),
              offsetof(usbscan::DeviceDescriptor, usLanguageId));
}

}  // namespace
}  // namespace n40
