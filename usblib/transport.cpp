#include "usblib/transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "driver/qelusb_public.h"
#include "platform/user/time_limits.h"
#include "usblib/device_manager.h"

namespace kovrin::usblib {

namespace {

constexpr std::chrono::milliseconds kTransferTimeLimit{10000};
// What a device has queued already comes within a frame or two of a read;
// this is ample for that, and it is what a read costs when nothing is queued.
constexpr std::chrono::milliseconds kQueuedDataLimit{20};
// The driver's largest transfer, a whole number of packets of any size.
constexpr uint32_t kLargestTransfer = 4096;
// Bounds the emptying of a pipe that a device keeps filling.
constexpr int kMostLeftoverReads = 16;

using AfterFull = UsbDeviceRecord::AfterFull;

struct Taken {
    bool Came = false;   // bytes or a zero-length packet
    bool Whole = false;  // the transfer ended by itself, not by the cancel
    uint32_t Bytes = 0;
};

// One read of up to `length` bytes of what the device has queued on the IN
// pipe, given `limit` to come (0: only what is there already). A read that
// runs out of time is cancelled; what it carried before the cancel still counts.
Taken TakeQueued(DeviceFiles& files, uint8_t* scratch, uint32_t length, std::chrono::milliseconds limit)
{
    user::Overlapped overlapped;
    Status started = user::Read(files.In, scratch, length, overlapped);
    if (started != Status::Pending && !IsSuccess(started))
        return {};
    if (files.Closing || limit.count() == 0 || !overlapped.Done.WaitFor(user::ScaledTimeLimit(limit)))
        user::CancelIo(files.In);
    size_t bytes = 0;
    bool whole = IsSuccess(user::GetOverlappedResult(overlapped, &bytes, true));
    return {whole || bytes > 0, whole, uint32_t(bytes)};
}

// Empties the IN pipe when a former exchange may have left bytes in it: a
// device keeps them through a pipe reset, and they must never be taken for
// the coming reply. The last read finds the pipe empty and runs out of time.
void DiscardLeftovers(UsbDeviceRecord& record, DeviceFiles& files)
{
    if (!record.InPipeDirty.exchange(false))
        return;
    record.ZeroLengthOwed = false;
    ResetPipe(files.In);  // a halt that a failed transfer left
    uint8_t scratch[kLargestTransfer];
    for (int read = 0; read < kMostLeftoverReads && TakeQueued(files, scratch, kLargestTransfer, kQueuedDataLimit).Came;
         ++read) {
    }
}

// A read that filled its buffer on a packet boundary has not seen the end of
// the device's transfer: a zero-length packet may follow, or nothing (a
// module's reply that fills the host's read), or the rest of a reply longer
// than the read. The first such reply of a device is given time to show which
// kind it is; later ones take only what has come already, with one packet's
// read, so that a full reply costs no wait. 0, or 9 for a reply longer than the read.
UsbResult TakeTransferEnd(UsbDeviceRecord& record, DeviceFiles& files)
{
    AfterFull after = record.AfterFullReply;
    if (after == AfterFull::ZeroLengthPacket) {
        // A read of the driver's largest transfer: its packet is read with the next request.
        record.ZeroLengthOwed = true;
        return USB_RESULT_SUCCESS;
    }
    uint8_t scratch[kLargestTransfer];
    const uint32_t packet = std::min<uint32_t>(record.InPacketSize, kLargestTransfer);
    Taken taken = TakeQueued(files, scratch, packet,
                             after == AfterFull::Unknown ? kQueuedDataLimit : std::chrono::milliseconds(0));
    if (!taken.Came) {
        record.AfterFullReply = AfterFull::Nothing;
        return USB_RESULT_SUCCESS;
    }
    if (taken.Whole && taken.Bytes == 0) {
        record.AfterFullReply = AfterFull::ZeroLengthPacket;
        return USB_RESULT_SUCCESS;
    }
    // A full packet more, or one cut short: still more of it may come.
    if (!taken.Whole || taken.Bytes == packet)
        record.InPipeDirty = true;
    return USB_RESULT_BAD_REPLY;
}

enum class Outcome { Done, Failed, TimedOut };

// Waits for a transfer that `start` began on `pipe`. A transfer that runs out
// of time is cancelled and waited for, so that nothing writes into the
// caller's buffer or the overlapped state once this returns.
Outcome Finish(DeviceFiles& files, user::Handle pipe, user::Overlapped& overlapped, Status started)
{
    if (started != Status::Pending && !IsSuccess(started))
        return Outcome::Failed;
    // Let go of meanwhile: the cancel may have come before this transfer began.
    if (files.Closing)
        user::CancelIo(pipe);
    if (!overlapped.Done.WaitFor(user::ScaledTimeLimit(kTransferTimeLimit))) {
        user::CancelIo(pipe);
        user::GetOverlappedResult(overlapped, nullptr, true);
        return Outcome::TimedOut;
    }
    return Outcome::Done;
}

// One read into the caller's buffer: 0 with the bytes received, 6 or 11.
UsbResult ReadOnce(UsbDeviceRecord& record, DeviceFiles& files, uint8_t* buffer, uint32_t capacity, uint32_t& bytes)
{
    user::Overlapped overlapped;
    Status started = user::Read(files.In, buffer, capacity, overlapped);
    switch (Finish(files, files.In, overlapped, started)) {
    case Outcome::Failed:
        record.InPipeDirty = true;
        return USB_RESULT_LINK_FAILED;
    case Outcome::TimedOut:
        ResetPipe(files.In);
        // A reply may still come; the next exchange empties the pipe again.
        record.InPipeDirty = true;
        return USB_RESULT_TIME_OUT;
    case Outcome::Done: break;
    }
    if (!IsSuccess(overlapped.Result)) {
        record.InPipeDirty = true;
        return USB_RESULT_LINK_FAILED;
    }
    bytes = uint32_t(overlapped.Bytes);
    return USB_RESULT_SUCCESS;
}

}  // namespace

UsbResult PipeWrite(UsbDevice device, const uint8_t* bytes, uint32_t length)
{
    std::shared_ptr<UsbDeviceRecord> record;
    std::shared_ptr<DeviceFiles> files;
    if (UsbResult result = AcquireOpenDevice(device, record, files))
        return result;
    DiscardLeftovers(*record, *files);
    // The zero-length packet owed since the last reply is read alongside the
    // request, so that it costs no frame of its own.
    user::Overlapped owed;
    uint8_t scratch[kLargestTransfer];
    bool owedRead = false;
    if (record->ZeroLengthOwed.exchange(false)) {
        Status started = user::Read(files->In, scratch, std::min<uint32_t>(record->InPacketSize, kLargestTransfer), owed);
        owedRead = started == Status::Pending || IsSuccess(started);
    }
    user::Overlapped overlapped;
    Status started = user::Write(files->Out, bytes, length, overlapped);
    Outcome outcome = Finish(*files, files->Out, overlapped, started);
    if (owedRead) {
        Outcome taken = Finish(*files, files->In, owed, Status::Pending);
        // Anything but the packet owed: the pipe is emptied before the next request.
        if (taken != Outcome::Done || !IsSuccess(owed.Result) || owed.Bytes > 0)
            record->InPipeDirty = true;
    }
    switch (outcome) {
    case Outcome::Failed: return USB_RESULT_LINK_FAILED;
    case Outcome::TimedOut:
        // The device may still answer the part it got.
        record->InPipeDirty = true;
        return USB_RESULT_TIME_OUT;
    case Outcome::Done: break;
    }
    return IsSuccess(overlapped.Result) ? USB_RESULT_SUCCESS : USB_RESULT_WRITE_FAILED;
}

UsbResult PipeRead(UsbDevice device, uint8_t* buffer, uint32_t capacity, uint32_t* count)
{
    *count = 0;
    std::shared_ptr<UsbDeviceRecord> record;
    std::shared_ptr<DeviceFiles> files;
    if (UsbResult result = AcquireOpenDevice(device, record, files))
        return result;
    const bool fillable = capacity > 0 && capacity % record->InPacketSize == 0;
    uint32_t bytes = 0;
    if (fillable && capacity < kLargestTransfer && record->AfterFullReply == AfterFull::ZeroLengthPacket) {
        // Room beyond the read: the zero-length packet, or the rest of a
        // reply longer than the read, ends the transfer with the reply.
        uint8_t scratch[kLargestTransfer];
        if (UsbResult result = ReadOnce(*record, *files, scratch, kLargestTransfer, bytes))
            return result;
        if (bytes > capacity) {
            if (bytes == kLargestTransfer)
                record->InPipeDirty = true;
            return USB_RESULT_BAD_REPLY;
        }
        std::memcpy(buffer, scratch, bytes);
        *count = bytes;
        return USB_RESULT_SUCCESS;
    }
    if (UsbResult result = ReadOnce(*record, *files, buffer, capacity, bytes))
        return result;
    if (fillable && bytes == capacity)
        if (UsbResult result = TakeTransferEnd(*record, *files))
            return result;
    *count = bytes;
    return USB_RESULT_SUCCESS;
}

bool ResetPipe(user::Handle handle)
{
    return IsSuccess(
        user::DeviceIoControl(handle, qelusb::IOCTL_QELUSB_RESET_PIPE, nullptr, 0, nullptr, 0, nullptr));
}

UsbResult ResetInPipe(UsbDevice device)
{
    std::shared_ptr<UsbDeviceRecord> record;
    std::shared_ptr<DeviceFiles> files;
    if (UsbResult result = AcquireOpenDevice(device, record, files))
        return result;
    return ResetPipe(files->In) ? USB_RESULT_SUCCESS : USB_RESULT_LINK_FAILED;
}

}  // namespace kovrin::usblib
