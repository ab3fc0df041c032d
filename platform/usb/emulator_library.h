#pragma once
// The entry point the platform expects of the emulators' library: its file
// name and the function the host calls for an emulated bus. The library
// (emulators/usb/) defines it; the platform only loads it by name, for
// QELUSB_BUS=emulated, so nothing of the emulated bus is in the platform or in
// qel_usb. The bus has the devices QELUSB_EMULATED names.

#include "platform/usb/backend.h"

namespace kovrin::platform::usb {

inline constexpr const char* kEmulatorLibrary = "libqel_usb_emulators.so";
inline constexpr const char* kMakeNamedBus = "KovrinMakeNamedEmulatedBus";

// A new emulated bus with the devices of `devices` (a QELUSB_EMULATED list):
// those without a schedule plugged before it starts, the others plugged and
// unplugged at their times once it runs. Devices that cannot be made are left
// out with a message on stderr. The caller owns the bus.
using MakeNamedBusFunction = BusBackend* (*)(const char* devices);

}  // namespace kovrin::platform::usb
