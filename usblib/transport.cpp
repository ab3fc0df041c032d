#include "usblib/transport.h"

#include <chrono>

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

struct Taken {
    bool Came = false;   // bytes or a zero-length packet
    bool Whole = false;  // the transfer ended by itself, not by the cancel
    uint32_t Bytes = 0;
};

// One read of what the device has queued on the IN pipe. A read that runs out
// of time is cancelled; what it carried before the cancel still counts.
Taken TakeQueued(DeviceFiles& files, uint8_t* scratch)
{
    user::Overlapped overlapped;
    Status started = user::Read(files.In, scratch, kLargestTransfer, overlapped);
    if (started != Status::Pending && !IsSuccess(started))
        return {};
    if (files.Closing || !overlapped.Done.WaitFor(user::ScaledTimeLimit(kQueuedDataLimit)))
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
    ResetPipe(files.In);  // a halt that a failed transfer left
    uint8_t scratch[kLargestTransfer];
    for (int read = 0; read < kMostLeftoverReads && TakeQueued(files, scratch).Came; ++read) {
    }
}

// A read that filled its buffer on a packet boundary has not seen the end of
// the device's transfer: its zero-length packet, or the rest of a reply longer
// than the buffer, follows at once. Reads up to that end, so that it is not
// taken for the next reply; a device that sends no zero-length packet costs
// one short wait.
void ReadToTransferEnd(UsbDeviceRecord& record, DeviceFiles& files)
{
    uint8_t scratch[kLargestTransfer];
    for (int read = 0; read < kMostLeftoverReads; ++read) {
        Taken taken = TakeQueued(files, scratch);
        if (!taken.Came) {
            // Every read so far ended on a packet boundary: a late zero-length packet is still owed.
            record.ZeroLengthOwed = true;
            return;
        }
        if (!taken.Whole)
            break;  // cut short by the cancel: the rest may still come
        if (taken.Bytes < kLargestTransfer)
            return;
    }
    record.InPipeDirty = true;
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
    user::Overlapped overlapped;
    Status started = user::Write(files->Out, bytes, length, overlapped);
    switch (Finish(*files, files->Out, overlapped, started)) {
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
    bool zeroLengthOwed = record->ZeroLengthOwed.exchange(false);
    uint32_t bytes = 0;
    UsbResult result = ReadOnce(*record, *files, buffer, capacity, bytes);
    // The end of the former reply, come late: not this one's.
    if (result == USB_RESULT_SUCCESS && bytes == 0 && zeroLengthOwed)
        result = ReadOnce(*record, *files, buffer, capacity, bytes);
    if (result)
        return result;
    *count = bytes;
    if (capacity > 0 && bytes == capacity && capacity % record->InPacketSize == 0)
        ReadToTransferEnd(*record, *files);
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
