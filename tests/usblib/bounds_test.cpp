// Every export that takes caller data and a length reads no byte of the data
// before it has checked the length: a buffer exactly as long as the export
// allows, followed by memory that cannot be read, is sent whole at its
// longest length, and any longer length is refused with 10 and sends nothing.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/usblib/emulator_exports_fixture.h"

namespace kovrin::usblib::testing {
namespace {

// `size` readable bytes that end where an unreadable page begins.
class GuardedBuffer {
public:
    // Maps the readable pages plus one more, makes that last page unreadable, and places the data
    // so its final byte sits just before it; if mmap or mprotect fails, Data() stays null, which
    // the test asserts against.
    explicit GuardedBuffer(size_t size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: for size 4087 with 4096-byte pages, readable is 4096, the
        // mapping is 8192 bytes, and the data start at offset 9.
        const size_t readable = (size + page - 1) / page * page;
        length_ = readable + page;
        void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + readable, page, PROT_NONE) != 0)
            return;
        // Any read past data_[size - 1] lands in the PROT_NONE page and faults, so an export
        // reading beyond the length it was given crashes the test.
        data_ = base_ + readable - size;
        // The bytes vary with their position, so a shifted or shortened copy fails the comparison
        // below.
        for (size_t i = 0; i < size; ++i)
            data_[i] = uint8_t(i * 29 + 3);
    }
    // Unmaps the guard page too, since length_ covers it; a failed mmap leaves base_ null and
    // nothing to unmap.
    ~GuardedBuffer()
    {
        if (base_)
            munmap(base_, length_);
    }
    // Copies are refused so that two objects never unmap the same mapping.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    const uint8_t* Data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

class BoundsTest : public EmulatorExportsTest {
protected:
    // Plugs one module and one acceptor emulator, then opens each device the arrival callbacks
    // reported, telling them apart by event type.
    void SetUp() override
    {
        EmulatorExportsTest::SetUp();
        for (const std::shared_ptr<UsbEmulatorDevice>& device :
             {std::shared_ptr<UsbEmulatorDevice>(module_), std::shared_ptr<UsbEmulatorDevice>(knurl_)})
            ports_.push_back(bus_->Plug(device));
        host::WaitIdle();
        // Initialise reports 1 here, not USB_RESULT_SUCCESS.
        ASSERT_EQ(Initialise(), 1);
        for (const DeviceEvent& event : events_) {
            (event.Type == USB_DEVICE_KDU ? kdu_ : acceptor_) = event.Device;
            ASSERT_EQ(VoskUsb_OpenDevice(event.Device), USB_RESULT_SUCCESS);
        }
        ASSERT_NE(kdu_, 0u);
        ASSERT_NE(acceptor_, 0u);
    }

    std::shared_ptr<ModuleEmulator> module_ = std::make_shared<ModuleEmulator>();
    std::shared_ptr<KnurlEmulator> knurl_ = std::make_shared<KnurlEmulator>();
    UsbDevice kdu_ = 0;
    UsbDevice acceptor_ = 0;
};

TEST_F(BoundsTest, ALengthOutOfRangeIsRefusedBeforeTheDataAreRead)
{
    struct Case {
        const char* Export;
        bool ToModule;
        uint32_t Longest;
        std::function<UsbResult(UsbDevice, const uint8_t*, uint32_t)> Call;
    };
    uint8_t status = 0;
    uint8_t reply[VOSKUSB_REPLY_DATA_MAX];
    uint16_t length = 0;
    const Case cases[] = {
        {"PMWriteFile", true, 128,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_PMWriteFile(d, &status, p, n); }},
        {"PMBLDownload", true, 128,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_PMBLDownload(d, &status, 0x1000, p, n); }},
        {"Generic to a module", true, 4096,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_Generic(d, p, n, reply, &length); }},
        {"GSADLPacket", false, 2048,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_GSADLPacket(d, &status, 1, n, p); }},
        {"DruWriteConfig", false, 4087,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_DruWriteConfig(d, &status, p, n); }},
        {"DruWriteInhibits", false, 4087,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_DruWriteInhibits(d, &status, p, n); }},
        {"DruWriteSecurity", false, 4087,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_DruWriteSecurity(d, &status, p, n); }},
        {"DruWriteCommand", false, 4087,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_DruWriteCommand(d, 0x02, 0x02, p, n); }},
        {"Generic to the acceptor", false, 4091,
         [&](UsbDevice d, const uint8_t* p, uint32_t n) { return VoskUsb_Generic(d, p, n, reply, &length); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Export);
        GuardedBuffer data(c.Longest);
        ASSERT_NE(data.Data(), nullptr);
        UsbDevice device = c.ToModule ? kdu_ : acceptor_;
        // The cast gives both branches of the conditional the one base type.
        UsbEmulatorDevice& emulator = c.ToModule ? static_cast<UsbEmulatorDevice&>(*module_) : *knurl_;
        // Clears earlier traffic so that Requests() holds only what this case sends.
        emulator.ForgetRequests();
        EXPECT_EQ(c.Call(device, data.Data(), c.Longest), USB_RESULT_SUCCESS);
        const std::vector<Bytes> requests = emulator.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const Bytes& sent = requests[0];
        // The whole buffer went out, up to its last byte.
        ASSERT_GE(sent.size(), size_t(c.Longest));
        // The data end a request to the module, but a request to the acceptor carries two more
        // bytes after them.
        EXPECT_TRUE(std::equal(data.Data(), data.Data() + c.Longest, sent.end() - c.Longest - (c.ToModule ? 0 : 2)));
        // Besides one past the limit, lengths that become small or zero when cut to 16 bits, and
        // the largest 32-bit value, which overflows when anything is added to it.
        for (uint32_t tooLong : {c.Longest + 1, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(c.Call(device, data.Data(), tooLong), USB_RESULT_BAD_ARGUMENT) << tooLong;
        }
        // Still the single accepted request: every refused call sent nothing.
        EXPECT_EQ(emulator.Requests().size(), 1u);
    }
}

}  // namespace
}  // namespace kovrin::usblib::testing
