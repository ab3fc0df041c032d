/*
 * Emulates a USB host bus whose numbered ports hold emulated devices; the platform's driver
 * reaches each port through a PortBackend that forwards every call to the bus by port number. One
 * mutex guards all bus state, and one worker thread (Run) runs queued completion callbacks with
 * that mutex released and at dispatch level; while the frame clock is on, the same thread moves
 * packets frame by frame. A transfer goes from Submit through SubmitLocked into per-endpoint
 * queues: IN transfers wait in Pending for packets the device queues, and OUT transfers reach the
 * device whole, either at once or after their packets have crossed frames. Completions pass
 * through FinishLocked and ScheduleLocked, which apply each port's hold and delay, and departures
 * are reported to the listener only with the lock released. Test controls inject stalls, silence,
 * failures and unplugs at chosen points, and read back logs and counters.
 */
#include "emulators/usb/bus/emulated_bus.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/kernel/level.h"
#include "platform/usb/descriptors.h"
#include "platform/usb/urb.h"

namespace kovrin::emulator::usb {

// The bus stands behind the platform's bus interface.
using namespace platform;
using namespace platform::usb;

// One endpoint, keyed by address in Port::Endpoints; bit 7 of the address marks IN. InPackets
// holds what the device queued for the host. Pending holds IN transfers waiting for packets, and
// also OUT transfers the device NAKed or that arrived while NoReply was on.
struct EmulatedBus::Endpoint {
    uint8_t Address = 0;
    // Stays 64 when the endpoint descriptor gives a maximum packet size of zero.
    uint16_t MaximumPacketSize = 64;
    struct Packet {
        std::vector<uint8_t> Data;
        uint64_t Frame = 0;  // with the frame clock: the first frame that may carry it
    };
    std::deque<Packet> InPackets;
    std::deque<TransferPtr> Pending;
    std::deque<TransferPtr> Sending;  // with the frame clock: OUT transfers whose packets are moving
    // Set by a stall; while it is set, new transfers finish with Stall. ClearHalt, a port reset or
    // a SetConfiguration clears it.
    bool Halted = false;
    // While on, IN transfers are never given packets and new OUT transfers wait in Pending; only
    // SetNoReply and Stop turn it off.
    bool NoReply = false;
    // Counts successful ClearHalt calls, for ClearHaltCount.
    int ClearHalts = 0;
    // Size of every OUT packet the host sent, trimmed to the last kLogLength entries.
    std::deque<size_t> OutPacketSizes;

    bool In() const { return (Address & 0x80) != 0; }
};

// One device and its test switches. After an unplug, Plugged is false but the port stays in ports_
// so that later calls by number still get NoDevice, until ForgetLeftPortsLocked drops it.
struct EmulatedBus::Port {
    int Number = 0;
    std::shared_ptr<EmulatedDevice> Device;
    std::shared_ptr<PortBackend> Backend;
    bool Plugged = true;
    bool Enabled = true;
    bool Suspended = false;
    bool FailPower = false;
    bool FailClearHalt = false;
    bool FailPortReset = false;
    // While Hold is on, completions collect in Held instead of being queued;
    // HoldCompletions(false) or Stop releases them.
    bool Hold = false;
    std::map<uint8_t, Endpoint> Endpoints;
    std::deque<ControlRecord> Control;
    int Resets = 0;
    // A nonzero delay makes each completion run on the worker no earlier than this long after it
    // was scheduled.
    std::chrono::milliseconds Delay{0};
    std::vector<std::function<void()>> Held;
    // Armed by UnplugAt; ReachedLocked counts UnplugCountdown down on each hit of UnplugWhen.
    UnplugPoint UnplugWhen = UnplugPoint::None;
    int UnplugCountdown = 0;
    std::function<void()> RemoteWake;
};

// What the bus driver holds for one plugged device.
class EmulatedBus::PortBackend : public DeviceBackend {
public:
    // Holds the port number rather than a Port pointer, so each call looks the port up again and
    // copes with one the bus has forgotten. The descriptor and power capabilities are the values
    // captured when the device was plugged.
    PortBackend(EmulatedBus& bus, int port, std::string instanceId, std::vector<uint8_t> descriptor,
                PowerCapabilities power)
        : bus_(bus), port_(port), instanceId_(std::move(instanceId)), descriptor_(std::move(descriptor)),
          power_(power)
    {
    }
    std::string InstanceId() const override { return instanceId_; }
    std::vector<uint8_t> CachedDeviceDescriptor() const override { return descriptor_; }
    PowerCapabilities Power() const override { return power_; }
    void Submit(const TransferPtr& transfer) override { bus_.Submit(port_, transfer); }
    void Cancel(const TransferPtr& transfer) override { bus_.Cancel(port_, transfer); }
    TransferStatus ClearHalt(uint8_t endpoint) override { return bus_.ClearHalt(port_, endpoint); }
    TransferStatus ResetDevice() override { return bus_.ResetDevice(port_); }
    uint32_t PortStatus() override { return bus_.PortStatus(port_); }
    void Suspend(std::function<void(TransferStatus)> done) override { bus_.Power(port_, false, std::move(done)); }
    void Resume(std::function<void(TransferStatus)> done) override { bus_.Power(port_, true, std::move(done)); }
    void SetRemoteWakeHandler(std::function<void()> handler) override
    {
        bus_.SetRemoteWakeHandler(port_, std::move(handler));
    }

private:
    EmulatedBus& bus_;
    const int port_;
    const std::string instanceId_;
    const std::vector<uint8_t> descriptor_;
    const PowerCapabilities power_;
};

// The device's hands on the bus during a callback; the bus is locked.
class EmulatedBus::Side : public DeviceSide {
public:
    // Valid only during the device callback that created it, with lock_ held; it works on the Port
    // directly.
    Side(EmulatedBus& bus, Port& port) : bus_(bus), port_(port) {}
    void SendIn(uint8_t endpoint, const std::vector<uint8_t>& data, bool zlpAfterFull) override
    {
        auto it = port_.Endpoints.find(endpoint);
        if (it != port_.Endpoints.end() && it->second.In())
            bus_.QueueInLocked(port_, it->second, data, zlpAfterFull);
    }
    void Stall(uint8_t endpoint) override
    {
        auto it = port_.Endpoints.find(endpoint);
        if (it == port_.Endpoints.end())
            return;
        it->second.Halted = true;
        // Stalling fails every queued transfer on the endpoint, both those waiting for packets and
        // those whose packets are in flight.
        for (auto* queue : {&it->second.Pending, &it->second.Sending}) {
            while (!queue->empty()) {
                bus_.FinishLocked(port_, queue->front(), TransferStatus::Stall);
                queue->pop_front();
            }
        }
    }
    // Only sets a flag; SubmitLocked and DeliverOutLocked check it once the device call returns,
    // then unplug the port and report the departure.
    void Unplug() override { unplug_ = true; }
    bool UnplugAsked() const { return unplug_; }

private:
    EmulatedBus& bus_;
    Port& port_;
    bool unplug_ = false;
};

// The worker thread starts here and runs until the destructor joins it.
EmulatedBus::EmulatedBus() : thread_([this] { Run(); }) {}

EmulatedBus::~EmulatedBus()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        // Clearing activity_ stops the counter from seeing the callbacks still drained before the
        // thread exits.
        activity_ = nullptr;
    }
    changed_.notify_all();
    thread_.join();
}

// Each pass moves timed callbacks that are due into ready_, then runs one ready callback. Once
// ready_ is empty it returns if stopping, so timed callbacks not yet due are dropped. Otherwise it
// sleeps until the next due time, or with the frame clock and pending frame work until the current
// frame ends.
void EmulatedBus::Run()
{
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        while (!timed_.empty() && timed_.begin()->first <= Clock::now()) {
            ready_.push_back(std::move(timed_.begin()->second));
            timed_.erase(timed_.begin());
        }
        if (!ready_.empty()) {
            std::function<void()> run = std::move(ready_.front());
            ready_.pop_front();
            // Unlocked because callbacks may call back into the bus, such as resubmitting, and
            // lock_ is not recursive.
            guard.unlock();
            {
                DispatchLevelScope level;  // completions stand for interrupt-time work
                run();
            }
            // Drops the callback, and with it any captured transfers and functions, before lock_
            // is taken again.
            run = nullptr;
            guard.lock();
            // Pairs with the Add made when the callback was scheduled.
            if (activity_)
                activity_->Done();
            continue;
        }
        if (stopping_)
            return;
        Clock::time_point wake = timed_.empty() ? Clock::time_point::max() : timed_.begin()->first;
        if (frameClock_ && FrameWorkLocked()) {
            // Frames that ended while the thread was late are lost, as on a busy bus.
            uint64_t current = FrameNowLocked();
            // Normally wakes just after frame nextFrame_ ends and carries it. When late, only the
            // last ended frame is carried: with nextFrame_ 3 and current frame 7, only frame 6 is
            // carried, with one frame's budget, and nextFrame_ becomes 7.
            if (current > nextFrame_) {
                CarryFrameLocked(current - 1);
                nextFrame_ = current;
                // Carrying may have unplugged ports, through a device asking to leave during an
                // OUT delivery; they are reported before the next pass.
                TellLeaving(guard);
                continue;
            }
            // When FrameWorkLocked is false, nothing wakes the thread per frame; a submission or a
            // queued packet notifies it.
            wake = std::min(wake, frameEpoch_ + Clock::duration(kFrameLength * int64_t(nextFrame_ + 1)));
        }
        if (wake == Clock::time_point::max())
            changed_.wait(guard);
        else
            changed_.wait_until(guard, wake);
    }
}

// Held completions skip the activity count here; they are counted when HoldCompletions or Stop
// schedules them again. Completions without delay keep their order in ready_.
void EmulatedBus::ScheduleLocked(Port& port, std::function<void()> run)
{
    if (port.Hold) {
        port.Held.push_back(std::move(run));
        return;
    }
    if (activity_)
        activity_->Add();
    if (port.Delay.count() > 0)
        timed_.emplace(Clock::now() + port.Delay, std::move(run));
    else
        ready_.push_back(std::move(run));
    changed_.notify_all();
}

// For ports already forgotten: ignores hold and delay, since there is no port to read them from.
void EmulatedBus::ScheduleWithoutPortLocked(std::function<void()> run)
{
    if (activity_)
        activity_->Add();
    ready_.push_back(std::move(run));
    changed_.notify_all();
}

// A forgotten port always reports NoDevice with zero bytes, whatever the transfer held.
void EmulatedBus::FinishForgottenLocked(const TransferPtr& transfer)
{
    transfer->State = Transfer::Stage::Finished;
    ScheduleWithoutPortLocked([transfer] {
        // The callback is moved out and cleared, since a moved-from std::function is left in an
        // unspecified state, so it runs at most once and the transfer stops holding it.
        auto done = std::move(transfer->Done);
        transfer->Done = nullptr;
        if (done)
            done(TransferStatus::NoDevice, 0);
    });
}

void EmulatedBus::FinishLocked(Port& port, const TransferPtr& transfer, TransferStatus status)
{
    transfer->State = Transfer::Stage::Finished;
    // Actual is read now, so the callback gets the count as of finishing even if the transfer is
    // changed before it runs.
    uint32_t actual = transfer->Actual;
    ScheduleLocked(port, [transfer, status, actual] {
        auto done = std::move(transfer->Done);
        transfer->Done = nullptr;
        if (done)
            done(status, actual);
    });
}

EmulatedBus::Port* EmulatedBus::PortLocked(int port)
{
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second.get();
}

// UnplugAt(n, point, 2) makes the first hit count down to 1 and return false; the second reaches
// 0, returns true and disarms. An occurrence of 0 or 1 fires on the first hit.
bool EmulatedBus::ReachedLocked(Port& port, UnplugPoint point)
{
    if (port.UnplugWhen != point || --port.UnplugCountdown > 0)
        return false;
    port.UnplugWhen = UnplugPoint::None;
    return true;
}

// Does nothing on a second call. It fails every queued transfer with NoDevice and drops queued IN
// data, but does not notify the listener; each caller does that after releasing lock_.
void EmulatedBus::UnplugLocked(Port& port)
{
    if (!port.Plugged)
        return;
    port.Plugged = false;
    for (auto& [address, endpoint] : port.Endpoints) {
        FinishAllLocked(port, endpoint, TransferStatus::NoDevice);
        endpoint.InPackets.clear();
    }
}

void EmulatedBus::TellLeft(const std::shared_ptr<DeviceBackend>& backend)
{
    if (listener_)
        listener_->DeviceLeft(backend);
}

void EmulatedBus::ForgetLeftPortsLocked()
{
    // Completions held back still belong to their transfers.
    std::erase_if(ports_, [](const auto& entry) { return !entry.second->Plugged && entry.second->Held.empty(); });
}

void EmulatedBus::QueueInLocked(Port& port, Endpoint& endpoint, const std::vector<uint8_t>& data, bool zlpAfterFull)
{
    if (!port.Plugged)
        return;
    // A reply the device makes while a frame is carried goes out from the next frame on.
    uint64_t frame = inFrame_ ? carriedFrame_ + 1 : FrameNowLocked();
    // With a maximum packet size of 64, 130 bytes become packets of 64, 64 and 2 bytes. 128 bytes
    // with zlpAfterFull add a zero-length packet, and empty data is one zero-length packet.
    size_t size = endpoint.MaximumPacketSize;
    for (size_t at = 0; at < data.size(); at += size)
        endpoint.InPackets.push_back({{data.begin() + at, data.begin() + std::min(data.size(), at + size)}, frame});
    if (data.empty() || (zlpAfterFull && data.size() % size == 0))
        endpoint.InPackets.push_back({{}, frame});
    ServiceInLocked(port, endpoint);
}

void EmulatedBus::FinishAllLocked(Port& port, Endpoint& endpoint, TransferStatus status)
{
    for (auto* queue : {&endpoint.Pending, &endpoint.Sending}) {
        for (auto& transfer : *queue)
            FinishLocked(port, transfer, status);
        queue->clear();
    }
}

// Moves at most one packet into the oldest waiting transfer. A halted endpoint fails that transfer
// with Stall, which returns Finished and uses no frame budget. Blocked means no transfer, no
// packet, or a packet or transfer that belongs to a later frame.
EmulatedBus::Step EmulatedBus::StepInLocked(Port& port, Endpoint& endpoint, uint64_t frame)
{
    if (endpoint.Pending.empty() || endpoint.NoReply)
        return Step::Blocked;
    TransferPtr transfer = endpoint.Pending.front();
    if (endpoint.Halted) {
        endpoint.Pending.pop_front();
        FinishLocked(port, transfer, TransferStatus::Stall);
        return Step::Finished;
    }
    // A transfer only takes packets in frames from the one it was submitted in onward.
    if (endpoint.InPackets.empty() || endpoint.InPackets.front().Frame > frame || transfer->Frame > frame)
        return Step::Blocked;
    std::vector<uint8_t> packet = std::move(endpoint.InPackets.front().Data);
    endpoint.InPackets.pop_front();
    uint32_t room = transfer->Length - transfer->Actual;
    // Babble: with 10 bytes of room and a 64-byte packet, 10 bytes are copied, the transfer ends
    // with Overflow, and the other 54 bytes are lost.
    if (packet.size() > room) {
        // Babble: more than the buffer holds.
        std::memcpy(transfer->Buffer + transfer->Actual, packet.data(), room);
        transfer->Actual += room;
        endpoint.Pending.pop_front();
        FinishLocked(port, transfer, TransferStatus::Overflow);
        return Step::Packet;
    }
    if (!packet.empty())
        std::memcpy(transfer->Buffer + transfer->Actual, packet.data(), packet.size());
    transfer->Actual += uint32_t(packet.size());
    // Length 100 with 64-byte packets: 64 then 36 fills the buffer and completes. 64 then 10 is
    // short at 74 and fails with Error unless ShortOk. A full packet that exactly fills the buffer
    // completes without needing a zero-length packet.
    bool shortPacket = packet.size() < endpoint.MaximumPacketSize;
    if (shortPacket || transfer->Actual == transfer->Length) {
        endpoint.Pending.pop_front();
        bool tooShort = shortPacket && !transfer->ShortOk && transfer->Actual < transfer->Length;
        FinishLocked(port, transfer, tooShort ? TransferStatus::Error : TransferStatus::Completed);
    }
    return Step::Packet;
}

// Counts one packet per step; 150 bytes at 64 go 64, 128, 150 over three steps, and only then does
// the device see the whole buffer. A zero-length transfer completes its single packet in the first
// step.
EmulatedBus::Step EmulatedBus::StepOutLocked(Port& port, Endpoint& endpoint, uint64_t frame)
{
    if (endpoint.Sending.empty() || endpoint.Sending.front()->Frame > frame)
        return Step::Blocked;
    TransferPtr transfer = endpoint.Sending.front();
    // A zero-length transfer is one zero-length packet.
    transfer->Actual += std::min<uint32_t>(endpoint.MaximumPacketSize, transfer->Length - transfer->Actual);
    if (transfer->Actual == transfer->Length) {
        endpoint.Sending.pop_front();
        if (DeliverOutLocked(port, endpoint, transfer))
            leaving_.push_back(port.Backend);
    }
    return Step::Packet;
}

// With the frame clock on, packets wait for frames to carry them; otherwise every ready packet
// moves now.
void EmulatedBus::ServiceInLocked(Port& port, Endpoint& endpoint)
{
    if (frameClock_) {
        changed_.notify_all();  // the frames carry it
        return;
    }
    while (StepInLocked(port, endpoint, kAnyFrame) != Step::Blocked) {
    }
}

// Returns true only when the device asked to leave, in which case the port is already unplugged
// and the caller must report it.
bool EmulatedBus::DeliverOutLocked(Port& port, Endpoint& endpoint, const TransferPtr& transfer)
{
    Side side(*this, port);
    OutResult result = port.Device->OnOutTransfer(
        endpoint.Address, std::span<const uint8_t>(transfer->Buffer, transfer->Length), side);
    switch (result) {
    case OutResult::Accept:
        transfer->Actual = transfer->Length;
        FinishLocked(port, transfer, TransferStatus::Completed);
        break;
    case OutResult::Stall:
        endpoint.Halted = true;
        FinishLocked(port, transfer, TransferStatus::Stall);
        break;
    // A NAKed OUT transfer moves to Pending, where it stays until it is cancelled or finished by a
    // stall, reset or unplug.
    case OutResult::Nak:
        endpoint.Pending.push_back(transfer);
        break;
    }
    if (!side.UnplugAsked())
        return false;
    UnplugLocked(port);
    return true;
}

void EmulatedBus::TellLeaving(std::unique_lock<std::mutex>& guard)
{
    // Swapped out first, so departures added while the lock is released are kept for the next
    // call.
    std::vector<std::shared_ptr<DeviceBackend>> leaving = std::exchange(leaving_, {});
    if (leaving.empty())
        return;
    guard.unlock();
    for (const auto& backend : leaving)
        TellLeft(backend);
    guard.lock();
}

// Frames count from frameEpoch_ in kFrameLength steps; without the clock every packet and transfer
// matches kAnyFrame.
uint64_t EmulatedBus::FrameNowLocked() const
{
    if (!frameClock_)
        return kAnyFrame;
    return uint64_t((Clock::now() - frameEpoch_) / kFrameLength);
}

// True when a frame could move a packet: any OUT transfer still sending, or an IN transfer waiting
// on an endpoint that is halted or has packets.
bool EmulatedBus::FrameWorkLocked()
{
    for (auto& [number, port] : ports_)
        for (auto& [address, endpoint] : port->Endpoints)
            if (!endpoint.Sending.empty() ||
                (endpoint.In() && !endpoint.Pending.empty() && (endpoint.Halted || !endpoint.InPackets.empty())))
                return true;
    return false;
}

// inFrame_ makes replies a device queues during this carry start in the next frame. Rounds repeat
// until the budget is spent or nothing moves.
void EmulatedBus::CarryFrameLocked(uint64_t frame)
{
    inFrame_ = true;
    carriedFrame_ = frame;
    // Were the budget 3, with two OUT endpoints each owing 5 packets, round one sends one on each
    // and round two sends one more on the first.
    int budget = kPacketsPerFrame;
    bool progressed = true;
    // One packet per endpoint per round, so that every endpoint gets its share.
    while (budget > 0 && progressed) {
        progressed = false;
        for (auto& [number, port] : ports_) {
            if (!port->Plugged)
                continue;
            for (auto& [address, endpoint] : port->Endpoints) {
                if (budget == 0)
                    break;
                // Finished steps cost no budget but still count as progress.
                Step step = endpoint.In() ? StepInLocked(*port, endpoint, frame) : StepOutLocked(*port, endpoint, frame);
                if (step == Step::Packet)
                    --budget;
                progressed = progressed || step != Step::Blocked;
            }
        }
    }
    inFrame_ = false;
}

void EmulatedBus::ServiceAllInLocked(Port& port)
{
    for (auto& [address, endpoint] : port.Endpoints)
        if (endpoint.In())
            ServiceInLocked(port, endpoint);
}

// Reads the setup bytes little-endian (value at 2–3, index at 4–5, length at 6–7) and logs each
// request, keeping the last kLogLength. Only the standard GET_DESCRIPTOR for device and
// configuration descriptors and SET_CONFIGURATION are answered; every other request stalls.
void EmulatedBus::ControlLocked(Port& port, const TransferPtr& transfer, bool& unplugged)
{
    const auto& s = transfer->Setup;
    ControlRecord record{s[0], s[1], uint16_t(s[2] | s[3] << 8), uint16_t(s[4] | s[5] << 8),
                         uint16_t(s[6] | s[7] << 8)};
    port.Control.push_back(record);
    if (port.Control.size() > kLogLength)
        port.Control.pop_front();
    if (record.RequestType == 0x80 && record.Request == 0x06) {
        if (ReachedLocked(port, UnplugPoint::DescriptorRequest)) {
            UnplugLocked(port);
            unplugged = true;
            FinishLocked(port, transfer, TransferStatus::NoDevice);
            return;
        }
        // The descriptor type is the high byte of wValue; the index in the low byte is not looked
        // at.
        uint8_t type = uint8_t(record.Value >> 8);
        std::vector<uint8_t> data;
        if (type == DescriptorTypeDevice)
            data = port.Device->DeviceDescriptor();
        else if (type == DescriptorTypeConfiguration)
            data = port.Device->ConfigurationDescriptor();
        if (data.empty()) {
            FinishLocked(port, transfer, TransferStatus::Stall);
            return;
        }
        // A request for 255 bytes of a 34-byte configuration into a 255-byte buffer copies 34 and
        // completes, with no short-packet check on this path.
        size_t n = std::min<size_t>({record.Length, data.size(), transfer->Length});
        if (n)
            std::memcpy(transfer->Buffer, data.data(), n);
        transfer->Actual = uint32_t(n);
        FinishLocked(port, transfer, TransferStatus::Completed);
        return;
    }
    if (record.RequestType == 0x00 && record.Request == 0x09) {
        if (ReachedLocked(port, UnplugPoint::SetConfiguration)) {
            UnplugLocked(port);
            unplugged = true;
            FinishLocked(port, transfer, TransferStatus::NoDevice);
            return;
        }
        // Passes the low byte of wValue as the configuration value and clears every halt on the
        // port.
        port.Device->OnConfigured(uint8_t(record.Value));
        for (auto& [address, endpoint] : port.Endpoints)
            endpoint.Halted = false;
        FinishLocked(port, transfer, TransferStatus::Completed);
        return;
    }
    FinishLocked(port, transfer, TransferStatus::Stall);
}

// Checks in order: unplugged gives NoDevice, cancelled before submission gives Cancelled, control
// requests go to ControlLocked, an unknown endpoint gives Error, an armed unplug point fires, and
// a halted endpoint gives Stall. An armed unplug therefore fires even on a halted endpoint.
void EmulatedBus::SubmitLocked(Port& port, const TransferPtr& transfer, bool& unplugged)
{
    if (!port.Plugged) {
        FinishLocked(port, transfer, TransferStatus::NoDevice);
        return;
    }
    if (transfer->CancelRequested) {
        FinishLocked(port, transfer, TransferStatus::Cancelled);
        return;
    }
    if (transfer->Kind == Transfer::Type::Control) {
        ControlLocked(port, transfer, unplugged);
        return;
    }
    auto it = port.Endpoints.find(transfer->Endpoint);
    if (it == port.Endpoints.end()) {
        FinishLocked(port, transfer, TransferStatus::Error);
        return;
    }
    Endpoint& endpoint = it->second;
    if (ReachedLocked(port, endpoint.In() ? UnplugPoint::InTransfer : UnplugPoint::OutTransfer)) {
        UnplugLocked(port);
        unplugged = true;
        FinishLocked(port, transfer, TransferStatus::NoDevice);
        return;
    }
    if (endpoint.Halted) {
        FinishLocked(port, transfer, TransferStatus::Stall);
        return;
    }
    transfer->State = Transfer::Stage::Queued;
    // The stamp keeps the frame clock from carrying this transfer in a frame that ended before it
    // was submitted.
    transfer->Frame = FrameNowLocked();
    if (endpoint.In()) {
        endpoint.Pending.push_back(transfer);
        // The device is asked for data only when none is queued. A reply it sends at once through
        // the Side can already complete the transfer, and servicing again afterwards finds
        // nothing.
        if (endpoint.InPackets.empty()) {
            Side side(*this, port);
            port.Device->OnInTransfer(endpoint.Address, side);
            if (side.UnplugAsked()) {
                UnplugLocked(port);
                unplugged = true;
                return;
            }
        }
        ServiceInLocked(port, endpoint);
        return;
    }
    // A silent OUT endpoint parks the transfer, and its packets are not logged.
    if (endpoint.NoReply) {
        endpoint.Pending.push_back(transfer);
        return;
    }
    // OUT: the packets the host sends; a zero-length transfer is one zero-length packet.
    size_t size = endpoint.MaximumPacketSize;
    // Logs 150 bytes at 64 as 64, 64, 22, and a zero-length transfer as one 0.
    if (transfer->Length == 0)
        endpoint.OutPacketSizes.push_back(0);
    for (size_t at = 0; at < transfer->Length; at += size)
        endpoint.OutPacketSizes.push_back(std::min<size_t>(size, transfer->Length - at));
    while (endpoint.OutPacketSizes.size() > kLogLength)
        endpoint.OutPacketSizes.pop_front();
    if (frameClock_) {
        endpoint.Sending.push_back(transfer);
        changed_.notify_all();
        return;
    }
    // Without the frame clock, the device gets the whole buffer at once; afterwards every IN
    // endpoint of the port is serviced.
    if (DeliverOutLocked(port, endpoint, transfer)) {
        unplugged = true;
        return;
    }
    ServiceAllInLocked(port);
}

// ---- the port backends' calls

void EmulatedBus::Submit(int number, const TransferPtr& transfer)
{
    // The listener is told of an unplug only after lock_ is released.
    bool unplugged = false;
    std::shared_ptr<DeviceBackend> backend;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Port* port = PortLocked(number);
        if (!port) {
            // The unit left and the bus forgot its port.
            FinishForgottenLocked(transfer);
            return;
        }
        SubmitLocked(*port, transfer, unplugged);
        backend = port->Backend;
    }
    if (unplugged)
        TellLeft(backend);
}

// A port already forgotten is left alone, and the transfer is not completed here.
void EmulatedBus::Cancel(int number, const TransferPtr& transfer)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port)
        return;
    switch (transfer->State) {
    // Not yet submitted: the flag makes SubmitLocked finish it with Cancelled.
    case Transfer::Stage::Created:
        transfer->CancelRequested = true;
        return;
    case Transfer::Stage::Finished:
        return;
    // Found in a queue, it finishes with Cancelled. A queued transfer found in neither queue is
    // left as it is.
    case Transfer::Stage::Queued:
        for (auto& [address, endpoint] : port->Endpoints) {
            for (auto* queue : {&endpoint.Pending, &endpoint.Sending}) {
                auto it = std::find(queue->begin(), queue->end(), transfer);
                if (it != queue->end()) {
                    queue->erase(it);
                    FinishLocked(*port, transfer, TransferStatus::Cancelled);
                    return;
                }
            }
        }
        return;
    }
}

// Answers at once rather than through a callback.
TransferStatus EmulatedBus::ClearHalt(int number, uint8_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port || !port->Plugged)
        return TransferStatus::NoDevice;
    auto it = port->Endpoints.find(address);
    // The FailClearHalt switch returns Error and leaves the halt set.
    if (it == port->Endpoints.end() || port->FailClearHalt)
        return TransferStatus::Error;
    // Only the halt and the toggle: a device keeps what it queued on the
    // endpoint (a zero-length packet, a late reply) for the next reads.
    it->second.Halted = false;
    ++it->second.ClearHalts;
    return TransferStatus::Completed;
}

// Unlike ClearHalt, a reset also drops queued IN data and cancels every queued transfer before the
// device's OnReset runs.
TransferStatus EmulatedBus::ResetDevice(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port || !port->Plugged)
        return TransferStatus::NoDevice;
    if (port->FailPortReset)
        return TransferStatus::Error;
    // Undoes DisablePort.
    port->Enabled = true;
    ++port->Resets;
    for (auto& [address, endpoint] : port->Endpoints) {
        endpoint.Halted = false;
        endpoint.InPackets.clear();
        FinishAllLocked(*port, endpoint, TransferStatus::Cancelled);
    }
    port->Device->OnReset();
    return TransferStatus::Completed;
}

uint32_t EmulatedBus::PortStatus(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port || !port->Plugged)
        return 0;
    // A forgotten or unplugged port reads 0; a disabled one loses only the enabled bit.
    return uint32_t(PortConnected) | (port->Enabled ? uint32_t(PortEnabled) : 0u);
}

// The status is decided now, but the completion always goes through the worker; the port's hold
// and delay apply unless the port is forgotten. Only a resume can fire the PowerUp unplug point.
void EmulatedBus::Power(int number, bool resume, std::function<void(TransferStatus)> done)
{
    bool unplugged = false;
    std::shared_ptr<DeviceBackend> backend;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Port* port = PortLocked(number);
        if (!port) {
            ScheduleWithoutPortLocked([done = std::move(done)] { done(TransferStatus::NoDevice); });
            return;
        }
        backend = port->Backend;
        // Precedence: an unplugged port gives NoDevice, then an armed PowerUp unplug, then
        // FailPower gives Error.
        TransferStatus status = TransferStatus::Completed;
        if (!port->Plugged) {
            status = TransferStatus::NoDevice;
        } else if (resume && ReachedLocked(*port, UnplugPoint::PowerUp)) {
            UnplugLocked(*port);
            unplugged = true;
            status = TransferStatus::NoDevice;
        } else if (port->FailPower) {
            status = TransferStatus::Error;
        }
        // By number: the port may be forgotten before this runs.
        ScheduleLocked(*port, [this, number, resume, status, done = std::move(done)] {
            // Runs on the worker with lock_ released, so it can take lock_ itself. Suspended
            // changes only on success.
            if (status == TransferStatus::Completed) {
                std::lock_guard<std::mutex> inner(lock_);
                if (Port* current = PortLocked(number))
                    current->Suspended = !resume;
            }
            done(status);
        });
    }
    if (unplugged)
        TellLeft(backend);
}

void EmulatedBus::SetRemoteWakeHandler(int number, std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->RemoteWake = std::move(handler);
}

// ---- public

void EmulatedBus::Start(HotplugListener* listener, ActivityCounter* activity)
{
    // Devices plugged before Start are announced here, outside the lock.
    std::vector<Port*> present;
    {
        std::lock_guard<std::mutex> guard(lock_);
        listener_ = listener;
        activity_ = activity;
        for (auto& [number, port] : ports_)
            if (port->Plugged)
                present.push_back(port.get());
    }
    for (Port* port : present)
        listener->DeviceArrived(port->Backend);
}

// Held completions are queued before the unplugs, so with no delay they run ahead of the NoDevice
// completions those unplugs add.
void EmulatedBus::Stop()
{
    std::vector<std::shared_ptr<DeviceBackend>> left;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [number, port] : ports_) {
            port->Hold = false;
            for (auto& run : port->Held)
                ScheduleLocked(*port, std::move(run));
            port->Held.clear();
            for (auto& [address, endpoint] : port->Endpoints)
                endpoint.NoReply = false;
            // Every plugged port is unplugged and reported after lock_ is released; unplugged
            // ports stay known until the next Plug forgets them.
            if (port->Plugged) {
                UnplugLocked(*port);
                left.push_back(port->Backend);
            }
        }
    }
    for (const auto& backend : left)
        TellLeft(backend);
}

int EmulatedBus::Plug(std::shared_ptr<EmulatedDevice> device)
{
    auto port = std::make_unique<Port>();
    // Read outside the lock. Endpoints come from the first interface only, at most 32 of them.
    std::vector<uint8_t> configuration = device->ConfigurationDescriptor();
    if (configuration.size() >= sizeof(UsbConfigurationDescriptor)) {
        auto* header = reinterpret_cast<const UsbConfigurationDescriptor*>(configuration.data());
        if (const UsbInterfaceDescriptor* interface = FindFirstInterfaceDescriptor(header, configuration.size())) {
            const UsbEndpointDescriptor* found[32];
            size_t n = std::min<size_t>(32, FindEndpointDescriptors(header, configuration.size(), interface, found, 32));
            for (size_t i = 0; i < n; ++i) {
                Endpoint endpoint;
                endpoint.Address = found[i]->bEndpointAddress;
                // A zero wMaxPacketSize falls back to 64.
                endpoint.MaximumPacketSize = found[i]->wMaxPacketSize ? found[i]->wMaxPacketSize : 64;
                port->Endpoints[endpoint.Address] = std::move(endpoint);
            }
        }
    }
    port->Device = device;
    int number = 0;
    std::shared_ptr<DeviceBackend> backend;
    HotplugListener* listener;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A bus that stays up through many plugs keeps only the ports in use.
        ForgetLeftPortsLocked();
        // Port numbers only grow, so a forgotten port's number is never reused for a new device.
        port->Number = nextPort_++;
        std::string instance = device->InstanceId();
        // A device without an instance id gets "emulated-" followed by its port number.
        if (instance.empty())
            instance = "emulated-" + std::to_string(port->Number);
        port->Backend = std::make_shared<PortBackend>(*this, port->Number, instance, device->DeviceDescriptor(),
                                                      device->Power());
        backend = port->Backend;
        number = port->Number;
        ports_[number] = std::move(port);
        listener = listener_;
    }
    // With no listener set yet, nothing is told here and Start announces the device later.
    if (listener)
        listener->DeviceArrived(backend);
    return number;
}

// Does nothing for an unknown port or one already unplugged.
void EmulatedBus::Unplug(int number)
{
    std::shared_ptr<DeviceBackend> backend;
    {
        std::lock_guard<std::mutex> guard(lock_);
        Port* port = PortLocked(number);
        if (!port || !port->Plugged)
            return;
        UnplugLocked(*port);
        backend = port->Backend;
    }
    TellLeft(backend);
}

std::shared_ptr<DeviceBackend> EmulatedBus::BackendOf(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    return port ? port->Backend : nullptr;
}

// The same as a device's own SendIn, by port number; unknown and OUT endpoints are ignored.
void EmulatedBus::SendIn(int number, uint8_t address, const std::vector<uint8_t>& data, bool zlpAfterFull)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port)
        return;
    auto it = port->Endpoints.find(address);
    if (it != port->Endpoints.end() && it->second.In())
        QueueInLocked(*port, it->second, data, zlpAfterFull);
}

void EmulatedBus::Stall(int number, uint8_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number)) {
        Side side(*this, *port);
        side.Stall(address);
    }
}

// Turning silence off serves any IN transfers that were waiting.
void EmulatedBus::SetNoReply(int number, uint8_t address, bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port)
        return;
    auto it = port->Endpoints.find(address);
    if (it == port->Endpoints.end())
        return;
    it->second.NoReply = on;
    if (!on && it->second.In())
        ServiceInLocked(*port, it->second);
}

// Switching the clock on starts frame 0 now. The unique_lock is needed because TellLeaving
// releases and retakes it.
void EmulatedBus::SetFrameClock(bool on)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (on == frameClock_)
        return;
    frameClock_ = on;
    if (on) {
        frameEpoch_ = Clock::now();
        nextFrame_ = 0;
        return;
    }
    // What the frames still had to carry goes at once.
    for (auto& [number, port] : ports_) {
        for (auto& [address, endpoint] : port->Endpoints) {
            while (!endpoint.Sending.empty()) {
                TransferPtr transfer = endpoint.Sending.front();
                endpoint.Sending.pop_front();
                if (DeliverOutLocked(*port, endpoint, transfer))
                    leaving_.push_back(port->Backend);
            }
        }
        ServiceAllInLocked(*port);
    }
    // An OUT delivery above may have made a device leave; it is reported here.
    TellLeaving(guard);
}

// Applies to completions scheduled from now on; ones already timed keep their due time.
void EmulatedBus::SetCompletionDelay(int number, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->Delay = delay;
}

void EmulatedBus::HoldCompletions(int number, bool hold)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port)
        return;
    port->Hold = hold;
    if (hold)
        return;
    // Released completions go through ScheduleLocked again, in their order, so the port's delay
    // and the activity count apply only now.
    for (auto& run : port->Held)
        ScheduleLocked(*port, std::move(run));
    port->Held.clear();
}

// See ReachedLocked for how the occurrence counts hits.
void EmulatedBus::UnplugAt(int number, UnplugPoint point, int occurrence)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number)) {
        port->UnplugWhen = point;
        port->UnplugCountdown = occurrence;
    }
}

void EmulatedBus::FailPowerTransitions(int number, bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->FailPower = on;
}

void EmulatedBus::FailClearHalt(int number, bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->FailClearHalt = on;
}

void EmulatedBus::FailPortReset(int number, bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->FailPortReset = on;
}

void EmulatedBus::DisablePort(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (Port* port = PortLocked(number))
        port->Enabled = false;
}

void EmulatedBus::RemoteWake(int number)
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (Port* port = PortLocked(number))
            handler = port->RemoteWake;
    }
    // The handler is copied under the lock and called outside it, on the caller's thread rather
    // than the worker.
    if (handler)
        handler();
}

std::vector<ControlRecord> EmulatedBus::ControlRequests(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    return port ? std::vector<ControlRecord>(port->Control.begin(), port->Control.end()) : std::vector<ControlRecord>{};
}

int EmulatedBus::ClearHaltCount(int number, uint8_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    // count() is checked first so the operator[] below never creates an endpoint.
    if (!port || !port->Endpoints.count(address))
        return 0;
    return port->Endpoints[address].ClearHalts;
}

int EmulatedBus::PortResetCount(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    return port ? port->Resets : 0;
}

std::vector<size_t> EmulatedBus::OutPacketSizes(int number, uint8_t address)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    if (!port || !port->Endpoints.count(address))
        return {};
    const auto& sizes = port->Endpoints[address].OutPacketSizes;
    return {sizes.begin(), sizes.end()};
}

// Counts Pending only: waiting IN transfers plus parked OUT transfers, not OUT transfers whose
// packets are still moving.
size_t EmulatedBus::PendingTransfers(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    size_t n = 0;
    if (port)
        for (auto& [address, endpoint] : port->Endpoints)
            n += endpoint.Pending.size();
    return n;
}

bool EmulatedBus::Suspended(int number)
{
    std::lock_guard<std::mutex> guard(lock_);
    Port* port = PortLocked(number);
    return port && port->Suspended;
}

}  // namespace kovrin::emulator::usb
