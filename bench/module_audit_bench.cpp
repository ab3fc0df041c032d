// Module audit files of 1 MiB and 4 MiB of each kind: the program's read from
// an emulated module through the library with the bus's frame clock on
// (against the least time its frames allow), decoding them into the audit
// list, and the export of the list to a text file. The read is measured on
// both kinds of module: one that sends nothing after a reply that fills the
// host's read, as a module does, and one that ends it with a zero-length
// packet, each against its own least time.

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/module/audit_export.h"
#include "app/module/audit_records.h"
#include "app/module/module_transfers.h"
#include "app/module/screen/kdu_audit_frame.h"
#include "bench/frame_clock.h"
#include "emulators/usb/bus/emulated_machine.h"
#include "emulators/usb/module_emulator.h"
#include "platform/host.h"
#include "usblib/device_manager.h"
#include "usblib/qel_usb.h"

namespace {

using namespace kovrin;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t MiB = 1024 * 1024;
// Each read request asks for at most this many bytes. Its reply carries one status byte before
// them, so a full piece is 256 bytes and fills the library's read exactly: four 64-byte packets.
constexpr uint32_t ReadPiece = 255;
constexpr uint32_t ReplyCapacity = 256;  // the library's read of a module reply
// Sizes in bytes of the open request, of every other request and of a reply carrying only status,
// as LeastReadFrames counts them.
constexpr uint32_t OpenRequest = 3, PlainRequest = 1, StatusReply = 1;

// One audit file to read; Number is filled in when an emulated module adds the file.
struct Case {
    AuditFileKind Kind;
    uint32_t Size;
    uint16_t Number = 0;
    Bytes Contents;
};

// Records of both layouts of the kind, counters from a simple generator.
Bytes AuditFile(AuditFileKind kind, uint32_t size)
{
    const size_t length = AuditRecordLength(kind);
    // The file is one 0x00 byte, then as many whole records as fit after AuditLeadingBytes. Any
    // remainder of `size` is left out, so the file is a little under its nominal size.
    const size_t records = (size - AuditLeadingBytes) / length;
    Bytes file{0x00};
    file.reserve(1 + records * length);
    uint32_t seed = 12345;
    for (size_t r = 0; r < records; ++r) {
        Bytes record(length);
        for (uint8_t& b : record) {
            // A linear congruential step from a fixed seed, so every run produces the same bytes.
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 16);
        }
        // Each record's first 20 bytes are overwritten with a head holding a running serial
        // number. For example, record 3 of a Sarnel file starts "TS510000003TYX-5-100".
        const std::string head = (kind == AuditFileKind::Sarnel ? "TS5" : "TT7") + std::to_string(10000000 + r) +
                                 (kind == AuditFileKind::Sarnel ? "TYX-5-100" : "TYX-7-200");
        std::copy(head.begin(), head.end(), record.begin());
        record[21] = 0x00;
        // Byte 22 switches between the kind's two layout codes, one for even records and the other
        // for odd ones, so decoding meets both layouts.
        const bool packed = r % 2 == 1;
        record[22] = kind == AuditFileKind::Sarnel ? (packed ? 0x43 : 0x42) : (packed ? 0x18 : 0x17);
        file.insert(file.end(), record.begin(), record.end());
    }
    return file;
}

// Open, reads of 255 bytes until one of none, close: the frames they need at the least.
uint32_t LeastReadFrames(uint32_t size, bool zeroLengthPacketAfterFull)
{
    auto least = [&](uint32_t request, uint32_t reply) {
        return bench::LeastFramesPerExchange(request, reply, ReplyCapacity, zeroLengthPacketAfterFull);
    };
    uint32_t frames = least(OpenRequest, StatusReply);
    // One exchange for each 255-byte piece; the last piece may be short. A 600-byte file gives
    // pieces of 255, 255 and 90 bytes, with replies of 256, 256 and 91 bytes. Only the full
    // replies can gain a zero-length packet, and only on a module that sends one.
    for (uint32_t at = 0; at < size; at += ReadPiece)
        frames += least(PlainRequest, 1 + std::min(ReadPiece, size - at));
    frames += least(PlainRequest, StatusReply);  // the empty piece
    frames += least(PlainRequest, StatusReply);  // close
    return frames;
}

// The program's whole-file read over the library linked in here.
KduFileRead ReadWholeFile(UsbDevice kdu, uint16_t number, size_t size)
{
    ModuleExports exports;
    exports.PMOpenFileForRead = ::VoskUsb_PMOpenFileForRead;
    exports.PMReadFile = ::VoskUsb_PMReadFile;
    exports.PMCloseFile = ::VoskUsb_PMCloseFile;
    // The progress callback does nothing, so no reporting work enters the measured time.
    return ReadKduFile(exports, kdu, number, size + 2 * ReadPiece, [](size_t) {});
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Filled during VoskUsb_Initialise with each device reported as arrived; main expects exactly one
// for each module kind.
std::vector<UsbDevice> modules;
void Arrived(UsbDevice device, int32_t event, DeviceType)
{
    if (event == USB_DEVICE_ARRIVED)
        modules.push_back(device);
}

// The module a handle stands for: the one whose revision reply has `marker` in its last byte.
UsbDevice HandleOf(uint8_t marker)
{
    // Asks each found module for its revision and returns the first whose reply carries the
    // marker.
    for (UsbDevice handle : modules) {
        uint8_t revision[7] = {};
        if (::VoskUsb_PMGetFWRev(handle, revision) == USB_RESULT_SUCCESS && revision[6] == marker)
            return handle;
    }
    // No module answered with the marker; main treats 0 as a failure.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs offscreen unless a platform is already chosen, so the bench needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setenv("QELUSB_BUS", "emulated", 1);
    unsetenv("QELUSB_EMULATED");
    if (!usblib::StartHost() || !emulator::usb::HostEmulatedBus()) {
        std::fprintf(stderr, "module-audit-bench: no emulated bus\n");
        return 1;
    }

    std::vector<Case> cases;
    // Four cases, each size with each kind. Each file is generated once, and both modules are
    // given the same contents.
    for (uint32_t size : {1 * MiB, 4 * MiB})
        for (AuditFileKind kind : {AuditFileKind::Sarnel, AuditFileKind::Tekra})
            cases.push_back(Case{kind, size, 0, AuditFile(kind, size)});
    // One module of each kind, each holding every file.
    struct Module {
        const char* Name;
        bool ZeroLengthPacketAfterFull;
        std::shared_ptr<emulator::usb::ModuleEmulator> Emulator;
        UsbDevice Handle = 0;
    };
    constexpr size_t kKinds = 2;
    Module kinds[kKinds] = {{"nothing after a full reply", false, nullptr},
                      {"a zero-length packet after a full reply", true, nullptr}};
    emulator::usb::EmulatedBus& bus = *emulator::usb::HostEmulatedBus();
    for (uint8_t k = 0; k < kKinds; ++k) {
        emulator::usb::ModuleOptions options;
        // Room for all four files: 1 + 1 + 4 + 4 MiB, each a little under its size.
        options.Capacity = 11 * MiB;
        options.ZeroLengthPacketAfterFullReply = kinds[k].ZeroLengthPacketAfterFull;
        // The marker that HandleOf later looks for in the revision reply, so the handles can be
        // matched to the kinds.
        options.Revision[5] = k;
        kinds[k].Emulator = std::make_shared<emulator::usb::ModuleEmulator>(options);
        for (Case& c : cases) {
            emulator::usb::ModuleFile file;
            file.VariantId = c.Kind == AuditFileKind::Sarnel ? 0x04000000 : 0x08000000;
            file.DataFileKind = c.Kind == AuditFileKind::Sarnel ? 1 : 4;
            file.SetName(c.Kind == AuditFileKind::Sarnel ? "TyxAuditData.bin" : "TyxTekraAuditData.bin");
            file.Contents = c.Contents;
            const bool added = kinds[k].Emulator->WithFiles([&](emulator::usb::ModuleFiles& files) {
                if (!files.Add(file))
                    return false;
                // c.Number keeps the number the last module gave the file, and the reads use it
                // for both modules.
                c.Number = files.Files().back().Number;
                return true;
            });
            if (!added) {
                std::fprintf(stderr, "module-audit-bench: the module has no room for the files\n");
                return 1;
            }
        }
        // Plugged in only once all its files are in place.
        bus.Plug(kinds[k].Emulator);
    }
    // Lets the plugging settle before the library starts and its arrivals are counted.
    platform::host::WaitIdle();
    // Arrived runs during Initialise for each module already on the bus, and exactly two must be
    // reported.
    if (::VoskUsb_Initialise(&Arrived) != 1 || modules.size() != kKinds) {
        std::fprintf(stderr, "module-audit-bench: the modules were not found\n");
        return 1;
    }
    for (UsbDevice handle : modules)
        if (::VoskUsb_OpenDevice(handle) != USB_RESULT_SUCCESS) {
            std::fprintf(stderr, "module-audit-bench: a module did not open\n");
            return 1;
        }
    for (uint8_t k = 0; k < kKinds; ++k)
        if (!(kinds[k].Handle = HandleOf(k))) {
            std::fprintf(stderr, "module-audit-bench: the modules could not be told apart\n");
            return 1;
        }
    // The frame clock goes on only after discovery and opening, so only the measured reads are
    // paced by 1 ms frames.
    bus.SetFrameClock(true);
    QTemporaryDir folder;

#ifdef NDEBUG
    const char* build = "an optimised build";
#else
    const char* build = "a debug build: decoding and export take several times longer than optimised";
#endif
    std::printf("%s\n", build);
    std::printf("frames of 1 ms, at most %d packets of %u bytes; module reads of %u bytes a piece\n",
                emulator::usb::EmulatedBus::kPacketsPerFrame, bench::kPacketSize, ReadPiece);
    std::printf("read A: from a module that sends %s; read B: %s\n", kinds[0].Name, kinds[1].Name);
    std::printf("%-7s %5s %8s %10s %10s %6s %10s %10s %6s %12s %10s\n", "file", "MiB", "records", "A least", "measured",
                "ratio", "B least", "measured", "ratio", "decode+list", "export");
    std::printf("%-7s %5s %8s %10s %10s %6s %10s %10s %6s %12s %10s\n", "", "", "", "(ms)", "(ms)", "", "(ms)", "(ms)",
                "", "(ms)", "(ms)");
    bool readGoal = true, listGoal = true, exportGoal = true;
    for (const Case& c : cases) {
        double least[kKinds] = {}, read[kKinds] = {};
        Bytes data;
        // Each module reads the whole file. A failed read, or data that differs from the contents,
        // ends the bench with status 1.
        for (size_t k = 0; k < kKinds; ++k) {
            Clock::time_point start = Clock::now();
            const KduFileRead whole = ReadWholeFile(kinds[k].Handle, c.Number, c.Contents.size());
            read[k] = Seconds(start);
            if (whole.Status != 0 || whole.Data != c.Contents) {
                std::fprintf(stderr, "module-audit-bench: the file did not come back whole\n");
                return 1;
            }
            // The least time in seconds is one millisecond per frame, counted with the module's
            // own rule for zero-length packets.
            least[k] = LeastReadFrames(uint32_t(whole.Data.size()), kinds[k].ZeroLengthPacketAfterFull) * 1e-3;
            // Met only if the least time is at least 85% of the measured time: a 100 ms least time
            // allows up to about 117.6 ms measured.
            readGoal = readGoal && least[k] / read[k] >= 0.85;
            // The last read's data is kept for decoding; both reads matched the contents.
            data = whole.Data;
        }

        KduAuditFrame frame;
        frame.resize(1400, 600);
        Clock::time_point start = Clock::now();
        frame.ShowAuditFile(data, c.Kind);
        // The list's time therefore includes the view laying out and painting, not only the
        // decoding.
        QApplication::processEvents();  // the view lays out and paints
        const double list = Seconds(start);
        const int rows = frame.ListViewAudit->model()->rowCount();

        start = Clock::now();
        const QString error =
            SaveAuditText(folder.filePath("audit.txt"), AuditExportText(*frame.ListViewAudit->model()));
        const double exported = Seconds(start);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "module-audit-bench: %s\n", qPrintable(error));
            return 1;
        }

        // The list and export goals are judged on the 1 MiB files only; the 4 MiB rows are printed
        // for scale.
        if (c.Size == 1 * MiB) {
            listGoal = listGoal && list < 0.2;
            exportGoal = exportGoal && exported < 0.3;
        }
        std::printf("%-7s %5u %8d %10.0f %10.0f %6.3f %10.0f %10.0f %6.3f %12.1f %10.1f\n",
                    c.Kind == AuditFileKind::Sarnel ? "Sarnel" : "Tekra", c.Size / MiB, rows, least[0] * 1e3,
                    read[0] * 1e3, least[0] / read[0], least[1] * 1e3, read[1] * 1e3, least[1] / read[1], list * 1e3,
                    exported * 1e3);
    }
    std::printf("ratio = least time / measured time; goal 0.85 or more for every read of both kinds: %s\n",
                readGoal ? "met" : "NOT met");
    std::printf("decode and fill the list of a 1 MiB file, goal under 200 ms: %s\n", listGoal ? "met" : "NOT met");
    std::printf("export a 1 MiB file's list, goal under 300 ms: %s\n", exportGoal ? "met" : "NOT met");
    std::printf("each figure of a 4 MiB file should be about four times that of a 1 MiB file\n");
    ::VoskUsb_Remove();
    return 0;
}
