// qel_usb's exports against emulated devices whose replies are the fuzzer's
// bytes: a programming module and a USB acceptor on the emulated bus, behind
// the driver. Every output has exactly the room its export documents (so a
// write past it is caught), and what comes back never exceeds what arrived.
//
// Input, repeated: a call selector (its top bit picks the other device, to
// test the type check), a reply count (1 to 3), then each reply (a length of
// two bytes and the bytes), then the call's own arguments as it takes them.

#include <cstring>
#include <functional>

#include "emulators/usb/bus/emulated_machine.h"
#include "platform/host.h"
#include "platform/user/time_limits.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/scripted_device.h"
#include "usblib/device_manager.h"
#include "usblib/qel_usb.h"

using kovrin::fuzz::Input;
using kovrin::fuzz::ScriptedDevice;
using Bytes = std::vector<uint8_t>;

namespace {

UsbDevice moduleHandle = 0;
UsbDevice acceptorHandle = 0;

void Arrived(UsbDevice device, int32_t event, DeviceType type)
{
    if (event == USB_DEVICE_ARRIVED)
        (type == USB_DEVICE_KDU ? moduleHandle : acceptorHandle) = device;
}

// A module and an acceptor on the emulated bus, the library started and both opened, once per process.
struct Devices {
    std::shared_ptr<ScriptedDevice> module = std::make_shared<ScriptedDevice>(kovrin::qelusb::ProductProgrammingModule);
    std::shared_ptr<ScriptedDevice> acceptor = std::make_shared<ScriptedDevice>(kovrin::qelusb::ProductUsbAcceptor);

    Devices()
    {
        // The bus and the emulated-device switch are set in the environment before the host and
        // the library are started.
        setenv("QELUSB_BUS", "emulated", 1);
        unsetenv("QELUSB_EMULATED");
        FUZZ_CHECK(kovrin::usblib::StartHost());
        auto* bus = kovrin::emulator::usb::HostEmulatedBus();
        FUZZ_CHECK(bus != nullptr);
        // Both devices are plugged, and the host is left to go idle, before VoskUsb_Initialise.
        // The check after it requires that Arrived has already recorded both handles by the time
        // it returns.
        bus->Plug(module);
        bus->Plug(acceptor);
        kovrin::platform::host::WaitIdle();
        // A reply that never comes ends the exchange in a tenth of a second.
        kovrin::platform::user::SetTimeLimitScale(0.01);
        FUZZ_CHECK(VoskUsb_Initialise(&Arrived) == 1);
        FUZZ_CHECK(moduleHandle != 0 && acceptorHandle != 0);
        // Both devices are opened once for the whole process, and every input reuses them. That is
        // why the harness can require that no call ever returns NOT_INITIALISED, BAD_HANDLE or
        // NOT_OPEN.
        FUZZ_CHECK(VoskUsb_OpenDevice(moduleHandle) == USB_RESULT_SUCCESS);
        FUZZ_CHECK(VoskUsb_OpenDevice(acceptorHandle) == USB_RESULT_SUCCESS);
    }
    // The object is a function-local static, so this runs at process exit and is the only call to
    // VoskUsb_Remove.
    ~Devices() { VoskUsb_Remove(); }
};

// An output of exactly `size` bytes, filled with a pattern first.
Bytes Room(size_t size) { return Bytes(size, 0xCD); }

// The data a reply of the acceptor carried (after a Dru reply's echo when `dru`).
bool DataOf(const Bytes& reply, bool dru, std::span<const uint8_t>& data)
{
    // A reply carries data only between its four leading and its two trailing bytes. For example,
    // a 10-byte reply gives the 4 bytes at offsets 4 to 7, and a reply under 6 bytes has no data
    // and fails.
    if (reply.size() < 6)
        return false;
    data = std::span<const uint8_t>(reply).subspan(4, reply.size() - 6);
    // Dru replies also start their data with 3 echo bytes, which are skipped. A 10-byte Dru reply
    // therefore yields offsets 7 to 9, and one whose data is shorter than 3 bytes fails.
    if (dru) {
        if (data.size() < 3)
            return false;
        data = data.subspan(3);
    }
    return true;
}

// One entry of the call table. The harness picks the device from `module` and the selector's top
// bit. It then hands `run` the device's handle, the rest of the input, and a callback that returns
// the replies the scripted device served, read after the export has returned.
struct Call {
    bool module;  // a programming-module export (else the acceptor's)
    // The call with its arguments from the input; `served` gives the replies the device sent for it.
    std::function<UsbResult(UsbDevice, Input&, const std::function<std::vector<Bytes>()>& served)> run;
    bool anyDevice = false;  // takes either device
};

// A module export that only sends and reads the status byte.
Call StatusOnly(UsbResult (*export_)(UsbDevice, uint8_t*))
{
    // The status starts at 0xCD and is not checked; only the result reaches the harness's checks.
    return {true, [export_](UsbDevice d, Input&, const auto&) {
                uint8_t status = 0xCD;
                return export_(d, &status);
            }};
}

// An acceptor export whose only output is the status byte.
Call AcceptorStatus(UsbResult (*export_)(UsbDevice, uint8_t*))
{
    // The same as StatusOnly, except that `module` is false, so the entry targets the acceptor and
    // its top-bit case is sent to the module.
    return {false, [export_](UsbDevice d, Input&, const auto&) {
                uint8_t status = 0xCD;
                return export_(d, &status);
            }};
}

// An acceptor export that returns a reply's data into a buffer.
template <class... Rest>
Call AcceptorData(UsbResult (*export_)(UsbDevice, uint8_t*, uint16_t*, Rest...), size_t room, bool dru = false)
{
    // Rest only decides whether the export takes a trailing status pointer. When Rest is empty the
    // export is called with three arguments, otherwise &status is added as the fourth.
    return {false, [export_, room, dru](UsbDevice d, Input&, const auto& served) {
                Bytes buffer = Room(room);
                // Length starts at 0xCDCD, so a success that never set it would fail the length
                // check below unless the data happened to be that long.
                uint16_t length = 0xCDCD;
                uint8_t status = 0;
                UsbResult r;
                if constexpr (sizeof...(Rest) == 0)
                    r = export_(d, buffer.data(), &length);
                else
                    r = export_(d, buffer.data(), &length, &status);
                // Only the last reply served counts. If the last reply was 12 bytes, its data is 6
                // bytes, so length must be 6, must not exceed room, and the buffer's first 6 bytes
                // must equal that data.
                if (r == USB_RESULT_SUCCESS) {
                    const std::vector<Bytes> replies = served();
                    std::span<const uint8_t> data;
                    FUZZ_CHECK(!replies.empty() && DataOf(replies.back(), dru, data));
                    FUZZ_CHECK(length == data.size() && length <= room);
                    FUZZ_CHECK(std::equal(data.begin(), data.end(), buffer.begin()));
                }
                return r;
            }};
}

// Entries are picked by the selector's low 7 bits modulo the table's size. Inserting or reordering
// entries therefore changes which call an existing input reaches.
std::vector<Call> Calls()
{
    std::vector<Call> calls = {
        {true, [](UsbDevice d, Input&, const auto&) {
             uint8_t status, third;
             uint16_t first, second;
             return VoskUsb_PMGetStatus(d, &status, &first, &second, &third);
         }},
        {true, [](UsbDevice d, Input&, const auto&) {
             // The record is exactly 7 bytes, so a write past it lands outside the vector's
             // allocation.
             Bytes record = Room(7);
             return VoskUsb_PMGetFWRev(d, record.data());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             Bytes record = Room(16);
             // The integer argument is read from the input after the replies, at the point where
             // this call takes it.
             return VoskUsb_PMGetUnitData(d, &status, in.Long(), record.data());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const Bytes record = Room(16);
             // The record is input to the export and holds the 0xCD pattern.
             return VoskUsb_PMSetUnitData(d, &status, in.Long(), record.data());
         }},
        {true, [](UsbDevice d, Input&, const auto& served) {
             // A success must have been served exactly one reply, and the count returned must
             // equal that reply's first byte.
             uint8_t count = 0xCD;
             Bytes buffer = Room(127);
             const UsbResult r = VoskUsb_PMGetErrorLog(d, &count, buffer.data());
             if (r == USB_RESULT_SUCCESS) {
                 const std::vector<Bytes> replies = served();
                 FUZZ_CHECK(replies.size() == 1 && !replies[0].empty() && count == replies[0][0]);
                 // The count is read as signed, so only values 1 to 127 are compared, and 127 is
                 // also the buffer's room. For example, count 0x05 requires a reply of at least 6
                 // bytes with the buffer equal to its bytes 1 to 5, while count 0x85 gives n =
                 // -123 and no content check.
                 const int n = int8_t(count);
                 if (n > 0) {
                     FUZZ_CHECK(size_t(n) < replies[0].size());
                     FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + n, replies[0].begin() + 1));
                 }
             }
             return r;
         }},
        {true, [](UsbDevice d, Input&, const auto&) { return VoskUsb_PMClearErrorLog(d); }},
        {true, [](UsbDevice d, Input&, const auto&) { return VoskUsb_PMClearPowerCount(d); }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status, value;
             return VoskUsb_PMGetItem(d, &status, in.Long(), &value);
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             // The first argument is read into its own variable because the order in which
             // function arguments are evaluated is unspecified. This fixes which input bytes go to
             // which parameter; the same holds wherever a value is read before the call.
             const uint32_t item = in.Long();
             return VoskUsb_PMSetItem(d, &status, item, in.Long());
         }},
        StatusOnly(VoskUsb_PMCheckFilingSystem),
        StatusOnly(VoskUsb_PMFormatFilingSystem),
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMOpenFileForRead(d, &status, in.Long());
         }},
        {true, [](UsbDevice d, Input&, const auto& served) {
             uint8_t status = 0xCD;
             Bytes buffer = Room(255);
             uint16_t length = 0xCDCD;
             // On success, status must equal the single reply's first byte. The length must be at
             // most 255 and below the reply's size, and the buffer must equal the reply from byte
             // 1. For example, a 4-byte reply allows a length of at most 3.
             const UsbResult r = VoskUsb_PMReadFile(d, &status, buffer.data(), &length);
             if (r == USB_RESULT_SUCCESS) {
                 const std::vector<Bytes> replies = served();
                 FUZZ_CHECK(replies.size() == 1 && !replies[0].empty() && status == replies[0][0]);
                 FUZZ_CHECK(length <= 255 && length < replies[0].size());
                 FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + length, replies[0].begin() + 1));
             }
             return r;
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             KduFileInfo entry;
             // The whole entry's contents come from the input.
             in.Fill(entry);
             return VoskUsb_PMCreateFile(d, &status, &entry);
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const Bytes data = in.ShortRun();
             return VoskUsb_PMWriteFile(d, &status, data.data(), uint32_t(data.size()));
         }},
        StatusOnly(VoskUsb_PMCloseFile),
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMDeleteFile(d, &status, in.Long());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             // The record is heap-allocated at its exact size, so a write past its end is caught.
             // It is filled with 0x5A so that any byte the export touches can be seen.
             auto entry = std::make_unique<KduFileInfo>();
             std::memset(entry.get(), 0x5A, sizeof *entry);
             const KduFileInfo before = *entry;
             const UsbResult r = VoskUsb_PMEnumFile(d, in.Long(), &status, entry.get());
             // Only a whole entry changes the record; the bytes it does not carry never.
             if (r != USB_RESULT_SUCCESS)
                 FUZZ_CHECK(std::memcmp(entry.get(), &before, sizeof before) == 0);
             FUZZ_CHECK(entry->Reserved[0] == 0x5A && entry->Reserved[1] == 0x5A && entry->FileName[29] == 0x5A);
             return r;
         }},
        {true, [](UsbDevice d, Input&, const auto&) {
             uint8_t status;
             uint32_t capacity;
             return VoskUsb_PMGetCapacity(d, &status, &capacity);
         }},
        StatusOnly(VoskUsb_PMRunBootloader),
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMSelfTest(d, &status, in.Long());
         }},
        StatusOnly(VoskUsb_PMBLDeleteApp),
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMBLLoadApp(d, &status, in.Long());
         }},
        StatusOnly(VoskUsb_PMBLRunApp),
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const uint32_t first = in.Long();
             return VoskUsb_PMBLUpdateSecBL(d, &status, first, in.Long());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMBLDeleteUtility(d, &status, in.Long());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const uint32_t utility = in.Long();
             return VoskUsb_PMBLLoadUtility(d, &status, utility, in.Long());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_PMBLRunUtility(d, &status, in.Long());
         }},
        {true, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             // The address is read before the data run, which fixes their order in the input.
             const uint32_t address = in.Long();
             const Bytes data = in.ShortRun();
             return VoskUsb_PMBLDownload(d, &status, address, data.data(), uint32_t(data.size()));
         }},
        StatusOnly(VoskUsb_PMBLDownloadEnd),

        AcceptorData(VoskUsb_GSARequestManCode, VOSKUSB_REPLY_DATA_MAX),
        AcceptorData(VoskUsb_GSARequestSN, VOSKUSB_REPLY_DATA_MAX),
        AcceptorData(VoskUsb_GSABillTable, VOSKUSB_REPLY_DATA_MAX),
        AcceptorData(VoskUsb_GSAStackedBillInfo, VOSKUSB_REPLY_DATA_MAX),
        AcceptorData(VoskUsb_GSARequestStats, VOSKUSB_REPLY_DATA_MAX),
        AcceptorData(VoskUsb_GSARequestBarCode, VOSKUSB_REPLY_DATA_MAX),
        {false, [](UsbDevice d, Input&, const auto&) {
             // This record and those that follow are each sized to exactly what their export
             // documents.
             Bytes record = Room(6);
             uint16_t length;
             return VoskUsb_GSARequestProdDate(d, record.data(), &length);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             Bytes record = Room(5);
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestBillInhib(d, record.data(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             Bytes record = Room(6);
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestStatus(d, record.data(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             Bytes record = Room(9);
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestProgRev(d, record.data(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             Bytes record = Room(6);
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestLastFive(d, record.data(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             // The value is heap-allocated on its own, so writing more than one uint16_t overflows
             // the allocation.
             auto value = std::make_unique<uint16_t>();
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestSWCRC(d, value.get(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             auto value = std::make_unique<uint16_t>();
             uint16_t length;
             uint8_t status;
             return VoskUsb_GSARequestOrientation(d, value.get(), &length, &status);
         }},
        {false, [](UsbDevice d, Input&, const auto&) {
             auto info = std::make_unique<VoskUsbBLinkInfo>();
             uint16_t length;
             // The fourth argument must be left untouched by this export, which the check right
             // after the call enforces.
             uint8_t unused = 0x5A;
             const UsbResult r = VoskUsb_GSABLinkSupported(d, info.get(), &length, &unused);
             FUZZ_CHECK(unused == 0x5A);
             return r;
         }},
        AcceptorStatus(VoskUsb_GSAResetStats),
        AcceptorStatus(VoskUsb_GSAResetBillCounter),
        AcceptorStatus(VoskUsb_GSAResetBA),
        AcceptorStatus(VoskUsb_GSAEndDownload),
        AcceptorStatus(VoskUsb_GSAFinishDownload),
        AcceptorStatus(VoskUsb_GSAStartDownload),
        AcceptorStatus(VoskUsb_GSACancelDownload),
        AcceptorStatus(VoskUsb_GSAAcceptBill),
        AcceptorStatus(VoskUsb_GSAReturnBill),
        AcceptorStatus(VoskUsb_GSAClearEventFlags),
        {false, [](UsbDevice d, Input& in, const auto& served) {
             uint16_t length = 0xCDCD;
             uint8_t status;
             const uint32_t first = in.Long();
             // On success, length must match the data of the last reply, taken without skipping
             // any echo bytes. The buffer's content is not compared here.
             const UsbResult r = VoskUsb_GSASendCRCparam(d, first, in.Long(), &length, &status);
             const std::vector<Bytes> replies = served();
             std::span<const uint8_t> data;
             if (r == USB_RESULT_SUCCESS)
                 FUZZ_CHECK(!replies.empty() && DataOf(replies.back(), false, data) && length == data.size());
             return r;
         }},
        {false, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const uint32_t first = in.Long();
             return VoskUsb_GSADLDimensions(d, &status, first, in.Long());
         }},
        {false, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             const uint32_t first = in.Long();
             const Bytes data = in.Run(2100);
             return VoskUsb_GSADLPacket(d, &status, first, uint32_t(data.size()), data.data());
         }},
        {false, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             // The second argument is always 0, and only the first comes from the input; the same
             // holds for SetOrientation.
             return VoskUsb_GSASetInhibits(d, in.Long(), 0, &status);
         }},
        {false, [](UsbDevice d, Input& in, const auto&) {
             uint8_t status;
             return VoskUsb_GSASetOrientation(d, in.Long(), 0, &status);
         }},

        AcceptorStatus(VoskUsb_DruClearStdPerformanceData),
        AcceptorStatus(VoskUsb_DruClearExdPerformanceData),
        AcceptorStatus(VoskUsb_DruClear50Exceptions),
        AcceptorStatus(VoskUsb_DruClearBillsBtwJams),
        AcceptorStatus(VoskUsb_DruClearLifeTotals),
        AcceptorStatus(VoskUsb_DruCalibrateMode),
        AcceptorStatus(VoskUsb_DruStartSMtrFoward),
        AcceptorStatus(VoskUsb_DruStartSMtrReverse),
        AcceptorStatus(VoskUsb_DruStopSMtr),
    };
    // The three Dru writes share one signature, so each gets an identical entry that captures its
    // function pointer.
    for (auto write : {VoskUsb_DruWriteConfig, VoskUsb_DruWriteInhibits, VoskUsb_DruWriteSecurity})
        calls.push_back({false, [write](UsbDevice d, Input& in, const auto&) {
                             uint8_t status;
                             const Bytes data = in.ShortRun();
                             return write(d, &status, data.data(), uint32_t(data.size()));
                         }});
    for (auto read : {VoskUsb_DruStdAudit, VoskUsb_DruExtAudit, VoskUsb_DruReadBillTable, VoskUsb_DruReadConfig,
                      VoskUsb_DruReadInhibits, VoskUsb_DruReadSecurity})
        calls.push_back({false, [read](UsbDevice d, Input&, const auto& served) {
                             uint8_t status;
                             // The buffer is exactly VOSKUSB_DRU_DATA_MAX bytes. A length beyond
                             // that is caught as an overflowing write rather than by an explicit
                             // bound check.
                             Bytes buffer = Room(VOSKUSB_DRU_DATA_MAX);
                             uint16_t length = 0xCDCD;
                             const UsbResult r = read(d, &status, buffer.data(), &length);
                             if (r == USB_RESULT_SUCCESS) {
                                 const std::vector<Bytes> replies = served();
                                 std::span<const uint8_t> data;
                                 // On success, the data after the last reply's 3 echo bytes must
                                 // equal the buffer's start, and length must equal that data's
                                 // size.
                                 FUZZ_CHECK(!replies.empty() && DataOf(replies.back(), true, data));
                                 FUZZ_CHECK(length == data.size());
                                 FUZZ_CHECK(std::equal(data.begin(), data.end(), buffer.begin()));
                             }
                             return r;
                         }});
    calls.push_back({false, [](UsbDevice d, Input& in, const auto&) {
                         const uint32_t cls = in.Long();
                         return VoskUsb_DruSendCommand(d, cls, in.Long());
                     }});
    calls.push_back({false, [](UsbDevice d, Input& in, const auto& served) {
                         const uint32_t cls = in.Long();
                         const uint32_t sub = in.Long();
                         // The capacity comes from the input, in the range 0 to 4999, and length
                         // carries it into the call as the room the buffer has.
                         const uint16_t capacity = in.Word() % 5000;
                         Bytes buffer = Room(capacity);
                         uint16_t length = capacity;
                         const UsbResult r = VoskUsb_DruReadCommand(d, cls, sub, buffer.data(), &length);
                         const std::vector<Bytes> replies = served();
                         std::span<const uint8_t> data;
                         // Success means the data fitted: length equals the data's size and is at
                         // most the capacity.
                         if (r == USB_RESULT_SUCCESS) {
                             FUZZ_CHECK(!replies.empty() && DataOf(replies.back(), true, data));
                             FUZZ_CHECK(length == data.size() && length <= capacity);
                             FUZZ_CHECK(std::equal(data.begin(), data.end(), buffer.begin()));
                         }
                         // Overload means the data did not fit. Length stays at the capacity, and
                         // the buffer holds the first capacity bytes of the data. For example,
                         // with capacity 10 and 14 bytes of data, the buffer equals data[0..9].
                         if (r == USB_RESULT_DATA_OVERLOAD) {
                             FUZZ_CHECK(length == capacity);
                             FUZZ_CHECK(!replies.empty() && DataOf(replies.back(), true, data));
                             FUZZ_CHECK(data.size() > capacity);
                             FUZZ_CHECK(std::equal(buffer.begin(), buffer.end(), data.begin()));
                         }
                         return r;
                     }});
    calls.push_back({false, [](UsbDevice d, Input& in, const auto&) {
                         const uint32_t cls = in.Long();
                         const uint32_t sub = in.Long();
                         const Bytes data = in.ShortRun();
                         return VoskUsb_DruWriteCommand(d, cls, sub, data.data(), uint32_t(data.size()));
                     }});
    // The raw exchange, with either device.
    for (bool module : {true, false})
        calls.push_back({module, [module](UsbDevice d, Input& in, const auto& served) {
                             const Bytes request = in.Run(5000);
                             const size_t room = module ? VOSKUSB_GENERIC_MODULE_REPLY_MAX : VOSKUSB_REPLY_DATA_MAX;
                             Bytes buffer = Room(room);
                             uint16_t length = 0xCDCD;
                             const UsbResult r =
                                 VoskUsb_Generic(d, request.data(), uint32_t(request.size()), buffer.data(), &length);
                             // This bound on length holds whatever the result is.
                             FUZZ_CHECK(length <= room);
                             if (r == USB_RESULT_SUCCESS && module) {
                                 const std::vector<Bytes> replies = served();
                                 // A module success reads one reply and truncates it to the room.
                                 // The length equals the smaller of the reply's size and the room,
                                 // and the buffer holds the reply's bytes from its start, with no
                                 // bytes skipped. No content check is made for the acceptor.
                                 FUZZ_CHECK(replies.size() == 1 && length == std::min(replies[0].size(), room));
                                 FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + length, replies[0].begin()));
                             }
                             return r;
                         },
                         true});
    return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The devices and the call table are built on the first input and then shared by all later
    // ones. Each device's script is replaced per call, which also clears its record of served
    // replies.
    static const Devices devices;
    static const std::vector<Call> calls = Calls();
    Input in(data, size);
    while (!in.Empty()) {
        const uint8_t selector = in.Byte();
        // Only the low 7 bits choose the call, so at most 128 table entries are reachable.
        const Call& call = calls[(selector & 0x7F) % calls.size()];
        // The top bit asks for the device the call was not written for, except for entries that
        // take either device.
        const bool other = (selector & 0x80) && !call.anyDevice;
        // For example, selector 0x81 picks entry 1, a module call. Since `other` is true, `module`
        // becomes false, so the call goes to the acceptor's handle and must come back
        // WRONG_DEVICE_TYPE.
        const bool module = call.module != other;
        ScriptedDevice& device = module ? *devices.module : *devices.acceptor;
        std::deque<Bytes> replies;
        // The byte modulo 3, plus 1, gives 1 to 3 replies. Once these run out, the device answers
        // with empty replies, so an exchange ends quickly instead of waiting out its time limit.
        for (int n = in.Byte() % 3 + 1; n > 0; --n)
            replies.push_back(in.Run(4200));
        device.Script(replies);
        const UsbResult result =
            call.run(module ? moduleHandle : acceptorHandle, in, [&device] { return device.Served(); });
        // Every result must lie within the library's range of result codes, from SUCCESS to
        // ACCEPTOR_ERROR_E4.
        FUZZ_CHECK(result >= USB_RESULT_SUCCESS && result <= USB_RESULT_ACCEPTOR_ERROR_E4);
        FUZZ_CHECK(result != USB_RESULT_NOT_INITIALISED && result != USB_RESULT_BAD_HANDLE &&
                   result != USB_RESULT_NOT_OPEN);
        // The wrong-type result must appear exactly when the device was switched, and never
        // otherwise.
        FUZZ_CHECK((result == USB_RESULT_WRONG_DEVICE_TYPE) == other);
        if (other)
            FUZZ_CHECK(device.Served().empty());  // refused before anything was sent
    }
    return 0;
}
