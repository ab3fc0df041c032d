/*
 * SetUp starts the host, takes the emulated bus and stores the fixture in current_, which the
 * static Callback needs before any library call can report a device. Plug puts a new SimpleDevice
 * on the bus and keeps its port for TearDown, and StartWithOne and OpenOne build on it to give a
 * started library and an opened handle. Read and Write wrap the pipe calls and check their results
 * against the expected ones. TearDown stops the library, then unplugs, settles and restores the
 * time-limit scale.
 */
#pragma once
// The library on the emulated bus, started from the test's thread; devices of
// the tests' own plugged and unplugged through the host; the callback's events
// recorded. Waits are for events: Settle() returns once every notice the
// machine produced has been dispatched.

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "driver/qelusb_public.h"
#include "emulators/usb/bus/emulated_machine.h"
#include "emulators/usb/bus/simple_device.h"
#include "platform/host.h"
#include "platform/user/message_queue.h"
#include "platform/user/time_limits.h"
#include "usblib/device_manager.h"
#include "usblib/qel_usb.h"
#include "usblib/transport.h"

namespace kovrin::usblib::testing {

using namespace kovrin::platform;
using namespace kovrin::platform::usb;
using namespace kovrin::emulator::usb;

// Both pipes use endpoint number 1; the IN address has bit 7 set, as USB endpoint addresses do for
// device-to-host pipes.
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x81;

inline SimpleDeviceConfig DeviceOf(uint16_t product, uint16_t vendor = qelusb::UsbVendorId)
{
    SimpleDeviceConfig config;
    config.VendorId = vendor;
    config.ProductId = product;
    // The OUT endpoint comes first, then the IN one, each with 64-byte packets; tests that need
    // other pipes replace this list.
    config.Endpoints = {{kOut, 64}, {kIn, 64}};
    return config;
}
inline SimpleDeviceConfig Kdu() { return DeviceOf(qelusb::ProductProgrammingModule); }

// Thread records which thread ran the callback.
struct DeviceEvent {
    UsbDevice Device;
    int32_t Event;
    DeviceType Type;
    std::thread::id Thread;
};

class UsbLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartHost());
        bus_ = emulator::usb::HostEmulatedBus();
        ASSERT_NE(bus_, nullptr) << "the tests run on the emulated bus (QELUSB_BUS=emulated)";
        // Set last, so the callback only finds a fixture whose bus is already known.
        current_ = this;
    }

    void TearDown() override
    {
        // The library is stopped before any device is taken off the bus. Every port ever plugged
        // is then unplugged, including any the test unplugged itself.
        VoskUsb_Remove();
        for (int port : ports_)
            bus_->Unplug(port);
        Settle();
        // Restores the scale even when a failed expectation skipped the test's own reset.
        user::SetTimeLimitScale(1);
        current_ = nullptr;
    }

    int Plug(const SimpleDeviceConfig& config = Kdu())
    {
        // Each Plug replaces device_, so it always points at the most recently plugged device.
        device_ = std::make_shared<SimpleDevice>(config);
        int port = bus_->Plug(device_);
        ports_.push_back(port);
        // Waits until the machine has handled the plug before the caller starts the library.
        host::WaitIdle();
        return port;
    }

    // Until the machine is idle and no notification waits.
    static void Settle()
    {
        // Loops because dispatching can make the machine do more work. It ends when the library
        // has no descriptor (it is not started) or when a zero-time poll finds nothing to read.
        for (;;) {
            host::WaitIdle();
            int descriptor = VoskUsb_NotificationDescriptor();
            if (descriptor < 0)
                return;
            pollfd waiting{descriptor, POLLIN, 0};
            if (poll(&waiting, 1, 0) <= 0)
                return;
            VoskUsb_DispatchNotifications();
        }
    }

    int32_t Initialise() { return VoskUsb_Initialise(&Callback); }

    // Starts the library with one device present; returns its handle.
    UsbDevice StartWithOne(const SimpleDeviceConfig& config = Kdu())
    {
        // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; with no event
        // the handle returned is 0.
        port_ = Plug(config);
        EXPECT_EQ(Initialise(), 1);
        EXPECT_EQ(events_.size(), 1u);
        return events_.empty() ? 0 : events_[0].Device;
    }

    UsbDevice OpenOne(const SimpleDeviceConfig& config = Kdu())
    {
        UsbDevice device = StartWithOne(config);
        EXPECT_EQ(VoskUsb_OpenDevice(device), USB_RESULT_SUCCESS);
        return device;
    }

    std::vector<uint8_t> Read(UsbDevice device, UsbResult expected = USB_RESULT_SUCCESS, uint32_t capacity = 4096)
    {
        // The whole capacity is offered to the read; the buffer is then cut to the count that
        // PipeRead reported, which stays 0 if it never set it.
        std::vector<uint8_t> buffer(capacity);
        uint32_t count = 0;
        EXPECT_EQ(PipeRead(device, buffer.data(), capacity, &count), expected);
        buffer.resize(count);
        return buffer;
    }

    void Write(UsbDevice device, const std::vector<uint8_t>& bytes, UsbResult expected = USB_RESULT_SUCCESS)
    {
        EXPECT_EQ(PipeWrite(device, bytes.data(), uint32_t(bytes.size())), expected);
    }

    static void Callback(UsbDevice device, int32_t event, DeviceType type)
    {
        // Dereferences current_ without a check, so events may arrive only between SetUp and
        // TearDown.
        UsbLibTest& test = *current_;
        test.events_.push_back({device, event, type, std::this_thread::get_id()});
        if (test.onEvent_)
            test.onEvent_(device, event);
    }

    // A single static slot, so only one fixture can receive callbacks at a time.
    static inline UsbLibTest* current_ = nullptr;
    EmulatedBus* bus_ = nullptr;
    std::vector<int> ports_;
    // Set only by StartWithOne; it is the port of the device that the test drives.
    int port_ = 0;
    std::shared_ptr<SimpleDevice> device_;
    std::vector<DeviceEvent> events_;
    std::function<void(UsbDevice, int32_t)> onEvent_;
};

}  // namespace kovrin::usblib::testing
