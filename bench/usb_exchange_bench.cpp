// Request/reply exchanges through the library's transport against a module on
// the emulated bus with its frame clock on (1 ms frames, at most 19 packets of
// 64 bytes each): exchanges and reply bytes per second for several reply
// sizes, and the measured time against the least time the frames allow. Two
// kinds of module: one that sends nothing after a reply that fills the read,
// and one that ends it with a zero-length packet, each against its own least time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/frame_clock.h"
#include "driver/qelusb_public.h"
#include "emulators/usb/bus/emulated_machine.h"
#include "emulators/usb/bus/simple_device.h"
#include "platform/host.h"
#include "usblib/device_manager.h"
#include "usblib/transport.h"

namespace {

using namespace kovrin;
using emulator::usb::EmulatedBus;

// Endpoint addresses follow the USB rule that the high bit marks direction: 0x01 is OUT endpoint 1
// and 0x81 is IN endpoint 1, both set up with kPacketSize in Config.
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x81;
using bench::kPacketSize;
// Every read asks for up to this many bytes, so the 4096-byte reply in the table fills the read
// exactly, and only then does the device's choice about a zero-length packet matter.
constexpr uint32_t kReadCapacity = 4096;
// The device never looks at the request's bytes; it answers each OUT transfer by size alone.
const std::vector<uint8_t> kRequest = {0x34, 0x00, 0x01};

// A module that answers every request with a reply of the size set.
class ReplyDevice : public emulator::usb::SimpleDevice {
public:
    explicit ReplyDevice(bool zeroLengthPacketAfterFull)
        : SimpleDevice(Config()), zeroLengthPacketAfterFull_(zeroLengthPacketAfterFull)
    {
    }
    // Kept in an atomic and read once per request, so main can change the size between exchanges
    // while the device answers.
    void SetReplySize(uint32_t size) { size_ = size; }

    emulator::usb::OutResult OnOutTransfer(uint8_t, std::span<const uint8_t>, emulator::usb::DeviceSide& side) override
    {
        // Read once so the reply's length and the end test below use the same value.
        const uint32_t size = size_;
        // The last argument is true for any reply shorter than the read, and for a full 4096-byte
        // reply only on the zero-length-packet kind: 255 bytes gives true on both kinds, 4096
        // gives false on the first.
        side.SendIn(kIn, std::vector<uint8_t>(size, 0xA5), size < kReadCapacity || zeroLengthPacketAfterFull_);
        return emulator::usb::OutResult::Accept;
    }

private:
    // The driver's vendor and product ids make the library report these devices as programming
    // modules; each has one OUT and one IN endpoint.
    static emulator::usb::SimpleDeviceConfig Config()
    {
        emulator::usb::SimpleDeviceConfig config;
        config.VendorId = qelusb::UsbVendorId;
        config.ProductId = qelusb::ProductProgrammingModule;
        config.Endpoints = {{kOut, kPacketSize}, {kIn, kPacketSize}};
        return config;
    }

    const bool zeroLengthPacketAfterFull_;
    // 8 bytes is also the size main restores after telling the modules apart.
    std::atomic<uint32_t> size_{8};
};

// Filled by the arrival callback during VoskUsb_Initialise; main expects exactly two handles here.
std::vector<UsbDevice> modules;
void Arrived(UsbDevice device, int32_t event, DeviceType)
{
    if (event == USB_DEVICE_ARRIVED)
        modules.push_back(device);
}

// True only when the write succeeds, then the read succeeds and returns exactly replySize bytes; a
// failed write skips the read. The static buffer is reused by every call.
bool Exchange(UsbDevice module, uint32_t replySize)
{
    static std::vector<uint8_t> reply(kReadCapacity);
    uint32_t count = 0;
    return usblib::PipeWrite(module, kRequest.data(), uint32_t(kRequest.size())) == USB_RESULT_SUCCESS &&
           usblib::PipeRead(module, reply.data(), kReadCapacity, &count) == USB_RESULT_SUCCESS && count == replySize;
}

}  // namespace

int main()
{
    // The environment is set before StartHost, which picks the emulated bus from it.
    setenv("QELUSB_BUS", "emulated", 1);
    unsetenv("QELUSB_EMULATED");
    if (!usblib::StartHost() || !emulator::usb::HostEmulatedBus()) {
        std::fprintf(stderr, "usb-exchange-bench: no emulated bus\n");
        return 1;
    }
    EmulatedBus& bus = *emulator::usb::HostEmulatedBus();
    // One module of each kind.
    struct Kind {
        const char* Name;
        bool ZeroLengthPacketAfterFull;
        std::shared_ptr<ReplyDevice> Device;
        UsbDevice Handle = 0;
    };
    Kind kinds[] = {{"nothing after a full reply", false, nullptr},
                    {"a zero-length packet after a full reply", true, nullptr}};
    for (Kind& kind : kinds) {
        kind.Device = std::make_shared<ReplyDevice>(kind.ZeroLengthPacketAfterFull);
        bus.Plug(kind.Device);
    }
    // Waiting lets the host handle both plug events before the library looks for modules.
    platform::host::WaitIdle();
    if (VoskUsb_Initialise(&Arrived) != 1 || modules.size() != 2) {
        std::fprintf(stderr, "usb-exchange-bench: the modules were not found\n");
        return 1;
    }
    for (UsbDevice handle : modules) {
        if (VoskUsb_OpenDevice(handle) != USB_RESULT_SUCCESS) {
            std::fprintf(stderr, "usb-exchange-bench: a module did not open\n");
            return 1;
        }
    }
    // Which handle is which: the one that answers with the size set on its device.
    for (Kind& kind : kinds) {
        // Only this device now answers 9 bytes, so the first handle whose exchange returns 9 is
        // its own; the other device still answers 8 and fails the count test. The size goes back
        // to 8 afterwards, so this handle fails the probe for the next kind.
        kind.Device->SetReplySize(9);
        for (UsbDevice handle : modules)
            if (!kind.Handle && Exchange(handle, 9))
                kind.Handle = handle;
        kind.Device->SetReplySize(8);
    }
    if (!kinds[0].Handle || !kinds[1].Handle || kinds[0].Handle == kinds[1].Handle) {
        std::fprintf(stderr, "usb-exchange-bench: the modules could not be told apart\n");
        return 1;
    }
    // The frame clock goes on only after identification, so the probing exchanges are not paced by
    // frames.
    bus.SetFrameClock(true);

    std::printf("request %zu bytes; frames of 1 ms, at most %d packets of %u bytes; reads of up to %u bytes\n",
                kRequest.size(), EmulatedBus::kPacketsPerFrame, kPacketSize, kReadCapacity);
    bool goalMet = true;
    for (Kind& kind : kinds) {
        std::printf("a module that sends %s\n", kind.Name);
        std::printf("%8s %10s %12s %14s %12s %12s %8s\n", "reply", "exchanges", "exchanges/s", "reply bytes/s",
                    "least (ms)", "measured", "ratio");
        // 8 and 255 bytes are short replies, 64 is exactly one packet, and 4096 fills the read.
        for (uint32_t size : {8u, 64u, 255u, 4096u}) {
            kind.Device->SetReplySize(size);
            const uint32_t frames = bench::LeastFramesPerExchange(uint32_t(kRequest.size()), size, kReadCapacity,
                                                                  kind.ZeroLengthPacketAfterFull);
            // Integer division keeps each size near 1.5 s at the least time: with 3 frames per
            // exchange, 500 exchanges.
            const int exchanges = int(1500 / frames);  // about 1.5 s of frames each
            // Twenty untimed exchanges at the new size come before the timed run.
            for (int i = 0; i < 20; ++i)
                if (!Exchange(kind.Handle, size)) {
                    std::fprintf(stderr, "usb-exchange-bench: an exchange of %u bytes failed\n", size);
                    return 1;
                }
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < exchanges; ++i)
                if (!Exchange(kind.Handle, size)) {
                    std::fprintf(stderr, "usb-exchange-bench: an exchange of %u bytes failed\n", size);
                    return 1;
                }
            double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Least time in seconds, one millisecond per frame: 500 exchanges of 3 frames is 1.5
            // s.
            double least = exchanges * frames * 1e-3;
            double ratio = least / measured;
            // A single size below 0.8 on either kind marks the goal as not met; the exit code
            // stays 0 either way.
            goalMet = goalMet && ratio >= 0.8;
            std::printf("%8u %10d %12.1f %14.0f %12.0f %12.0f %8.3f\n", size, exchanges, exchanges / measured,
                        exchanges * double(size) / measured, least * 1e3, measured * 1e3, ratio);
        }
    }
    std::printf("ratio = least time / measured time; goal: 0.8 or more for every size of both kinds: %s\n",
                goalMet ? "met" : "NOT met");
    VoskUsb_Remove();
    return 0;
}
