#include "app/module/qel_usb_client.h"

#include <QLibrary>
#include <QSocketNotifier>

#include <memory>

#include "app/settings/program_folder.h"

namespace kovrin {

namespace {

QLibrary& Library()
{
    static QLibrary library;
    return library;
}

QFunctionPointer Export(const char* name)
{
    QLibrary& lib = Library();
    if (!lib.isLoaded()) {
        lib.setFileName(ProgramFolder() + "/libqel_usb.so");
        if (!lib.load())
            return nullptr;
    }
    return lib.resolve(name);
}

// The export `name` with the type qel_usb.h declares for it (`Declared`), so
// that a signature is written once; null while the library or the export is missing.
template <class Declared>
Declared* Resolve(const char* name)
{
    return reinterpret_cast<Declared*>(Export(name));
}

template <class Declared>
struct DeviceExport;

// A device export by name; while the library or the export is missing it answers "not initialised".
template <class... Args>
struct DeviceExport<UsbResult(UsbDevice, Args...)> {
    static std::function<UsbResult(UsbDevice, Args...)> Named(const char* name)
    {
        return [name](UsbDevice device, Args... args) -> UsbResult {
            const auto fn = Resolve<UsbResult(UsbDevice, Args...)>(name);
            return fn ? fn(device, args...) : USB_RESULT_NOT_INITIALISED;
        };
    }
};

std::function<void(UsbDevice, int32_t, int32_t)>& Listener()
{
    static std::function<void(UsbDevice, int32_t, int32_t)> listener;
    return listener;
}

template <class Declared>
int32_t CallPlain(const char* name, int32_t missing)
{
    const auto fn = Resolve<Declared>(name);
    return fn ? fn() : missing;
}

// Watches the library's notification descriptor while the library runs.
std::unique_ptr<QSocketNotifier>& Notices()
{
    static std::unique_ptr<QSocketNotifier> notices;
    return notices;
}

}  // namespace

int32_t VoskUsb_Initialise(DeviceChangeCallbackFn callback)
{
    const auto fn = Resolve<decltype(::VoskUsb_Initialise)>("VoskUsb_Initialise");
    if (!fn)
        return 0;
    int32_t started = fn(callback);
    // A callback during the start may have stopped the library again.
    int32_t descriptor = CallPlain<decltype(::VoskUsb_NotificationDescriptor)>("VoskUsb_NotificationDescriptor", -1);
    if (descriptor >= 0 && !Notices()) {
        Notices() = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(Notices().get(), &QSocketNotifier::activated, [] { VoskUsb_DispatchNotifications(); });
    }
    return started;
}

int32_t VoskUsb_Remove()
{
    // Deleted later: the stop may come from a callback that the notifier's own signal runs.
    if (Notices())
        Notices().release()->deleteLater();
    return CallPlain<decltype(::VoskUsb_Remove)>("VoskUsb_Remove", 1);
}

int32_t VoskUsb_DispatchNotifications()
{
    return CallPlain<decltype(::VoskUsb_DispatchNotifications)>("VoskUsb_DispatchNotifications", -1);
}

const ModuleExports& QelUsbExports()
{
    static const ModuleExports exports{
        DeviceExport<decltype(::VoskUsb_OpenDevice)>::Named("VoskUsb_OpenDevice"),
        DeviceExport<decltype(::VoskUsb_CloseDevice)>::Named("VoskUsb_CloseDevice"),
        DeviceExport<decltype(::VoskUsb_PMGetFWRev)>::Named("VoskUsb_PMGetFWRev"),
        DeviceExport<decltype(::VoskUsb_PMEnumFile)>::Named("VoskUsb_PMEnumFile"),
        DeviceExport<decltype(::VoskUsb_PMOpenFileForRead)>::Named("VoskUsb_PMOpenFileForRead"),
        DeviceExport<decltype(::VoskUsb_PMReadFile)>::Named("VoskUsb_PMReadFile"),
        DeviceExport<decltype(::VoskUsb_PMCreateFile)>::Named("VoskUsb_PMCreateFile"),
        DeviceExport<decltype(::VoskUsb_PMWriteFile)>::Named("VoskUsb_PMWriteFile"),
        DeviceExport<decltype(::VoskUsb_PMCloseFile)>::Named("VoskUsb_PMCloseFile"),
        DeviceExport<decltype(::VoskUsb_PMDeleteFile)>::Named("VoskUsb_PMDeleteFile"),
    };
    return exports;
}

void DeviceChangeCallback(UsbDevice device, int32_t event, int32_t deviceType)
{
    // A copy: the listener may replace itself while it runs.
    if (auto listener = Listener())
        listener(device, event, deviceType);
}

void SetDeviceChangeListener(std::function<void(UsbDevice, int32_t, int32_t)> listener)
{
    Listener() = std::move(listener);
}

}  // namespace kovrin
