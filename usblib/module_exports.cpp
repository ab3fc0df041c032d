// The programming module's exports: each is a row of the command table
// with the caller's arguments and outputs.

#include <array>

#include "usblib/boundary.h"
#include "usblib/command_runner.h"
#include "usblib/commands/kdu_file_info.h"
#include "usblib/qel_usb.h"

using kovrin::usblib::Buffer;
using kovrin::usblib::Guarded;
using kovrin::usblib::In;
using kovrin::usblib::ModuleCall;
using kovrin::usblib::Out;
using kovrin::usblib::RunModuleCall;
using kovrin::usblib::SixteenBitData;
using C = kovrin::usblib::commands::ModuleCommand;
namespace layout = kovrin::usblib::commands::kdu_file_info;

namespace {

// Byte sizes of the caller's fixed outputs as the header gives them: the revision record, one unit
// record, the error log buffer and a file piece buffer.
constexpr size_t kRevisionRecord = 7;
constexpr size_t kUnitRecord = 16;
constexpr size_t kErrorLogBuffer = 127;
constexpr size_t kReadBuffer = 255;

// The common shape: a command whose only output is the status byte.
UsbResult StatusOnly(UsbDevice device, C command, uint8_t* status, std::vector<uint32_t> parameters = {})
{
    // The fields not named keep ModuleCall's defaults, so no data, block, values or entry are
    // given; parameters default to none.
    return RunModuleCall(device, {.Command = command, .Parameters = std::move(parameters), .Status = status});
}

}  // namespace

extern "C" {

UsbResult VoskUsb_PMGetStatus(UsbDevice device, uint8_t* status, uint16_t* first, uint16_t* second, uint8_t* third)
{
    return Guarded([&] {
        // The three outputs are listed in the order the header places them in the reply: bytes
        // 1-2, bytes 3-4, then byte 5.
        return RunModuleCall(device, {.Command = C::GetStatus, .Status = status, .Values = {first, second, third}});
    });
}

UsbResult VoskUsb_PMGetFWRev(UsbDevice device, uint8_t* record)
{
    // No Status pointer: the status is the first of the record's 7 bytes, so the record receives
    // the reply whole.
    return Guarded(
        [&] { return RunModuleCall(device, {.Command = C::GetFWRev, .Block = Out(record, kRevisionRecord)}); });
}

UsbResult VoskUsb_PMGetUnitData(UsbDevice device, uint8_t* status, uint32_t index, uint8_t* record)
{
    return Guarded([&] {
        // The index goes as the one parameter; Out gives the 16-byte record, which the header says
        // reads as zeros when the module sends none.
        return RunModuleCall(
            device,
            {.Command = C::GetUnitData, .Parameters = {index}, .Status = status, .Block = Out(record, kUnitRecord)});
    });
}

UsbResult VoskUsb_PMSetUnitData(UsbDevice device, uint8_t* status, uint32_t index, const uint8_t* record)
{
    return Guarded([&] {
        // In wraps the caller's 16 bytes as the request's data, next to the index parameter.
        return RunModuleCall(
            device,
            {.Command = C::SetUnitData, .Parameters = {index}, .Data = In(record, kUnitRecord), .Status = status});
    });
}

UsbResult VoskUsb_PMGetErrorLog(UsbDevice device, uint8_t* count, uint8_t* buffer)
{
    return Guarded([&] {
        // The count comes back through Values rather than Status, since the header makes it reply
        // byte 0; Buffer, not Out, carries the 127-byte log.
        return RunModuleCall(device,
                             {.Command = C::GetErrorLog, .Values = {count}, .Block = Buffer(buffer, kErrorLogBuffer)});
    });
}

UsbResult VoskUsb_PMClearErrorLog(UsbDevice device)
{
    // No status pointer: the module's status shows only in the result, which the header gives as 9
    // for any reply but the single byte 0; ClearPowerCount has the same shape.
    return Guarded([&] { return RunModuleCall(device, {.Command = C::ClearErrorLog}); });
}

UsbResult VoskUsb_PMClearPowerCount(UsbDevice device)
{
    return Guarded([&] { return RunModuleCall(device, {.Command = C::ClearPowerCount}); });
}

UsbResult VoskUsb_PMGetItem(UsbDevice device, uint8_t* status, uint32_t item, uint8_t* value)
{
    return Guarded([&] {
        // The value output is one byte, while SetItem below sends its value as a full 32-bit
        // parameter.
        return RunModuleCall(device,
                             {.Command = C::GetItem, .Parameters = {item}, .Status = status, .Values = {value}});
    });
}

UsbResult VoskUsb_PMSetItem(UsbDevice device, uint8_t* status, uint32_t item, uint32_t value)
{
    // Item then value, in that order, as the two parameters.
    return Guarded([&] { return StatusOnly(device, C::SetItem, status, {item, value}); });
}

UsbResult VoskUsb_PMCheckFilingSystem(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::CheckFilingSystem, status); });
}

UsbResult VoskUsb_PMFormatFilingSystem(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::FormatFilingSystem, status); });
}

UsbResult VoskUsb_PMOpenFileForRead(UsbDevice device, uint8_t* status, uint32_t number)
{
    // The file number goes whole; the header uses only its low 16 bits.
    return Guarded([&] { return StatusOnly(device, C::OpenFileForRead, status, {number}); });
}

UsbResult VoskUsb_PMReadFile(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] {
        // BlockLength receives how many of up to 255 bytes were written; the header gives 0 at the
        // end of the file.
        return RunModuleCall(
            device,
            {.Command = C::ReadFile, .Status = status, .Block = Buffer(buffer, kReadBuffer), .BlockLength = length});
    });
}

UsbResult VoskUsb_PMCreateFile(UsbDevice device, uint8_t* status, const KduFileInfo* entry)
{
    return Guarded([&] {
        std::array<uint8_t, layout::kCreateLength> bytes{};
        // The struct is read as its raw bytes in host order and converted into the request's
        // create-entry layout.
        if (entry)
            bytes = kovrin::usblib::commands::CreateEntryFromFileInfo(
                std::span<const uint8_t, layout::kSize>(reinterpret_cast<const uint8_t*>(entry), layout::kSize));
        // A null entry passes a null data pointer with the full length, so it meets the header's
        // null-pointer rule (10, nothing sent) instead of sending zeros.
        return RunModuleCall(
            device,
            {.Command = C::CreateFile, .Data = In(entry ? bytes.data() : nullptr, bytes.size()), .Status = status});
    });
}

UsbResult VoskUsb_PMWriteFile(UsbDevice device, uint8_t* status, const uint8_t* data, uint32_t length)
{
    return Guarded([&] {
        // The 32-bit length is handed on unnarrowed; this file makes no range check of its own.
        return RunModuleCall(device, {.Command = C::WriteFile, .Data = SixteenBitData(data, length), .Status = status});
    });
}

UsbResult VoskUsb_PMCloseFile(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::CloseFile, status); });
}

UsbResult VoskUsb_PMDeleteFile(UsbDevice device, uint8_t* status, uint32_t number)
{
    return Guarded([&] { return StatusOnly(device, C::DeleteFile, status, {number}); });
}

UsbResult VoskUsb_PMEnumFile(UsbDevice device, uint32_t index, uint8_t* status, KduFileInfo* entry)
{
    return Guarded([&] {
        // The only export here that sets HasEntry; the header leaves entry as it was on a
        // status-only reply.
        return RunModuleCall(
            device,
            {.Command = C::EnumFile, .Parameters = {index}, .Status = status, .Entry = entry, .HasEntry = true});
    });
}

UsbResult VoskUsb_PMGetCapacity(UsbDevice device, uint8_t* status, uint32_t* capacity)
{
    return Guarded(
        [&] { return RunModuleCall(device, {.Command = C::GetCapacity, .Status = status, .Values = {capacity}}); });
}

UsbResult VoskUsb_PMRunBootloader(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::RunBootloader, status); });
}

UsbResult VoskUsb_PMSelfTest(UsbDevice device, uint8_t* status, uint32_t test)
{
    return Guarded([&] { return StatusOnly(device, C::SelfTest, status, {test}); });
}

UsbResult VoskUsb_PMBLDeleteApp(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::BLDeleteApp, status); });
}

UsbResult VoskUsb_PMBLLoadApp(UsbDevice device, uint8_t* status, uint32_t address)
{
    // The address is passed whole; no masking to the header's low 24 bits is done in this file.
    return Guarded([&] { return StatusOnly(device, C::BLLoadApp, status, {address}); });
}

UsbResult VoskUsb_PMBLRunApp(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::BLRunApp, status); });
}

UsbResult VoskUsb_PMBLUpdateSecBL(UsbDevice device, uint8_t* status, uint32_t first, uint32_t second)
{
    return Guarded([&] { return StatusOnly(device, C::BLUpdateSecBL, status, {first, second}); });
}

UsbResult VoskUsb_PMBLDeleteUtility(UsbDevice device, uint8_t* status, uint32_t utility)
{
    // The utility number goes unmasked; the header reads only its low 16 bits.
    return Guarded([&] { return StatusOnly(device, C::BLDeleteUtility, status, {utility}); });
}

UsbResult VoskUsb_PMBLLoadUtility(UsbDevice device, uint8_t* status, uint32_t utility, uint32_t value)
{
    return Guarded([&] { return StatusOnly(device, C::BLLoadUtility, status, {utility, value}); });
}

UsbResult VoskUsb_PMBLRunUtility(UsbDevice device, uint8_t* status, uint32_t utility)
{
    return Guarded([&] { return StatusOnly(device, C::BLRunUtility, status, {utility}); });
}

UsbResult VoskUsb_PMBLDownload(UsbDevice device, uint8_t* status, uint32_t address, const uint8_t* data,
                               uint32_t length)
{
    return Guarded([&] {
        // Same data path as WriteFile, with the load address as the one parameter; the header
        // allows 0 to 128 bytes here, where WriteFile needs at least 1.
        return RunModuleCall(device, {.Command = C::BLDownload,
                                      .Parameters = {address},
                                      .Data = SixteenBitData(data, length),
                                      .Status = status});
    });
}

UsbResult VoskUsb_PMBLDownloadEnd(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return StatusOnly(device, C::BLDownloadEnd, status); });
}

}  // extern "C"
