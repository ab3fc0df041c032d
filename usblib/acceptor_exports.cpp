// The USB acceptor's exports (GSA and Dru command sets) and the raw
// VoskUsb_Generic: each is a row of the command tables with the caller's
// arguments and outputs.

#include "usblib/boundary.h"
#include "usblib/command_runner.h"
#include "usblib/qel_usb.h"

namespace {

using kovrin::usblib::AcceptorCall;
using kovrin::usblib::Buffer;
using kovrin::usblib::Guarded;
using kovrin::usblib::In;
using kovrin::usblib::Out;
using kovrin::usblib::SixteenBitData;
using H = kovrin::usblib::commands::ReplyHandling;

// Keeps the low 16 bits of a packet count for the command's parameter; for example, a count of
// 0x12345 becomes the parameter 0x2345, while the data still carries the full count.
constexpr uint32_t kLengthMask = 0xFFFF;

// Every export ends here, so the behaviour of each command comes from the row and fields of the
// AcceptorCall it builds.
UsbResult Run(UsbDevice device, const AcceptorCall& call) { return kovrin::usblib::RunAcceptorCall(device, call); }

// Takes the call by value and returns the changed copy, so the helpers can be chained.
AcceptorCall WithStatus(AcceptorCall call, uint8_t* status)
{
    call.Status = Out(status);
    return call;
}

AcceptorCall GsaWithStatus(uint8_t command, uint8_t* status)
{
    return WithStatus(kovrin::usblib::Gsa(command), status);
}

// Parameters is a vector of 32-bit words, which is why the exports with two parameters pass two
// values.
AcceptorCall GsaWith(uint8_t command, uint8_t* status, std::vector<uint32_t> parameters)
{
    AcceptorCall call = GsaWithStatus(command, status);
    call.Parameters = std::move(parameters);
    return call;
}

// The reply goes into the caller's buffer, which is limited to VOSKUSB_REPLY_DATA_MAX, and its
// length goes into *length. There is no status output unless WithStatus adds one.
AcceptorCall DataCall(uint8_t command, uint8_t* buffer, uint16_t* length)
{
    AcceptorCall call = kovrin::usblib::Gsa(command);
    call.Buffer = Buffer(buffer, VOSKUSB_REPLY_DATA_MAX);
    call.Length = Out(length);
    return call;
}

// A reply of the row's exact length into a record of that many bytes.
AcceptorCall ExactCall(uint8_t command, uint8_t* record, uint16_t* length)
{
    // The record size is taken from the command's table row, so the caller's record must hold as
    // many bytes as that row's Exact says.
    AcceptorCall call = kovrin::usblib::Gsa(command);
    call.Exact.Record = Out(record, kovrin::usblib::commands::GsaRow(command).Exact);
    call.Length = Out(length);
    return call;
}

AcceptorCall ValueCall(uint8_t command, uint16_t* value, uint16_t* length)
{
    AcceptorCall call = kovrin::usblib::Gsa(command);
    // Out gets the caller's 16-bit value with no explicit size, unlike the record in ExactCall.
    call.Exact.Record = Out(value);
    call.Length = Out(length);
    return call;
}

AcceptorCall DruAcknowledged(uint8_t cls, uint8_t sub, uint8_t* status)
{
    // Status is attached here, so every acknowledged Dru helper reports the acceptor's status
    // byte.
    return WithStatus(kovrin::usblib::Dru(cls, sub, H::Acknowledged), status);
}

AcceptorCall DruWrite(uint8_t cls, uint8_t sub, uint8_t* status, const uint8_t* data, uint32_t length)
{
    AcceptorCall call = DruAcknowledged(cls, sub, status);
    // The data length is kept as the caller's full 32-bit value.
    call.Data = SixteenBitData(data, length);
    return call;
}

AcceptorCall DruRead(uint8_t cls, uint8_t sub, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    AcceptorCall call = WithStatus(kovrin::usblib::Dru(cls, sub, H::DruRead), status);
    // A Dru reply is limited to VOSKUSB_DRU_DATA_MAX, not the GSA limit that DataCall uses.
    call.Buffer = Buffer(buffer, VOSKUSB_DRU_DATA_MAX);
    call.Length = Out(length);
    return call;
}

}  // namespace

extern "C" {

// ---- GSA: data replies

UsbResult VoskUsb_GSARequestManCode(UsbDevice device, uint8_t* buffer, uint16_t* length)
{
    // Each export builds its call inside a lambda that captures the arguments by reference and
    // hands it to Guarded, whose result is returned unchanged.
    return Guarded([&] { return Run(device, DataCall(0xD1, buffer, length)); });
}

UsbResult VoskUsb_GSARequestSN(UsbDevice device, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DataCall(0xD2, buffer, length)); });
}

UsbResult VoskUsb_GSABillTable(UsbDevice device, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DataCall(0xE2, buffer, length)); });
}

UsbResult VoskUsb_GSAStackedBillInfo(UsbDevice device, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DataCall(0xDC, buffer, length)); });
}

UsbResult VoskUsb_GSARequestStats(UsbDevice device, uint8_t* buffer, uint16_t* length, uint8_t* status)
{
    // The same data reply as the ones above, with the status byte written as well.
    return Guarded([&] { return Run(device, WithStatus(DataCall(0xDD, buffer, length), status)); });
}

UsbResult VoskUsb_GSARequestBarCode(UsbDevice device, uint8_t* buffer, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(DataCall(0xE3, buffer, length), status)); });
}

// ---- GSA: replies of an exact length

UsbResult VoskUsb_GSARequestProdDate(UsbDevice device, uint8_t* record6, uint16_t* length)
{
    // The record must be as long as the row for this command gives.
    return Guarded([&] { return Run(device, ExactCall(0xD5, record6, length)); });
}

UsbResult VoskUsb_GSARequestBillInhib(UsbDevice device, uint8_t* record5, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(ExactCall(0xC1, record5, length), status)); });
}

UsbResult VoskUsb_GSARequestStatus(UsbDevice device, uint8_t* record6, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(ExactCall(0xCC, record6, length), status)); });
}

UsbResult VoskUsb_GSARequestProgRev(UsbDevice device, uint8_t* record9, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(ExactCall(0xD8, record9, length), status)); });
}

UsbResult VoskUsb_GSARequestLastFive(UsbDevice device, uint8_t* record6, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(ExactCall(0xD9, record6, length), status)); });
}

UsbResult VoskUsb_GSARequestSWCRC(UsbDevice device, uint16_t* value, uint16_t* length, uint8_t* status)
{
    // Two bytes of value, not a byte record, plus the length and the status.
    return Guarded([&] { return Run(device, WithStatus(ValueCall(0x63, value, length), status)); });
}

UsbResult VoskUsb_GSARequestOrientation(UsbDevice device, uint16_t* value, uint16_t* length, uint8_t* status)
{
    return Guarded([&] { return Run(device, WithStatus(ValueCall(0xC3, value, length), status)); });
}

UsbResult VoskUsb_GSABLinkSupported(UsbDevice device, VoskUsbBLinkInfo* info, uint16_t* length, void* unused)
{
    return Guarded([&] {
        // A null info gives null outputs for both Value and Flag instead of dereferencing it.
        AcceptorCall call = ValueCall(0xDE, info ? &info->Value : nullptr, length);
        call.Exact.Extra = Out(info ? &info->Flag : nullptr);
        // The caller's unused pointer is passed through with a size of 0.
        call.Unused = Out(unused, 0);
        return Run(device, call);
    });
}

// ---- GSA: the acceptor's result alone

UsbResult VoskUsb_GSAResetStats(UsbDevice device, uint8_t* status)
{
    // No reply data: only the status byte goes back.
    return Guarded([&] { return Run(device, GsaWithStatus(0x32, status)); });
}

UsbResult VoskUsb_GSAResetBillCounter(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x34, status)); });
}

UsbResult VoskUsb_GSAResetBA(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x36, status)); });
}

UsbResult VoskUsb_GSAEndDownload(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x67, status)); });
}

UsbResult VoskUsb_GSAFinishDownload(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x68, status)); });
}

// ---- GSA: acknowledged commands

UsbResult VoskUsb_GSAStartDownload(UsbDevice device, uint8_t* status)
{
    // These take the same helper as the status-only commands above, so they differ only in their
    // command byte.
    return Guarded([&] { return Run(device, GsaWithStatus(0x61, status)); });
}

UsbResult VoskUsb_GSACancelDownload(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x66, status)); });
}

UsbResult VoskUsb_GSAAcceptBill(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x80, status)); });
}

UsbResult VoskUsb_GSAReturnBill(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x81, status)); });
}

UsbResult VoskUsb_GSAClearEventFlags(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWithStatus(0x83, status)); });
}

UsbResult VoskUsb_GSASendCRCparam(UsbDevice device, uint32_t first, uint32_t second, uint16_t* length, uint8_t* status)
{
    return Guarded([&] {
        // The two 32-bit arguments become the command's two parameters, in order.
        AcceptorCall call = GsaWith(0x62, status, {first, second});
        call.Length = Out(length);
        // LengthOfReply makes *length part of this call's outputs together with the status.
        call.LengthOfReply = true;
        return Run(device, call);
    });
}

UsbResult VoskUsb_GSADLDimensions(UsbDevice device, uint8_t* status, uint32_t first, uint32_t second)
{
    return Guarded([&] { return Run(device, GsaWith(0x64, status, {first, second})); });
}

UsbResult VoskUsb_GSADLPacket(UsbDevice device, uint8_t* status, uint32_t first, uint32_t count, const uint8_t* data)
{
    return Guarded([&] {
        // The second parameter is the masked count, while the data below keeps all of count.
        AcceptorCall call = GsaWith(0x65, status, {first, count & kLengthMask});
        call.Data = SixteenBitData(data, count);
        return Run(device, call);
    });
}

// The second 32-bit argument is unnamed and not used; only value becomes a parameter.
UsbResult VoskUsb_GSASetInhibits(UsbDevice device, uint32_t value, uint32_t, uint8_t* status)
{
    return Guarded([&] { return Run(device, GsaWith(0x41, status, {value})); });
}

UsbResult VoskUsb_GSASetOrientation(UsbDevice device, uint32_t value, uint32_t, uint8_t* status)
{
    // The second 32-bit argument is ignored here too.
    return Guarded([&] { return Run(device, GsaWith(0x43, status, {value})); });
}

// ---- Dru

UsbResult VoskUsb_DruClearStdPerformanceData(UsbDevice device, uint8_t* status)
{
    // Each Dru export picks a class byte and a sub-command byte; clear and mode commands are
    // acknowledged, audits and reads use DruRead.
    return Guarded([&] { return Run(device, DruAcknowledged(0x01, 0x03, status)); });
}

UsbResult VoskUsb_DruClearExdPerformanceData(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x01, 0x04, status)); });
}

UsbResult VoskUsb_DruClear50Exceptions(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x01, 0x05, status)); });
}

UsbResult VoskUsb_DruClearBillsBtwJams(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x01, 0x06, status)); });
}

UsbResult VoskUsb_DruStdAudit(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x01, 0x07, status, buffer, length)); });
}

UsbResult VoskUsb_DruExtAudit(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x01, 0x08, status, buffer, length)); });
}

UsbResult VoskUsb_DruClearLifeTotals(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x01, 0x09, status)); });
}

UsbResult VoskUsb_DruReadBillTable(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x01, 0x0A, status, buffer, length)); });
}

UsbResult VoskUsb_DruReadConfig(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x02, 0x01, status, buffer, length)); });
}

UsbResult VoskUsb_DruWriteConfig(UsbDevice device, uint8_t* status, const uint8_t* data, uint32_t length)
{
    // The data goes out as sixteen-bit data of the caller's full length, and only a status comes
    // back.
    return Guarded([&] { return Run(device, DruWrite(0x02, 0x02, status, data, length)); });
}

UsbResult VoskUsb_DruReadInhibits(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x02, 0x03, status, buffer, length)); });
}

UsbResult VoskUsb_DruWriteInhibits(UsbDevice device, uint8_t* status, const uint8_t* data, uint32_t length)
{
    return Guarded([&] { return Run(device, DruWrite(0x02, 0x04, status, data, length)); });
}

UsbResult VoskUsb_DruReadSecurity(UsbDevice device, uint8_t* status, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] { return Run(device, DruRead(0x02, 0x05, status, buffer, length)); });
}

UsbResult VoskUsb_DruWriteSecurity(UsbDevice device, uint8_t* status, const uint8_t* data, uint32_t length)
{
    return Guarded([&] { return Run(device, DruWrite(0x02, 0x06, status, data, length)); });
}

UsbResult VoskUsb_DruCalibrateMode(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x03, 0x01, status)); });
}

UsbResult VoskUsb_DruStartSMtrFoward(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x03, 0x02, status)); });
}

UsbResult VoskUsb_DruStartSMtrReverse(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x03, 0x03, status)); });
}

UsbResult VoskUsb_DruStopSMtr(UsbDevice device, uint8_t* status)
{
    return Guarded([&] { return Run(device, DruAcknowledged(0x03, 0x04, status)); });
}

UsbResult VoskUsb_DruSendCommand(UsbDevice device, uint32_t cls, uint32_t sub)
{
    // Class and sub-command are cut to their low byte, so 0x102 is sent as 0x02. This call takes
    // no status output.
    return Guarded([&] { return Run(device, kovrin::usblib::Dru(uint8_t(cls), uint8_t(sub), H::Acknowledged)); });
}

UsbResult VoskUsb_DruReadCommand(UsbDevice device, uint32_t cls, uint32_t sub, uint8_t* buffer, uint16_t* length)
{
    return Guarded([&] {
        AcceptorCall call = kovrin::usblib::Dru(uint8_t(cls), uint8_t(sub), H::DruRead);
        // *length is the buffer's capacity on entry and the reply's length on return; a null
        // length gives a capacity of 0.
        call.Buffer = Buffer(buffer, length ? *length : 0);
        call.Length = Out(length);
        // Capacity marks the buffer size as given by the caller rather than by a fixed limit.
        call.Capacity = true;
        return Run(device, call);
    });
}

UsbResult VoskUsb_DruWriteCommand(UsbDevice device, uint32_t cls, uint32_t sub, const uint8_t* data, uint32_t length)
{
    return Guarded([&] {
        AcceptorCall call = kovrin::usblib::Dru(uint8_t(cls), uint8_t(sub), H::Acknowledged);
        call.Data = SixteenBitData(data, length);
        // DataRequired is set only here; the fixed Dru write commands leave it false.
        call.DataRequired = true;
        return Run(device, call);
    });
}

UsbResult VoskUsb_Generic(UsbDevice device, const uint8_t* request, uint32_t length, uint8_t* buffer,
                          uint16_t* replyLength)
{
    return Guarded([&] {
        // Goes around the command tables: the caller's raw request bytes and reply buffer go to
        // RunGeneric unchanged.
        return kovrin::usblib::RunGeneric(device, request, length, buffer, replyLength);
    });
}

}  // extern "C"
