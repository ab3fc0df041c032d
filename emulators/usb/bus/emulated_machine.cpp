/*
 * Builds a platform machine on an EmulatedBus for tests, maps emulated port numbers to the
 * platform's device node and device power state, and finds the emulated bus of the machine the
 * process hosts.
 */
#include "emulators/usb/bus/emulated_machine.h"

#include "platform/host.h"

namespace kovrin::emulator::usb {

EmulatedMachine::EmulatedMachine() : Machine(std::make_unique<EmulatedBus>()) {}

EmulatedBus& EmulatedMachine::Emulated()
{
    // Made with it, and nothing replaces a machine's bus.
    return static_cast<EmulatedBus&>(Backend());
}

// Null when the port has no backend or the bus has no physical device object for it.
platform::DeviceNode* EmulatedMachine::NodeOfPort(int port)
{
    auto backend = Emulated().BackendOf(port);
    if (!backend)
        return nullptr;
    platform::DeviceObject* pdo = Bus().PhysicalDeviceOf(backend.get());
    return pdo ? Pnp().NodeOf(pdo) : nullptr;
}

uint32_t EmulatedMachine::DevicePowerStateOfPort(int port)
{
    auto backend = Emulated().BackendOf(port);
    return backend ? Bus().DevicePowerStateOf(backend.get()) : 0;
}

EmulatedBus* HostEmulatedBus()
{
    return dynamic_cast<EmulatedBus*>(platform::host::Backend());
}

}  // namespace kovrin::emulator::usb
