#pragma once
// The platform's machine on the emulated bus, for the tests and benchmarks
// that plug devices into it themselves, and the emulated bus of the machine
// that a process hosts (platform/host.h).

#include <cstdint>

#include "emulators/usb/bus/emulated_bus.h"
#include "platform/machine.h"

namespace kovrin::emulator::usb {

class EmulatedMachine : public platform::Machine {
public:
    EmulatedMachine();

    EmulatedBus& Emulated();
    platform::DeviceNode* NodeOfPort(int port);
    uint32_t DevicePowerStateOfPort(int port);
};

// The running machine's emulated bus; null with the real bus or no machine.
EmulatedBus* HostEmulatedBus();

}  // namespace kovrin::emulator::usb
