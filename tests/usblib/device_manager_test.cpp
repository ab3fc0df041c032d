// Starting and stopping the library, which devices it reports, handles, and
// plug and unplug as the program sees them through its callback.

#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/usblib/usblib_fixture.h"
#include "usblib/device_record.h"
#include "usblib/handle_table.h"

namespace kovrin::usblib::testing {
namespace {

using DeviceManagerTest = UsbLibTest;

TEST_F(DeviceManagerTest, NothingWorksBeforeTheStartAndRemoveOfAStoppedLibraryIsFine)
{
    EXPECT_FALSE(IsInitialised());
    EXPECT_EQ(VoskUsb_Remove(), 1);
    // 0x1001 was never given out, and with the library stopped the answer is
    // USB_RESULT_NOT_INITIALISED rather than a handle check, for each call including the Write and
    // Read helpers given their expected result.
    EXPECT_EQ(VoskUsb_OpenDevice(0x1001), USB_RESULT_NOT_INITIALISED);
    EXPECT_EQ(VoskUsb_CloseDevice(0x1001), USB_RESULT_NOT_INITIALISED);
    Write(0x1001, {1}, USB_RESULT_NOT_INITIALISED);
    Read(0x1001, USB_RESULT_NOT_INITIALISED);
}

TEST_F(DeviceManagerTest, APresentDeviceIsReportedFromInsideInitialiseAndOnlyOnce)
{
    Plug();
    // A device already on the bus is announced during Initialise itself, so events_ holds its
    // arrival as soon as the call returns, with no Settle needed.
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].Event, USB_DEVICE_ARRIVED);
    EXPECT_EQ(events_[0].Type, USB_DEVICE_KDU);
    EXPECT_NE(events_[0].Device, 0u);
    EXPECT_TRUE(IsInitialised());

    // A second Initialise on a running library still returns 1; Settle then runs any queued
    // notices, and the count staying at one shows the device is not announced again.
    EXPECT_EQ(Initialise(), 1);
    Settle();
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(DeviceManagerTest, ADevicePluggedWhileStartingIsReportedOnce)
{
    // Its arrival may be announced before, during or after the enumeration.
    ports_.push_back(bus_->Plug(std::make_shared<SimpleDevice>(Kdu())));
    // Settle drains notices queued by the hot-plug path, so an arrival seen both by the
    // enumeration and by the plug notice would show here as a second event.
    ASSERT_EQ(Initialise(), 1);
    Settle();
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].Event, USB_DEVICE_ARRIVED);
}

// Bound by the driver as a module, then shows the library other identifiers.
class Misreporting : public SimpleDevice {
public:
    Misreporting(uint16_t vendor, uint16_t product) : SimpleDevice(Kdu()), vendor_(vendor), product_(product) {}
    // The first read, made by the bus when the device is plugged, returns the module's own
    // identifiers so the driver binds it; every later read overwrites bytes 8-11, where a standard
    // USB device descriptor keeps idVendor and idProduct, little-endian.
    std::vector<uint8_t> DeviceDescriptor() override
    {
        std::vector<uint8_t> d = SimpleDevice::DeviceDescriptor();
        // bound_++ > 0 is false only on the first call; e.g. vendor 0x1234 then puts 0x34 in byte
        // 8 and 0x12 in byte 9.
        if (bound_++ > 0) {
            d[8] = uint8_t(vendor_), d[9] = uint8_t(vendor_ >> 8);
            d[10] = uint8_t(product_), d[11] = uint8_t(product_ >> 8);
        }
        return d;
    }

private:
    const uint16_t vendor_, product_;
    int bound_ = 0;  // the bus reads it once at the plug, for binding
};

// Each case plugs one device, waits for the host to finish binding it, then starts the library and
// checks whether the enumeration announces it and as which type; Remove and Unplug then leave an
// empty bus for the next case.
TEST_F(DeviceManagerTest, OnlyTheFamilysProductsWithBothBulkPipesAreReported)
{
    struct Case {
        const char* what;
        std::shared_ptr<SimpleDevice> device;
        DeviceType expected;  // 0: ignored
    };
    const auto plain = [](const SimpleDeviceConfig& config) { return std::make_shared<SimpleDevice>(config); };
    SimpleDeviceConfig noIn = Kdu();
    noIn.Endpoints = {{kOut, 64}};
    SimpleDeviceConfig noOut = Kdu();
    noOut.Endpoints = {{kIn, 64}};
    // The extra OUT pipe at 0x02 comes before the usual pair, and the case expects the device
    // still to be reported as RDU, so a second bulk OUT pipe does not exclude it.
    SimpleDeviceConfig twoOut = DeviceOf(qelusb::ProductSecondModule);
    twoOut.Endpoints = {{0x02, 64}, {kOut, 64}, {kIn, 64}};
    // Products 0x0100, 0x0200 and 0x0300 map to KNURL, KDU and RDU; 0x0400 is ignored both when it
    // shows its own identifiers and when it is bound as a module and only later reports them, so
    // the identifiers read after binding decide.
    const std::vector<Case> cases = {
        {"acceptor", plain(DeviceOf(0x0100)), USB_DEVICE_KNURL},
        {"module", plain(DeviceOf(0x0200)), USB_DEVICE_KDU},
        {"second module", plain(DeviceOf(0x0300)), USB_DEVICE_RDU},
        {"two OUT pipes", plain(twoOut), USB_DEVICE_RDU},
        {"no bulk IN pipe", plain(noIn), 0},
        {"no bulk OUT pipe", plain(noOut), 0},
        {"product 0x0400, not bound", plain(DeviceOf(0x0400)), 0},
        {"product 0x0400", std::make_shared<Misreporting>(qelusb::UsbVendorId, 0x0400), 0},
        {"other vendor", std::make_shared<Misreporting>(0x1234, qelusb::ProductProgrammingModule), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        int port = bus_->Plug(c.device);
        // The host is idle before Initialise, so any report comes from inside Initialise and
        // events_ can be checked without Settle.
        host::WaitIdle();
        ASSERT_EQ(Initialise(), 1);
        if (c.expected) {
            ASSERT_EQ(events_.size(), 1u);
            EXPECT_EQ(events_[0].Type, c.expected);
        } else {
            EXPECT_TRUE(events_.empty());
        }
        // The library is stopped before the unplug, so this case's removal is not reported; Settle
        // drains what is queued before the next case clears events_.
        VoskUsb_Remove();
        bus_->Unplug(port);
        Settle();
    }
}

TEST_F(DeviceManagerTest, UnplugReportsRemovalOnceAndTheHandleGoesStale)
{
    UsbDevice device = StartWithOne();
    UsbResult closeDuringRemoval = -1;
    // The close is made from inside the removal callback, while the program is being told of the
    // unplug.
    onEvent_ = [&](UsbDevice d, int32_t event) {
        if (event == USB_DEVICE_REMOVED)
            closeDuringRemoval = VoskUsb_CloseDevice(d);
    };
    bus_->Unplug(port_);
    Settle();
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].Event, USB_DEVICE_REMOVED);
    EXPECT_EQ(events_[1].Device, device);
    EXPECT_EQ(events_[1].Type, USB_DEVICE_KDU);
    // The program may still close it while it is told; afterwards the handle is refused.
    EXPECT_EQ(closeDuringRemoval, USB_RESULT_SUCCESS);
    // The library is still running, so a stale handle is refused as USB_RESULT_BAD_HANDLE rather
    // than NOT_INITIALISED.
    EXPECT_EQ(VoskUsb_OpenDevice(device), USB_RESULT_BAD_HANDLE);
    EXPECT_EQ(VoskUsb_CloseDevice(device), USB_RESULT_BAD_HANDLE);
    Write(device, {1}, USB_RESULT_BAD_HANDLE);
}

TEST_F(DeviceManagerTest, HandlesNotGivenOutAreRefused)
{
    UsbDevice device = OpenOne();
    // Zero, all ones, one past the real handle and the handle with 0x1000 flipped, added or
    // subtracted are all refused, so a handle close to a valid one is not accepted.
    for (UsbDevice forged : {UsbDevice(0), UsbDevice(0xFFFFFFFF), device + 1, device ^ 0x1000u, device + 0x1000u,
                             device - 0x1000u}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(VoskUsb_OpenDevice(forged), USB_RESULT_BAD_HANDLE);
        EXPECT_EQ(VoskUsb_CloseDevice(forged), USB_RESULT_BAD_HANDLE);
        Write(forged, {1}, USB_RESULT_BAD_HANDLE);
        Read(forged, USB_RESULT_BAD_HANDLE);
    }
    // The refused calls left the real device usable: a byte 5 written is read back.
    Write(device, {5});
    EXPECT_EQ(Read(device), std::vector<uint8_t>{5});
}

TEST_F(DeviceManagerTest, ARestartReportsThePresentDevicesAgainWithNewHandles)
{
    UsbDevice first = StartWithOne();
    EXPECT_EQ(VoskUsb_Remove(), 1);
    EXPECT_FALSE(IsInitialised());
    // While stopped, even the old handle gets NOT_INITIALISED; only after the restart does it
    // become BAD_HANDLE.
    EXPECT_EQ(VoskUsb_OpenDevice(first), USB_RESULT_NOT_INITIALISED);
    Settle();
    EXPECT_EQ(events_.size(), 1u);  // stopped without callbacks

    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(events_.size(), 2u);
    // events_[1] is the same device announced again by the second enumeration, under a handle
    // different from the first.
    UsbDevice second = events_[1].Device;
    EXPECT_NE(second, first);
    EXPECT_EQ(VoskUsb_OpenDevice(first), USB_RESULT_BAD_HANDLE);
    EXPECT_EQ(VoskUsb_OpenDevice(second), USB_RESULT_SUCCESS);
}

TEST_F(DeviceManagerTest, RemoveInsideTheCallbackStopsTheEnumeration)
{
    Plug();
    Plug();
    // Remove is called from inside the first arrival, so Initialise returns 1 with only one of the
    // two devices announced, and Settle shows the second is never reported later.
    onEvent_ = [](UsbDevice, int32_t) { EXPECT_EQ(VoskUsb_Remove(), 1); };
    EXPECT_EQ(Initialise(), 1);
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_FALSE(IsInitialised());
    EXPECT_EQ(VoskUsb_OpenDevice(events_[0].Device), USB_RESULT_NOT_INITIALISED);
    Settle();
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(DeviceManagerTest, RemoveInsideANoticeDropsTheNoticesStillWaiting)
{
    // No device is present at the start, so both plugs below reach the program only as queued
    // notices.
    ASSERT_EQ(Initialise(), 1);
    onEvent_ = [](UsbDevice, int32_t) { VoskUsb_Remove(); };
    // Both arrivals wait in the queue before the first is dispatched.
    Plug();
    Plug();
    Settle();
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_FALSE(IsInitialised());
}

TEST_F(DeviceManagerTest, RemoveInsideTheRemovalCallback)
{
    StartWithOne();
    Plug();
    Settle();
    // events_[0] is the first device's arrival from StartWithOne and events_[1] the second
    // device's, announced by notice.
    ASSERT_EQ(events_.size(), 2u);
    onEvent_ = [](UsbDevice, int32_t event) {
        if (event == USB_DEVICE_REMOVED)
            VoskUsb_Remove();
    };
    bus_->Unplug(port_);
    Settle();
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[2].Event, USB_DEVICE_REMOVED);
    // Remove inside the first device's removal also ends the second device's handle, which now
    // answers NOT_INITIALISED.
    EXPECT_EQ(VoskUsb_OpenDevice(events_[1].Device), USB_RESULT_NOT_INITIALISED);
}

TEST_F(DeviceManagerTest, AnUnplugDispatchedInsideTheArrivalCallbackKeepsTheRecordUntilItReturns)
{
    // As when the program shows a message box (a nested event loop) on arrival.
    port_ = Plug();
    UsbResult afterRemoval = -1;
    // The arrival callback unplugs and drains notices itself, so the removal is delivered nested
    // inside the arrival; the open that follows, still inside the arrival call, must find the
    // handle refused.
    onEvent_ = [&](UsbDevice device, int32_t event) {
        if (event != USB_DEVICE_ARRIVED)
            return;
        bus_->Unplug(port_);
        Settle();
        afterRemoval = VoskUsb_OpenDevice(device);
    };
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].Event, USB_DEVICE_REMOVED);
    EXPECT_EQ(afterRemoval, USB_RESULT_BAD_HANDLE);
}

TEST_F(DeviceManagerTest, CallbacksRunOnTheStartingThreadOnly)
{
    ASSERT_EQ(Initialise(), 1);
    std::vector<int> ports;
    // Plugs and unplugs are made from other threads, yet each of the four events (two arrivals,
    // two removals) must carry the id of the test thread that called Initialise and Settle.
    std::thread([&] {
        ports.push_back(bus_->Plug(std::make_shared<SimpleDevice>(Kdu())));
        ports.push_back(bus_->Plug(std::make_shared<SimpleDevice>(DeviceOf(qelusb::ProductUsbAcceptor))));
    }).join();
    Settle();
    std::thread([&] {
        for (int port : ports)
            bus_->Unplug(port);
    }).join();
    Settle();
    ASSERT_EQ(events_.size(), 4u);
    for (const DeviceEvent& event : events_)
        EXPECT_EQ(event.Thread, std::this_thread::get_id());
}

TEST_F(DeviceManagerTest, AllHandlesOfAStartAreDistinct)
{
    for (int i = 0; i < 3; ++i)
        Plug();
    ASSERT_EQ(Initialise(), 1);
    // Three identical devices present at start give three events; the set keeps one entry per
    // distinct handle, so three entries mean no handle was shared.
    std::set<UsbDevice> handles;
    for (const DeviceEvent& event : events_)
        handles.insert(event.Device);
    EXPECT_EQ(handles.size(), 3u);
}

TEST_F(DeviceManagerTest, NoCallbackBeginsAfterRemoveHasReturnedOnAnotherThread)
{
    // Each round makes a callback due, an arrival by plugging or a removal by unplugging a device
    // announced in the round, and races Remove on another thread against it.
    for (int32_t due : {USB_DEVICE_ARRIVED, USB_DEVICE_REMOVED}) {
        SCOPED_TRACE(due == USB_DEVICE_ARRIVED ? "arrival" : "removal");
        events_.clear();
        ASSERT_EQ(Initialise(), 1);
        int port = 0;
        if (due == USB_DEVICE_REMOVED) {
            port = Plug();
            Settle();
            ASSERT_FALSE(events_.empty());
            ASSERT_EQ(events_.back().Event, USB_DEVICE_ARRIVED);
        }
        std::mutex lock;
        std::condition_variable changed;
        bool returned = false, awaiting = false, beganAfterReturn = false;
        UsbResult closeDuringCall = -1;
        std::thread remover;
        // The starting thread is held where its callback is due until the stop on
        // the other thread has returned, or waits for the callback.
        SetTestPointForTesting([&](TestPoint point) {
            std::unique_lock<std::mutex> guard(lock);
            if (point == TestPoint::RemoveAwaitsCallback) {
                awaiting = true;
                changed.notify_all();
            } else if (point == TestPoint::CallbackDue && !remover.joinable()) {
                remover = std::thread([&] {
                    VoskUsb_Remove();
                    std::lock_guard<std::mutex> done(lock);
                    returned = true;
                    changed.notify_all();
                });
                // The wait ends when the remover has returned or has reached RemoveAwaitsCallback;
                // both flags are set under lock, so no notification is lost between the check and
                // the wait.
                changed.wait(guard, [&] { return returned || awaiting; });
            }
        });
        onEvent_ = [&](UsbDevice device, int32_t) {
            {
                std::lock_guard<std::mutex> guard(lock);
                // beganAfterReturn latches true if any callback starts once Remove has returned on
                // the remover thread; it must stay false.
                beganAfterReturn = beganAfterReturn || returned;
            }
            closeDuringCall = VoskUsb_CloseDevice(device);
        };
        if (due == USB_DEVICE_ARRIVED)
            Plug();
        else
            bus_->Unplug(port);
        Settle();
        // A joinable remover proves the CallbackDue point was reached this round.
        ASSERT_TRUE(remover.joinable());
        remover.join();
        SetTestPointForTesting(nullptr);

        EXPECT_FALSE(beganAfterReturn);
        // The call that was under way saw a library still running.
        ASSERT_FALSE(events_.empty());
        // The due event was delivered, so Remove waited for the callback already under way instead
        // of dropping it, and the close inside it succeeded.
        EXPECT_EQ(events_.back().Event, due);
        EXPECT_EQ(closeDuringCall, USB_RESULT_SUCCESS);
        EXPECT_FALSE(IsInitialised());
        // The callback refers to this round's locals, which end with the loop body, so it is
        // cleared before the next round.
        onEvent_ = nullptr;
    }
}

TEST_F(DeviceManagerTest, AnOpenWhileAnotherOpensTheDeviceIsRefusedAsAlreadyOpen)
{
    UsbDevice device = StartWithOne();
    UsbResult second = -1;
    bool inside = false;
    // The second open comes while the first resets the device.
    SetTestPointForTesting([&](TestPoint point) {
        // inside makes only the outer open's reset run the nested open; the nested open passes the
        // same point too.
        if (point != TestPoint::OpenResetsDue || inside)
            return;
        inside = true;
        second = VoskUsb_OpenDevice(device);
    });
    EXPECT_EQ(VoskUsb_OpenDevice(device), USB_RESULT_SUCCESS);
    SetTestPointForTesting(nullptr);
    // The nested open came while the outer one was resetting the device; it is refused, the outer
    // one succeeds, and the device then reads back what is written.
    EXPECT_EQ(second, USB_RESULT_ALREADY_OPEN);
    Write(device, {5});
    EXPECT_EQ(Read(device), std::vector<uint8_t>{5});
}

TEST_F(DeviceManagerTest, DispatchCountsTheArrivalsAndRemovalsItReported)
{
    ASSERT_EQ(Initialise(), 1);
    SimpleDeviceConfig unbound = Kdu();
    unbound.ProductId = 0x0400;
    int first = Plug();
    Plug();
    // Of three plugs, the one with product 0x0400 is not reported, so the first dispatch returns 2
    // and the next finds nothing to run.
    Plug(unbound);
    EXPECT_EQ(VoskUsb_DispatchNotifications(), 2);
    EXPECT_EQ(VoskUsb_DispatchNotifications(), 0);
    // An unplug is told twice (the interface and the open handle); it is one removal.
    bus_->Unplug(first);
    host::WaitIdle();
    // Two notices for one unplug count as a single removal, leaving events_ at two arrivals and
    // one removal.
    EXPECT_EQ(VoskUsb_DispatchNotifications(), 1);
    EXPECT_EQ(events_.size(), 3u);
}

TEST(HandleTable, AHandleIsNeverGivenOutAgain)
{
    // One slot used over and over, as by a module plugged in and out all day.
    HandleTable table;
    auto record = std::make_shared<UsbDeviceRecord>();
    const UsbDevice first = table.Add(record);
    ASSERT_NE(first, 0u);
    table.Remove(first);
    // After the first handle is removed, the same record is added and removed 1,048,576 more
    // times; no handle may be 0 or equal the first, and the first is never found again.
    for (uint32_t use = 1; use <= (1u << 20); ++use) {
        const UsbDevice handle = table.Add(record);
        ASSERT_NE(handle, 0u);
        ASSERT_NE(handle, first) << "after " << use << " reuses";
        table.Remove(handle);
    }
    EXPECT_EQ(table.Find(first), nullptr);
}

TEST(LibraryHelpers, VersionAndBytes)
{
    uint8_t major = 9, minor = 9;
    VoskUsb_Version(&major, &minor);
    // The version is 0.1; each output pointer may be null on its own, as the two calls that follow
    // show.
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 1);
    VoskUsb_Version(nullptr, &minor);
    VoskUsb_Version(&major, nullptr);
    struct Case {
        uint32_t value;
        uint32_t hi;
        uint8_t lo;
    };
    // HiByte keeps everything above the low byte, so 0x12345678 gives 0x123456 rather than 0x56;
    // LoByte gives the low eight bits, e.g. 0x78.
    for (const Case& c : {Case{0x1234, 0x12, 0x34}, Case{0xFF, 0, 0xFF}, Case{0x12345678, 0x123456, 0x78},
                          Case{0, 0, 0}}) {
        EXPECT_EQ(HiByte(c.value), c.hi) << c.value;
        EXPECT_EQ(LoByte(c.value), c.lo) << c.value;
    }
}

}  // namespace
}  // namespace kovrin::usblib::testing
