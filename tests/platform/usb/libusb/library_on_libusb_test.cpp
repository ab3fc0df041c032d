// The USB library on the real bus: QelUsb over the libusb backend, with the
// real libusb talking usbdevfs to the emulated module that umockdev presents.
// A process hosts one machine, started by the library's first start: each
// case needs a process of its own, as CTest runs them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "emulators/usb/module_emulator.h"
#include "platform/host.h"
#include "tests/platform/usb/libusb/usbfs_bus.h"
#include "usblib/qel_usb.h"
#include "tests/support/module_reads_in_step.h"

namespace kovrin::usblib::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using emulator::usb::ModuleEmulator;

std::vector<int32_t> events;
bool starting = false;
std::vector<bool> duringStart;

void Callback(UsbDevice, int32_t event, DeviceType type)
{
    if (type == USB_DEVICE_KDU) {
        events.push_back(event);
        duringStart.push_back(starting);
    }
}

class LibraryOnLibusbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (platform::host::Running())
            GTEST_SKIP() << "needs a process of its own, whose first start makes the machine";
        unsetenv("QELUSB_BUS");
        events.clear();
        duringStart.clear();
        usbfs_ = std::make_unique<kovrin::testing::UsbfsBus>();
    }

    void TearDown() override
    {
        VoskUsb_Remove();
        platform::host::Shutdown();
        usbfs_.reset();
    }

    // Starts the library with the module present; its handle once reported.
    UsbDevice StartWithModule(std::shared_ptr<ModuleEmulator> module)
    {
        usbfs_->Plug(module);
        handle_ = 0;
        starting = true;
        EXPECT_EQ(VoskUsb_Initialise(&Remember), 1);
        starting = false;
        return handle_;
    }

    static void Remember(UsbDevice device, int32_t event, DeviceType type)
    {
        if (event == USB_DEVICE_ARRIVED)
            handle_ = device;
        Callback(device, event, type);
    }

    std::unique_ptr<kovrin::testing::UsbfsBus> usbfs_;
    static inline UsbDevice handle_ = 0;
};

TEST_F(LibraryOnLibusbTest, AModulePresentAtTheFirstStartIsReportedInsideIt)
{
    UsbDevice module = StartWithModule(std::make_shared<ModuleEmulator>());
    ASSERT_EQ(events, std::vector<int32_t>{USB_DEVICE_ARRIVED});
    EXPECT_EQ(duringStart, std::vector<bool>{true});
    ASSERT_EQ(VoskUsb_OpenDevice(module), USB_RESULT_SUCCESS);
    uint8_t revision[7];
    EXPECT_EQ(VoskUsb_PMGetFWRev(module, revision), USB_RESULT_SUCCESS);
    EXPECT_EQ(Bytes(revision, revision + 7), (Bytes{0, 5, 2, 0, 1, 0, 0}));
}

// Both kinds of module: one that sends nothing after a reply that fills the
// host's read, as a module does, and one that ends it with a zero-length packet.
class LibraryOnLibusbKindsTest : public LibraryOnLibusbTest, public ::testing::WithParamInterface<bool> {};

// A piece of 255 bytes fills the module's reply: the commands after it still
// get their own replies.
TEST_P(LibraryOnLibusbKindsTest, AFullFilePieceLeavesTheNextCommandsInStep)
{
    emulator::usb::ModuleOptions options;
    options.ZeroLengthPacketAfterFullReply = GetParam();
    auto kdu = std::make_shared<ModuleEmulator>(options);
    Bytes contents(600);
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = uint8_t(i * 31 + 7);
    emulator::usb::ModuleFile file;
    file.SetName("Tyx_Config.bin");
    file.Contents = contents;
    ASSERT_TRUE(kdu->WithFiles([&](emulator::usb::ModuleFiles& files) { return files.Add(file); }));
    UsbDevice module = StartWithModule(kdu);
    ASSERT_NE(module, 0u);
    ASSERT_EQ(VoskUsb_OpenDevice(module), USB_RESULT_SUCCESS);

    uint8_t status = 0xEE;
    ASSERT_EQ(VoskUsb_PMOpenFileForRead(module, &status, 1), USB_RESULT_SUCCESS);
    ASSERT_EQ(status, 0);
    ASSERT_NO_FATAL_FAILURE(kovrin::test::ReadFileWithTheRevisionBetweenPieces(module, contents));
}

INSTANTIATE_TEST_SUITE_P(ZeroLengthPacketAfterFullReply, LibraryOnLibusbKindsTest, ::testing::Bool());

}  // namespace
}  // namespace kovrin::usblib::testing
