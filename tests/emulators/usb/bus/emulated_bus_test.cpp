// The emulated bus on its own: packets and the short-packet and zero-length
// packet rules, halts, cancel, held completions and unplugging at a point.

#include <gtest/gtest.h>

#include <mutex>

#include "emulators/usb/bus/emulated_bus.h"
#include "emulators/usb/bus/simple_device.h"
#include "platform/kernel/level.h"
#include "platform/kernel/sync.h"
#include "platform/usb/urb.h"

namespace kovrin::emulator::usb {
namespace {

using namespace platform;
using namespace platform::usb;

// Counts the arrivals and departures that the bus reports; the counters are atomic so the test
// body can read them without a lock.
class Listener : public HotplugListener {
public:
    void DeviceArrived(const std::shared_ptr<DeviceBackend>&) override { ++arrived; }
    void DeviceLeft(const std::shared_ptr<DeviceBackend>&) override { ++left; }
    std::atomic<int> arrived{0};
    std::atomic<int> left{0};
};

// Holds what a transfer's completion reported; Status starts as Error so an outcome that never
// completed cannot pass for a success, and Level records the execution level the callback ran at.
struct Outcome {
    Event Done;
    TransferStatus Status = TransferStatus::Error;
    uint32_t Actual = 0;
    ExecutionLevel Level = ExecutionLevel::Passive;
};

class EmulatedBusTest : public ::testing::Test {
protected:
    // The bus is started with the listener before the device is plugged in, so the listener counts
    // the arrival.
    void SetUp() override
    {
        SimpleDeviceConfig config;
        config.VendorId = 0x1111;
        config.ProductId = 0x2222;
        device_ = std::make_shared<SimpleDevice>(config);
        bus_.Start(&listener_, &activity_);
        port_ = bus_.Plug(device_);
        backend_ = bus_.BackendOf(port_);
    }
    void TearDown() override
    {
        // Stop comes first, then the wait for the activity counter given to Start to reach zero,
        // so the bus's counted work ends before the fixture members go.
        bus_.Stop();
        activity_.WaitZero();
    }

    // Submits a transfer without waiting; the callback writes through a reference to outcome, so
    // outcome and buffer must live until Done is set. A null backend means the fixture's own
    // device.
    TransferPtr Bulk(uint8_t endpoint, std::vector<uint8_t>& buffer, uint32_t length, Outcome& outcome,
                     DeviceBackend* backend = nullptr)
    {
        auto transfer = std::make_shared<Transfer>();
        transfer->Endpoint = endpoint;
        transfer->Buffer = buffer.data();
        transfer->Length = length;
        transfer->Done = [&outcome](TransferStatus status, uint32_t actual) {
            outcome.Status = status;
            outcome.Actual = actual;
            outcome.Level = CurrentLevel();
            outcome.Done.Set();
        };
        (backend ? backend : backend_.get())->Submit(transfer);
        return transfer;
    }

    // Submits and blocks until completion; each Outcome lives in its own unique_ptr, so references
    // returned earlier stay valid when outcomes_ grows.
    Outcome& Run(uint8_t endpoint, std::vector<uint8_t>& buffer, uint32_t length)
    {
        outcomes_.emplace_back(std::make_unique<Outcome>());
        Outcome& outcome = *outcomes_.back();
        Bulk(endpoint, buffer, length, outcome);
        outcome.Done.Wait();
        return outcome;
    }

    ActivityCounter activity_;
    EmulatedBus bus_;
    Listener listener_;
    std::shared_ptr<SimpleDevice> device_;
    std::shared_ptr<DeviceBackend> backend_;
    int port_ = 0;
    std::vector<std::unique_ptr<Outcome>> outcomes_;
};

TEST_F(EmulatedBusTest, DeviceIsReportedWithItsDescriptor)
{
    EXPECT_EQ(listener_.arrived, 1);
    std::vector<uint8_t> d = backend_->CachedDeviceDescriptor();
    ASSERT_EQ(d.size(), 18u);
    // Bytes 8 and 9 of the device descriptor are the vendor ID, low byte first.
    EXPECT_EQ(d[8] | d[9] << 8, 0x1111);
    EXPECT_EQ(backend_->PortStatus(), uint32_t(PortConnected | PortEnabled));
}

TEST_F(EmulatedBusTest, OutTransfersAreSplitIntoPackets)
{
    std::vector<uint8_t> data(200, 3);
    // With 64-byte packets, a zero-length transfer goes as one empty packet, 64 bytes as one full
    // packet, and 200 bytes as 64, 64, 64 and 8.
    EXPECT_EQ(Run(0x01, data, 0).Status, TransferStatus::Completed);
    EXPECT_EQ(Run(0x01, data, 64).Actual, 64u);
    EXPECT_EQ(Run(0x01, data, 200).Actual, 200u);
    // No zero-length packet is added after a full last packet.
    EXPECT_EQ(bus_.OutPacketSizes(port_, 0x01), (std::vector<size_t>{0, 64, 64, 64, 64, 8}));
}

TEST_F(EmulatedBusTest, InTransferEndsAtAShortPacketOrAFullBuffer)
{
    std::vector<uint8_t> buffer(4096);
    // The 100 bytes go as a full 64-byte packet and a short 36-byte one, which ends the read long
    // before the 4096-byte buffer fills.
    bus_.SendIn(port_, 0x81, std::vector<uint8_t>(100, 1));
    Outcome& shortEnd = Run(0x81, buffer, 4096);
    EXPECT_EQ(shortEnd.Status, TransferStatus::Completed);
    EXPECT_EQ(shortEnd.Actual, 100u);
    EXPECT_EQ(shortEnd.Level, ExecutionLevel::Dispatch);  // completions are interrupt-time work

    bus_.SendIn(port_, 0x81, std::vector<uint8_t>(128, 2));  // ends with a zero-length packet
    EXPECT_EQ(Run(0x81, buffer, 4096).Actual, 128u);

    bus_.SendIn(port_, 0x81, std::vector<uint8_t>(128, 3), false);  // no zero-length packet
    EXPECT_EQ(Run(0x81, buffer, 128).Actual, 128u);                 // full buffer

    bus_.SendIn(port_, 0x81, std::vector<uint8_t>(100, 4));
    // 100 bytes cannot fit a 50-byte buffer, so the read reports Overflow.
    Outcome& overflow = Run(0x81, buffer, 50);
    EXPECT_EQ(overflow.Status, TransferStatus::Overflow);
}

TEST_F(EmulatedBusTest, InTransferWaitsForPackets)
{
    std::vector<uint8_t> buffer(64);
    Outcome outcome;
    Bulk(0x81, buffer, 64, outcome);
    // A zero wait only tests the event, showing that the read stays pending while no data is
    // queued.
    EXPECT_FALSE(outcome.Done.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_EQ(bus_.PendingTransfers(port_), 1u);
    bus_.SendIn(port_, 0x81, {9});
    outcome.Done.Wait();
    EXPECT_EQ(outcome.Actual, 1u);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(EmulatedBusTest, StallUntilTheHaltIsCleared)
{
    bus_.Stall(port_, 0x81);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(Run(0x81, buffer, 64).Status, TransferStatus::Stall);
    EXPECT_EQ(Run(0x81, buffer, 64).Status, TransferStatus::Stall);
    // The halt outlasts each stalled transfer until ClearHalt, which the bus counts per endpoint.
    EXPECT_EQ(backend_->ClearHalt(0x81), TransferStatus::Completed);
    EXPECT_EQ(bus_.ClearHaltCount(port_, 0x81), 1);
    bus_.SendIn(port_, 0x81, {1, 2});
    EXPECT_EQ(Run(0x81, buffer, 64).Actual, 2u);
}

// A device keeps its queue through a clear-halt: the zero-length packet after a
// reply that filled the read, and a reply that came late, are still read after it.
TEST_F(EmulatedBusTest, ClearingTheHaltKeepsWhatTheInEndpointQueued)
{
    std::vector<uint8_t> buffer(128);
    // The 128 bytes fill the read exactly, leaving their closing zero-length packet queued; then
    // {2, 3}, the clear-halt and three one-byte packets follow, and the reads return 0, 2 and 1
    // bytes, each short packet ending one read.
    bus_.SendIn(port_, 0x81, std::vector<uint8_t>(128, 1));
    EXPECT_EQ(Run(0x81, buffer, 128).Actual, 128u);
    bus_.SendIn(port_, 0x81, {2, 3});
    EXPECT_EQ(backend_->ClearHalt(0x81), TransferStatus::Completed);
    for (uint8_t later : {4, 5, 6})
        bus_.SendIn(port_, 0x81, {later});
    Outcome& zeroLength = Run(0x81, buffer, 128);
    EXPECT_EQ(zeroLength.Status, TransferStatus::Completed);
    EXPECT_EQ(zeroLength.Actual, 0u);
    EXPECT_EQ(Run(0x81, buffer, 128).Actual, 2u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(Run(0x81, buffer, 128).Actual, 1u);
    EXPECT_EQ(buffer[0], 4);
}

TEST_F(EmulatedBusTest, WithTheFrameClockTransfersCarryTheSameData)
{
    bus_.SetFrameClock(true);
    std::vector<uint8_t> request(4096);
    // Byte i is i * 7 mod 256, so a packet lost, repeated or reordered under the frame clock would
    // show in the reply read back.
    for (size_t i = 0; i < request.size(); ++i)
        request[i] = uint8_t(i * 7);
    EXPECT_EQ(Run(0x01, request, 4096).Actual, 4096u);
    std::vector<uint8_t> reply(4096);
    Outcome& echo = Run(0x81, reply, 4096);
    EXPECT_EQ(echo.Status, TransferStatus::Completed);
    EXPECT_EQ(reply, request);
    // The zero-length packet after the full reply is still carried.
    EXPECT_EQ(Run(0x81, reply, 64).Actual, 0u);

    Outcome last;
    // This 100-byte write is left waiting on the frame clock until the clock is turned off.
    Bulk(0x01, request, 100, last);
    bus_.SetFrameClock(false);  // what waits for a frame goes at once
    last.Done.Wait();
    EXPECT_EQ(last.Status, TransferStatus::Completed);
    EXPECT_EQ(last.Actual, 100u);
}

TEST_F(EmulatedBusTest, CancelBeforeAndAfterSubmit)
{
    std::vector<uint8_t> buffer(64);
    Outcome pending;
    TransferPtr transfer = Bulk(0x81, buffer, 64, pending);
    // Cancelling a read already submitted completes it as Cancelled.
    backend_->Cancel(transfer);
    pending.Done.Wait();
    EXPECT_EQ(pending.Status, TransferStatus::Cancelled);

    Outcome early;
    auto notYet = std::make_shared<Transfer>();
    notYet->Endpoint = 0x81;
    notYet->Buffer = buffer.data();
    notYet->Length = 64;
    notYet->Done = [&](TransferStatus status, uint32_t) {
        early.Status = status;
        early.Done.Set();
    };
    // A cancel that comes before the submit still holds, and the later Submit completes as
    // Cancelled.
    backend_->Cancel(notYet);
    backend_->Submit(notYet);
    early.Done.Wait();
    EXPECT_EQ(early.Status, TransferStatus::Cancelled);
}

TEST_F(EmulatedBusTest, HeldCompletionsArriveInOrderOnRelease)
{
    std::vector<uint8_t> data(10, 1);
    Outcome first;
    Outcome second;
    // While completions are held, finished transfers report nothing; release delivers them first,
    // then second.
    bus_.HoldCompletions(port_, true);
    Bulk(0x01, data, 10, first);
    Bulk(0x01, data, 5, second);
    EXPECT_FALSE(first.Done.WaitFor(std::chrono::milliseconds(0)));
    bus_.HoldCompletions(port_, false);
    first.Done.Wait();
    second.Done.Wait();
    EXPECT_EQ(first.Actual, 10u);
    EXPECT_EQ(second.Actual, 5u);
}

TEST_F(EmulatedBusTest, UnplugAtTheNextInTransfer)
{
    bus_.UnplugAt(port_, UnplugPoint::InTransfer);
    std::vector<uint8_t> buffer(64);
    // The write is unaffected; the unplug waits for the next IN transfer, which fails with
    // NoDevice, is reported to the listener and leaves the port status at zero.
    EXPECT_EQ(Run(0x01, buffer, 1).Status, TransferStatus::Completed);
    EXPECT_EQ(listener_.left, 0);
    EXPECT_EQ(Run(0x81, buffer, 64).Status, TransferStatus::NoDevice);
    EXPECT_EQ(listener_.left, 1);
    EXPECT_EQ(backend_->PortStatus(), 0u);
}

// Takes one request and leaves the bus before answering it.
class LeavingDevice : public SimpleDevice {
public:
    using SimpleDevice::SimpleDevice;
    // Unplugs from inside the OUT handler yet accepts the data, so the write itself completes
    // while the read queued before it fails.
    OutResult OnOutTransfer(uint8_t, std::span<const uint8_t>, DeviceSide& side) override
    {
        side.Unplug();
        return OutResult::Accept;
    }
};

TEST_F(EmulatedBusTest, DeviceLeavesBetweenRequestAndReply)
{
    // Runs once without and once with the frame clock; the clock is turned off afterwards.
    for (bool frames : {false, true}) {
        bus_.SetFrameClock(frames);
        int port = bus_.Plug(std::make_shared<LeavingDevice>(SimpleDeviceConfig{}));
        std::shared_ptr<DeviceBackend> backend = bus_.BackendOf(port);
        std::vector<uint8_t> reply(64);
        std::vector<uint8_t> request{0x10};
        Outcome read;
        Outcome write;
        int leftBefore = listener_.left;
        // The read is queued before the write so that it is pending when the device leaves.
        Bulk(0x81, reply, 64, read, backend.get());
        Bulk(0x01, request, 1, write, backend.get());
        write.Done.Wait();
        read.Done.Wait();
        EXPECT_EQ(write.Status, TransferStatus::Completed) << frames;
        EXPECT_EQ(read.Status, TransferStatus::NoDevice) << frames;
        // The listener hears of it before the transfers' completions arrive.
        EXPECT_EQ(listener_.left, leftBefore + 1) << frames;
        EXPECT_EQ(backend->PortStatus(), 0u) << frames;
    }
    bus_.SetFrameClock(false);
}

TEST_F(EmulatedBusTest, UnplugFailsWhatIsPending)
{
    std::vector<uint8_t> buffer(64);
    Outcome pending;
    Bulk(0x81, buffer, 64, pending);
    bus_.Unplug(port_);
    pending.Done.Wait();
    EXPECT_EQ(pending.Status, TransferStatus::NoDevice);
    EXPECT_EQ(listener_.left, 1);
}

TEST_F(EmulatedBusTest, DescriptorsByControlTransfer)
{
    std::vector<uint8_t> buffer(521);
    Outcome outcome;
    auto transfer = std::make_shared<Transfer>();
    transfer->Kind = Transfer::Type::Control;
    // A standard GET_DESCRIPTOR request from device to host for the configuration descriptor (type
    // 2 in the high byte of wValue), with wLength 521, low byte first.
    transfer->Setup = {0x80, 0x06, 0, 2, 0, 0, uint8_t(521 & 0xFF), uint8_t(521 >> 8)};
    transfer->Buffer = buffer.data();
    transfer->Length = 521;
    transfer->Done = [&](TransferStatus status, uint32_t actual) {
        outcome.Status = status;
        outcome.Actual = actual;
        outcome.Done.Set();
    };
    backend_->Submit(transfer);
    outcome.Done.Wait();
    EXPECT_EQ(outcome.Status, TransferStatus::Completed);
    // The device returns its whole configuration, shorter than asked: a 9-byte configuration
    // descriptor, a 9-byte interface and two 7-byte endpoints, 32 bytes.
    EXPECT_EQ(outcome.Actual, 9u + 9u + 2 * 7u);
    ASSERT_EQ(bus_.ControlRequests(port_).size(), 1u);
    // The bus logs the length as asked, not as returned.
    EXPECT_EQ(bus_.ControlRequests(port_)[0].Length, 521);
}

// A bus that stays up through many plugs, as in a long run, keeps nothing of
// the units that left: their devices are let go, and what the host still
// holds of one fails as a departed device does.
TEST_F(EmulatedBusTest, PortsOfUnitsThatLeftAreForgotten)
{
    auto leaving = std::make_shared<SimpleDevice>(SimpleDeviceConfig{});
    std::weak_ptr<SimpleDevice> watched = leaving;
    const int port = bus_.Plug(std::move(leaving));
    std::shared_ptr<DeviceBackend> held = bus_.BackendOf(port);
    bus_.Unplug(port);
    const int next = bus_.Plug(std::make_shared<SimpleDevice>(SimpleDeviceConfig{}));

    // The departed device was released, and its port number no longer maps to a backend.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(bus_.BackendOf(port), nullptr);
    EXPECT_NE(bus_.BackendOf(next), nullptr);
    EXPECT_NE(bus_.BackendOf(port_), nullptr);  // still plugged
    std::vector<uint8_t> data(8);
    Outcome outcome;
    // The backend the test still holds fails both a transfer and a resume with NoDevice.
    Bulk(0x01, data, 8, outcome, held.get());
    outcome.Done.Wait();
    EXPECT_EQ(outcome.Status, TransferStatus::NoDevice);
    Event powered;
    TransferStatus power = TransferStatus::Completed;
    held->Resume([&](TransferStatus status) {
        power = status;
        powered.Set();
    });
    powered.Wait();
    EXPECT_EQ(power, TransferStatus::NoDevice);
}

TEST_F(EmulatedBusTest, TransferLogKeepsTheLatestEntries)
{
    // kLogLength + 3 full packets and then one 5-byte packet make kLogLength + 4 entries; only the
    // newest kLogLength are kept, so a 64 comes first and the 5 comes last.
    std::vector<uint8_t> data((EmulatedBus::kLogLength + 3) * 64);
    Run(0x01, data, uint32_t(data.size()));
    Run(0x01, data, 5);
    const std::vector<size_t> sizes = bus_.OutPacketSizes(port_, 0x01);
    ASSERT_EQ(sizes.size(), EmulatedBus::kLogLength);
    EXPECT_EQ(sizes.front(), 64u);
    EXPECT_EQ(sizes.back(), 5u);
}

}  // namespace
}  // namespace kovrin::emulator::usb
