/*
 * Turns each device that a BusBackend reports into a physical device object for the kernel model,
 * and serves the USB requests that function drivers send to it. On arrival a shared BusDevice is
 * created and its raw pointer is stored in the device object's extension; the device is then
 * reported to the PnP manager with the vendor and product ids from its cached descriptor. URBs
 * arrive through internal device control, and descriptor reads, configuration changes and bulk
 * transfers become backend Transfers. A Transfer's Done callback goes through FinishTransfer,
 * which fills in the URB and completes the request on the event thread. Each BusDevice lock guards
 * its pipe table, its pending transfers keyed by request, its waiting aborts and its single
 * wait-wake request. Departure clears Present and tells the PnP manager; the device object is
 * deleted only by the remove request that follows.
 */
#include "platform/usb/bus_driver.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/kernel/io_internal.h"
#include "platform/kernel/level.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/power_manager.h"
#include "platform/kernel/request.h"
#include "platform/kernel/system.h"
#include "platform/usb/urb.h"

namespace kovrin::platform::usb {

// One configured pipe, keyed by its handle in BusDevice::Pipes: the endpoint that transfers go to,
// the type taken from the endpoint's attributes, and the largest length BulkTransfer accepts on
// it.
struct PipeState {
    uint8_t Endpoint = 0;
    uint32_t Type = UsbPipeBulk;
    uint32_t MaximumTransferSize = kMaximumBulkTransfer;
};

// Pipe 0 marks control transfers: SelectConfiguration does not cancel them and FinishTransfer does
// no abort bookkeeping for them, since NewHandle never returns 0.
struct PendingTransfer {
    TransferPtr Transfer;
    uint32_t Pipe = 0;  // 0: not on a pipe (control)
};

// Shared so that Done callbacks and the dispatch-power completion can keep it alive after
// BusDriver::Forget drops the driver's own reference.
struct BusDevice : std::enable_shared_from_this<BusDevice> {
    BusDriver* Bus = nullptr;
    std::shared_ptr<DeviceBackend> Backend;
    DeviceObject* Pdo = nullptr;

    std::mutex Lock;
    // Cleared only by DeviceLeft. After that, new URBs and wait-wake requests are refused, and
    // RemoveDevice deletes the device object.
    bool Present = true;
    // The last device power state whose suspend or resume completed; DevicePowerStateOf reads it.
    uint32_t PowerState = D0;
    std::map<uint32_t, PipeState> Pipes;
    // At most one transfer per request. An entry lives from StartTransfer until FinishTransfer
    // erases it.
    std::map<Request*, PendingTransfer> Pending;
    // Abort requests waiting for every pending transfer on their pipe handle to finish.
    std::vector<std::pair<uint32_t, Request*>> AbortWaiters;
    // At most one request. Whoever clears this under the lock owns the request and completes it.
    Request* WaitWake = nullptr;
};

namespace {

// Shared by every device, so configuration, interface and pipe handles are unique across the whole
// bus.
std::mutex handleLock;
uint32_t nextHandle = 0x1000;  // guarded by handleLock

// Pre-increments, so the first handle returned is 0x1001 and 0 is never issued.
uint32_t NewHandle()
{
    std::lock_guard<std::mutex> guard(handleLock);
    return ++nextHandle;
}

// The extension holds only a pointer; DeviceArrived stores it.
BusDevice* DeviceOf(DeviceObject* pdo) { return *static_cast<BusDevice**>(pdo->DeviceExtension); }

struct Outcome {
    UsbdStatus Usbd;
    Status Request;
};

// Maps a backend status to the URB status and the request status. The return after the switch
// covers values outside the enum.
Outcome OutcomeOf(TransferStatus status)
{
    switch (status) {
    case TransferStatus::Completed: return {UsbdStatusSuccess, Status::Success};
    case TransferStatus::Stall: return {UsbdStatusStall, Status::Unsuccessful};
    case TransferStatus::Overflow: return {UsbdStatusBufferOverrun, Status::Unsuccessful};
    case TransferStatus::Cancelled: return {UsbdStatusCancelled, Status::Cancelled};
    case TransferStatus::NoDevice: return {UsbdStatusDeviceGone, Status::DeviceNotConnected};
    case TransferStatus::Error: return {UsbdStatusDeviceNotResponding, Status::Unsuccessful};
    }
    return {UsbdStatusRequestFailed, Status::Unsuccessful};
}

// What a transfer that returns data or takes it tells its URB: the status and the bytes moved.
template <typename Urb>
auto CompletesWithLength(Urb* urb)
{
    // Captures the URB pointer, so the URB must stay valid until the transfer completes. The
    // length is written whatever the status, so a failed transfer reports the bytes the backend
    // says it moved.
    return [urb](TransferStatus status, uint32_t actual) {
        Outcome outcome = OutcomeOf(status);
        urb->Header.Status = outcome.Usbd;
        urb->TransferBufferLength = actual;
        return outcome.Request;
    };
}

// Returns the status so that dispatch routines can complete and return in one step.
Status CompleteWith(Request* request, Status status, uintptr_t information = 0)
{
    request->IoStatus = {status, information};
    CompleteRequest(request);
    return status;
}

// Used for refusals made before any transfer exists; the URB status is set as well as the request
// status.
Status FailUrb(Request* request, UrbHeader* urb, UsbdStatus usbd, Status status)
{
    urb->Status = usbd;
    return CompleteWith(request, status);
}

// The request's cancel routine. It finds the transfer under the lock but calls the backend outside
// it. A request already gone from Pending is left alone. Otherwise the backend's Cancelled
// completion finishes the request through FinishTransfer.
void CancelTransfer(DeviceObject* pdo, Request* request)
{
    BusDevice* device = DeviceOf(pdo);
    TransferPtr transfer;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        auto it = device->Pending.find(request);
        if (it != device->Pending.end())
            transfer = it->second.Transfer;
    }
    if (transfer)
        device->Backend->Cancel(transfer);
}

// Called on the backend's event thread when a transfer of `request` is over.
void FinishTransfer(const std::shared_ptr<BusDevice>& device, Request* request,
                    const std::function<Status(TransferStatus, uint32_t)>& finish, TransferStatus status,
                    uint32_t actual)
{
    // Completion routines see dispatch level here, as they would for a real hardware completion.
    DispatchLevelScope level;
    std::vector<Request*> aborts;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        auto it = device->Pending.find(request);
        // The pipe is read before the entry is erased. A request not found here counts as pipe 0,
        // so no abort is released.
        uint32_t pipe = it == device->Pending.end() ? 0 : it->second.Pipe;
        if (it != device->Pending.end())
            device->Pending.erase(it);
        if (pipe) {
            // An abort is released only when no other transfer on its pipe remains. Example: two
            // reads pending on handle 0x1003 with one abort waiting; the first completion leaves
            // `more` true, and the second releases the abort.
            bool more = false;
            for (auto& [r, p] : device->Pending)
                more = more || p.Pipe == pipe;
            if (!more) {
                for (auto w = device->AbortWaiters.begin(); w != device->AbortWaiters.end();) {
                    if (w->first == pipe) {
                        aborts.push_back(w->second);
                        w = device->AbortWaiters.erase(w);
                    } else {
                        ++w;
                    }
                }
            }
        }
    }
    // The cancel routine, if it runs now, holds the cancel lock: this waits for it.
    SetCancelRoutine(request, nullptr);
    // `finish` writes the URB and picks the request status; it runs only after the cancel routine
    // is cleared.
    request->IoStatus.Status = finish(status, actual);
    CompleteRequest(request);
    // Aborts complete after the transfer they waited for, outside the device lock, each with
    // success.
    for (Request* abort : aborts) {
        // AbortWaiters keeps only the request, so the abort's URB is read back from its stack
        // location.
        auto* urb = static_cast<UrbHeader*>(CurrentStackLocation(abort)->Others.Argument1);
        urb->Status = UsbdStatusSuccess;
        CompleteWith(abort, Status::Success);
    }
}

// Starts a backend transfer for `request`; `finish` sets the URB and returns the request status.
Status StartTransfer(BusDevice* device, Request* request, const TransferPtr& transfer, uint32_t pipe,
                     std::function<Status(TransferStatus, uint32_t)> finish)
{
    // Marked pending before anything can complete it, because Done may run on the event thread
    // before this returns. Every path therefore returns Pending.
    MarkPending(request);
    std::shared_ptr<BusDevice> self = device->shared_from_this();
    // The callback holds the BusDevice, so FinishTransfer can use its lock even after the device
    // was forgotten.
    transfer->Done = [self, request, finish = std::move(finish)](TransferStatus status, uint32_t actual) {
        FinishTransfer(self, request, finish, status, actual);
    };
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        // Recorded before the cancel routine is set and before submission, so both CancelTransfer
        // and FinishTransfer can find it.
        device->Pending[request] = PendingTransfer{transfer, pipe};
    }
    SetCancelRoutine(request, CancelTransfer);
    // Clearing the routine again returns it only if no cancel took it. In that case this thread
    // owns the request and finishes it through Done, which also erases it from Pending.
    if (request->Cancel && SetCancelRoutine(request, nullptr) != nullptr) {
        // Cancelled before the routine was in place: never submitted.
        transfer->Done(TransferStatus::Cancelled, 0);
        return Status::Pending;
    }
    device->Backend->Submit(transfer);
    return Status::Pending;
}

// A control read on endpoint 0, with bit 7 set for IN.
Status GetDescriptor(BusDevice* device, Request* request, UrbControlDescriptorRequest* urb)
{
    if (urb->Header.Length < sizeof *urb)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    auto transfer = std::make_shared<Transfer>();
    transfer->Kind = Transfer::Type::Control;
    transfer->Endpoint = 0x80;
    uint32_t length = urb->TransferBufferLength;
    // The setup packet carries the URB's index, descriptor type, language id and buffer length,
    // with 16-bit values low byte first. For example, a length of 0x0209 is sent as 0x09, 0x02.
    transfer->Setup = {0x80, 0x06, urb->Index, urb->DescriptorType, uint8_t(urb->LanguageId),
                       uint8_t(urb->LanguageId >> 8), uint8_t(length), uint8_t(length >> 8)};
    transfer->Buffer = static_cast<uint8_t*>(urb->TransferBuffer);
    transfer->Length = length;
    return StartTransfer(device, request, transfer, 0, CompletesWithLength(urb));
}

// Builds the new pipe list from the endpoints of the first interface in the client's descriptor. A
// null descriptor means configuration value 0 with no interface and no pipes. The old pipes are
// dropped before the control request, and new handles are issued only if it succeeds.
Status SelectConfiguration(BusDevice* device, Request* request, UrbSelectConfiguration* urb)
{
    if (urb->Header.Length < sizeof *urb)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    const UsbConfigurationDescriptor* configuration = urb->ConfigurationDescriptor;
    std::vector<UsbPipeInformation> pipes;
    uint8_t value = 0;
    const UsbInterfaceDescriptor* interface = nullptr;
    if (configuration) {
        // The client's copy of the descriptor is trusted as far as its total length.
        interface = FindFirstInterfaceDescriptor(configuration, configuration->wTotalLength);
        // The count must match both the descriptor's endpoint count and the sizes the URB
        // declares, so the client's pipe array holds an entry for every endpoint.
        uint32_t count = urb->Interface.NumberOfPipes;
        if (!interface || interface->bNumEndpoints != count || urb->Header.Length < SelectConfigurationUrbSize(count) ||
            urb->Interface.Length < InterfaceInformationSize(count))
            return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
        std::vector<const UsbEndpointDescriptor*> endpoints(count);
        if (FindEndpointDescriptors(configuration, configuration->wTotalLength, interface, endpoints.data(), count) !=
            count)
            return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
        for (uint32_t i = 0; i < count; ++i) {
            UsbPipeInformation pipe{};
            pipe.MaximumPacketSize = endpoints[i]->wMaxPacketSize;
            pipe.EndpointAddress = endpoints[i]->bEndpointAddress;
            pipe.Interval = endpoints[i]->bInterval;
            // The low two bits of bmAttributes give the endpoint's transfer type.
            pipe.PipeType = endpoints[i]->bmAttributes & 3;
            pipes.push_back(pipe);
        }
        value = configuration->bConfigurationValue;
    }
    // Whatever ran on the old configuration's pipes is cancelled.
    std::vector<TransferPtr> cancelled;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        for (auto& [r, p] : device->Pending)
            if (p.Pipe)
                cancelled.push_back(p.Transfer);
        // Cleared at once, so a bulk request that arrives during the change fails with an invalid
        // pipe handle.
        device->Pipes.clear();
    }
    for (auto& transfer : cancelled)
        device->Backend->Cancel(transfer);

    auto transfer = std::make_shared<Transfer>();
    transfer->Kind = Transfer::Type::Control;
    transfer->Endpoint = 0x00;
    transfer->Setup = {0x00, 0x09, value, 0, 0, 0, 0, 0};
    std::shared_ptr<BusDevice> self = device->shared_from_this();
    return StartTransfer(device, request, transfer, 0,
                         [self, urb, pipes, interface](TransferStatus status, uint32_t) mutable {
                             Outcome outcome = OutcomeOf(status);
                             urb->Header.Status = outcome.Usbd;
                             // On failure, or when unconfiguring, no handles are written and Pipes
                             // stays empty.
                             if (!IsSuccess(outcome.Request) || !interface)
                                 return outcome.Request;
                             // NewHandle takes handleLock while the device lock is held; that is
                             // the only order in which the two locks are nested.
                             std::lock_guard<std::mutex> guard(self->Lock);
                             urb->ConfigurationHandle = NewHandle();
                             urb->Interface.InterfaceHandle = NewHandle();
                             urb->Interface.Class = interface->bInterfaceClass;
                             urb->Interface.SubClass = interface->bInterfaceSubClass;
                             urb->Interface.Protocol = interface->bInterfaceProtocol;
                             for (uint32_t i = 0; i < pipes.size(); ++i) {
                                 UsbPipeInformation* entry = PipeAt(&urb->Interface, i);
                                 // MaximumTransferSize and PipeFlags are set by the client and
                                 // survive the overwrite below.
                                 uint32_t maximumTransfer = entry->MaximumTransferSize;  // the client's choice
                                 uint32_t flags = entry->PipeFlags;
                                 *entry = pipes[i];
                                 entry->MaximumTransferSize = maximumTransfer;
                                 entry->PipeFlags = flags;
                                 entry->PipeHandle = NewHandle();
                                 // Zero or anything at or above the cap means the cap. For
                                 // example, 4096 gives 4096, and 0 gives kMaximumBulkTransfer.
                                 uint32_t limit = maximumTransfer && maximumTransfer < kMaximumBulkTransfer
                                                      ? maximumTransfer
                                                      : kMaximumBulkTransfer;
                                 self->Pipes[entry->PipeHandle] =
                                     PipeState{entry->EndpointAddress, entry->PipeType, limit};
                             }
                             return outcome.Request;
                         });
}

// Copies the pipe under the lock and sends the transfer to its endpoint. The buffer is the MDL's
// address when there is one, else the raw buffer. The length must fit both the MDL's byte count
// and the pipe's limit.
Status BulkTransfer(BusDevice* device, Request* request, UrbBulkOrInterruptTransfer* urb)
{
    if (urb->Header.Length < sizeof *urb)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    PipeState pipe;
    bool known;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        auto it = device->Pipes.find(urb->PipeHandle);
        known = it != device->Pipes.end();
        if (known)
            pipe = it->second;
    }
    // Completed unlocked: the caller's completion takes locks that a cancel
    // holds while it takes this one.
    if (!known)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidPipeHandle, Status::InvalidParameter);
    auto transfer = std::make_shared<Transfer>();
    transfer->Kind = Transfer::Type::Bulk;
    transfer->Endpoint = pipe.Endpoint;
    transfer->Length = urb->TransferBufferLength;
    transfer->Buffer = static_cast<uint8_t*>(urb->TransferBufferMdl ? urb->TransferBufferMdl->Address
                                                                    : urb->TransferBuffer);
    if (urb->TransferBufferMdl && urb->TransferBufferMdl->ByteCount < transfer->Length)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    if (transfer->Length > pipe.MaximumTransferSize)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    // Without UsbShortTransferOk, ShortOk is false for the backend.
    transfer->ShortOk = (urb->TransferFlags & UsbShortTransferOk) != 0;
    return StartTransfer(device, request, transfer, urb->PipeHandle, CompletesWithLength(urb));
}

// The pending transfers are gathered and the abort is registered under one lock hold. This way the
// completion of the pipe's last transfer always finds the waiter. With nothing pending, the abort
// succeeds at once.
Status AbortPipe(BusDevice* device, Request* request, UrbPipeRequest* urb)
{
    if (urb->Header.Length < sizeof *urb)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    std::vector<TransferPtr> cancelled;
    bool known;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        known = device->Pipes.count(urb->PipeHandle) != 0;
        for (auto& [r, p] : device->Pending)
            if (p.Pipe == urb->PipeHandle)
                cancelled.push_back(p.Transfer);
        if (!cancelled.empty()) {
            MarkPending(request);
            device->AbortWaiters.emplace_back(urb->PipeHandle, request);
        }
    }
    // Completed outside the device lock, as every refusal is.
    if (!known)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidPipeHandle, Status::InvalidParameter);
    if (cancelled.empty()) {
        urb->Header.Status = UsbdStatusSuccess;
        return CompleteWith(request, Status::Success);
    }
    // The abort completes once the pipe's last transfer has (FinishTransfer).
    for (auto& transfer : cancelled)
        device->Backend->Cancel(transfer);
    return Status::Pending;
}

// ClearHalt returns its result directly, so this runs only at passive level and completes before
// returning. It does not cancel transfers pending on the pipe.
Status ResetPipe(BusDevice* device, Request* request, UrbPipeRequest* urb)
{
    RequirePassive("reset pipe");
    if (urb->Header.Length < sizeof *urb)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidParameter, Status::InvalidParameter);
    std::optional<uint8_t> endpoint;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        if (auto it = device->Pipes.find(urb->PipeHandle); it != device->Pipes.end())
            endpoint = it->second.Endpoint;
    }
    if (!endpoint)
        return FailUrb(request, &urb->Header, UsbdStatusInvalidPipeHandle, Status::InvalidParameter);
    Outcome outcome = OutcomeOf(device->Backend->ClearHalt(*endpoint));
    urb->Header.Status = outcome.Usbd;
    return CompleteWith(request, outcome.Request);
}

// Present is read once, before the URB is dispatched. Every branch either completes the request or
// returns Pending with a transfer or abort that will complete it.
Status DispatchInternalDeviceControl(DeviceObject* pdo, Request* request)
{
    BusDevice* device = DeviceOf(pdo);
    StackLocation* location = CurrentStackLocation(request);
    switch (location->DeviceIoControl.IoControlCode) {
    case kIoctlInternalSubmitUrb: {
        auto* urb = static_cast<UrbHeader*>(location->Others.Argument1);
        if (!urb)
            return CompleteWith(request, Status::InvalidParameter);
        bool present;
        {
            std::lock_guard<std::mutex> guard(device->Lock);
            present = device->Present;
        }
        // Completed unlocked, as above.
        if (!present)
            return FailUrb(request, urb, UsbdStatusDeviceGone, Status::DeviceNotConnected);
        switch (urb->Function) {
        case UrbFunctionGetDescriptorFromDevice:
            return GetDescriptor(device, request, reinterpret_cast<UrbControlDescriptorRequest*>(urb));
        case UrbFunctionSelectConfiguration:
            return SelectConfiguration(device, request, reinterpret_cast<UrbSelectConfiguration*>(urb));
        case UrbFunctionBulkOrInterruptTransfer:
            return BulkTransfer(device, request, reinterpret_cast<UrbBulkOrInterruptTransfer*>(urb));
        case UrbFunctionAbortPipe:
            return AbortPipe(device, request, reinterpret_cast<UrbPipeRequest*>(urb));
        case UrbFunctionSyncResetPipeAndClearStall:
            return ResetPipe(device, request, reinterpret_cast<UrbPipeRequest*>(urb));
        default:
            return FailUrb(request, urb, UsbdStatusInvalidParameter, Status::InvalidParameter);
        }
    }
    case kIoctlInternalGetPortStatus: {
        // The word receives the backend's PortStatusBits.
        auto* word = static_cast<uint32_t*>(location->Others.Argument1);
        if (!word)
            return CompleteWith(request, Status::InvalidParameter);
        *word = device->Backend->PortStatus();
        return CompleteWith(request, Status::Success);
    }
    // The backend resets the device synchronously, hence the passive-level requirement.
    case kIoctlInternalResetPort:
        RequirePassive("reset port");
        return CompleteWith(request, OutcomeOf(device->Backend->ResetDevice()).Request);
    default:
        return CompleteWith(request, Status::InvalidDeviceRequest);
    }
}

// Completes the request only if it is still recorded; FinishWaitWake may already have taken it.
void CancelWaitWake(DeviceObject* pdo, Request* request)
{
    BusDevice* device = DeviceOf(pdo);
    bool own = false;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        if (device->WaitWake == request) {
            device->WaitWake = nullptr;
            own = true;
        }
    }
    if (own)
        CompleteWith(request, Status::Cancelled);
}

// Completes the outstanding wait-wake request, unless its cancel routine has it.
void FinishWaitWake(BusDevice* device, Status status)
{
    Request* request;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        request = device->WaitWake;
    }
    // A null return means the cancel routine has the request and will complete it, so this leaves
    // WaitWake for CancelWaitWake to clear.
    if (!request || SetCancelRoutine(request, nullptr) == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        device->WaitWake = nullptr;
    }
    DispatchLevelScope level;
    CompleteWith(request, status);
}

// Lets the next power request start first. A system set-power succeeds at once. A device set-power
// resumes the device for D0 and suspends it for any other state. PowerState changes only when the
// backend reports completion.
Status DispatchPower(DeviceObject* pdo, Request* request)
{
    BusDevice* device = DeviceOf(pdo);
    StackLocation* location = CurrentStackLocation(request);
    StartNextPowerRequest(request);
    switch (PowerMinor(location->Minor)) {
    case PowerMinor::SetPower: {
        if (location->Power.Type == PowerStateType::System)
            return CompleteWith(request, Status::Success);
        uint32_t state = location->Power.State;
        MarkPending(request);
        std::shared_ptr<BusDevice> self = device->shared_from_this();
        auto done = [self, request, state](TransferStatus status) {
            DispatchLevelScope level;
            bool ok = status == TransferStatus::Completed;
            if (ok) {
                std::lock_guard<std::mutex> guard(self->Lock);
                self->PowerState = state;
            }
            CompleteWith(request, ok ? Status::Success : Status::Unsuccessful);
        };
        if (state == D0)
            device->Backend->Resume(done);
        else
            device->Backend->Suspend(done);
        return Status::Pending;
    }
    case PowerMinor::WaitWake: {
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(device->Lock);
            // Only one wait-wake at a time, and only while the device is present; a second request
            // fails with InvalidDeviceState.
            if (!device->WaitWake && device->Present) {
                device->WaitWake = request;
                taken = true;
            }
        }
        if (!taken)
            return CompleteWith(request, Status::InvalidDeviceState);
        MarkPending(request);
        SetCancelRoutine(request, CancelWaitWake);
        // Same ownership test as in StartTransfer: if no cancel took the routine back, this thread
        // clears WaitWake and cancels the request itself.
        if (request->Cancel && SetCancelRoutine(request, nullptr) != nullptr) {
            {
                std::lock_guard<std::mutex> guard(device->Lock);
                device->WaitWake = nullptr;
            }
            CompleteWith(request, Status::Cancelled);
        }
        return Status::Pending;
    }
    default:
        // Other power minors succeed without doing anything.
        return CompleteWith(request, Status::Success);
    }
}

// As the bottom of the stack, this completes every plug-and-play request itself.
Status DispatchPnp(DeviceObject* pdo, Request* request)
{
    BusDevice* device = DeviceOf(pdo);
    StackLocation* location = CurrentStackLocation(request);
    switch (PnpMinor(location->Minor)) {
    case PnpMinor::StartDevice:
    case PnpMinor::QueryStopDevice:
    case PnpMinor::CancelStopDevice:
    case PnpMinor::StopDevice:
    case PnpMinor::QueryRemoveDevice:
    case PnpMinor::CancelRemoveDevice:
    case PnpMinor::SurpriseRemoval:
        return CompleteWith(request, Status::Success);
    case PnpMinor::QueryCapabilities: {
        DeviceCapabilities* caps = location->QueryCapabilities.Capabilities;
        PowerCapabilities power = device->Backend->Power();
        // Copies one device state per system power state, all seven.
        for (size_t s = 0; s < power.DeviceState.size(); ++s)
            caps->DeviceState[s] = power.DeviceState[s];
        caps->DeviceWake = power.DeviceWake;
        caps->SystemWake = power.SystemWake;
        caps->DeviceD1 = power.DeviceD1;
        caps->DeviceD2 = power.DeviceD2;
        // Reported as removable; SurpriseRemovalOk is cleared.
        caps->Removable = 1;
        caps->SurpriseRemovalOk = 0;
        return CompleteWith(request, Status::Success);
    }
    // While the device is still present, the device object and BusDevice are kept. After
    // DeviceLeft, removal ends any wait-wake, detaches the wake handler, deletes the device object
    // and drops the driver's reference, in that order.
    case PnpMinor::RemoveDevice: {
        bool present;
        {
            std::lock_guard<std::mutex> guard(device->Lock);
            present = device->Present;
        }
        CompleteWith(request, Status::Success);
        if (!present) {
            FinishWaitWake(device, Status::NoSuchDevice);
            device->Backend->SetRemoteWakeHandler(nullptr);
            DeleteDevice(pdo);
            device->Bus->Forget(device);
        }
        return Status::Success;
    }
    default: {
        // Unhandled minors complete with the status already in the request, unchanged.
        Status status = request->IoStatus.Status;
        CompleteRequest(request);
        return status;
    }
    }
}

}  // namespace

// The dispatch table is filled before Start because Start reports the devices already present,
// whose device objects use this driver.
BusDriver::BusDriver(BusBackend& backend) : backend_(backend)
{
    driver_.Name = "usbbus";
    driver_.Dispatch[size_t(MajorFunction::InternalDeviceControl)] = DispatchInternalDeviceControl;
    driver_.Dispatch[size_t(MajorFunction::Power)] = DispatchPower;
    driver_.Dispatch[size_t(MajorFunction::Pnp)] = DispatchPnp;
    backend_.Start(this, &System::Current().Activity());
}

BusDriver::~BusDriver() = default;

// The device is entered in devices_ before the PnP manager hears of it, so lookups and Forget can
// find it during the stack build.
void BusDriver::DeviceArrived(const std::shared_ptr<DeviceBackend>& backend)
{
    auto device = std::make_shared<BusDevice>();
    device->Bus = this;
    device->Backend = backend;
    DeviceObject* pdo;
    CreateDeviceUncounted(&driver_, sizeof(BusDevice*), kDeviceTypeUnknown, &pdo);
    *static_cast<BusDevice**>(pdo->DeviceExtension) = device.get();
    pdo->Flags &= ~DeviceFlagInitializing;
    device->Pdo = pdo;
    {
        std::lock_guard<std::mutex> guard(lock_);
        devices_[device.get()] = device;
    }
    std::weak_ptr<BusDevice> weak = device;
    // A weak pointer, so the backend's handler does not keep a forgotten device alive.
    backend->SetRemoteWakeHandler([weak] {
        if (auto self = weak.lock())
            FinishWaitWake(self.get(), Status::Success);
    });
    std::vector<uint8_t> descriptor = backend->CachedDeviceDescriptor();
    // Stays 0:0 when the cached descriptor is shorter than a device descriptor.
    HardwareId id;
    if (descriptor.size() >= sizeof(UsbDeviceDescriptor)) {
        UsbDeviceDescriptor d;
        std::memcpy(&d, descriptor.data(), sizeof d);
        id = HardwareId{d.idVendor, d.idProduct};
    }
    System::Current().Pnp().DeviceArrived(pdo, id, backend->InstanceId());
}

// An unknown backend is ignored. Present is cleared before departure is reported, so URBs sent
// during removal fail and RemoveDevice deletes the device object.
void BusDriver::DeviceLeft(const std::shared_ptr<DeviceBackend>& backend)
{
    std::shared_ptr<BusDevice> device;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [raw, shared] : devices_)
            if (shared->Backend == backend)
                device = shared;
    }
    if (!device)
        return;
    {
        std::lock_guard<std::mutex> guard(device->Lock);
        device->Present = false;
    }
    FinishWaitWake(device.get(), Status::NoSuchDevice);
    System::Current().Pnp().DeviceDeparted(device->Pdo);
}

// Drops only the driver's reference; pending callbacks may keep the BusDevice alive a while
// longer.
void BusDriver::Forget(BusDevice* device)
{
    std::lock_guard<std::mutex> guard(lock_);
    devices_.erase(device);
}

// A linear search. It returns null for a backend that was never reported or was already forgotten.
DeviceObject* BusDriver::PhysicalDeviceOf(const DeviceBackend* backend)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [raw, shared] : devices_)
        if (shared->Backend.get() == backend)
            return shared->Pdo;
    return nullptr;
}

// Returns DeviceStateUnspecified for an unknown backend. The device is copied out first, so its
// lock is taken only after the driver lock is released.
uint32_t BusDriver::DevicePowerStateOf(const DeviceBackend* backend)
{
    std::shared_ptr<BusDevice> device;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [raw, shared] : devices_)
            if (shared->Backend.get() == backend)
                device = shared;
    }
    if (!device)
        return DeviceStateUnspecified;
    std::lock_guard<std::mutex> guard(device->Lock);
    return device->PowerState;
}

}  // namespace kovrin::platform::usb
