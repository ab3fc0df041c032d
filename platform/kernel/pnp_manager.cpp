/*
 * Emulates a plug-and-play manager. Each arriving physical device gets a node, is bound to a
 * driver by hardware id, and has that driver's shared object loaded and its entry and add-device
 * routines called. Start, surprise-removal and removal requests then follow as jobs on the PnP
 * thread. Interfaces that drivers register become symbolic links, which user mode lists,
 * subscribes to and opens through ResolvePath; notices go out through the notifier. All
 * bookkeeping is under `lock_`, while driver code is called outside it. A node leaves `nodes_`
 * only when Gone with no pending job and no open file, and libraries close only in the destructor.
 */
#include "platform/kernel/pnp_manager.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/kernel/device_interface.h"
#include "platform/kernel/io_internal.h"
#include "platform/kernel/level.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/request.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/system.h"
#include "platform/kernel/text.h"

namespace kovrin::platform {

struct LoadedDriver {
    std::string Name;
    void* Library = nullptr;
    DriverEntryRoutine Entry = nullptr;
    // The one in use; replaced when the driver starts again after its last device left.
    std::unique_ptr<DriverObject> Object;
    bool Initialised = false;
    int Devices = 0;
    // Counts every call of the entry routine, failed ones too.
    int EntryCalls = 0;
};

struct DeviceInterfaceEntry {
    Guid Interface;
    std::u16string Link;
    DeviceNode* Node = nullptr;
    // Set by the driver through SetInterfaceState.
    bool Enabled = false;
    // True between an arrival notice and the removal notice after it. A path is listed only when
    // the entry is enabled and announced and its node is not removing.
    bool Announced = false;
};

struct DeviceNode {
    DeviceObject* Pdo = nullptr;  // referenced
    HardwareId Id;
    std::string InstanceId;
    // Set together with Fdo once add-device attached a device; cleared when the node is released.
    LoadedDriver* Driver = nullptr;
    DeviceObject* Fdo = nullptr;  // referenced
    NodeState State = NodeState::NoDriver;
    Status StartStatus = Status::Success;
    bool Present = true;
    bool Removing = false;  // interfaces hidden; no new opens
    // RemoveWanted means a removal was asked for, by departure or RequestRemoval, but may wait for
    // open files. RemoveSent means a removal is posted or running, so only one goes out.
    bool RemoveWanted = false;
    bool RemoveSent = false;
    // Raised in ResolvePath and lowered in FileClosed; while non-zero, the removal request is held
    // back.
    int OpenFiles = 0;
    int Pins = 0;  // PnP-thread jobs queued or running for the node
    // Keyed by ids from the same counter as interface subscriptions.
    std::map<int, HandleNotice> Watchers;
};

namespace {

constexpr uint32_t kNameTag = MakePoolTag("Name");

// The running executable's directory from /proc/self/exe, or "." when the link cannot be read or
// has no slash. For example, "/a/b/prog" gives "/a/b".
std::string ProgramDirectory()
{
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for the one written below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string text(path);
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

}  // namespace

// Drivers are looked for beside the program until SetDriverDirectory names another directory.
PnpManager::PnpManager() : driverDirectory_(ProgramDirectory()) {}

PnpManager::~PnpManager()
{
    // Gone nodes already had both pointers cleared by ReleaseLocked, so each reference is dropped
    // once.
    for (auto& node : nodes_) {
        if (node->Fdo)
            DereferenceDevice(node->Fdo);
        if (node->Pdo)
            DereferenceDevice(node->Pdo);
    }
    // Unloaded only now, when no thread can still be running driver code.
    for (auto& driver : drivers_)
        if (driver->Library)
            dlclose(driver->Library);
}

void PnpManager::InstallDriver(const std::string& name, const std::vector<HardwareId>& ids)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Bindings only accumulate; Arrive uses the last match, so a later install for the same id
    // wins.
    for (const HardwareId& id : ids)
        bindings_.emplace_back(id, name);
}

void PnpManager::SetDriverDirectory(const std::string& directory)
{
    std::lock_guard<std::mutex> guard(lock_);
    driverDirectory_ = directory;
}

void PnpManager::SetOptions(const Options& options)
{
    std::lock_guard<std::mutex> guard(lock_);
    options_ = options;
}

// ---- arrival, start, removal (on the PnP thread)

DeviceNode* PnpManager::DeviceArrived(DeviceObject* physicalDevice, HardwareId id, const std::string& instanceId)
{
    // The node takes its own reference on the physical device and is returned before its driver
    // has seen it; Arrive runs later on the PnP thread.
    auto node = std::make_unique<DeviceNode>();
    node->Pdo = physicalDevice;
    ReferenceDevice(physicalDevice);
    node->Id = id;
    node->InstanceId = instanceId;
    DeviceNode* raw = node.get();
    {
        std::lock_guard<std::mutex> guard(lock_);
        nodes_.push_back(std::move(node));
        // Posting under the same lock pins the node as it is added, so no other thread can free it
        // before Arrive runs.
        PostLocked(raw, [this, raw] { Arrive(raw); });
    }
    return raw;
}

void PnpManager::DeviceDeparted(DeviceObject* physicalDevice)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A departure of an unknown or already gone device is ignored.
    if (DeviceNode* node = NodeOfLocked(physicalDevice))
        PostLocked(node, [this, node] { Depart(node); });
}

void PnpManager::PostLocked(DeviceNode* node, std::function<void()> job)
{
    // The pin is taken before the job is queued and dropped only after it ran, so the node the job
    // captured stays allocated throughout.
    ++node->Pins;
    System::Current().PnpThread().Post([this, node, job = std::move(job)] {
        job();
        std::lock_guard<std::mutex> guard(lock_);
        --node->Pins;
        ForgetIfUnusedLocked(node);
    });
}

// A gone node that no job and no file holds any more is freed, so that plugging
// in and out all day does not grow the program.
void PnpManager::ForgetIfUnusedLocked(DeviceNode* node)
{
    // All three must hold; FileClosed and each finished job call this again.
    if (node->State != NodeState::Gone || node->Pins != 0 || node->OpenFiles != 0)
        return;
    std::erase_if(nodes_, [node](const auto& kept) { return kept.get() == node; });
}

DeviceNode* PnpManager::KeptLocked(DeviceNode* node)
{
    // Compares pointers only, so a node freed earlier is never dereferenced.
    for (auto& kept : nodes_)
        if (kept.get() == node)
            return node;
    return nullptr;
}

LoadedDriver* PnpManager::LoadDriver(const std::string& name)
{
    // The lookup runs under the lock, but dlopen runs outside it. A failed load or a missing entry
    // is recorded and gives null, and the node stays without a driver.
    std::string directory;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& driver : drivers_)
            if (driver->Name == name)
                return driver.get();
        directory = driverDirectory_;
    }
    std::string path = directory + "/" + name + ".so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        RecordViolation("cannot load driver " + path + ": " + (error ? error : "?"));
        return nullptr;
    }
    auto entry = reinterpret_cast<DriverEntryRoutine>(dlsym(library, kDriverEntryName));
    if (!entry) {
        RecordViolation("driver " + path + " has no " + kDriverEntryName);
        dlclose(library);
        return nullptr;
    }
    auto driver = std::make_unique<LoadedDriver>();
    driver->Name = name;
    driver->Library = library;
    driver->Entry = entry;
    LoadedDriver* raw = driver.get();
    std::lock_guard<std::mutex> guard(lock_);
    drivers_.push_back(std::move(driver));
    return raw;
}

void PnpManager::Arrive(DeviceNode* node)
{
    std::string name;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // No break, so the last matching binding wins.
        for (auto& [id, driverName] : bindings_)
            if (id == node->Id)
                name = driverName;
    }
    LoadedDriver* driver = name.empty() ? nullptr : LoadDriver(name);
    if (!driver)
        return;  // stays NoDriver
    // False on first use and again after Remove unloaded the driver with its last device.
    if (!driver->Initialised) {
        // The previous object's driver was unloaded with its last device.
        auto object = std::make_unique<DriverObject>();
        object->Name = name;
        std::u16string registry = u"services/" + WidenText(name);
        // UnicodeString lengths are in bytes, two per char16_t: "services/x" is 10 characters and
        // Length 20. The buffer lives only for the entry call.
        UnicodeString registryPath{uint16_t(registry.size() * 2), uint16_t(registry.size() * 2), registry.data()};
        Status status = driver->Entry(object.get(), &registryPath);
        std::lock_guard<std::mutex> guard(lock_);
        // The object is kept even when the entry fails; Initialised stays false, so the next
        // arrival calls the entry again.
        ++driver->EntryCalls;
        driver->Object = std::move(object);
        if (!IsSuccess(status))
            return;
        driver->Initialised = true;
    }
    DriverObject* object = driver->Object.get();
    // A driver without an add-device routine leaves the node in NoDriver.
    if (!object->AddDevice)
        return;
    Status status = object->AddDevice(object, node->Pdo);
    if (!IsSuccess(status))
        return;
    // The reference taken on the top of the stack becomes the node's reference on Fdo. A top equal
    // to Pdo means add-device attached nothing.
    DeviceObject* top = ReferenceTopOfStack(node->Pdo);
    if (!top || top == node->Pdo) {
        RecordViolation("add-device of " + name + " succeeded without attaching a device");
        if (top)
            DereferenceDevice(top);
        return;
    }
    // Only recorded; the node is still added and started.
    if (top->Flags & DeviceFlagInitializing)
        RecordViolation("add-device of " + name + " left the device initialising");
    {
        std::lock_guard<std::mutex> guard(lock_);
        node->Fdo = top;
        node->Driver = driver;
        ++driver->Devices;
        node->State = NodeState::Added;
    }
    Start(node);
}

void PnpManager::Start(DeviceNode* node)
{
    // Runs on the PnP thread, from Arrive or from SendRequest.
    Status status = Send(node, PnpMinor::StartDevice);
    bool removeNow = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        node->StartStatus = status;
        if (IsSuccess(status)) {
            node->State = NodeState::Started;
            // Interfaces enabled while the node was not yet started were left unannounced by
            // SetInterfaceState, and are announced here.
            for (auto& entry : interfaces_)
                if (entry->Node == node && entry->Enabled && !entry->Announced && !node->Removing)
                    AnnounceLocked(*entry, true);
        } else {
            node->State = NodeState::StartFailed;
            // With that option off, a failed node stays in StartFailed until it departs.
            removeNow = options_.RemoveAfterFailedStart;
        }
    }
    if (removeNow)
        Remove(node);
}

// Hides interfaces and tells handle watchers before any request reaches the driver, so no new open
// can start meanwhile. Only a started or stopped node gets the surprise removal; every node then
// gets the removal once its files are closed.
void PnpManager::Depart(DeviceNode* node)
{
    NodeState state;
    {
        std::lock_guard<std::mutex> guard(lock_);
        node->Present = false;
        node->Removing = true;
        HideInterfacesLocked(node);
        NotifyHandlesLocked(node);
        state = node->State;
    }
    if (state == NodeState::Started || state == NodeState::Stopped) {
        Send(node, PnpMinor::SurpriseRemoval);
        std::lock_guard<std::mutex> guard(lock_);
        node->State = NodeState::SurpriseRemoved;
    }
    RemoveWhenClosed(node);
}

void PnpManager::RemoveWhenClosed(DeviceNode* node)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        node->RemoveWanted = true;
        // With files open, FileClosed sends the removal later; RemoveSent keeps a second caller
        // from sending another.
        if (node->OpenFiles != 0 || node->RemoveSent)
            return;
        node->RemoveSent = true;
    }
    Remove(node);
}

void PnpManager::Remove(DeviceNode* node)
{
    bool hadFunctionDevice;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (node->State == NodeState::Gone)
            return;  // a departure queued behind the removal that finished it
        // A node already Removed had its driver's device count lowered by the earlier removal, so
        // it is not lowered twice.
        hadFunctionDevice = node->Fdo && node->State != NodeState::Removed;
    }
    std::vector<DeviceObject*> released;
    Send(node, PnpMinor::RemoveDevice);
    DriverObject* unload = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (hadFunctionDevice) {
            // The driver object is taken here under the lock, but DriverUnload is called below
            // without it.
            if (--node->Driver->Devices == 0) {
                unload = node->Driver->Object.get();
                node->Driver->Initialised = false;
            }
            if (!IsDeviceDeleted(node->Fdo))
                RecordViolation("remove request left the function device in place");
        }
        // Gone only when the bus deleted the physical device; otherwise the node is Removed and
        // kept, and the flags are reset so a later departure can remove it again.
        node->State = IsDeviceDeleted(node->Pdo) ? NodeState::Gone : NodeState::Removed;
        node->RemoveSent = node->RemoveWanted = false;
        // Removing stays true for a gone node, so ResolvePath and EnabledInterfaces skip it until
        // it is erased.
        node->Removing = node->State == NodeState::Gone;
        if (node->State == NodeState::Gone)
            released = ReleaseLocked(node);
    }
    if (unload && unload->DriverUnload)
        unload->DriverUnload(unload);
    // Outside the lock: the last reference frees the object.
    for (DeviceObject* device : released)
        DereferenceDevice(device);
}

// A node whose physical device is deleted lets go of what it held at once; the
// node itself goes once no file and no queued job holds it (ForgetIfUnusedLocked).
std::vector<DeviceObject*> PnpManager::ReleaseLocked(DeviceNode* node)
{
    std::vector<DeviceObject*> released;
    if (node->Fdo)
        released.push_back(node->Fdo);
    if (node->Pdo)
        released.push_back(node->Pdo);
    // References are collected for the caller to drop outside the lock.
    node->Fdo = node->Pdo = nullptr;
    node->Driver = nullptr;
    // Swapping with an empty string frees the string's storage, not just its contents.
    std::string().swap(node->InstanceId);
    node->Watchers.clear();
    // The node's interfaces go too, so their links can no longer be resolved or listed.
    std::erase_if(interfaces_, [node](const auto& entry) { return entry->Node == node; });
    return released;
}

// Sends a request the manager made itself down the stack and waits for its
// status; the request and the reference on `top` are released afterwards.
Status PnpManager::CallAndWait(DeviceObject* top, Request* request)
{
    // The event and result live on this stack, so done.Wait keeps them valid for the completion,
    // wherever it runs.
    Event done;
    IoStatusBlock result;
    SetFinalCompletion(request, [&](Request* r) {
        result = r->IoStatus;
        done.Set();
    });
    CallDriver(top, request);
    done.Wait();
    FreeRequest(request);
    DereferenceDevice(top);
    return result.Status;
}

Status PnpManager::Send(DeviceNode* node, PnpMinor minor)
{
    DeviceObject* top = ReferenceTopOf(node);
    if (!top)
        return Status::NoSuchDevice;
    Request* request = AllocateRequestUncounted(top->StackSize);
    // A driver that does not handle this minor code passes the request down unchanged, and
    // NotSupported comes back.
    request->IoStatus.Status = Status::NotSupported;  // what a driver that ignores the request leaves
    StackLocation* next = NextStackLocation(request);
    next->Major = MajorFunction::Pnp;
    next->Minor = uint8_t(minor);
    // The capabilities live on this stack, which stays valid because CallAndWait waits.
    DeviceCapabilities capabilities{};
    if (minor == PnpMinor::QueryCapabilities) {
        capabilities.Size = sizeof capabilities;
        capabilities.Version = 1;
        next->QueryCapabilities.Capabilities = &capabilities;
    }
    return CallAndWait(top, request);
}

Status PnpManager::SendPower(DeviceNode* node, SystemPowerState state)
{
    // A system power request made like Send's: same stack location setup, same wait.
    DeviceObject* top = ReferenceTopOf(node);
    if (!top)
        return Status::NoSuchDevice;
    Request* request = AllocateRequestUncounted(top->StackSize);
    StackLocation* next = NextStackLocation(request);
    next->Major = MajorFunction::Power;
    next->Minor = uint8_t(PowerMinor::SetPower);
    next->Power.Type = PowerStateType::System;
    next->Power.State = state;
    return CallAndWait(top, request);
}

// ---- device interfaces

Status PnpManager::RegisterInterface(DeviceObject* physicalDevice, const Guid& guid, const UnicodeString* reference,
                                     UnicodeString* linkName)
{
    // Registering the same link twice reuses the entry, but each call still allocates a new name
    // buffer for the caller, who frees it with FreeUnicodeString.
    std::lock_guard<std::mutex> guard(lock_);
    DeviceNode* node = NodeOfLocked(physicalDevice);
    if (!node)
        return Status::NoSuchDevice;
    // The reference string's Length is in bytes, so half of it is the count of characters appended
    // after a backslash.
    std::u16string link = u"\\\\?\\usb#" + WidenText(node->InstanceId) + u"#" + WidenText(GuidText(guid));
    if (reference && reference->Buffer)
        link += u"\\" + std::u16string(reference->Buffer, reference->Length / 2);
    bool known = false;
    for (auto& entry : interfaces_)
        known = known || (entry->Node == node && entry->Link == link);
    if (!known) {
        auto entry = std::make_unique<DeviceInterfaceEntry>();
        entry->Interface = guid;
        entry->Link = link;
        entry->Node = node;
        interfaces_.push_back(std::move(entry));
    }
    // The byte lengths are uint16_t. The longest link accepted has 0x7FFE characters, whose
    // 65534-byte MaximumLength with its terminator still fits.
    if (link.size() >= 0x7FFF)
        return Status::NameTooLong;
    auto* buffer = static_cast<char16_t*>(AllocatePool((link.size() + 1) * sizeof(char16_t), kNameTag));
    if (!buffer)
        return Status::InsufficientResources;
    std::memcpy(buffer, link.c_str(), (link.size() + 1) * sizeof(char16_t));
    linkName->Buffer = buffer;
    linkName->Length = uint16_t(link.size() * sizeof(char16_t));
    linkName->MaximumLength = uint16_t((link.size() + 1) * sizeof(char16_t));
    return Status::Success;
}

Status PnpManager::SetInterfaceState(const UnicodeString* linkName, bool enable)
{
    // Matching is exact, and only the first matching entry changes.
    std::u16string link(linkName->Buffer, linkName->Length / sizeof(char16_t));
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& entry : interfaces_) {
        if (entry->Link != link)
            continue;
        entry->Enabled = enable;
        DeviceNode* node = entry->Node;
        // Enabling a node that is not started yet only sets Enabled; Start announces the entry
        // later.
        if (enable && node->State == NodeState::Started && !node->Removing && !entry->Announced)
            AnnounceLocked(*entry, true);
        if (!enable && entry->Announced)
            AnnounceLocked(*entry, false);
        return Status::Success;
    }
    RecordViolation("SetDeviceInterfaceState: no interface " + NarrowText(link));
    return Status::ObjectNameNotFound;
}

void PnpManager::AnnounceLocked(DeviceInterfaceEntry& entry, bool arrival)
{
    // Subscribers are copied under the lock and called later by the notifier, not here, so a
    // notice may call back into the manager.
    entry.Announced = arrival;
    std::vector<InterfaceNotice> notices;
    for (auto& [id, subscription] : subscriptions_)
        if (subscription.Interface == entry.Interface)
            notices.push_back(subscription.Notice);
    std::string path = NarrowText(entry.Link);
    InterfaceEvent event = arrival ? InterfaceEvent::Arrival : InterfaceEvent::Removal;
    System::Current().Notifier().Post([notices = std::move(notices), path, event] {
        for (auto& notice : notices)
            notice(event, path);
    });
}

void PnpManager::HideInterfacesLocked(DeviceNode* node)
{
    // Entries stay enabled, so interfaces that never came back after a Removed node restarts are
    // still listed by InterfacePathsOf.
    for (auto& entry : interfaces_)
        if (entry->Node == node && entry->Announced)
            AnnounceLocked(*entry, false);
}

void PnpManager::NotifyHandlesLocked(DeviceNode* node)
{
    // Every watcher of the node gets RemoveComplete, called through the notifier with the copies
    // made here.
    std::vector<HandleNotice> notices;
    for (auto& [id, notice] : node->Watchers)
        notices.push_back(notice);
    System::Current().Notifier().Post([notices = std::move(notices)] {
        for (auto& notice : notices)
            notice(HandleEvent::RemoveComplete);
    });
}

// ---- user mode

std::vector<std::string> PnpManager::EnabledInterfaces(const Guid& guid)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> paths;
    for (auto& entry : interfaces_)
        if (entry->Interface == guid && entry->Enabled && entry->Announced && !entry->Node->Removing)
            paths.push_back(NarrowText(entry->Link));
    return paths;
}

int PnpManager::SubscribeInterfaces(const Guid& guid, InterfaceNotice notice)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Ids come from the counter also used for handle watches, so an id is never reused.
    int id = nextId_++;
    subscriptions_[id] = Subscription{guid, std::move(notice)};
    return id;
}

void PnpManager::Unsubscribe(int subscription)
{
    std::lock_guard<std::mutex> guard(lock_);
    subscriptions_.erase(subscription);
}

// Picks the longest enabled link that is a prefix of the path and ends either at the path's end or
// at a backslash. With links "A" and "A\r", the path "A\r\x" gives "A\r" and remainder "\x", and
// "AB" matches neither.
DeviceNode* PnpManager::ResolvePath(const std::string& path, std::u16string* remainder)
{
    std::u16string wide = WidenText(path);
    std::lock_guard<std::mutex> guard(lock_);
    DeviceInterfaceEntry* best = nullptr;
    for (auto& entry : interfaces_) {
        const std::u16string& link = entry->Link;
        if (!entry->Enabled || entry->Node->Removing || wide.compare(0, link.size(), link) != 0)
            continue;
        if (wide.size() != link.size() && wide[link.size()] != u'\\')
            continue;
        if (!best || link.size() > best->Link.size())
            best = entry.get();
    }
    if (!best)
        return nullptr;
    *remainder = wide.substr(best->Link.size());
    // Counted here, under the lock that found it, so that the node cannot go before the file holds it.
    ++best->Node->OpenFiles;
    return best->Node;
}

void PnpManager::FileClosed(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only the last close of a node whose removal is wanted and not yet sent posts the removal;
    // any other close may free a gone node.
    if (--node->OpenFiles != 0 || !node->RemoveWanted || node->RemoveSent) {
        ForgetIfUnusedLocked(node);
        return;
    }
    node->RemoveSent = true;
    PostLocked(node, [this, node] { Remove(node); });
}

int PnpManager::WatchHandle(DeviceNode* node, HandleNotice notice)
{
    std::lock_guard<std::mutex> guard(lock_);
    int id = nextId_++;
    // A watcher gets RemoveComplete on departure or accepted removal request; ReleaseLocked drops
    // all watchers of a gone node.
    node->Watchers[id] = std::move(notice);
    return id;
}

void PnpManager::UnwatchHandle(DeviceNode* node, int watch)
{
    std::lock_guard<std::mutex> guard(lock_);
    node->Watchers.erase(watch);
}

// ---- tests

DeviceNode* PnpManager::NodeOfLocked(DeviceObject* physicalDevice)
{
    // Gone nodes never match, so a later device at the same address finds its own node.
    for (auto& node : nodes_)
        if (node->Pdo == physicalDevice && node->State != NodeState::Gone)
            return node.get();
    return nullptr;
}

DeviceNode* PnpManager::NodeOf(DeviceObject* physicalDevice)
{
    std::lock_guard<std::mutex> guard(lock_);
    return NodeOfLocked(physicalDevice);
}

NodeState PnpManager::StateOf(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A node already freed reads as Gone instead of being dereferenced.
    return KeptLocked(node) ? node->State : NodeState::Gone;
}

Status PnpManager::StartStatusOf(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    return KeptLocked(node) ? node->StartStatus : Status::NoSuchDevice;
}

DeviceObject* PnpManager::PhysicalDeviceOf(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    return KeptLocked(node) ? node->Pdo : nullptr;
}

// Under the lock, as a gone node's physical device is let go on the PnP thread.
DeviceObject* PnpManager::ReferenceTopOf(DeviceNode* node)
{
    // ReleaseLocked clears Pdo under this lock, so a released node gives null here and Send
    // answers NoSuchDevice.
    std::lock_guard<std::mutex> guard(lock_);
    return node->Pdo ? ReferenceTopOfStack(node->Pdo) : nullptr;
}

DeviceObject* PnpManager::FunctionDeviceOf(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    return KeptLocked(node) ? node->Fdo : nullptr;
}

std::vector<std::string> PnpManager::InterfacePathsOf(DeviceNode* node)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> paths;
    for (auto& entry : interfaces_)
        if (entry->Node == node)
            paths.push_back(NarrowText(entry->Link));
    return paths;
}

size_t PnpManager::HeldDeviceObjects()
{
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    // Counts the device references the nodes still hold, two for a node with both devices.
    for (auto& node : nodes_)
        count += (node->Pdo ? 1 : 0) + (node->Fdo ? 1 : 0);
    return count;
}

size_t PnpManager::LiveNodes()
{
    std::lock_guard<std::mutex> guard(lock_);
    return size_t(std::count_if(nodes_.begin(), nodes_.end(),
                                [](const auto& node) { return node->State != NodeState::Gone; }));
}

size_t PnpManager::InterfaceCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return interfaces_.size();
}

size_t PnpManager::KeptNodes()
{
    std::lock_guard<std::mutex> guard(lock_);
    return nodes_.size();
}

size_t PnpManager::KeptDriverObjects(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& driver : drivers_)
        if (driver->Name == name)
            return driver->Object ? 1 : 0;
    return 0;
}

int PnpManager::DriverEntryCalls(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& driver : drivers_)
        if (driver->Name == name)
            return driver->EntryCalls;
    return 0;
}

Status PnpManager::RunOnPnpThread(DeviceNode* node, const std::function<Status()>& job)
{
    JobThread& thread = System::Current().PnpThread();
    // The caller waits for the job, so waiting on the PnP thread itself would never return; it is
    // refused instead.
    if (thread.OnThisThread()) {
        RecordViolation("a waiting PnP manager call made on the PnP thread");
        return Status::InvalidDeviceState;
    }
    Event done;
    Status result = Status::Success;
    const auto run = [&] {
        result = job();
        done.Set();
    };
    if (node) {
        std::lock_guard<std::mutex> guard(lock_);
        // A freed node cannot be pinned; otherwise the pin keeps it allocated while the job runs.
        // The job is used by reference, which is valid because this waits.
        if (!KeptLocked(node))
            return Status::NoSuchDevice;
        PostLocked(node, run);
    } else {
        thread.Post(run);
    }
    done.Wait();
    return result;
}

Status PnpManager::SendRequest(DeviceNode* node, PnpMinor minor)
{
    // Removal requests go only through departure and RequestRemoval, which keep the node's state
    // and counts.
    if (minor == PnpMinor::RemoveDevice || minor == PnpMinor::SurpriseRemoval)
        return Status::InvalidParameter;  // those follow from RequestRemoval and departure
    return RunOnPnpThread(node, [&] {
        if (minor == PnpMinor::StartDevice) {
            // StartDevice goes through Start so that the state, the start status and the interface
            // announcements follow it.
            Start(node);
            std::lock_guard<std::mutex> guard(lock_);
            return node->StartStatus;
        }
        Status status = Send(node, minor);
        // A successful stop leaves the node Stopped, and a later departure still sends it the
        // surprise removal.
        if (minor == PnpMinor::StopDevice && IsSuccess(status)) {
            std::lock_guard<std::mutex> guard(lock_);
            node->State = NodeState::Stopped;
        }
        return status;
    });
}

Status PnpManager::RequestRemoval(DeviceNode* node)
{
    return RunOnPnpThread(node, [&] {
        // A refused query is followed by a cancel, and the node stays as it was. An accepted one
        // hides the node like a departure, without surprise removal.
        Status status = Send(node, PnpMinor::QueryRemoveDevice);
        if (!IsSuccess(status)) {
            Send(node, PnpMinor::CancelRemoveDevice);
            return status;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            node->Removing = true;
            HideInterfacesLocked(node);
            NotifyHandlesLocked(node);
        }
        RemoveWhenClosed(node);
        return status;
    });
}

Status PnpManager::SetSystemPowerState(SystemPowerState state)
{
    return RunOnPnpThread(nullptr, [&] {
        // The started nodes are taken under the lock, and each gets the power request outside it.
        // The first failure is returned, and the later nodes are still sent theirs.
        std::vector<DeviceNode*> started;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& node : nodes_)
                if (node->State == NodeState::Started)
                    started.push_back(node.get());
        }
        Status first = Status::Success;
        for (DeviceNode* node : started) {
            Status status = SendPower(node, state);
            if (IsSuccess(first) && !IsSuccess(status))
                first = status;
        }
        return first;
    });
}

// ---- the free functions drivers call

Status RegisterDeviceInterface(DeviceObject* physicalDevice, const Guid* guid, const UnicodeString* referenceString,
                               UnicodeString* symbolicLinkName)
{
    // The driver-facing functions route to the current system's manager.
    return System::Current().Pnp().RegisterInterface(physicalDevice, *guid, referenceString, symbolicLinkName);
}

Status SetDeviceInterfaceState(const UnicodeString* symbolicLinkName, bool enable)
{
    return System::Current().Pnp().SetInterfaceState(symbolicLinkName, enable);
}

void FreeUnicodeString(UnicodeString* string)
{
    FreePool(string->Buffer);
    string->Buffer = nullptr;
    // The lengths are zeroed with the buffer, so the string reads as empty afterwards.
    string->Length = string->MaximumLength = 0;
}

}  // namespace kovrin::platform
