// The library's C exports of the device manager.

#include "usblib/boundary.h"
#include "usblib/device_manager.h"
#include "usblib/qel_usb.h"

using kovrin::usblib::Guarded;
using kovrin::usblib::GuardedOr;

extern "C" {

int32_t VoskUsb_Initialise(DeviceChangeCallback callback)
{
    // An exception becomes 0, the same value as a failed start step, so the caller cannot tell the
    // two apart.
    return GuardedOr(0, [&] { return kovrin::usblib::Initialise(callback); });
}

int32_t VoskUsb_Remove(void)
{
    // An exception gives 1, as a normal stop does.
    return GuardedOr(1, [&] { return kovrin::usblib::Remove(); });
}

int32_t VoskUsb_NotificationDescriptor(void)
{
    // -1 on an exception is also the not-started answer of both notification exports.
    return GuardedOr(-1, [&] { return kovrin::usblib::NotificationDescriptor(); });
}

int32_t VoskUsb_DispatchNotifications(void)
{
    return GuardedOr(-1, [&] { return kovrin::usblib::DispatchNotifications(); });
}

UsbResult VoskUsb_OpenDevice(UsbDevice device)
{
    return Guarded([&] { return kovrin::usblib::OpenDevice(device); });
}

UsbResult VoskUsb_CloseDevice(UsbDevice device)
{
    return Guarded([&] { return kovrin::usblib::CloseDevice(device); });
}

void VoskUsb_Version(uint8_t* major, uint8_t* minor)
{
    if (major)
        *major = 0;
    if (minor)
        *minor = 1;
}

// Not masked to 8 bits: 0x12345 gives 0x123, not 0x23.
uint32_t HiByte(uint32_t value) { return value >> 8; }

// 0x1234 gives 0x34, and HiByte gives 0x12, so the two split a 16-bit value.
uint8_t LoByte(uint32_t value) { return uint8_t(value & 0xFF); }

}  // extern "C"
