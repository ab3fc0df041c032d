/*
 * Implements the user-mode handle API on top of the in-process I/O manager. Open resolves a path
 * to a device node, sends a create request to the top of its stack and registers a FileObject
 * under a new handle; Read, Write and DeviceIoControl then build requests for that file and call
 * its driver. Each file tracks its outstanding requests under its own lock. Close removes the
 * handle at once, but the close request is sent and the file freed only after the last outstanding
 * request finishes, on the worker thread when a request completion triggers it. Notification calls
 * pass through to the Pnp manager, and unregistering waits for the notifier thread to go idle.
 */
#include "platform/user/user_io.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/kernel/io_internal.h"
#include "platform/kernel/level.h"
#include "platform/kernel/system.h"

namespace kovrin::platform {

// What the I/O manager keeps for an open file.
class FileObjectPrivate {
public:
    // The device node the file was opened on; it is handed to FileClosed on release and used for
    // handle notifications.
    DeviceNode* Node = nullptr;
    std::mutex Lock;
    // Requests sent for this file and not yet finished; the file is released only once this set is
    // empty.
    std::set<Request*> Outstanding;  // guarded by Lock
    // Set by Close; from then on, whichever request empties Outstanding releases the file.
    bool Closing = false;            // guarded by Lock
};

}  // namespace kovrin::platform

namespace kovrin::platform::user {

namespace {

std::mutex handlesLock;
std::map<Handle, FileObject*> handles;
// Each Open takes the next value, so a closed handle is not handed out again.
Handle nextHandle = 1;

// Returns null for an unknown or already closed handle; unlike BeginRequest it counts nothing.
FileObject* FileOf(Handle handle)
{
    std::lock_guard<std::mutex> guard(handlesLock);
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : it->second;
}

// Sends a create or close request for `file` and waits for it.
Status SendFileRequest(FileObject* file, MajorFunction major)
{
    DeviceObject* device = file->Device;
    Request* request = AllocateRequestUncounted(device->StackSize);
    StackLocation* next = NextStackLocation(request);
    next->Major = major;
    next->File = file;
    Event done;
    IoStatusBlock result;
    // The waiter below blocks until this has stored the status, so capturing the locals by
    // reference stays valid on whatever thread completion runs.
    SetFinalCompletion(request, [&](Request* r) {
        result = r->IoStatus;
        done.Set();
    });
    CallDriver(device, request);
    done.Wait();
    FreeRequest(request);
    return result.Status;
}

// Sends the close request, then drops the device reference and frees the file; the node is read
// first because the private block is deleted before FileClosed is told.
void ReleaseFile(FileObject* file)
{
    SendFileRequest(file, MajorFunction::Close);
    DeviceNode* node = file->Private->Node;
    DereferenceDevice(file->Device);
    delete file->Private;
    delete file;
    System::Current().Pnp().FileClosed(node);
}

// After a request of `file` finished: a close that was waiting for it goes out
// now, from the worker thread (a close is sent at passive level).
void RequestFinished(FileObject* file, Request* request)
{
    // Decided under the file lock, so exactly one of Close and the last finishing request releases
    // the file.
    bool release;
    {
        std::lock_guard<std::mutex> guard(file->Private->Lock);
        file->Private->Outstanding.erase(request);
        release = file->Private->Closing && file->Private->Outstanding.empty();
    }
    if (release)
        System::Current().Worker().Post([file] { ReleaseFile(file); });
}

// Stores the result, runs the optional callback, and signals Done last.
void Finish(Overlapped& overlapped, Status status, size_t bytes)
{
    overlapped.Result = status;
    overlapped.Bytes = bytes;
    overlapped.Completed = true;
    if (overlapped.OnComplete)
        overlapped.OnComplete(overlapped);
    overlapped.Done.Set();  // the waiter may free `overlapped` from here on
}

// Looks the handle up and counts a new request as the file's in one step, so
// that a close on another thread waits for the request.
Request* BeginRequest(Handle handle, FileObject** file)
{
    std::lock_guard<std::mutex> guard(handlesLock);
    auto it = handles.find(handle);
    if (it == handles.end())
        return nullptr;
    *file = it->second;
    // Counted while handlesLock is still held: a concurrent Close either removed the handle first,
    // so this returns null, or comes after and finds the request counted.
    Request* request = AllocateRequestUncounted((*file)->Device->StackSize);
    std::lock_guard<std::mutex> fileGuard((*file)->Private->Lock);
    (*file)->Private->Outstanding.insert(request);
    return request;
}

// Starts an asynchronous read or write. An invalid handle completes overlapped at once. Otherwise
// the final completion uncounts the request, frees it and its memory descriptor, then signals
// overlapped; a Pending return means that may not have happened yet.
Status Transfer(Handle handle, void* buffer, size_t length, Overlapped& overlapped, MajorFunction major)
{
    // Reset before the request exists, since Finish may run before CallDriver returns.
    overlapped.Completed = false;
    overlapped.Result = Status::Pending;
    overlapped.Bytes = 0;
    overlapped.Done.Clear();
    FileObject* file = nullptr;
    Request* request = BeginRequest(handle, &file);
    if (!request) {
        Finish(overlapped, Status::InvalidHandle, 0);
        return Status::InvalidHandle;
    }
    DeviceObject* device = file->Device;
    // Allocated for every transfer and freed in the completion, even when it is not attached to
    // the request.
    auto* mdl = new MemoryDescriptor{buffer, uint32_t(length)};
    bool direct = (device->Flags & DeviceFlagDirectIo) != 0;
    // Direct-I/O devices get the caller's buffer through the memory descriptor, others as
    // SystemBuffer; a zero length attaches neither.
    if (length && direct)
        request->Mdl = mdl;
    else if (length)
        request->SystemBuffer = buffer;  // buffered transfers are not used by our drivers
    StackLocation* next = NextStackLocation(request);
    next->Major = major;
    next->File = file;
    next->ReadWrite.Length = uint32_t(length);
    SetFinalCompletion(request, [file, mdl, &overlapped](Request* r) {
        Status status = r->IoStatus.Status;
        // Bytes are reported only on success.
        size_t bytes = IsSuccess(status) ? r->IoStatus.Information : 0;
        // The file is uncounted before overlapped is signalled, so a pending close can go out
        // before the caller learns the result.
        RequestFinished(file, r);
        FreeRequest(r);
        delete mdl;
        Finish(overlapped, status, bytes);
    });
    Status status = CallDriver(device, request);
    if (status == Status::Pending)
        return Status::Pending;
    // A final status means the driver must already have completed the request, which sets
    // Completed through Finish.
    if (!overlapped.Completed.load())
        RecordViolation("a driver returned a final status for a request it had not completed");
    return status;
}

}  // namespace

std::vector<std::string> EnumerateInterfaces(const Guid& guid)
{
    return System::Current().Pnp().EnabledInterfaces(guid);
}

// On any failure the handle stays kInvalidHandle, and the node's open count taken by ResolvePath
// is given back through FileClosed.
Status Open(const std::string& path, Handle* handle)
{
    *handle = kInvalidHandle;
    PnpManager& pnp = System::Current().Pnp();
    std::u16string remainder;
    DeviceNode* node = pnp.ResolvePath(path, &remainder);  // counts the file as open
    if (!node)
        return Status::ObjectNameNotFound;
    // The top of the node's stack, which starts at its physical device.
    DeviceObject* top = pnp.ReferenceTopOf(node);
    if (!top) {
        pnp.FileClosed(node);
        return Status::NoSuchDevice;
    }
    auto* file = new FileObject;
    file->Private = new FileObjectPrivate;
    file->Private->Node = node;
    file->Device = top;
    // The rest of the path after the device reaches the driver as the file name of the create
    // request.
    file->FileName = remainder;
    Status status = SendFileRequest(file, MajorFunction::Create);
    if (!IsSuccess(status)) {
        DereferenceDevice(top);
        delete file->Private;
        delete file;
        pnp.FileClosed(node);
        return status;
    }
    // The handle is published only after a successful create, so no request reaches a file the
    // driver has not opened.
    std::lock_guard<std::mutex> guard(handlesLock);
    *handle = nextHandle++;
    handles[*handle] = file;
    return status;
}

// Unknown handles are ignored. Removing the handle first stops new requests; if some are still
// outstanding, the last RequestFinished releases the file instead.
void Close(Handle handle)
{
    FileObject* file;
    {
        std::lock_guard<std::mutex> guard(handlesLock);
        auto it = handles.find(handle);
        if (it == handles.end())
            return;
        file = it->second;
        handles.erase(it);
    }
    bool release;
    {
        std::lock_guard<std::mutex> guard(file->Private->Lock);
        file->Private->Closing = true;
        release = file->Private->Outstanding.empty();
    }
    if (release)
        ReleaseFile(file);
}

// Handles are copied out first because Close takes handlesLock itself.
void CloseAllHandles()
{
    std::vector<Handle> open;
    {
        std::lock_guard<std::mutex> guard(handlesLock);
        for (auto& [handle, file] : handles)
            open.push_back(handle);
    }
    for (Handle handle : open)
        Close(handle);
}

Status Read(Handle handle, void* buffer, size_t length, Overlapped& overlapped)
{
    return Transfer(handle, buffer, length, overlapped, MajorFunction::Read);
}

Status Write(Handle handle, const void* buffer, size_t length, Overlapped& overlapped)
{
    return Transfer(handle, const_cast<void*>(buffer), length, overlapped, MajorFunction::Write);
}

// Without wait, returns Pending until Done is set; with wait, blocks on it. Either way the stored
// Result and Bytes come back afterwards.
Status GetOverlappedResult(Overlapped& overlapped, size_t* bytes, bool wait)
{
    if (wait)
        overlapped.Done.Wait();
    else if (!overlapped.Done.IsSet())
        return Status::Pending;
    if (bytes)
        *bytes = overlapped.Bytes;
    return overlapped.Result;
}

// Requests cancellation of each outstanding request and returns without waiting for them to
// finish.
Status CancelIo(Handle handle)
{
    FileObject* file = FileOf(handle);
    if (!file)
        return Status::InvalidHandle;
    // Held across the cancels, so no request leaves the set while it is being cancelled.
    std::lock_guard<std::mutex> guard(file->Private->Lock);
    for (Request* request : file->Private->Outstanding)
        CancelRequest(request);
    return Status::Success;
}

// Read's return value is not needed: every path, an invalid handle included, signals overlapped,
// so the wait yields the result.
Status ReadSync(Handle handle, void* buffer, size_t length, size_t* bytes)
{
    Overlapped overlapped;
    Read(handle, buffer, length, overlapped);
    return GetOverlappedResult(overlapped, bytes, true);
}

Status WriteSync(Handle handle, const void* buffer, size_t length, size_t* bytes)
{
    Overlapped overlapped;
    Write(handle, buffer, length, overlapped);
    return GetOverlappedResult(overlapped, bytes, true);
}

// Synchronous: input and output share one system buffer sized to the larger of the two. Example: 4
// bytes in and 16 out give a 16-byte buffer whose first 4 bytes are the input; back to output go
// Information bytes, capped at 16.
Status DeviceIoControl(Handle handle, uint32_t code, const void* input, size_t inputLength, void* output,
                       size_t outputLength, size_t* returned)
{
    if (returned)
        *returned = 0;
    FileObject* file = nullptr;
    Request* request = BeginRequest(handle, &file);
    if (!request)
        return Status::InvalidHandle;
    DeviceObject* device = file->Device;
    std::vector<uint8_t> buffer(std::max(inputLength, outputLength));
    if (inputLength)
        std::memcpy(buffer.data(), input, inputLength);
    // With both lengths zero, no buffer is passed.
    request->SystemBuffer = buffer.empty() ? nullptr : buffer.data();
    StackLocation* next = NextStackLocation(request);
    next->Major = MajorFunction::DeviceControl;
    next->File = file;
    next->DeviceIoControl.IoControlCode = code;
    next->DeviceIoControl.InputBufferLength = uint32_t(inputLength);
    next->DeviceIoControl.OutputBufferLength = uint32_t(outputLength);
    Event done;
    IoStatusBlock result;
    // file is copied and the rest captured by reference, which stays valid because this function
    // waits for the completion.
    SetFinalCompletion(request, [&, file](Request* r) {
        result = r->IoStatus;
        RequestFinished(file, r);
        done.Set();
    });
    CallDriver(device, request);
    done.Wait();
    FreeRequest(request);
    // Capping at outputLength means a driver reporting more bytes than asked never overruns
    // output.
    size_t copied = std::min<size_t>(result.Information, outputLength);
    if (copied && output)
        std::memcpy(output, buffer.data(), copied);
    if (returned)
        *returned = copied;
    return result.Status;
}

int RegisterInterfaceNotification(const Guid& guid, InterfaceNotice notice)
{
    return System::Current().Pnp().SubscribeInterfaces(guid, std::move(notice));
}

namespace {

// Notices already on their way hold copies of the callback: let them run out.
void AwaitNoticesOnTheirWay()
{
    // Skipped on the notifier thread itself, where waiting for idle would wait on the callback
    // that is running.
    JobThread& notifier = System::Current().Notifier();
    if (!notifier.OnThisThread())
        notifier.WaitIdle();
}

}  // namespace

// Unsubscribes, then waits for the notifier to go idle, so notices already holding a copy of the
// callback have run.
void UnregisterInterfaceNotification(int registration)
{
    System::Current().Pnp().Unsubscribe(registration);
    AwaitNoticesOnTheirWay();
}

// Returns 0 for an unknown handle; otherwise the Pnp manager's registration for the file's node.
int RegisterHandleNotification(Handle handle, HandleNotice notice)
{
    FileObject* file = FileOf(handle);
    if (!file)
        return 0;
    return System::Current().Pnp().WatchHandle(file->Private->Node, std::move(notice));
}

// Still waits on the notifier when the handle is already closed.
void UnregisterHandleNotification(Handle handle, int registration)
{
    FileObject* file = FileOf(handle);
    if (file)
        System::Current().Pnp().UnwatchHandle(file->Private->Node, registration);
    AwaitNoticesOnTheirWay();
}

}  // namespace kovrin::platform::user
