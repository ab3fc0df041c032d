/*
 * Shared device half of the emulated module and acceptor: the constructor fills a descriptor
 * configuration with the vendor id, the product and two 64-byte bulk endpoints, and the accessors
 * all work under `lock_`. OnOutTransfer takes one request per OUT transfer: it consumes a matching
 * fault, logs the request, and then stalls, refuses, or runs the subclass's Answer and sends its
 * replies, possibly spoilt. OnInTransfer sends the answer's remaining replies, one per host read.
 * Every reply goes out through Send, which decides whether a zero-length packet ends it.
 */
#include "emulators/usb/usb_emulator_device.h"

#include <utility>

#include "driver/qelusb_public.h"

namespace kovrin::emulator::usb {

UsbEmulatorDevice::UsbEmulatorDevice(uint16_t productId, size_t fullReply, bool zeroLengthPacketAfterFull)
    : fullReply_(fullReply), zeroLengthPacketAfterFull_(zeroLengthPacketAfterFull)
{
    config_.VendorId = qelusb::UsbVendorId;
    config_.ProductId = productId;
    config_.Endpoints = {{kOutEndpoint, 64}, {kInEndpoint, 64}};
}

void UsbEmulatorDevice::AddFault(int command, const UsbFault& fault)
{
    std::lock_guard<std::mutex> guard(lock_);
    faults_.add(command, fault);
}

void UsbEmulatorDevice::ClearFaults()
{
    std::lock_guard<std::mutex> guard(lock_);
    faults_.clear();
}

std::vector<Bytes> UsbEmulatorDevice::Requests() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void UsbEmulatorDevice::ForgetRequests()
{
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
    requests_.shrink_to_fit();
}

std::vector<Bytes> UsbEmulatorDevice::TakeHeldReplies()
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(held_, {});
}

std::vector<uint8_t> UsbEmulatorDevice::DeviceDescriptor() { return DeviceDescriptorOf(config_); }

std::vector<uint8_t> UsbEmulatorDevice::ConfigurationDescriptor()
{
    return ConfigurationDescriptorOf(config_);
}

platform::usb::PowerCapabilities UsbEmulatorDevice::Power() { return config_.Power; }

void UsbEmulatorDevice::Send(DeviceSide& side, const Bytes& reply) const
{
    // The last argument asks for a zero-length packet after a reply that fills its last packet.
    // Only a reply shorter than `fullReply_` always asks for one; others ask only when
    // `zeroLengthPacketAfterFull_` is set. With `fullReply_` 256 and the flag off, a 128-byte
    // reply passes true and a 256-byte reply passes false.
    side.SendIn(kInEndpoint, reply, reply.size() < fullReply_ || zeroLengthPacketAfterFull_);
}

OutResult UsbEmulatorDevice::OnOutTransfer(uint8_t, std::span<const uint8_t> data, DeviceSide& side)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A new request drops any unsent follow-ups of the previous answer, so they never arrive after
    // this request's reply.
    followUps_.clear();
    // Each take uses up one match for this request's command key.
    std::optional<UsbFault> fault = faults_.take(CommandOf(data));
    // A stalled request is neither logged nor answered, and Answer never runs, so the emulated
    // state is untouched.
    if (fault && fault->kind == UsbFaultKind::StallRequest)
        return OutResult::Stall;
    requests_.emplace_back(data.begin(), data.end());
    // The request is logged, but Answer does not run, so the refusal is its only effect.
    if (fault && fault->kind == UsbFaultKind::Status) {
        Send(side, Refusal(data, fault->status));
        return OutResult::Accept;
    }
    // Every other fault still runs Answer, so the device's state changes even when the reply is
    // lost, held, cut or stalled.
    std::vector<Bytes> replies = Answer(data);
    auto send = [&] {
        if (replies.empty())
            return;
        Send(side, replies.front());
        followUps_.assign(replies.begin() + 1, replies.end());
    };
    if (!fault) {
        send();
        return OutResult::Accept;
    }
    switch (fault->kind) {
    case UsbFaultKind::NoReply:
        break;
    case UsbFaultKind::ShortReply:
    case UsbFaultKind::LongReply:
        // Only the last reply is changed. ShortReply cuts `bytes` off the end, so a 10-byte reply
        // with 3 becomes 7 bytes and with 12 becomes empty instead of wrapping. LongReply appends
        // `bytes` zero bytes.
        if (!replies.empty()) {
            Bytes& last = replies.back();
            if (fault->kind == UsbFaultKind::LongReply)
                last.insert(last.end(), fault->bytes, 0x00);
            else
                last.resize(last.size() > fault->bytes ? last.size() - fault->bytes : 0);
        }
        send();
        break;
    case UsbFaultKind::LateReply:
        // Nothing is sent now and `followUps_` stays empty; TakeHeldReplies hands these out later.
        held_.insert(held_.end(), replies.begin(), replies.end());
        break;
    case UsbFaultKind::Unplug:
        side.Unplug();
        break;
    case UsbFaultKind::StallReply:
        side.Stall(kInEndpoint);
        break;
    case UsbFaultKind::Status:
    case UsbFaultKind::StallRequest:
        break;  // handled above
    }
    return OutResult::Accept;
}

void UsbEmulatorDevice::OnInTransfer(uint8_t endpoint, DeviceSide& side)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Reads on any other endpoint, or after the last follow-up, get nothing from here.
    if (endpoint != kInEndpoint || followUps_.empty())
        return;
    Send(side, followUps_.front());
    followUps_.pop_front();
}

}  // namespace kovrin::emulator::usb
